#include "scheduler/engine/ThreadEvent.h"

namespace qzsched {

using zlt::Clock;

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
    EventHub& hub = *events.front()->m_hub;
    std::unique_lock lock(hub.lock);
    int which = -1;
    auto anySet = [&] {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i]->m_set) {
                which = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    if (anySet()) return which;
    Clock::instance().waitUntil(lock, hub.changed, deadline, anySet);
    return which;
}

}  // namespace qzsched
