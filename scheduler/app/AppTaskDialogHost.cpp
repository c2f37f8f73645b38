#include "scheduler/app/AppTaskDialogHost.h"

#include "platform/Messages.h"
#include "scheduler/app/CAddTaskDlg.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/history/PageMessages.h"

namespace qzsched {

std::shared_ptr<ScheduleDocument> AppTaskDialogHost::GetScheduleDocument() const { return m_app.GetScheduleDocument(); }
CEmailAccountInfo& AppTaskDialogHost::GetEmailAccountInfo() { return m_app.GetEmailAccountInfo(); }
CCustomerInfo& AppTaskDialogHost::GetCustomerInfo() { return m_app.GetCustomerInfo(); }
std::vector<TaskInfo> AppTaskDialogHost::GetTasks() const { return m_app.GetTasks(); }
bool AppTaskDialogHost::RemoveTask(const QString& tag) { return m_app.RemoveTask(tag); }
QStringList AppTaskDialogHost::GetTarsellDevices() const { return CKrvDeviceList().GetTarsellDevices(); }

bool AppTaskDialogHost::IsDeviceRevisionSupported(const QString& tag) const {
    return CZltQzSchedulerApp::IsDeviceRevisionSupported(tag);
}

void AppTaskDialogHost::TasksAdded() {
    if (const zlt::HWND page = m_app.GetCurrentPageWindow()) {
        zlt::PostMessage(page, WM_CURRENT_TASKS_ADDED);
        zlt::PostMessage(page, WM_REFRESH_CURRENT_TASKS);
    }
}

void AppTaskDialogHost::TasksRemoved() {
    if (const zlt::HWND page = m_app.GetCurrentPageWindow()) zlt::PostMessage(page, WM_CURRENT_DELETE_TASK, 0, 0);
}

bool AppTaskDialogHost::EditTestDefinition(QString& note, QString& testName, int& autoGenerateReport, QWidget* parent) {
    CTestDefinitionDlg dialog(parent);
    dialog.SetNote(note);
    dialog.SetTestName(testName);
    dialog.SetAutoGenerateReport(autoGenerateReport);
    if (dialog.exec() != QDialog::Accepted) return false;
    note = dialog.GetNote();
    testName = dialog.GetTestName();
    autoGenerateReport = dialog.GetAutoGenerateReport();
    return true;
}

void AppTaskDialogHost::ShowTagInfo(const QString& tag, QWidget* parent) {
    CTagInfo dialog(tag, parent);
    dialog.exec();
}

void RunTaskScheduleDialog(CZltQzSchedulerApp& app, const QString& tag, const QString& testName, const QString& note,
                           QWidget* parent) {
    AppTaskDialogHost host(app);
    CAddTaskDlg dialog(host, tag, parent);
    dialog.SetTestName(testName);
    dialog.SetNote(note);
    dialog.DoModal();
}

}  // namespace qzsched
