/*
 * Passes records from pushing threads to one consumer at a time: PopFront takes the processing
 * semaphore, and the consumer gives it back through ReleaseProcessing, even after an empty take.
 */
#include "device/ServerRequestQueue.h"

namespace quazle {

ServerRequestQueue::~ServerRequestQueue() = default;

void ServerRequestQueue::Push(Record record) {
    if (!record) return;
    std::lock_guard lock(m_recordsLock);
    m_records.push_back(std::move(record));
}

bool ServerRequestQueue::PopFront(Record& record) {
    m_processing.acquire();
    std::lock_guard lock(m_recordsLock);
    if (m_records.empty()) {
        record.reset();
        return false;
    }
    record = std::move(m_records.front());
    m_records.pop_front();
    return true;
}

void ServerRequestQueue::ReleaseProcessing() { m_processing.release(); }

std::size_t ServerRequestQueue::size() const {
    std::lock_guard lock(m_recordsLock);
    return m_records.size();
}

void ServerRequestQueue::Clear() {
    // Declared outside the locked block, so the dropped records are freed after m_recordsLock is
    // released.
    std::deque<Record> dropped;
    {
        std::lock_guard lock(m_recordsLock);
        dropped.swap(m_records);
    }
}

}  // namespace quazle
