// The plant's device state kept in the data folder across restarts of krv-host: taken back at start (unless the
// host is told to reset it), written again within a second of a change and at the end, each time whole to a
// temporary file that then replaces the old one. A device's counter never goes back: before a device accepts a
// start, the number its run will get is written to the file, and while that cannot be written every start is
// refused (as a busy device refuses one) and the host says why.
//
// A plant may hold a hundred thousand devices: each device's part of the file is kept encoded and encoded again
// only when that device changed, and the periodic writes are made on a thread of their own, so the window's thread
// never waits for them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plant {

class Plant;

class PlantState : public QObject {
    Q_OBJECT
public:
    // "krv-plant-state.json" in the data folder.
    static QString defaultPath();
    // Far above the state of any plant of up to a few thousand devices: a larger file is set aside unread. A larger
    // plant is allowed kMaxStateBytesPerDevice for each of its devices.
    static constexpr qint64 kMaxStateFileBytes = qint64(64) * 1024 * 1024;
    static constexpr qint64 kMaxStateBytesPerDevice = qint64(16) * 1024;
    // A state file up to this size is written again at the end even when only the power-on times moved on.
    static constexpr qint64 kExitRewriteBytes = qint64(16) * 1024 * 1024;
    // A larger state is written whole only at start and when the journal of its changes ("<name>.changes", one
    // changed device a line) beside it would pass this size; a few devices' changes go into the journal.
    static constexpr qint64 kMaxJournalBytes = qint64(4) * 1024 * 1024;
    // The largest kept state this plant's file may be.
    qint64 maxStateFileBytes() const;

    // largeStateBytes: a state written whole larger than this is kept up to date through the journal of changes.
    PlantState(std::shared_ptr<Plant> plant, QString path, qint64 largeStateBytes = kExitRewriteBytes);
    ~PlantState() override;

    // Takes the kept state back into the plant; with reset the kept state is dropped instead. Says what it did
    // through say(). A file that is no state, or larger than maxStateFileBytes(), is kept aside as
    // "<name>.damaged-<date-time>" and the plant stays as its plant file made it. A file that cannot be read (or
    // not be moved aside) is left as it is and never written over: the host then cannot keep its counters, and
    // refuses starts.
    void restore(bool reset, const std::function<void(const QString&)>& say);
    // Writes the state when it changed since the last write (the devices' power-on time alone is no change), or
    // always; false when the file could not be written.
    bool save(bool always = false);
    // Writes the state now, saves every interval from now on (on a thread of its own) and guards the devices'
    // starts.
    void keep(int intervalMs = 1000);
    // Writes the run number a device is about to give out into the kept state; false (and the problem told) when
    // it cannot be kept. The devices' start guard.
    bool reserveRun(const QString& deviceId, int runNumber);

    // Why the state cannot be kept now; empty while it can.
    QString problem() const;

signals:
    // The state could not be kept (the text says why and that starts are refused), or can again (empty text).
    // Emitted once a change, from whichever thread found it.
    void problemChanged(const QString& problem);

private:
    // A device's part of the file, encoded: the text around its power-on time, which is put in when written.
    struct Kept {
        QByteArray head;
        QByteArray tail;
        std::uint32_t powerOnSeconds = 0;
    };

    // Encodes the devices that changed and writes the file when anything did (or always). Called with m_passLock.
    bool passLocked(bool always);
    // Called with m_fileLock held.
    static Kept encode(const QByteArray& compactJson);
    // The kept part with "counterReserved" at least `reserved`.
    static void withReservation(Kept& kept, int reserved);
    QByteArray composeLocked() const;
    // One device's part as a line of the journal of changes.
    QByteArray changeLineLocked(std::size_t index) const;
    // Writes the changed devices (their indexes), or the whole state when whole or when the journal is full.
    bool writeLocked(QString* error, const std::vector<std::size_t>& changed, bool whole);
    QString journalPath() const;
    static int generationOf(const QByteArray& json);
    // True when the problem changed: the caller emits problemChanged once the lock is released.
    bool setProblemLocked(const QString& problem);
    void stopWriter();

    std::shared_ptr<Plant> m_plant;
    QString m_path;
    QHash<QString, int> m_indexOf;  // device id -> its place in the plant's order
    bool m_guarding = false;

    // One pass at a time (the periodic one on the writer thread, or save()); guards m_revisions.
    std::mutex m_passLock;
    std::vector<std::uint64_t> m_revisions;  // the device's state revision its kept part was encoded at

    // Guards everything below. Taken inside a device's lock (reserveRun), so never held while locking a device.
    mutable std::mutex m_fileLock;
    std::vector<Kept> m_kept;  // in the plant's order; empty until the first pass
    bool m_haveState = false;  // the file holds a whole state (written, or taken back) that can be written again
    const qint64 m_largeStateBytes;
    qint64 m_bytesWritten = 0;
    int m_generation = 0;            // of the whole state on disk; the journal's lines carry the one they follow
    QByteArray m_journal;            // the journal of changes on disk
    QHash<QString, int> m_reserved;  // device id -> the highest run number given out
    bool m_keepFileInPlace = false;  // the file could not be read: never written over
    QString m_problem;

    // The periodic writer.
    std::mutex m_writerLock;
    std::condition_variable m_writerWake;
    bool m_writerStop = false;
    std::thread m_writer;
};

}  // namespace plant
