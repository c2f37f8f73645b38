// What the task and settings dialogs need from the scheduler's application: the shared schedule store and the two
// settings stores, the task list, the host's devices, the device support table, the Current page's refresh and the
// two small dialogs about a tag. The application implements it; tests give a host of their own.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/WinTypes.h"
#include "scheduler/engine/TaskInfo.h"

class QWidget;

namespace qzsched {

class CCustomerInfo;
class CEmailAccountInfo;
class ScheduleDocument;

class ITaskDialogHost {
public:
    virtual ~ITaskDialogHost() = default;

    virtual std::shared_ptr<ScheduleDocument> GetScheduleDocument() const = 0;
    virtual CEmailAccountInfo& GetEmailAccountInfo() = 0;
    virtual CCustomerInfo& GetCustomerInfo() = 0;

    // The task list, in its order.
    virtual std::vector<TaskInfo> GetTasks() const = 0;
    // The tag's task; none when the task list has none. A site lists a hundred thousand tasks: a dialog that needs
    // one task, or only the tags, asks for that rather than for a copy of the whole list.
    virtual std::optional<TaskInfo> GetTask(const QString& tag) const;
    // The tags of the task list.
    virtual QSet<QString> GetTaskTags() const;
    // Whether the tag has a task in the task list.
    bool FindTaskRecord(const QString& tag) const;
    // Takes the tag's task out of the task list and the timer.
    virtual bool RemoveTask(const QString& tag) = 0;

    // The host's devices of the maker, each as protocol "--" tag.
    virtual QStringList GetTarsellDevices() const = 0;
    // Whether the device of the tag can run its test with its outputs unaffected ("Continue Measuring").
    virtual bool IsDeviceRevisionSupported(const QString& tag) const = 0;

    // Tells the Current page that tasks were added or changed (it adds and refreshes its rows) ...
    virtual void TasksAdded() = 0;
    // ... or that tasks went (it drops the rows whose task is gone).
    virtual void TasksRemoved() = 0;

    // The test definition of a task, modal on parent; true (and the values changed) on OK.
    virtual bool EditTestDefinition(QString& note, QString& testName, int& autoGenerateReport, QWidget* parent) = 0;
    // The host's information on a tag, modal on parent.
    virtual void ShowTagInfo(const QString& tag, QWidget* parent) = 0;
};

// A text of the scheduler's string table.
QString SchedulerText(unsigned id);
// The scheduler's message box with a text of its string table and the application's name as caption.
int SchedulerMessage(zlt::HWND owner, unsigned id, std::uint32_t type);

}  // namespace qzsched
