#include "procedure/CThread.h"

#include <algorithm>

#include "platform/HandOver.h"

namespace quazle {

CThread::CThread() = default;

CThread::~CThread() = default;

bool CThread::Start() {
    m_bRunning = true;
    m_bStopRequested = false;
    {
        std::lock_guard lock(m_suspendLock);
        m_bEnded = false;
        m_bSuspendRequested = false;
    }
    std::shared_ptr<QThread> thread(QThread::create([this] { threadRoutine(); }));
    if (!thread) {
        m_bRunning = false;
        return false;
    }
    m_thread = thread;
    // Registered before it runs, so an exit that comes at once still waits for it.
    WorkerRegistry::instance().add(this, thread);
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        WorkerRegistry::instance().finished(this);
        m_bRunning = false;
        return false;
    }
    return true;
}

void CThread::Stop() {
    m_bStopRequested = true;
    // A held thread must see the request: it lets go and ends at its next unit of work.
    std::lock_guard lock(m_suspendLock);
    m_resumed.notify_all();
}

bool CThread::isAlive() {
    std::lock_guard lock(m_suspendLock);
    return m_thread && !m_bEnded;
}

bool CThread::Suspend() {
    std::lock_guard lock(m_suspendLock);
    if (!m_thread || m_bEnded) return false;
    m_bSuspendRequested = true;
    m_bRunning = false;
    return true;
}

bool CThread::Resume() {
    std::lock_guard lock(m_suspendLock);
    if (!m_thread || m_bEnded) return false;
    m_bSuspendRequested = false;
    m_bRunning = true;
    m_resumed.notify_all();
    return true;
}

bool CThread::Terminate(std::chrono::milliseconds limit) {
    if (!isAlive()) return m_thread != nullptr;
    Stop();
    return Wait(limit);
}

void CThread::SleepFor(zlt::Clock::duration d) {
    holdWhileSuspended();
    zlt::Clock::instance().sleepFor(d);
    holdWhileSuspended();
}

void CThread::holdWhileSuspended() {
    std::unique_lock lock(m_suspendLock);
    if (!m_bSuspendRequested || m_bStopRequested.load()) return;
    m_bParked = true;
    m_resumed.wait(lock, [&] { return !m_bSuspendRequested || m_bStopRequested.load(); });
    m_bParked = false;
}

bool CThread::Wait(std::chrono::milliseconds limit) {
    std::shared_ptr<QThread> thread = m_thread;
    if (!thread) return true;
    const bool ended =
        limit == std::chrono::milliseconds::max() ? thread->wait() : thread->wait(QDeadlineTimer(limit.count()));
    if (ended) std::lock_guard joined(m_exitLock);
    return ended;
}

void CThread::ThreadEntry() {}
void CThread::Run() {}
void CThread::ThreadExit() { m_bRunning = false; }

void CThread::threadRoutine() {
    WorkerRegistry::instance().running(this, std::this_thread::get_id());
    ThreadEntry();
    Run();
    ThreadExit();
    {
        // From here Suspend and Resume find no thread: a late Resume cannot mark an ended thread running.
        std::lock_guard lock(m_suspendLock);
        m_bEnded = true;
        m_bSuspendRequested = false;
    }
    m_bRunning = false;
    m_bCOM = false;
    WorkerRegistry::instance().finished(this);
    // The thread object outlives the worker (the registry holds it): the joins take the worker's end from it.
    QThread* const self = QThread::currentThread();
    if (m_bAutoDelete) {
        delete this;
        zlt::handOverPosted(self);
        return;
    }
    m_exitLock.lock();
    m_exitLock.unlock();
    // Last: a join that sees this may free the worker at once.
    zlt::handOverPosted(self);
}

WorkerRegistry& WorkerRegistry::instance() {
    static WorkerRegistry registry;
    return registry;
}

void WorkerRegistry::add(CThread* worker, std::shared_ptr<QThread> thread) {
    std::lock_guard lock(m_workersLock);
    m_workers.emplace_back(worker, std::move(thread));
}

void WorkerRegistry::running(CThread* worker, std::thread::id id) {
    std::lock_guard lock(m_workersLock);
    m_running.emplace_back(worker, id);
}

void WorkerRegistry::finished(CThread* worker) {
    std::lock_guard lock(m_workersLock);
    std::erase_if(m_running, [&](const auto& r) { return r.first == worker; });
    // The thread object stays until it has really ended; only the worker pointer is forgotten.
    for (auto& w : m_workers) {
        if (w.first == worker) w.first = nullptr;
    }
}

void WorkerRegistry::reap() {
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(),
                                   [](const auto& w) { return !w.first && w.second->isFinished(); }),
                    m_workers.end());
}

void WorkerRegistry::StopAll() {
    std::lock_guard lock(m_workersLock);
    for (auto& w : m_workers) {
        if (w.first) w.first->Stop();
    }
}

bool WorkerRegistry::JoinAll(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    std::vector<std::shared_ptr<QThread>> threads;
    {
        std::lock_guard lock(m_workersLock);
        for (auto& w : m_workers) threads.push_back(w.second);
    }
    bool all = true;
    for (auto& t : threads) {
        if (t.get() == QThread::currentThread()) continue;
        const bool ended = t->wait(deadline);
        // QThread's join goes through Qt's own locks; the thread marked its end last, so the checker sees it.
        if (ended) zlt::handOverReceived(t.get());
        all = ended && all;
    }
    std::lock_guard lock(m_workersLock);
    reap();
    return all;
}

std::vector<std::thread::id> WorkerRegistry::LiveThreadIds() const {
    std::lock_guard lock(m_workersLock);
    std::vector<std::thread::id> ids;
    for (const auto& r : m_running) ids.push_back(r.second);
    return ids;
}

int WorkerRegistry::LiveCount() const {
    std::lock_guard lock(m_workersLock);
    return static_cast<int>(
        std::count_if(m_workers.begin(), m_workers.end(), [](const auto& w) { return !w.second->isFinished(); }));
}

}  // namespace quazle
