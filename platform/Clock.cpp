/*
 * Keeps two process-wide clock slots and implements the real and the virtual clock that can stand
 * in them. The virtual clock computes its time from a base plus scaled real time since an anchor,
 * both guarded by m_timeLock. Its waiters enter their deadlines in m_waiting, and whatever moves
 * time or changes how it moves notifies m_advanced, so that blocked sleepers look again. A wait on
 * a caller's own condition polls instead, since that notification does not reach it.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace zlt {

namespace {
RealClock& realClock() {
    static RealClock clock;
    return clock;
}
// The slots do not own their clocks. Release stores pair with the acquire loads, so a thread that
// sees the pointer also sees the constructed clock.
std::atomic<Clock*> g_installed{nullptr};
std::atomic<Clock*> g_deviceOnly{nullptr};

// Real time between two looks at a virtual clock while a waiter waits on someone else's condition.
constexpr auto kVirtualPollSlice = std::chrono::milliseconds(1);
}  // namespace

Clock& Clock::instance() {
    if (Clock* c = g_deviceOnly.load(std::memory_order_acquire)) return *c;
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

Clock& Clock::wall() {
    Clock* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : realClock();
}

void Clock::install(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

void Clock::installDeviceClock(Clock* clock) { g_deviceOnly.store(clock, std::memory_order_release); }

Clock::time_point RealClock::now() const { return std::chrono::steady_clock::now(); }
QDateTime RealClock::currentDateTimeUtc() const { return QDateTime::currentDateTimeUtc(); }
QTimeZone RealClock::timeZone() const {
    std::lock_guard lock(m_zoneLock);
    return m_zone;
}
void RealClock::setTimeZone(const QTimeZone& zone) {
    std::lock_guard lock(m_zoneLock);
    m_zone = zone;
}
void RealClock::sleepUntil(time_point t) { std::this_thread::sleep_until(t); }
bool RealClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& pred) {
    return cv.wait_until(lock, deadline, pred);
}

// The base starts 24 hours after the steady clock's zero, so subtracting up to a day from an early
// now() stays non-negative.
VirtualClock::VirtualClock(QDateTime startUtc)
    : m_base(std::chrono::steady_clock::time_point{} + std::chrono::hours(24)),
      m_realAnchor(std::chrono::steady_clock::now()),
      m_utcAtBaseMs(startUtc.toMSecsSinceEpoch()),
      m_start(m_base) {}

Clock::time_point VirtualClock::nowLocked() const {
    // A negative rate counts as stopped too.
    if (m_rate <= 0) return m_base;
    const auto real = std::chrono::steady_clock::now() - m_realAnchor;
    // With a rate of 60, two real seconds after the anchor give m_base plus 120 seconds.
    return m_base + std::chrono::duration_cast<duration>(real * m_rate);
}

Clock::time_point VirtualClock::now() const {
    std::lock_guard lock(m_timeLock);
    return nowLocked();
}

QDateTime VirtualClock::currentDateTimeUtc() const {
    std::lock_guard lock(m_timeLock);
    // m_utcAtBaseMs belongs to m_start, which stays fixed, not to the moving m_base. Started at
    // 09:00 and advanced by 90 seconds, the clock reads 09:01:30.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nowLocked() - m_start).count();
    return QDateTime::fromMSecsSinceEpoch(m_utcAtBaseMs + ms, Qt::UTC);
}

QTimeZone VirtualClock::timeZone() const {
    std::lock_guard lock(m_timeLock);
    return m_zone;
}

void VirtualClock::setTimeZone(const QTimeZone& zone) {
    std::lock_guard lock(m_timeLock);
    m_zone = zone;
}

void VirtualClock::advance(duration d) {
    {
        std::lock_guard lock(m_timeLock);
        // Folds the scaled time run so far into the base. The anchor must move with it, or that
        // stretch would count twice.
        m_base = nowLocked() + d;
        m_realAnchor = std::chrono::steady_clock::now();
    }
    m_advanced.notify_all();
}

void VirtualClock::setDateTimeUtc(const QDateTime& utc) {
    {
        std::lock_guard lock(m_timeLock);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nowLocked() - m_start).count();
        // Shifts only the UTC offset, so now() and pending deadlines stay put. With 5000 ms
        // elapsed the offset becomes utc minus 5000, and the next reading gives utc again.
        m_utcAtBaseMs = utc.toMSecsSinceEpoch() - ms;
    }
    m_advanced.notify_all();
}

void VirtualClock::setAutoAdvance(bool on) {
    {
        std::lock_guard lock(m_timeLock);
        m_autoAdvance = on;
    }
    // A sleeper already blocked must see the change, or it would wait for an advance that may never come.
    m_advanced.notify_all();
}

void VirtualClock::setRate(double rate) {
    {
        std::lock_guard lock(m_timeLock);
        // Settles the time run at the old rate first; otherwise the new rate would apply back to
        // the last anchor.
        m_base = nowLocked();
        m_realAnchor = std::chrono::steady_clock::now();
        m_rate = rate;
    }
    m_advanced.notify_all();
}

int VirtualClock::waiters() const {
    std::lock_guard lock(m_timeLock);
    return m_waiters;
}

int VirtualClock::overdueWaiters() const {
    std::lock_guard lock(m_timeLock);
    const auto now = nowLocked();
    return static_cast<int>(
        std::count_if(m_waiting.begin(), m_waiting.end(), [&](const auto& w) { return w.second <= now; }));
}

bool VirtualClock::waitsAhead(std::thread::id thread) const {
    std::lock_guard lock(m_timeLock);
    const auto now = nowLocked();
    // A thread can hold several entries, for instance when a predicate itself waits on the clock.
    // No entry gives false.
    const auto [first, last] = m_waiting.equal_range(thread);
    return std::any_of(first, last, [&](const auto& w) { return w.second > now; });
}

void VirtualClock::sleepUntil(time_point t) {
    std::unique_lock lock(m_timeLock);
    // This path returns without registering, so waiters() does not count such a sleeper.
    if (m_autoAdvance && t > nowLocked()) {
        m_base = t;
        m_realAnchor = std::chrono::steady_clock::now();
        lock.unlock();
        m_advanced.notify_all();
        return;
    }
    ++m_waiters;
    const auto registered = m_waiting.emplace(std::this_thread::get_id(), t);
    bool jumped = false;
    while (nowLocked() < t) {
        // Auto-advance may have been switched on while this thread was blocked. The loop test ran
        // under the same lock, so t is still ahead and the jump cannot move time back.
        if (m_autoAdvance) {
            m_base = t;
            m_realAnchor = std::chrono::steady_clock::now();
            jumped = true;
            break;
        }
        // Time that flows with a rate notifies nobody, so the sleeper looks again after each
        // slice. A stopped clock needs a notification.
        if (m_rate > 0) {
            m_advanced.wait_for(lock, kVirtualPollSlice);
        } else {
            m_advanced.wait(lock);
        }
    }
    --m_waiters;
    m_waiting.erase(registered);
    if (jumped) {
        lock.unlock();
        m_advanced.notify_all();
    }
}

bool VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& pred) {
    std::multimap<std::thread::id, time_point>::iterator registered;
    {
        // Taken while the caller's lock is held, so the order is caller's lock, then m_timeLock.
        // It is released before pred() and now(): now() locks it again, and the mutex is not
        // recursive.
        std::lock_guard timeLock(m_timeLock);
        ++m_waiters;
        registered = m_waiting.emplace(std::this_thread::get_id(), deadline);
    }
    bool result = false;
    for (;;) {
        // Tested before the deadline, so a condition that holds when time runs out still returns
        // true.
        if (pred()) {
            result = true;
            break;
        }
        if (now() >= deadline) break;
        bool jump = false;
        {
            std::lock_guard timeLock(m_timeLock);
            jump = m_autoAdvance && m_rate <= 0;
        }
        if (jump) {
            // Nobody else moves time: give the condition one real slice, then jump to the deadline.
            cv.wait_for(lock, kVirtualPollSlice);
            if (pred()) {
                result = true;
                break;
            }
            {
                std::lock_guard timeLock(m_timeLock);
                // Another thread may have moved the base past this deadline during the slice; max
                // keeps time from going back. The next round tests pred() once more before giving
                // up.
                m_base = std::max(m_base, deadline);
            }
            m_advanced.notify_all();
            continue;
        }
        cv.wait_for(lock, kVirtualPollSlice);
    }
    {
        std::lock_guard timeLock(m_timeLock);
        --m_waiters;
        m_waiting.erase(registered);
    }
    return result;
}

}  // namespace zlt
