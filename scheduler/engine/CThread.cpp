/*
 * Runs a std::thread through ThreadProc and reports its end in three steps: m_ended for Join,
 * removal from the live ids, then the m_finished event. Stop and ClearRunning set their flag first
 * and then call giveUp, which wakes sleeps and asks Qt for an interruption. Start may be used
 * again only after the earlier run was joined, and it doesn't take back a stop request. Threads
 * given to StartOwned sit in a process-wide list until a later call finds them ended.
 */
#include "scheduler/engine/CThread.h"

#include <QThread>
#include <algorithm>
#include <exception>
#include <vector>

#include "common/AppLog.h"

namespace qzsched {

namespace {

// The threads started with StartOwned: process-wide, as the threads themselves are.
struct OwnedThreads {
    std::mutex threadsLock;  // guards threads
    std::vector<std::unique_ptr<CThread>> threads;
};

// Made at first use. On a normal process exit its destruction destroys the threads still kept, and
// each of those destructors waits for its thread.
OwnedThreads& owned() {
    static OwnedThreads instance;
    return instance;
}

// The threads that run now. Start adds a thread under the lock it is created under, so its end, which removes it
// under the same lock, always comes after.
struct LiveThreads {
    std::mutex lock;  // guards ids
    std::vector<std::thread::id> ids;
};

LiveThreads& live() {
    static LiveThreads instance;
    return instance;
}

}  // namespace

// The derived part is gone by now, so Stop resolves to this class's version. After a derived
// destructor's StopAndJoin this returns at once.
CThread::~CThread() { StopAndJoin(); }

void CThread::Stop() {
    m_stopRequested = true;
    giveUp();
}

void CThread::ClearRunning() {
    m_running = false;
    giveUp();
}

void CThread::giveUp() {
    m_giveUp.Set();
    // The lock keeps Qt's object from being freed during the call. Before the thread has
    // registered itself the pointer is null, and ThreadProc then makes the request itself.
    std::lock_guard lock(m_endLock);
    // The device groups look at this request while they wait out a silent device.
    if (m_qthread) m_qthread->requestInterruption();
}

bool CThread::SleepUnlessStopped(zlt::Clock::duration d) const {
    return SleepUntilUnlessStopped(zlt::Clock::instance().now() + d);
}

bool CThread::SleepUntilUnlessStopped(zlt::Clock::time_point deadline) const {
    // A result of 0 is taken as the give-up event. The flags are read again afterwards, so a sleep
    // that ran its full time still answers false if the thread was told to give up.
    return ThreadEvent::WaitForAnyUntil({&m_giveUp}, deadline) != 0 && !ShouldGiveUp();
}

bool CThread::Start() {
    // Also false for a thread that has ended but was not joined yet.
    if (m_thread.joinable()) return false;
    {
        std::lock_guard lock(m_endLock);
        m_ended = false;
    }
    // Reset before the thread exists, so a quick end can't have its signal wiped out. m_running is
    // set early too, because ShouldGiveUp would otherwise stop the new thread at once.
    m_finished.Reset();
    m_giveUp.Reset();
    m_running = true;
    try {
        std::lock_guard lock(live().lock);
        m_thread = std::thread([this] { ThreadProc(); });
        live().ids.push_back(m_thread.get_id());
    } catch (const std::system_error&) {
        m_running = false;
        {
            std::lock_guard lock(m_endLock);
            m_ended = true;
        }
        // No thread will ever set the event after a failed start, so it is set here for anyone
        // waiting on Finished.
        m_finished.Set();
        return false;
    }
    return true;
}

// An override has to call this itself: ThreadProc clears the running flag on its own only when
// ThreadExit throws.
bool CThread::ThreadExit() {
    ClearRunning();
    return true;
}

void CThread::ThreadProc() {
    {
        std::lock_guard lock(m_endLock);
        m_qthread = QThread::currentThread();
        // Catches up on a Stop or ClearRunning that came before m_qthread was set.
        if (m_stopRequested || !m_running) m_qthread->requestInterruption();
    }
    // An exception that left the thread function would end the whole process.
    try {
        if (ThreadEntry()) Run();
    } catch (const std::exception& e) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Exception in worker thread: %s", e.what());
    } catch (...) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Exception in worker thread");
    }
    // Has its own try block, so the exit step also runs when the entry refused or Run threw.
    try {
        ThreadExit();
    } catch (...) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Exception in worker thread");
        ClearRunning();
    }
    {
        std::lock_guard lock(m_endLock);
        // Qt frees its object of this thread when the thread ends.
        m_qthread = nullptr;
        // The thread still uses this object after this point, so m_ended alone doesn't allow
        // freeing it; a join has to follow.
        m_ended = true;
        m_endChanged.notify_all();
    }
    {
        std::lock_guard lock(live().lock);
        const auto it = std::find(live().ids.begin(), live().ids.end(), std::this_thread::get_id());
        if (it != live().ids.end()) live().ids.erase(it);
    }
    m_finished.Set();
}

std::vector<std::thread::id> CThread::LiveThreadIds() {
    std::lock_guard lock(live().lock);
    return live().ids;
}

bool CThread::HasEnded() const { return m_ended || !m_thread.joinable(); }

bool CThread::Join(std::chrono::milliseconds limit) {
    if (!m_thread.joinable()) return true;
    {
        std::unique_lock lock(m_endLock);
        // std::thread::join knows no time limit, so the bounded wait is on m_ended; the join below
        // then covers only the thread's last steps.
        if (!m_endChanged.wait_for(lock, limit, [this] { return m_ended.load(); })) return false;
    }
    m_thread.join();
    return true;
}

void CThread::StopAndJoin() {
    if (!m_thread.joinable()) return;
    Stop();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed on its own thread: nothing left to wait for once this returns.
        m_thread.detach();
        return;
    }
    // Waits without limit: a Run that doesn't watch ShouldGiveUp holds up the destructor.
    m_thread.join();
}

bool CThread::StartOwned(std::unique_ptr<CThread> thread) {
    if (!thread) return false;
    OwnedThreads& o = owned();
    // Declared before the lock, so it is destroyed after the lock is released and the ended
    // threads are joined and freed outside it.
    std::vector<std::unique_ptr<CThread>> ended;
    std::lock_guard lock(o.threadsLock);
    std::erase_if(o.threads, [&](std::unique_ptr<CThread>& t) {
        if (!t->HasEnded()) return false;
        ended.push_back(std::move(t));
        return true;
    });
    if (!thread->Start()) return false;
    o.threads.push_back(std::move(thread));
    return true;
}

bool CThread::StopOwnedThreads(std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    OwnedThreads& o = owned();
    std::vector<std::unique_ptr<CThread>> threads;
    {
        std::lock_guard lock(o.threadsLock);
        // Taken out of the list so that the waits below don't hold the lock. A thread started
        // meanwhile goes into the fresh list and is not waited for by this call.
        threads.swap(o.threads);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + limit;
    // With a limit of 5000 ms and a grace of 2000 ms, threads may finish by themselves until 2000,
    // are then told to stop, and are waited for until 5000. Both spans cover all threads together.
    const auto graceEnd = start + std::min(grace, limit);
    for (auto& t : threads) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(graceEnd - std::chrono::steady_clock::now());
        if (remaining <= std::chrono::milliseconds(0)) break;
        t->Join(remaining);
    }
    // All are told before the first is waited for, so they wind down side by side.
    for (auto& t : threads) t->Stop();
    std::vector<std::unique_ptr<CThread>> left;
    for (auto& t : threads) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, a limit of 0 still picks up threads that have ended in the
        // meantime.
        if (!t->Join(std::max(remaining, std::chrono::milliseconds(0)))) left.push_back(std::move(t));
    }
    if (left.empty()) return true;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "%d background threads are still running at exit",
                  static_cast<int>(left.size()));
    // Kept, not abandoned: a later call waits for them again.
    std::lock_guard lock(o.threadsLock);
    for (auto& t : left) o.threads.push_back(std::move(t));
    return false;
}

int CThread::OwnedThreadCount() {
    OwnedThreads& o = owned();
    std::lock_guard lock(o.threadsLock);
    // Ended threads can stay in the list until the next StartOwned, so they are left out of the
    // count.
    return static_cast<int>(std::count_if(o.threads.begin(), o.threads.end(),
                                          [](const std::unique_ptr<CThread>& t) { return !t->HasEnded(); }));
}

}  // namespace qzsched
