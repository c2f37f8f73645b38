// The plant's device state kept in the data folder across restarts of krv-host: taken back at start (unless the
// host is told to reset it), written again within a second of a change and at the end, each time whole to a
// temporary file that then replaces the old one. A device's counter never goes back: before a device accepts a
// start, the number its run will get is written to the file, and while that cannot be written every start is
// refused (as a busy device refuses one) and the host says why.
//
// A plant may hold a hundred thousand devices: each device's part of the file is kept encoded and encoded again
// only when that device changed, and the periodic writes are made on a thread of their own, so the window's thread
// never waits for them. Such a plant's state is written whole at start on a thread of its own as well, while the
// changes meanwhile go into the journal of changes (see kMaxJournalBytes), so the host serves and shows its window
// at once and ends at once when asked.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plant {

class Plant;
class SimulatedDevice;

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
    // The largest journal taken back; one written while the whole state is written in the background may pass
    // kMaxJournalBytes up to this.
    static constexpr qint64 kMaxJournalReadBytes = 2 * kMaxJournalBytes;
    // A plant of this many devices has its state written whole at start in the background (keep()).
    static constexpr std::size_t kDevicesWrittenInBackground = 2048;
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
    // starts. A plant of kDevicesWrittenInBackground devices or more has its whole state written on a thread of its
    // own instead; until it is on disk, changes are kept in the journal beside the state taken back (or beside an
    // empty state written first).
    // The default interval leaves room within the second for the write itself, on a busy machine too.
    void keep(int intervalMs = 500);
    // Whether the whole state is being written in the background (keep()).
    bool writingWholeInBackground() const;
    // Writes the run number a device is about to give out into the kept state; false (and the problem told) when
    // it cannot be kept. The devices' start guard; `state` gives the device's state as saveState would.
    bool reserveRun(const QString& deviceId, int runNumber, const std::function<QJsonObject()>& state);

    // Stops the writers and writes what changed (a small plant's state always): the end of keeping, which the
    // destructor makes too. Nothing is kept after it.
    void close();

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
        std::uint64_t revision = 0;  // the device's state revision it was encoded at
    };

    // Takes back a state laid out as the host writes it, each device's part on its own (on several threads); false,
    // with nothing taken back, for a text not so laid out or with a damaged part.
    bool restoreInParts(const QByteArray& json, QStringList* notes);
    // Encodes the devices that changed and writes the file when anything did (or always). Called with m_passLock.
    bool passLocked(bool always);
    // Encodes these devices (their indexes), whose state revisions were read before, and keeps their parts.
    void encodeParts(const std::vector<std::shared_ptr<SimulatedDevice>>& devices,
                     const std::vector<std::size_t>& indexes, const std::vector<std::uint64_t>& revisions);
    // Called with m_fileLock held.
    static Kept encode(const QByteArray& compactJson);
    // The kept part with "counterReserved" at least `reserved`.
    static void withReservation(Kept& kept, int reserved);
    static QByteArray compose(const std::vector<Kept>& kept, int generation);
    // One device's part as a line of the journal of changes that follows the whole state of that generation.
    QByteArray changeLineLocked(std::size_t index, int generation) const;
    // Writes the changed devices (their indexes), or the whole state when whole or when the journal is full.
    bool writeLocked(QString* error, const std::vector<std::size_t>& changed, bool whole);
    QString journalPath() const;
    static int generationOf(const QByteArray& json);
    // True when the problem changed: the caller emits problemChanged once the lock is released.
    bool setProblemLocked(const QString& problem);
    void stopWriter();
    // The background writing of the whole state (keep()); stopWhole abandons it, leaving the file as it was.
    void writeWhole();
    void stopWhole();

    std::shared_ptr<Plant> m_plant;
    QString m_path;
    QHash<QString, int> m_indexOf;  // device id -> its place in the plant's order
    bool m_guarding = false;
    bool m_closed = false;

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

    bool m_complete = false;  // every device's part is in m_kept: a whole state can be composed
    // The whole state written in the background: true from keep() until it is on disk or given up; the generation
    // it will have on disk once its text is composed (0 before), for which the journal's lines are then written
    // too.
    bool m_background = false;
    int m_wholeGeneration = 0;
    std::atomic<bool> m_wholeStop{false};
    std::thread m_wholeWriter;

    // The periodic writer.
    std::mutex m_writerLock;
    std::condition_variable m_writerWake;
    bool m_writerStop = false;
    std::thread m_writer;
};

}  // namespace plant
