// The scheduler's thread base: a thread that runs ThreadEntry, then Run when the entry succeeded, then ThreadExit,
// with a stop request the loops poll. The object owns its thread: Join waits a bounded time, the destructor asks
// the thread to stop and waits for it, so no thread outlives its object. A thread nobody waits for (an e-mail
// notice) is handed to StartOwned, which keeps it until it ends and lets the exit code wait for the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "scheduler/engine/ThreadEvent.h"

class QThread;

namespace qzsched {

class CThread {
public:
    CThread() = default;
    // The end of the thread is signalled on hub.
    explicit CThread(std::shared_ptr<EventHub> hub) : m_finished(std::move(hub)) {}
    // Asks the thread to stop and waits for it.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread; false when it could not be created (or was started before).
    bool Start();

    virtual bool ThreadEntry() { return true; }
    // Clears the running flag.
    virtual bool ThreadExit();
    virtual void Run() {}
    virtual void Stop();

    bool IsStopRequested() const { return m_stopRequested; }
    // Told before the stop when the thread's task was removed: a run then ends its device's test as a cancel would.
    void MarkTaskRemoved() { m_taskRemoved = true; }
    bool IsTaskRemoved() const { return m_taskRemoved; }
    bool IsRunning() const { return m_running; }
    void ClearRunning();
    // Set once the thread has ended.
    const ThreadEvent& Finished() const { return m_finished; }
    // Kept for the callers that set it: a thread handed to StartOwned is freed after it ends whatever this says.
    bool IsAutoDelete() const { return m_autoDelete; }
    void SetAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }

    // Waits up to limit for the thread to end; true when it has ended (or never started).
    bool Join(std::chrono::milliseconds limit);
    bool HasEnded() const;

    // Starts a thread that the process keeps until it ends; threads that ended are freed on the next call.
    static bool StartOwned(std::unique_ptr<CThread> thread);
    // Asks every kept thread to stop and waits up to limit for them all; true when none is left. With a grace, the
    // threads are first let finish on their own for up to that long (a mail on its way is sent, not cut off); then
    // the rest are asked to stop within what is left of limit.
    static bool StopOwnedThreads(std::chrono::milliseconds limit,
                                 std::chrono::milliseconds grace = std::chrono::milliseconds(0));
    static int OwnedThreadCount();
    // The threads of every CThread that runs now (started, not yet ended), so a test that moves a virtual clock can
    // wait for each to wait on it.
    static std::vector<std::thread::id> LiveThreadIds();

protected:
    // Every derived destructor calls this first, so the thread never runs on a half-destroyed object.
    void StopAndJoin();
    // Sleeps on the clock; returns early, false, once the thread was told to give up.
    bool SleepUnlessStopped(zlt::Clock::duration d) const;
    bool SleepUntilUnlessStopped(zlt::Clock::time_point deadline) const;
    bool ShouldGiveUp() const { return m_stopRequested || !m_running; }

private:
    void ThreadProc();
    void giveUp();

    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_autoDelete{false};
    std::atomic<bool> m_taskRemoved{false};
    // Set under m_endLock so Join's wait cannot miss it; read without the lock by HasEnded.
    std::mutex m_endLock;
    std::condition_variable m_endChanged;
    std::atomic<bool> m_ended{false};
    // The running thread as Qt knows it, for its interruption request; guarded by m_endLock, null once it ended.
    QThread* m_qthread = nullptr;
    ThreadEvent m_finished;
    ThreadEvent m_giveUp;
};

}  // namespace qzsched
