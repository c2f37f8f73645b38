// The plant's device state kept in the data folder across restarts of krv-host: taken back at start (unless the
// host is told to reset it), written again within a second of a change and at the end, each time whole to a
// temporary file that then replaces the old one. A device's counter never goes back: before a device accepts a
// start, the number its run will get is written to the file, and while that cannot be written every start is
// refused (as a busy device refuses one) and the host says why.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>

namespace plant {

class Plant;

class PlantState : public QObject {
    Q_OBJECT
public:
    // "krv-plant-state.json" in the data folder.
    static QString defaultPath();
    // Far above the state of any plant (a few hundred bytes a device): a larger file is set aside unread.
    static constexpr qint64 kMaxStateFileBytes = qint64(64) * 1024 * 1024;

    PlantState(std::shared_ptr<Plant> plant, QString path);
    ~PlantState() override;

    // Takes the kept state back into the plant; with reset the kept state is dropped instead. Says what it did
    // through say(). A file that is no state, or larger than kMaxStateFileBytes, is kept aside as
    // "<name>.damaged-<date-time>" and the plant stays as its plant file made it. A file that cannot be read (or
    // not be moved aside) is left as it is and never written over: the host then cannot keep its counters, and
    // refuses starts.
    void restore(bool reset, const std::function<void(const QString&)>& say);
    // Writes the state when it changed since the last write (the devices' power-on time alone is no change), or
    // always; false when the file could not be written.
    bool save(bool always = false);
    // Writes the state now, saves every interval from now on and guards the devices' starts.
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
    // Called with m_fileLock held.
    QByteArray withReservationsLocked(const QByteArray& json) const;
    bool writeLocked(const QByteArray& json, QString* error);
    // True when the problem changed: the caller emits problemChanged once the lock is released.
    bool setProblemLocked(const QString& problem);

    std::shared_ptr<Plant> m_plant;
    QString m_path;
    QTimer m_timer;
    bool m_guarding = false;

    // Guards everything below. Taken inside a device's lock (reserveRun), so never held while locking a device.
    mutable std::mutex m_fileLock;
    QByteArray m_written;            // what the file holds (empty: nothing written or taken back yet)
    QHash<QString, int> m_reserved;  // device id -> the highest run number given out
    bool m_keepFileInPlace = false;  // the file could not be read: never written over
    QString m_problem;
};

}  // namespace plant
