// The scheduler application as the task and settings dialogs see it.
#pragma once

#include "scheduler/app/TaskDialogHost.h"

namespace qzsched {

class CZltQzSchedulerApp;

class AppTaskDialogHost final : public ITaskDialogHost {
public:
    explicit AppTaskDialogHost(CZltQzSchedulerApp& app) : m_app(app) {}

    std::shared_ptr<ScheduleDocument> GetScheduleDocument() const override;
    CEmailAccountInfo& GetEmailAccountInfo() override;
    CCustomerInfo& GetCustomerInfo() override;
    std::vector<TaskInfo> GetTasks() const override;
    std::optional<TaskInfo> GetTask(const QString& tag) const override;
    QSet<QString> GetTaskTags() const override;
    bool RemoveTask(const QString& tag) override;
    QStringList GetTarsellDevices() const override;
    bool IsDeviceRevisionSupported(const QString& tag) const override;
    // Posted to the Current page when it exists.
    void TasksAdded() override;
    void TasksRemoved() override;
    bool EditTestDefinition(QString& note, QString& testName, int& autoGenerateReport, QWidget* parent) override;
    void ShowTagInfo(const QString& tag, QWidget* parent) override;

private:
    CZltQzSchedulerApp& m_app;
};

// The task schedule dialog for a tag (add or edit mode as the tag's task decides), with the opener's test name
// and note; modal on parent.
void RunTaskScheduleDialog(CZltQzSchedulerApp& app, const QString& tag, const QString& testName, const QString& note,
                           QWidget* parent);

}  // namespace qzsched
