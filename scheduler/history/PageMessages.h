// The messages of the main dialog's two pages and what the pages ask of the application that owns them (the task
// list, the schedule store and the dialogs the pages open). A finished run reaches the History page as the engine's
// HistoryItem with WM_QZ_COMPLETED_UPDATE_HISTORY (scheduler/engine/RunHost.h).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/Messages.h"
#include "platform/WinTypes.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/engine/TaskInfo.h"

class QWidget;

namespace qzsched {

class CFcfvDBIF;
class ScheduleDocument;

// Current page.
inline constexpr zlt::UINT WM_CURRENT_TASKS_ADDED = 0x49A;
inline constexpr zlt::UINT WM_CURRENT_DELETE_TASK = 0x49B;  // lParam 1: the selected rows; 0: rows whose task went
inline constexpr zlt::UINT WM_REFRESH_CURRENT_TASKS = 0x49C;
inline constexpr zlt::UINT WM_SAVE_CURRENT_COLUMNS = 0x4B4;
inline constexpr zlt::UINT WM_EDIT_TASK = 0x4B6;
// Either page.
inline constexpr zlt::UINT WM_SHOW_TASK_PROPERTIES = 0x49D;
// History page.
inline constexpr zlt::UINT WM_GENERATE_REPORT = 0x4A1;
inline constexpr zlt::UINT WM_BROWSE_REPORTS = 0x4A3;
inline constexpr zlt::UINT WM_SAVE_HISTORY_COLUMNS = 0x4B5;

// The values of a stored run that the properties dialog shows for the History page.
struct CompletedTaskValues {
    QString krvTag;
    QString protocol;
    QString manufacturer;
    QString deviceType;
    // The host's device revision; the transmitter's software revision where the run stored that instead.
    QString deviceRev;
    QString softwareRev;
    QString deviceId;
    QString note;
    QString testName;
    int outputBehavior = -1;
    float uncertaintyLimit = 0;
    QDateTime completedTime;
    // False for a run that did not start or whose end was not seen: its time is not a completion.
    bool completed = true;
};

// What the pages need from the application.
class KeptRuns;
class PendingReports;

class ISchedulerPagesHost {
public:
    virtual ~ISchedulerPagesHost() = default;

    // The task list, in its order.
    virtual std::vector<TaskInfo> GetTasks() const = 0;
    virtual bool GetTaskByTag(TaskInfo& task, const QString& tag) const = 0;
    // For the Current page's handling of a tasks-added notice (added: the whole task list) or a refresh notice (the
    // tasks changed since the page last took its tasks); later changes post a new notice.
    virtual std::vector<ListedTask> TakeTasksForPage(bool added) = 0;
    // Removes the task from the task list and the timer; a run of it in progress ends as a cancel ends it.
    virtual bool RemoveTask(const QString& tag) = 0;
    // RemoveTask for each tag, in their order. An area's thousands of tasks go in one step where the host can: the
    // timer is not waited for once for each of them.
    virtual void RemoveTasks(const QStringList& tags) {
        for (const QString& tag : tags) RemoveTask(tag);
    }
    // The task whose run is in progress; empty when none runs.
    virtual QString GetRunningTag() const = 0;
    // Hands every stored task to the task list (and so to the timer); returns how many.
    virtual int LoadAllTasks() = 0;
    virtual std::shared_ptr<ScheduleDocument> GetScheduleDocument() const = 0;
    virtual zlt::LANGID GetLanguageId() const = 0;
    // The application's results database (GUI thread only).
    virtual CFcfvDBIF* GetDatabase() const = 0;
    // The scheduler's keeper of the runs the database could not take (its runs' workers keep theirs there); none:
    // the page keeps them itself.
    virtual KeptRuns* GetKeptRuns() { return nullptr; }
    // The automatic reports that could not be saved yet; none: there are none to make again.
    virtual PendingReports* GetPendingReports() { return nullptr; }
    // The window of the Current page, set by the page while it lives.
    virtual void SetCurrentPageWindow(zlt::HWND hwnd) = 0;
    virtual void SetHistoryPageWindow(zlt::HWND hwnd) = 0;

    // The dialogs the pages open, modal on parent.
    virtual void ShowTaskProperties(const QString& tag, QWidget* parent) = 0;
    virtual void ShowCompletedTaskProperties(const CompletedTaskValues& values, QWidget* parent) = 0;
    virtual void EditTask(const QString& tag, QWidget* parent) = 0;
    virtual void GenerateReport(const QString& tag, const QDateTime& testTime, QWidget* parent) = 0;
    // Opens a report file the user chose with the desktop's default program.
    virtual bool OpenReport(const QString& path) = 0;
    // Asks the user for a report file in folder; empty when cancelled.
    virtual QString ChooseReport(const QString& folder, QWidget* parent) = 0;
};

// The date and time texts of lists and dialogs: the long date, two blanks, the 24-hour "HH:mm" time.
QString DateTimeListText(const QDateTime& time);
QString DateTimeListText(const SYSTEMTIME& time);

}  // namespace qzsched
