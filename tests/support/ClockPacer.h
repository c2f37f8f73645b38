// Moves a virtual clock in steps without running ahead of the threads that act on it: before each step it waits
// until every worker thread waits on the clock for a moment still ahead, and the threads the last step woke wait on
// it again, answering the messages they send meanwhile. On a loaded machine a worker may get no processor for a
// while; the clock then waits for it instead of moving on past the moments it was to act at.
#pragma once

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace zlt::test {

class ClockPacer {
public:
    // workers: the threads that must be waiting on the clock before it moves (none when not given).
    explicit ClockPacer(VirtualClock& clock, std::function<std::vector<std::thread::id>()> workers = {})
        : m_clock(clock), m_workers(std::move(workers)) {}

    // Takes the threads waiting on the clock now as the ones to wait for (a thread may have ended since).
    void restart() {
        m_waiters = m_clock.waiters();
        m_held.invalidate();
    }

    void advance(Clock::duration step) {
        settle();
        m_clock.advance(step);
    }

    // A thread that ended, or waits for something other than the clock, is given up on once it has held the clock
    // this long while no other thread of the process was running or waiting for a processor, so the clock then
    // moves one step at a time; the number of waiters then seen is the one expected from there on. A thread that
    // still runs is merely slow on a loaded machine and is waited for (up to a limit that only a hang reaches).
    void settle(std::chrono::milliseconds limit = std::chrono::milliseconds(500)) {
        QElapsedTimer idle;
        idle.start();
        QElapsedTimer waited;
        waited.start();
        while (!settled()) {
            if (idle.elapsed() >= limit.count()) {
                if (!otherThreadBusy() || waited.elapsed() >= kBusyLimitMs) break;
                idle.restart();
            }
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        m_waiters = m_clock.waiters();
    }

    // For a driver that must not block (a timer while a window waits in a loop of its own): moves the clock when
    // settle() would have moved it by now, else leaves it to the next call. True when it moved.
    bool tryAdvance(Clock::duration step, std::chrono::milliseconds limit = std::chrono::milliseconds(500)) {
        if (!settled()) {
            if (!m_held.isValid()) {
                m_held.start();
                m_heldIdle.start();
            }
            if (m_heldIdle.elapsed() < limit.count()) return false;
            if (otherThreadBusy() && m_held.elapsed() < kBusyLimitMs) {
                m_heldIdle.restart();
                return false;
            }
        }
        m_held.invalidate();
        m_waiters = m_clock.waiters();
        m_clock.advance(step);
        return true;
    }

private:
    static constexpr qint64 kBusyLimitMs = 60000;

    // True when a thread of this process other than the caller runs, waits for a processor or for the disk.
    static bool otherThreadBusy() {
        const QString self = QString::number(static_cast<long>(::gettid()));
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            if (task == self) continue;
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            const QByteArray line = stat.readAll();
            // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || close + 2 >= line.size()) continue;
            const char state = line.at(close + 2);
            if (state == 'R' || state == 'D') return true;
        }
        return false;
    }

    bool settled() const {
        if (m_clock.waiters() < m_waiters || m_clock.overdueWaiters() > 0) return false;
        if (!m_workers) return true;
        const std::vector<std::thread::id> workers = m_workers();
        return std::all_of(workers.begin(), workers.end(), [&](std::thread::id id) { return m_clock.waitsAhead(id); });
    }

    VirtualClock& m_clock;
    std::function<std::vector<std::thread::id>()> m_workers;
    int m_waiters = 0;         // waiting on the clock when it last moved
    QElapsedTimer m_held;      // since tryAdvance first found the threads not settled
    QElapsedTimer m_heldIdle;  // the part of that in which no other thread ran
};

}  // namespace zlt::test
