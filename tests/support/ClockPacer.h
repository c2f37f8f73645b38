// Moves a virtual clock in steps without running ahead of the threads that wait on it: before each step it waits
// until the threads the last step woke wait on the clock again, none of them for a moment that has already come,
// and answers the messages they send meanwhile. On a loaded machine a worker may get no processor for a while; the
// clock then waits for it instead of moving on past the moments it was to act at.
#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include "platform/Clock.h"
#include "platform/Messages.h"

namespace zlt::test {

class ClockPacer {
public:
    explicit ClockPacer(VirtualClock& clock) : m_clock(clock) {}

    // Takes the threads waiting on the clock now as the ones to wait for (a thread may have ended since).
    void restart() { m_waiters = m_clock.waiters(); }

    void advance(Clock::duration step) {
        settle();
        m_clock.advance(step);
    }

    // A thread that ended, or now waits for something other than the clock, is given up on after this much real
    // time; the number of waiters then seen is the one expected from there on.
    void settle(std::chrono::milliseconds limit = std::chrono::milliseconds(500)) {
        QElapsedTimer waited;
        waited.start();
        while ((m_clock.waiters() < m_waiters || m_clock.overdueWaiters() > 0) && waited.elapsed() < limit.count()) {
            PumpWaitingMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        m_waiters = m_clock.waiters();
    }

private:
    VirtualClock& m_clock;
    int m_waiters = 0;  // waiting on the clock when it last moved
};

}  // namespace zlt::test
