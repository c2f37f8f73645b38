// The dispatcher: takes the oldest tag of the pending queue, runs one worker for it and waits until the worker
// ends, the task is removed, or 15 minutes pass; then takes the next tag. A worker told to give up is waited for
// (it stops at its next wait and leaves the device) before another starts on the same device; one that takes too
// long is kept, not abandoned, and joined when the scheduler stops.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "scheduler/engine/CThread.h"

namespace qzsched {

// The tags of due tasks in arrival order, and the tag of the task that runs. Safe from any thread.
class PendingTaskQueue {
public:
    explicit PendingTaskQueue(std::shared_ptr<EventHub> hub = std::make_shared<EventHub>());

    // Appends the tag; false (nothing queued) when it is already pending or running. onQueued, when given, runs
    // before the dispatcher can take the tag, so what it records cannot land after the run has begun.
    bool Append(const QString& tag, const std::function<void()>& onQueued = {});
    // Takes the oldest tag, which becomes the running tag in the same step: a task is always either pending or
    // running until the dispatcher is done with it, so a removal or a second due run never finds it in neither.
    std::optional<QString> TakeOldest();
    // Drops a pending tag; false when it was not pending.
    bool Remove(const QString& tag);
    bool IsPending(const QString& tag) const;
    QStringList PendingTags() const;
    int Size() const;

    void SetRunningTag(const QString& tag);
    QString GetRunningTag() const;

    // Set whenever a tag arrives.
    ThreadEvent& Arrived() { return m_arrived; }

private:
    mutable std::mutex m_queueLock;  // guards m_tags and m_runningTag
    std::deque<QString> m_tags;
    QString m_runningTag;
    ThreadEvent m_arrived;
};

class CSchedulerThread : public CThread {
public:
    // Makes the worker of one run (not started). Its finished event must live on the given hub.
    using WorkerFactory =
        std::function<std::unique_ptr<CThread>(const QString& tag, const std::shared_ptr<EventHub>& hub)>;
    // Told when a task cannot start because the device is still busy with a run that was given up.
    using BusyReport = std::function<void(const QString& tag)>;
    // Told when a tag was taken but no worker ran for it (busy device, removal, exit, no worker made).
    using NotStartedReport = std::function<void(const QString& tag)>;

    static constexpr auto kWorkerLimit = std::chrono::minutes(15);
    static constexpr auto kIdleWait = std::chrono::seconds(5);
    // How long a worker told to give up may take to leave its device before the next task starts.
    static constexpr auto kGiveUpWait = std::chrono::minutes(2);

    CSchedulerThread(std::shared_ptr<PendingTaskQueue> queue, WorkerFactory factory, BusyReport busy = {},
                     NotStartedReport notStarted = {});
    ~CSchedulerThread() override;

    // The running task was removed: its worker is told to give up.
    void SignalDeleteTask();
    // Program exit: the loop ends, a running worker is told to give up, every worker is waited for (real time,
    // at most the limit). True when every thread has ended.
    bool Shutdown(std::chrono::milliseconds limit);

    // Workers told to give up that have not ended yet.
    int GetLingeringWorkerCount() const;

protected:
    void Run() override;

private:
    struct Lingering {
        QString tag;
        std::unique_ptr<CThread> worker;
    };
    void reapLingering();
    // False when a given-up worker of the tag is still on the device after kGiveUpWait.
    bool waitForLingering(const QString& tag);
    // False when no worker ran for the tag.
    bool runOne(const QString& tag);

    std::shared_ptr<EventHub> m_hub;
    std::shared_ptr<PendingTaskQueue> m_queue;
    WorkerFactory m_factory;
    BusyReport m_busy;
    NotStartedReport m_notStarted;
    ThreadEvent m_deleteTask;
    ThreadEvent m_terminate;
    mutable std::mutex m_lingeringLock;  // guards m_lingering
    std::vector<Lingering> m_lingering;
};

}  // namespace qzsched
