// Writes a store's file on a thread of its own, so a change never waits for the whole file: the changing thread
// hands over a copy of the tree, or only says that the tree changed and the saver takes the copy itself (from its
// snapshot source, on its own thread), and goes on. What is handed over while an earlier hand-over waits replaces it
// (the latest wins); each file is written whole to a temporary file and renamed, so the file on disk is always a
// whole store.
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

    // A copy of the tree as it is now, taken on the saver's thread (under the tree's own lock).
    using SnapshotSource = std::function<std::unique_ptr<XmlNode>()>;

    StoreSaver(QString path, ResultListener listener, SnapshotSource source = {});
    // Writes what is still waiting, then ends the thread.
    ~StoreSaver();
    StoreSaver(const StoreSaver&) = delete;
    StoreSaver& operator=(const StoreSaver&) = delete;

    // Hands a copy of the document over and returns at once.
    void hand(std::unique_ptr<XmlNode> root, bool userChange);
    // Says that the tree changed and returns at once: the write takes its copy from the snapshot source, which then
    // holds this change and every one before it.
    void handChange(bool userChange);
    // Waits until everything handed over is written; false, with *error, when the last write failed.
    bool flush(QString* error = nullptr);

private:
    void run();

    const QString m_path;
    const ResultListener m_listener;
    const SnapshotSource m_source;
    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::unique_ptr<XmlNode> m_pending;
    bool m_changePending = false;  // the next write takes its copy from m_source
    bool m_pendingUserChange = false;
    std::uint64_t m_handed = 0;   // hand-overs so far
    std::uint64_t m_written = 0;  // the hand-over the last write finished
    bool m_lastOk = true;
    QString m_lastError;
    bool m_stop = false;
    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace qzsched
