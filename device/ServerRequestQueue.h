// The queue between the server's callback threads, which push what the server reported, and the request thread,
// which takes one record at a time. The queue owns the records it holds; a record taken out belongs to the taker.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>

#include "device/OPCDataCallback.h"

namespace quazle {

class ServerRequestQueue {
public:
    using Record = std::unique_ptr<OPCDataCallback::ServerData>;

    ServerRequestQueue() = default;
    ~ServerRequestQueue();
    ServerRequestQueue(const ServerRequestQueue&) = delete;
    ServerRequestQueue& operator=(const ServerRequestQueue&) = delete;

    // Appends a record (any thread).
    void Push(Record record);
    // Takes the processing lock, then the oldest record: false (record left empty) when there is none. The
    // processing lock stays held either way until ReleaseProcessing.
    bool PopFront(Record& record);
    // Ends the handling of the record PopFront gave.
    void ReleaseProcessing();

    // Number of records waiting.
    std::size_t size() const;
    // Drops every waiting record (shut-down: records still queued are not processed, but they are freed).
    void Clear();

private:
    mutable std::mutex m_recordsLock;  // guards m_records
    std::deque<Record> m_records;
    // Held from PopFront until the consumer has finished with the record, so whoever takes it next (another
    // consumer, or shut-down) never overlaps with a record in hand.
    std::binary_semaphore m_processing{1};
};

}  // namespace quazle
