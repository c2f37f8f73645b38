// A meter belongs to the program that started its test until that test's result is stored or kept: the test program
// and the scheduler share the data folder, and each takes the meter's lease there (a lock on one small file a
// device) before it asks the device to start, and gives it back once the result is stored, kept or known lost. The
// system drops the lock when the process ends, however it ends, so a killed program never blocks the meter.
//
// Beside the lock the holder keeps the meter's run book: what the programs know of the device's result log between
// their runs (which of their runs the device has not logged yet), so that a run logged late is never taken for the
// next run's own.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "platform/FileLock.h"

namespace zlt {

// What the programs know of a meter's result log between their runs.
struct MeterRunBook {
    // The newest record the device had logged when the book was last brought up to date; -1 not known.
    int base = -1;
    // The programs' runs that ended after `base` and whose records were not found in the log (logged late, or not
    // at all): the next run's own record comes after them.
    int pending = 0;
    // Run numbers of runs that were stored without their log values: a copy of the log leaves their records alone,
    // since the run is stored already. The newest last, a bounded list.
    std::vector<int> storedWithoutLog;

    static constexpr std::size_t kStoredWithoutLogKept = 64;
    void noteStoredWithoutLog(int number);
    bool isStoredWithoutLog(int number) const;
};

class DeviceLease {
public:
    enum class Result { Taken, HeldByOther, Failed };

    // `programName` goes into the lock's note, so a refused program can say who holds the meter.
    DeviceLease(const QString& deviceId, const QString& programName);
    ~DeviceLease();
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;

    // Takes the lease without waiting (Taken also when this object holds it already).
    Result take();
    void release();
    bool held() const;
    // After HeldByOther: the holder's note ("ZltQzScheduler: process 12 of user ada on plant-pc"); may be empty.
    QString holder() const;
    // After Failed: why.
    QString errorString() const;

    // The book as the file holds it (an empty book when there is none or it cannot be read).
    MeterRunBook readBook() const;
    // Written through a temporary file and a rename; only the holder writes it. False, logged, when it fails.
    bool writeBook(const MeterRunBook& book) const;

    // The book without the lease, for a reader that only looks (a copy of the log).
    static MeterRunBook peekBook(const QString& deviceId);
    // Whether another program holds the meter's lease now; its note in `holder`.
    static bool heldByOther(const QString& deviceId, QString* holder);
    // The folder of the leases in the data folder.
    static QString folder();

    // The meter a device id names, whether as the host's id or as its moniker.
    static QString meterKey(const QString& deviceId);

private:
    static QString fileStem(const QString& deviceId);
    QString m_bookPath;
    std::unique_ptr<FileLock> m_lock;
    QString m_error;
};

}  // namespace zlt
