// Moves a virtual clock in steps without running ahead of the threads that act on it: before each step it waits
// until every worker thread waits on the clock for a moment still ahead, and the threads the last step woke wait on
// it again, answering the messages they send meanwhile. On a loaded machine a worker may get no processor for a
// while; the clock then waits for it instead of moving on past the moments it was to act at.
#pragma once

#include <QElapsedTimer>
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
    void restart() { m_waiters = m_clock.waiters(); }

    void advance(Clock::duration step) {
        settle();
        m_clock.advance(step);
    }

    // A thread that ended, or waits for something other than the clock, is given up on after this much real time,
    // so the clock then moves one step at a time; the number of waiters then seen is the one expected from there on.
    void settle(std::chrono::milliseconds limit = std::chrono::milliseconds(500)) {
        QElapsedTimer waited;
        waited.start();
        while (!settled() && waited.elapsed() < limit.count()) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        m_waiters = m_clock.waiters();
    }

private:
    bool settled() const {
        if (m_clock.waiters() < m_waiters || m_clock.overdueWaiters() > 0) return false;
        if (!m_workers) return true;
        const std::vector<std::thread::id> workers = m_workers();
        return std::all_of(workers.begin(), workers.end(), [&](std::thread::id id) { return m_clock.waitsAhead(id); });
    }

    VirtualClock& m_clock;
    std::function<std::vector<std::thread::id>()> m_workers;
    int m_waiters = 0;  // waiting on the clock when it last moved
};

}  // namespace zlt::test
