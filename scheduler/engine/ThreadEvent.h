// Manual-reset events for the scheduler's threads. Events that share a hub can be waited for together, the way
// the dispatcher waits for its worker's end, the removal of the running task and program exit at once. Waits go
// through the clock, so a test moves hours of schedules in milliseconds.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"

namespace qzsched {

// The lock and condition that the events of one hub share.
struct EventHub {
    std::mutex lock;
    std::condition_variable changed;
};

// Once set it stays set until reset.
class ThreadEvent {
public:
    explicit ThreadEvent(std::shared_ptr<EventHub> hub = std::make_shared<EventHub>());
    ThreadEvent(const ThreadEvent&) = delete;
    ThreadEvent& operator=(const ThreadEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits on the clock until the event is set or the time passed; true when set.
    bool Wait(zlt::Clock::duration limit) const;
    const std::shared_ptr<EventHub>& Hub() const { return m_hub; }

    // Waits on the clock until one of the events (all on one hub) is set; its index, or -1 when the time passed.
    static int WaitForAny(const std::vector<const ThreadEvent*>& events, zlt::Clock::duration limit);
    static int WaitForAnyUntil(const std::vector<const ThreadEvent*>& events, zlt::Clock::time_point deadline);

    // Waits in progress whose deadline is not after now: threads that are about to wake. A test that moves a
    // virtual clock waits for none to be left before it moves the clock again.
    static int OverdueWaits(zlt::Clock::time_point now);

private:
    std::shared_ptr<EventHub> m_hub;
    bool m_set = false;  // guarded by m_hub->lock
};

}  // namespace qzsched
