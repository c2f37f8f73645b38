/*
 * Lets a thread sleep on the clock until one of several flags on a shared hub is raised or a
 * deadline passes. Set raises a flag under the hub's lock and wakes the hub's waiters, which
 * recheck their own flags. A wait that finds no flag raised also lists its deadline in a
 * process-wide registry, which OverdueWaits counts.
 */
#include "scheduler/engine/ThreadEvent.h"

#include <iterator>
#include <set>

namespace qzsched {

using zlt::Clock;

namespace {

// The deadlines of the waits in progress: process-wide, as the clock is.
struct WaitRegistry {
    std::mutex lock;  // guards deadlines
    std::multiset<Clock::time_point> deadlines;
};

WaitRegistry& registry() {
    static WaitRegistry instance;
    return instance;
}

// Registers a wait for its lifetime.
class RegisteredWait {
public:
    explicit RegisteredWait(Clock::time_point deadline) {
        std::lock_guard guard(registry().lock);
        m_it = registry().deadlines.insert(deadline);
    }
    ~RegisteredWait() {
        std::lock_guard guard(registry().lock);
        // Waits can share a deadline; erasing by iterator removes one entry, erasing by value
        // would remove them all.
        registry().deadlines.erase(m_it);
    }
    RegisteredWait(const RegisteredWait&) = delete;
    RegisteredWait& operator=(const RegisteredWait&) = delete;

private:
    std::multiset<Clock::time_point>::iterator m_it;
};

}  // namespace

int ThreadEvent::OverdueWaits(Clock::time_point now) {
    std::lock_guard guard(registry().lock);
    // A deadline equal to now counts: with deadlines 5, 10, 10 and 20, now = 10 gives 3.
    return static_cast<int>(std::distance(registry().deadlines.begin(), registry().deadlines.upper_bound(now)));
}

ThreadEvent::ThreadEvent(std::shared_ptr<EventHub> hub) : m_hub(std::move(hub)) {}

void ThreadEvent::Set() {
    {
        std::lock_guard lock(m_hub->lock);
        m_set = true;
    }
    m_hub->changed.notify_all();
}

void ThreadEvent::Reset() {
    std::lock_guard lock(m_hub->lock);
    m_set = false;
}

bool ThreadEvent::IsSet() const {
    std::lock_guard lock(m_hub->lock);
    return m_set;
}

bool ThreadEvent::Wait(Clock::duration limit) const { return WaitForAny({this}, limit) == 0; }

int ThreadEvent::WaitForAny(const std::vector<const ThreadEvent*>& events, Clock::duration limit) {
    return WaitForAnyUntil(events, Clock::instance().now() + limit);
}

int ThreadEvent::WaitForAnyUntil(const std::vector<const ThreadEvent*>& events, Clock::time_point deadline) {
    if (events.empty()) return -1;
    // The first event's hub serves the whole list; an event on another hub would be read without
    // its lock, and its Set would not wake this wait.
    EventHub& hub = *events.front()->m_hub;
    std::unique_lock lock(hub.lock);
    int which = -1;
    auto anySet = [&] {
        // When several events are set, the lowest index wins, so callers list them by priority.
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->m_set) {
                which = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    if (anySet()) return which;
    // Takes the registry's lock inside the hub's, so code holding the registry's lock must not
    // take a hub's.
    RegisteredWait registered(deadline);
    Clock::instance().waitUntil(lock, hub.changed, deadline, anySet);
    return which;
}

}  // namespace qzsched
