// Whether the scheduler's threads leave the virtual clock to the test: every one of them (timer, dispatcher,
// workers) waits on it for a moment still ahead and none is about to wake. Counting the clock's waiters is not
// enough: the plant's own threads wait on it too and would stand in for a worker that a loaded machine keeps busy.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "scheduler/engine/CThread.h"
#include "scheduler/engine/ThreadEvent.h"

namespace qzsched::test {

inline bool schedulerThreadsWaitOnClock(const zlt::VirtualClock& clock) {
    const std::vector<std::thread::id> threads = CThread::LiveThreadIds();
    return std::all_of(threads.begin(), threads.end(), [&](std::thread::id id) { return clock.waitsAhead(id); }) &&
           ThreadEvent::OverdueWaits(clock.now()) == 0;
}

}  // namespace qzsched::test
