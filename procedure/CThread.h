// Base of the test program's worker threads: Start runs ThreadEntry, Run and ThreadExit on a new thread. Every
// started worker is known to a process-wide registry, so program exit can ask all of them to stop and wait for them
// with a time limit before the log, the database and the groups go away.
#pragma once

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"

namespace quazle {

class CThread {
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread. False when it could not be created: no phase runs and the object stays the caller's.
    bool Start();
    // Asks Run to end at its next unit of work; does not wait.
    void Stop();
    bool IsStopRequested() const { return m_bStopRequested.load(); }
    bool IsRunning() const { return m_bRunning.load(); }
    // With auto-delete set the thread deletes the object after its last phase; the creator must not touch it after
    // Start returned.
    void SetAutoDelete(bool on) { m_bAutoDelete = on; }
    bool IsAutoDelete() const { return m_bAutoDelete.load(); }
    // Kept for callers that set it; there is no COM apartment to join here.
    void SetComFlag(bool on) { m_bCOM = on; }
    bool GetComFlag() const { return m_bCOM; }
    // Waits for the thread to end, at most the given time. True when it has ended (or never started).
    bool Wait(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    // Suspends the thread where it next waits (SleepFor): it is never held in the middle of its work, where it may
    // hold a lock or a device call. Clears the running flag. False when the thread is not alive.
    bool Suspend();
    // Lets a suspended thread go on: sets the flag and wakes it. False when the thread is not alive.
    bool Resume();
    // Ends the thread without killing it: asks it to stop, lets a suspended thread go on so it can, and waits for
    // it at most the limit. True when it has ended; false when it still runs (it is left to end by itself, since
    // a thread stopped from outside could leave a lock held or the device half-written) or was never started.
    // Like Wait, not for a worker with auto-delete set, which may be gone by then.
    bool Terminate(std::chrono::milliseconds limit = kTerminateLimit);
    // True while the thread is held at a wait after Suspend.
    bool IsSuspended() const { return m_bParked.load(); }

    static constexpr std::chrono::milliseconds kTerminateLimit{10000};

protected:
    // The worker's pause on the program's clock, and the place where a suspended worker is held (before the pause
    // and again after it) until Resume or a stop request.
    void SleepFor(zlt::Clock::duration d);
    virtual void ThreadEntry();
    virtual void Run();
    virtual void ThreadExit();

private:
    friend class WorkerRegistry;
    void threadRoutine();
    void holdWhileSuspended();
    bool isAlive();

    bool m_bCOM = false;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bAutoDelete{false};
    // Suspension: asked by Suspend, cleared by Resume or Stop; the thread waits on m_resumed while held.
    std::mutex m_suspendLock;
    std::condition_variable m_resumed;
    bool m_bSuspendRequested = false;  // guarded by m_suspendLock
    bool m_bEnded = false;             // the phases are over; guarded by m_suspendLock
    std::atomic<bool> m_bParked{false};
    // Shared with the registry, which outlives auto-deleted workers and reaps the finished thread objects.
    std::shared_ptr<QThread> m_thread;
    // Taken last by the thread and again by Wait once it has ended: the join as a thread checker sees it, since
    // QThread's own hand-over is not visible to it.
    std::mutex m_exitLock;
};

// The live workers of the process.
class WorkerRegistry {
public:
    static WorkerRegistry& instance();

    // Asks every live worker to stop.
    void StopAll();
    // Waits until every started thread has ended, at most the limit. True when all ended.
    bool JoinAll(std::chrono::milliseconds limit);
    // Stop, then join with a limit: the step program exit takes before its shared objects go.
    bool Shutdown(std::chrono::milliseconds limit) {
        StopAll();
        return JoinAll(limit);
    }
    int LiveCount() const;
    // The threads of the workers that are in their phases now (tests pace a virtual clock by them).
    std::vector<std::thread::id> LiveThreadIds() const;

private:
    friend class CThread;
    void add(CThread* worker, std::shared_ptr<QThread> thread);
    void running(CThread* worker, std::thread::id id);
    void finished(CThread* worker);
    void reap();

    mutable std::mutex m_workersLock;
    std::vector<std::pair<CThread*, std::shared_ptr<QThread>>> m_workers;
    std::vector<std::pair<CThread*, std::thread::id>> m_running;  // workers in their phases
};

}  // namespace quazle
