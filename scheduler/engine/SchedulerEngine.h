// The scheduler's engine without its widgets: the task list with each task's status, the timer that finds due
// tasks, the pending queue and the dispatcher that runs one worker at a time. The application's windows call it
// from the GUI thread; the timer, the dispatcher and the workers call it from theirs. Every public call is safe
// from any thread.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "scheduler/engine/CSchedulerThread.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/engine/TaskInfo.h"

namespace qzsched {

class CCustomerInfo;
class CEmailAccountInfo;

class SchedulerEngine final : public IRunHost {
public:
    struct Services {
        // The process's schedule store (device XML, Fieldbus device tags, the dates written back after a run).
        std::shared_ptr<ScheduleDocument> schedule;
        // The settings stores; without them no mail is sent and no customer texts are stored.
        CEmailAccountInfo* mailSettings = nullptr;
        CCustomerInfo* customers = nullptr;
        // Replaces the mail of a run (default: an e-mail thread on mailSettings).
        std::function<void(const QString& tag, const QString& group, const QString& text, bool passed)> sendMail;
        // The History page (0 while there is none) and what it is told.
        std::function<zlt::HWND()> historyPage;
        std::function<void(std::unique_ptr<HistoryItem>)> history;
        // Keeps a finished run's record the results database refused (IRunHost::KeepRunRecord); unset: the History
        // page keeps it when told of the run.
        std::function<KeptRecordPlace(const HistoryItem&)> keepRunRecord;
        // The automatic report; unset: the request is logged and dropped.
        std::function<void(const AutomaticReportRequest&)> automaticReport;
        // Told (on any thread) when a task's status or next run changed, so the Current page can refresh.
        std::function<void(const QString& tag)> taskChanged;
        // Told (on the worker's thread) when a run ended, as IRunHost::OnRunEnded.
        std::function<void(const QString& tag, int outcome, int collectResult)> runEnded;
        // Makes the worker of a run (default: a CWorkerThread on this engine).
        CSchedulerThread::WorkerFactory workerFactory;
    };

    explicit SchedulerEngine(Services services);
    ~SchedulerEngine() override;
    SchedulerEngine(const SchedulerEngine&) = delete;
    SchedulerEngine& operator=(const SchedulerEngine&) = delete;

    // Starts the dispatcher and (unless the caller passes the clock over the schedule itself with
    // Timer().CheckSchedule()) the timer; false when a thread could not be started.
    bool Start(bool timerThread = true);
    // Stops both and waits for them and a running worker (real time, at most limit); true when all ended.
    bool Stop(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Fills the task list from the schedule store, telling no one of each task; returns how many tasks it holds.
    int LoadSchedule();
    // Adds or replaces the task of task.tag and times it (a task whose stored time is invalid is listed only).
    void AddOrUpdateTask(const TaskInfo& task);
    // Removes the task: no longer timed, dropped from the queue, its running worker told to give up.
    bool RemoveTask(const QString& tag);
    // RemoveTask for each tag, the timer's entries in one step; returns how many were listed.
    int RemoveTasks(const QStringList& tags);
    std::vector<TaskInfo> GetTasks() const;
    // The tags of the task list.
    QSet<QString> GetTaskTags() const;
    // The same list with only what a list of the tasks shows.
    std::vector<ListedTask> GetListedTasks() const;
    QString GetTaskGroupName(const QString& tag) const;
    QString GetTaskStatus(const QString& tag) const;
    std::optional<ScheduledRun> GetNextRun(const QString& tag) const;
    // How the last run of the tag ended (a CWorkerThread::Outcome); none before its first run ended.
    std::optional<int> GetLastOutcome(const QString& tag) const;
    int GetRunCount(const QString& tag) const;

    void SetSchedulerEnabled(bool enabled) { m_enabled = enabled; }

    // A due or missed task from the timer.
    void QueueDueTask(std::unique_ptr<DueTaskItem> item);
    // All due and missed tasks of one timer pass: their next dates go into the schedule store in one save.
    void QueueDueTasks(std::vector<std::unique_ptr<DueTaskItem>> items);
    // Queues the task to run as soon as the dispatcher is free; false when it is unknown, pending or running.
    bool QueueTask(const QString& tag);
    QStringList GetPendingTags() const { return m_queue->PendingTags(); }
    QString GetRunningTag() const { return m_queue->GetRunningTag(); }
    // Workers told to give up that have not ended.
    int GetLingeringWorkerCount() const { return m_scheduler->GetLingeringWorkerCount(); }
    CTimerThread& Timer() { return *m_timer; }

    // ---- IRunHost ----
    std::optional<TaskInfo> GetTaskByTag(const QString& tag) const override;
    void SetTaskStatus(const QString& tag, const QString& text, int percent) override;
    bool IsSchedulerEnabled() const override { return m_enabled; }
    QString GetDeviceXml(const QString& tag) const override;
    QString GetDeviceTag(const QString& tag) const override;
    QMap<QString, QString> GetCustomerInfo(const QString& tag, const QString& groupName) const override;
    void SendRunMail(const QString& tag, const QString& groupName, const QString& text, bool passed) override;
    void PostHistory(std::unique_ptr<HistoryItem> item) override;
    std::optional<KeptRecordPlace> KeepRunRecord(const HistoryItem& item) override;
    bool SendsRunMail(const QString& tag, const QString& groupName, bool passed) const override;
    void PostCollectingNotice() override;
    void RequestAutomaticReport(const AutomaticReportRequest& request) override;
    const std::vector<std::unique_ptr<ZltTransmitter>>& TransmitterModels() const override { return m_models; }
    void OnTestStarted(const QString& tag) override;
    void OnRunEnded(const QString& tag, int outcome, int collectResult) override;
    bool IsShuttingDown() const override { return m_stopping; }

private:
    struct TaskState {
        TaskInfo task;
        std::optional<int> lastOutcome;
        int runs = 0;
        // The Run Once task's run is marked as ran, but its test has not started (nor has the run ended otherwise).
        bool runAwaited = false;
    };
    void changed(const QString& tag) const;
    // RemoveTask once the timer has let the tag go: the queue, a run in progress and the task list.
    bool forgetTask(const QString& tag);
    // What the timer is to hold for a task: its entry, or none (the tag's entry is removed).
    struct Timing {
        QString tag;
        std::optional<ScheduleEntry> entry;
    };
    // Lists the task without telling anyone; its timing is left to the caller.
    Timing listTask(TaskInfo task);
    void applyTiming(const Timing& timing);
    // Lists and times the task without telling anyone.
    void storeTask(TaskInfo task);
    // Writes the status without telling anyone; false when the tag is not listed.
    bool storeStatus(const QString& tag, const QString& text, int percent);
    // Queues the tag with the waiting status; false when it is already pending or running.
    bool queueWaiting(const QString& tag);
    // The task's next date in the task list; false when the tag is not listed.
    bool setNextRun(const QString& tag, const ScheduledRun& run);
    // Marks a Run Once task's run as handled in the task list; its mark for the store, none for another task.
    std::optional<QString> markHandled(const QString& tag, bool missed);
    // Marks the Run Once run that came but was not started, with the reason its status gives.
    void markRunNotStarted(const QString& tag, const QString& reason);
    // Takes back the ran marks of Run Once runs that were given up before their test started, so that a restart
    // treats them as any run whose time passed unseen.
    void unmarkRunsNotStarted(const QStringList& tags);
    // Queues a due task, or says in its status which runs were missed.
    void announceDueTask(const DueTaskItem& item);

    Services m_services;
    std::vector<std::unique_ptr<ZltTransmitter>> m_models;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_tasksLock;  // guards m_tasks
    std::map<QString, TaskState> m_tasks;
    // The mail entries of tasks removed while they ran, taken before the stores drop them: the run's end is still
    // mailed to the task's own recipients.
    mutable std::mutex m_removedMailLock;  // guards m_removedRunMail
    std::map<QString, QMap<QString, QString>> m_removedRunMail;
    std::shared_ptr<PendingTaskQueue> m_queue;
    std::unique_ptr<CSchedulerThread> m_scheduler;
    std::unique_ptr<CTimerThread> m_timer;
};

// The timer's entry of a task: its stored next run time and weekday mask.
ScheduleEntry ScheduleEntryOf(const TaskInfo& task);

}  // namespace qzsched
