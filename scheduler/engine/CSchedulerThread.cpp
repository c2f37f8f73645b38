/*
 * Runs queued device tasks one at a time. Run takes the oldest tag, and runOne starts a worker for
 * it and sleeps until one of several events wakes it; only then is the running tag cleared. One
 * wait can cover a worker's end, a removal and the exit because their events share the queue's
 * event hub. A worker that was told to give up but has not been seen to end moves to the lingering
 * list, which keeps its thread object alive and holds back later runs of the same tag.
 */
#include "scheduler/engine/CSchedulerThread.h"

#include <QDeadlineTimer>
#include <algorithm>

#include "common/AppLog.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::WriteLog;

namespace {
// A worker whose last phase has ended only has its thread left to finish.
constexpr auto kFinishedJoin = std::chrono::milliseconds(10000);
}  // namespace

PendingTaskQueue::PendingTaskQueue(std::shared_ptr<EventHub> hub) : m_arrived(std::move(hub)) {}

bool PendingTaskQueue::Append(const QString& tag, const std::function<void()>& onQueued) {
    {
        std::lock_guard lock(m_queueLock);
        if (tag == m_runningTag || std::find(m_tags.begin(), m_tags.end(), tag) != m_tags.end()) return false;
        // The callback runs with m_queueLock held, so it must not call back into this queue: the
        // mutex is not recursive. If it throws, the tag is not queued.
        if (onQueued) onQueued();
        m_tags.push_back(tag);
    }
    m_arrived.Set();
    return true;
}

std::optional<QString> PendingTaskQueue::TakeOldest() {
    std::lock_guard lock(m_queueLock);
    if (m_tags.empty()) return std::nullopt;
    QString tag = m_tags.front();
    m_tags.pop_front();
    m_runningTag = tag;
    return tag;
}

// A running tag has already left m_tags, so it gives false here; stopping it takes
// SignalDeleteTask.
bool PendingTaskQueue::Remove(const QString& tag) {
    std::lock_guard lock(m_queueLock);
    auto it = std::find(m_tags.begin(), m_tags.end(), tag);
    if (it == m_tags.end()) return false;
    m_tags.erase(it);
    return true;
}

bool PendingTaskQueue::IsPending(const QString& tag) const {
    std::lock_guard lock(m_queueLock);
    return std::find(m_tags.begin(), m_tags.end(), tag) != m_tags.end();
}

QStringList PendingTaskQueue::PendingTags() const {
    std::lock_guard lock(m_queueLock);
    return QStringList(m_tags.begin(), m_tags.end());
}

int PendingTaskQueue::Size() const {
    std::lock_guard lock(m_queueLock);
    return static_cast<int>(m_tags.size());
}

void PendingTaskQueue::SetRunningTag(const QString& tag) {
    std::lock_guard lock(m_queueLock);
    m_runningTag = tag;
}

QString PendingTaskQueue::GetRunningTag() const {
    std::lock_guard lock(m_queueLock);
    return m_runningTag;
}

// m_hub reads queue before m_queue moves it away. This relies on m_hub being declared first in the
// class; with the two swapped, queue would be null here.
CSchedulerThread::CSchedulerThread(std::shared_ptr<PendingTaskQueue> queue, WorkerFactory factory, BusyReport busy,
                                   NotStartedReport notStarted)
    : m_hub(queue->Arrived().Hub()),
      m_queue(std::move(queue)),
      m_factory(std::move(factory)),
      m_busy(std::move(busy)),
      m_notStarted(std::move(notStarted)),
      m_deleteTask(m_hub),
      m_terminate(m_hub) {}

CSchedulerThread::~CSchedulerThread() {
    // Both events are set first so that a sleeping dispatcher wakes, and the join happens here
    // because Run uses members that are destroyed after this body.
    m_terminate.Set();
    m_deleteTask.Set();
    StopAndJoin();
}

void CSchedulerThread::SignalDeleteTask() { m_deleteTask.Set(); }

bool CSchedulerThread::Shutdown(std::chrono::milliseconds limit) {
    // One deadline covers all the joins: with a limit of 10 s, a dispatcher that takes 4 s leaves
    // at most 6 s for all the lingering workers together.
    QDeadlineTimer deadline(limit.count());
    // The stop request comes before the events, so runOne, once woken, sees an exit and not a
    // removal.
    Stop();
    m_terminate.Set();
    m_deleteTask.Set();
    // The dispatcher is joined before the list is walked, since it may still add its current
    // worker to the list on its way out.
    bool all = Join(std::chrono::milliseconds(deadline.remainingTime()));
    {
        std::lock_guard lock(m_lingeringLock);
        for (Lingering& l : m_lingering) {
            if (!l.worker->Join(std::chrono::milliseconds(deadline.remainingTime()))) {
                WriteLog(GetAppLog(), LOG_ERROR, "Worker thread did not end at exit, DeviceTag = %s", l.tag);
                all = false;
            }
        }
    }
    // Called outside the block above because it takes m_lingeringLock itself.
    reapLingering();
    return all;
}

// Workers that have ended but are not yet reaped stay in the list and are not counted.
int CSchedulerThread::GetLingeringWorkerCount() const {
    std::lock_guard lock(m_lingeringLock);
    return static_cast<int>(std::count_if(m_lingering.begin(), m_lingering.end(),
                                          [](const Lingering& l) { return !l.worker->HasEnded(); }));
}

void CSchedulerThread::reapLingering() {
    std::lock_guard lock(m_lingeringLock);
    for (auto it = m_lingering.begin(); it != m_lingering.end();) {
        // HasEnded is tested first, so a worker that still runs costs no waiting here.
        if (it->worker->HasEnded() && it->worker->Join(kFinishedJoin))
            it = m_lingering.erase(it);
        else
            ++it;
    }
}

bool CSchedulerThread::waitForLingering(const QString& tag) {
    CThread* busy = nullptr;
    {
        std::lock_guard lock(m_lingeringLock);
        for (const Lingering& l : m_lingering)
            if (l.tag == tag && !l.worker->HasEnded()) busy = l.worker.get();
    }
    // Index 0 is the worker's end. Exit (1) and timeout (negative) both give false, and runOne
    // tells them apart by the stop request. The wait is made without the lock, so other users of
    // the list are not held up.
    if (busy && ThreadEvent::WaitForAny({&busy->Finished(), &m_terminate}, kGiveUpWait) != 0) return false;
    reapLingering();
    return true;
}

bool CSchedulerThread::runOne(const QString& tag) {
    if (!waitForLingering(tag)) {
        if (IsStopRequested()) {
            WriteLog(GetAppLog(), LOG_ERROR, "Program ending, task not started, DeviceTag = %s", tag);
            return false;
        }
        WriteLog(GetAppLog(), LOG_ERROR,
                 "Device still busy with a run that was given up, task not started, DeviceTag = %s", tag);
        if (m_busy) m_busy(tag);
        return false;
    }
    // Run cleared this event before it took the tag, so finding it set means that a removal or the
    // exit came since then.
    if (m_deleteTask.IsSet()) {
        WriteLog(GetAppLog(), LOG_ERROR,
                 IsStopRequested() ? "Program ending, task not started, DeviceTag = %s"
                                   : "Task removed before its worker started, DeviceTag = %s",
                 tag);
        return false;
    }
    std::unique_ptr<CThread> worker = m_factory ? m_factory(tag, m_hub) : nullptr;
    if (!worker) return false;
    if (worker->Finished().Hub() != m_hub) {
        // Its end could not be waited for together with removal and exit.
        WriteLog(GetAppLog(), LOG_ERROR, "Worker of %s made without the dispatcher's events; not started", tag);
        return false;
    }
    WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Starting worker thread, DeviceTag = ") + tag);
    if (!worker->Start()) return false;
    // Gives 0 when the worker ended, 1 on removal, 2 on exit, and a negative number when
    // kWorkerLimit ran out.
    const int woken =
        ThreadEvent::WaitForAny({&worker->Finished(), &m_deleteTask, &m_terminate}, std::chrono::minutes(kWorkerLimit));
    if (woken == 0) {
        WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Worker thread terminated by itself, DeviceTag = ") + tag);
        worker->Join(kFinishedJoin);
    } else {
        const QString text = woken < 0 ? QStringLiteral("Worker thread not terminated, DeviceTag = ")
                                       : QStringLiteral("Worker thread terminated by removing task, DeviceTag = ");
        WriteLog(GetAppLog(), LOG_ERROR, text + tag);
        // The exit wakes the same wait: only a removal while the program goes on is the task's.
        if (woken == 1 && !IsStopRequested() && !m_terminate.IsSet()) worker->MarkTaskRemoved();
        worker->ClearRunning();
        worker->Stop();
        // At exit there is no next task to protect: the exit joins it with its own limit.
        const bool ended = !IsStopRequested() && worker->Finished().Wait(kGiveUpWait);
        if (ended) {
            worker->Join(kFinishedJoin);
        } else {
            if (!worker->HasEnded())
                WriteLog(GetAppLog(), LOG_ERROR, "Worker thread still ending, DeviceTag = %s", tag);
            std::lock_guard lock(m_lingeringLock);
            m_lingering.push_back({tag, std::move(worker)});
        }
    }
    // Also true for a worker that was removed or timed out: it did run, so m_notStarted is not
    // told.
    return true;
}

void CSchedulerThread::Run() {
    while (!IsStopRequested()) {
        reapLingering();
        // Reset before the queue is read: a tag appended after this is either taken below or
        // leaves the event set, which ends the idle wait at once. Reset after an empty read, it
        // could lie unnoticed for the 5 s of kIdleWait.
        m_queue->Arrived().Reset();
        // Reset before a tag becomes the running one, so a removal that follows at once is not lost.
        m_deleteTask.Reset();
        const std::optional<QString> tag = m_queue->TakeOldest();
        if (!tag) {
            ThreadEvent::WaitForAny({&m_terminate, &m_queue->Arrived()}, kIdleWait);
            continue;
        }
        // The tag still counts as running during this report, so appending it again from there is
        // refused.
        if (!runOne(*tag) && m_notStarted) m_notStarted(*tag);
        // Without this, Append would go on refusing the tag until another one was taken.
        m_queue->SetRunningTag(QString());
    }
    WriteLog(GetAppLog(), LOG_ERROR, "Scheduler thread terminated");
}

}  // namespace qzsched
