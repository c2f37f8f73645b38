// Writes a store's file on a thread of its own, so a change never waits for the whole file: the changing thread
// hands over a copy of the tree and goes on. A copy handed over while an earlier one waits replaces it (the latest
// wins); each file is written whole to a temporary file and renamed, so the file on disk is always a whole store.
#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "scheduler/engine/XmlTree.h"

namespace qzsched {

class StoreSaver {
public:
    // Told on the saver's thread after each write: whether it worked, why not, and whether a change the user made
    // was in it.
    using ResultListener = std::function<void(bool ok, const QString& error, bool userChange)>;

    StoreSaver(QString path, ResultListener listener);
    // Writes what is still waiting, then ends the thread.
    ~StoreSaver();
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // Hands a copy of the document over and returns at once.
    void hand(std::unique_ptr<XmlNode> root, bool userChange);
    // Waits until everything handed over is written; false, with *error, when the last write failed.
    bool flush(QString* error = nullptr);

private:
    void run();

    const QString m_path;
    const ResultListener m_listener;
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::unique_ptr<XmlNode> m_pending;
    bool m_pendingUserChange = false;
    std::uint64_t m_handed = 0;   // hand-overs so far
    std::uint64_t m_written = 0;  // the hand-over the last write finished
    bool m_lastOk = true;
    QString m_lastError;
    bool m_stop = false;
    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace qzsched
