/*
 * Lets the task dialogs work against an interface while the running application does the work.
 * Most calls pass straight through to the application object, which is held by reference and must
 * outlive the host. The rest turn its results into the interface's forms, notify the current page
 * of changes by posted messages, or open further dialogs. RunTaskScheduleDialog ties it together
 * by creating a host for the length of one modal dialog.
 */
#include "scheduler/app/AppTaskDialogHost.h"

#include "platform/Messages.h"
#include "scheduler/app/CAddTaskDlg.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/history/PageMessages.h"

namespace qzsched {

std::shared_ptr<ScheduleDocument> AppTaskDialogHost::GetScheduleDocument() const { return m_app.GetScheduleDocument(); }
CEmailAccountInfo& AppTaskDialogHost::GetEmailAccountInfo() { return m_app.GetEmailAccountInfo(); }
CCustomerInfo& AppTaskDialogHost::GetCustomerInfo() { return m_app.GetCustomerInfo(); }
std::vector<TaskInfo> AppTaskDialogHost::GetTasks() const { return m_app.GetTasks(); }
// Turns the application's success flag and output argument into an optional, so an unknown tag
// gives an empty result rather than a default task.
std::optional<TaskInfo> AppTaskDialogHost::GetTask(const QString& tag) const {
    TaskInfo task;
    if (!m_app.GetTaskByTag(task, tag)) return std::nullopt;
    return task;
}
// Without an engine the set is empty, so a caller cannot tell that case from an engine that has no
// tasks.
QSet<QString> AppTaskDialogHost::GetTaskTags() const {
    const SchedulerEngine* engine = m_app.GetEngine();
    return engine ? engine->GetTaskTags() : QSet<QString>();
}
bool AppTaskDialogHost::RemoveTask(const QString& tag) { return m_app.RemoveTask(tag); }
// A device list object is created for each call; none is kept between calls.
QStringList AppTaskDialogHost::GetTarsellDevices() const { return CKrvDeviceList().GetTarsellDevices(); }

bool AppTaskDialogHost::IsDeviceRevisionSupported(const QString& tag) const {
    // A scheduled device keeps the host's data of it in the store, which its runs use too: read there, one element,
    // instead of reading a plant's whole host list through for one device.
    if (const std::shared_ptr<ScheduleDocument> document = m_app.GetScheduleDocument()) {
        if (const QString xml = CScheduleDeviceTaskInfo(document).GetDeviceXml(tag); !xml.isEmpty()) {
            CDeviceInfo device;
            // Data that does not parse or has no id decides nothing, and control falls through to
            // the lookup by tag below. A revision that is not a number counts as 0, as toInt
            // returns that on failure.
            if (device.ParseXml(xml) && !device.GetKrvId().isEmpty())
                return CZltQzSchedulerApp::IsDeviceRevisionSupported(
                    CZltQzSchedulerApp::DeviceTypeFromKrvId(device.GetKrvId(), device.GetProtocol()),
                    device.GetDevRev().toInt());
        }
    }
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

// The three references carry values in and out: they fill the dialog first and are written back
// only on acceptance, so cancelling leaves the caller's values unchanged.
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
    // Declared before the dialog that uses it, so it is destroyed after it.
    AppTaskDialogHost host(app);
    CAddTaskDlg dialog(host, tag, parent);
    dialog.SetTestName(testName);
    dialog.SetNote(note);
    dialog.DoModal();
}

}  // namespace qzsched
