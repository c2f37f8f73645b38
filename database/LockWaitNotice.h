// The notice of a store waiting for a results file another program keeps locked, as both programs give it.
#pragma once

#include <functional>

namespace quazle {

// For one store: tells the user once when it starts to wait for a results file another program keeps locked and
// once when the wait is over, ends the wait when `stopping` says so, and takes the notice back at its end. Db is the
// results database object of either program.
template <class Db>
class ScopedLockWaitNotice {
public:
    ScopedLockWaitNotice(Db& db, std::function<void(bool waiting)> tell, std::function<bool()> stopping) : m_db(db) {
        m_db.SetLockWaitNotice(
            [tell = std::move(tell), stopping = std::move(stopping), told = false](bool waiting) mutable {
                if (waiting != told) {
                    tell(waiting);
                    told = waiting;
                }
                return !waiting || !stopping();
            });
    }
    ~ScopedLockWaitNotice() { m_db.SetLockWaitNotice({}); }
    ScopedLockWaitNotice(const ScopedLockWaitNotice&) = delete;
    ScopedLockWaitNotice& operator=(const ScopedLockWaitNotice&) = delete;

private:
    Db& m_db;
};

}  // namespace quazle
