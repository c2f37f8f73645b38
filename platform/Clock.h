// The one source of time for waits, timeouts, schedules and time stamps. Production code uses the real clock;
// tests install a virtual clock that they advance, so minutes of device time pass in milliseconds.
#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zlt {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time for intervals and deadlines.
    virtual time_point now() const = 0;
    // Wall time in UTC.
    virtual QDateTime currentDateTimeUtc() const = 0;
    // Local wall time in the clock's time zone.
    QDateTime currentDateTimeLocal() const { return currentDateTimeUtc().toTimeZone(timeZone()); }

    virtual QTimeZone timeZone() const = 0;
    virtual void setTimeZone(const QTimeZone& zone) = 0;

    // Blocks the calling thread until the clock reaches t.
    virtual void sleepUntil(time_point t) = 0;
    void sleepFor(duration d) { sleepUntil(now() + d); }

    // Waits on cv (lock held by the caller) until pred() is true or the clock reaches the deadline. Returns pred().
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                           const std::function<bool()>& pred) = 0;
    bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration d,
                 const std::function<bool()>& pred) {
        return waitUntil(lock, cv, now() + d, pred);
    }

    // The process-wide clock: the real one unless a test installed another. Device time: the plant, its tests,
    // waits and timeouts run on it.
    static Clock& instance();
    // The clock that stamps log lines, audit events and stored dates. It follows an installed clock (so tests
    // that move time see every stamp move too), but not a device-only clock: a plant sped up for a demonstration
    // still stamps its logs with the time on the wall.
    static Clock& wall();
    // Installs a clock for everything (tests); nullptr restores the real clock. The caller keeps the clock alive
    // while installed.
    static void install(Clock* clock);
    // Installs a clock for device time only (krv-host's faster plant); wall() stays as it was. nullptr removes it.
    static void installDeviceClock(Clock* clock);
};

class RealClock final : public Clock {
public:
    time_point now() const override;
    QDateTime currentDateTimeUtc() const override;
    QTimeZone timeZone() const override;
    void setTimeZone(const QTimeZone& zone) override;
    void sleepUntil(time_point t) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& pred) override;

private:
    mutable std::mutex m_zoneLock;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
};

// Time moves only when advanced (by advance(), or by a sleeper when auto-advance is on), or, with a rate set, as
// real time multiplied by that rate.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime startUtc = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));

    time_point now() const override;
    QDateTime currentDateTimeUtc() const override;
    QTimeZone timeZone() const override;
    void setTimeZone(const QTimeZone& zone) override;
    void sleepUntil(time_point t) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                   const std::function<bool()>& pred) override;

    void advance(duration d);
    void setDateTimeUtc(const QDateTime& utc);
    // A sleeper moves time forward to its own deadline instead of blocking.
    void setAutoAdvance(bool on);
    // Virtual time also runs at rate times real time (0: stopped).
    void setRate(double rate);
    // Number of threads blocked in sleepUntil or waitUntil right now.
    int waiters() const;
    // Those of them whose deadline has come: threads about to wake. A test that moves the clock waits for none to
    // be left (and for the woken ones to wait again) before it moves the clock again, so it never outruns them.
    int overdueWaiters() const;
    // True when the thread waits on the clock for a moment still ahead: it will do nothing until the clock moves.
    bool waitsAhead(std::thread::id thread) const;

private:
    time_point nowLocked() const;

    mutable std::mutex m_timeLock;
    std::condition_variable m_advanced;
    time_point m_base;
    std::chrono::steady_clock::time_point m_realAnchor;
    double m_rate = 0;
    qint64 m_utcAtBaseMs;
    time_point m_start;
    QTimeZone m_zone = QTimeZone::utc();
    bool m_autoAdvance = false;
    int m_waiters = 0;
    std::multimap<std::thread::id, time_point> m_waiting;  // the waiters' deadlines, guarded by m_timeLock
};

// Installs a virtual clock for the lifetime of a scope (tests).
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { Clock::install(&clock); }
    ~ScopedVirtualClock() { Clock::install(nullptr); }
    VirtualClock clock;
};

}  // namespace zlt
