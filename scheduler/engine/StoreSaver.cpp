/*
 * Passes document trees from calling threads to one writing thread through a single slot guarded
 * by m_lock. hand fills the slot and counts the hand-over; run empties it, serializes and writes
 * with the lock released, then records the outcome. flush compares the two counts to learn when
 * the writer has caught up.
 */
#include "scheduler/engine/StoreSaver.h"

#include "platform/SafeFile.h"

namespace qzsched {

StoreSaver::StoreSaver(QString path, ResultListener listener)
    : m_path(std::move(path)), m_listener(std::move(listener)), m_thread([this] { run(); }) {}

StoreSaver::~StoreSaver() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void StoreSaver::hand(std::unique_ptr<XmlNode> root, bool userChange) {
    std::unique_ptr<XmlNode> replaced;  // freed outside the lock
    {
        std::lock_guard lock(m_lock);
        replaced = std::move(m_pending);
        m_pending = std::move(root);
        // A user's change in a replaced tree is still reported with the tree that supersedes it.
        m_pendingUserChange = m_pendingUserChange || userChange;
        ++m_handed;
    }
    m_changed.notify_all();
}

bool StoreSaver::flush(QString* error) {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_written == m_handed; });
    if (error) *error = m_lastError;
    return m_lastOk;
}

void StoreSaver::run() {
    std::unique_lock lock(m_lock);
    while (true) {
        m_changed.wait(lock, [this] { return m_pending || m_stop; });
        // The slot is tested before m_stop, so a tree still waiting at destruction is written
        // first.
        if (!m_pending) return;
        std::unique_ptr<XmlNode> root = std::move(m_pending);
        const bool userChange = m_pendingUserChange;
        m_pendingUserChange = false;
        // Read together with the tree: if a 4th hand-over comes while the 3rd is being written,
        // m_written becomes 3 and flush waits on.
        const std::uint64_t handed = m_handed;
        lock.unlock();

        QString error;
        const QByteArray bytes = xmlTreeFileBytes(*root);
        // The copy goes before the write: a large store is not held twice (tree and bytes) while the disk works.
        root.reset();
        const bool ok = zlt::writeFileAtomically(m_path, bytes, &error);
        // Runs unlocked but before m_written moves, so a listener must not call flush: it would
        // wait for its own thread.
        if (m_listener) m_listener(ok, error, userChange);

        lock.lock();
        m_lastOk = ok;
        m_lastError = error;
        m_written = handed;
        m_changed.notify_all();
    }
}

}  // namespace qzsched
