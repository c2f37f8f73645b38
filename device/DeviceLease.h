// A meter belongs to the program that started its test until that test's result is stored or kept: the test program
// and the scheduler share the meter's lease folder, and each takes the meter's lease there (a lock on one small file a
// device) before it asks the device to start, and gives it back once the result is stored, kept or known lost. The
// system drops the lock when the process ends, however it ends, so a killed program never blocks the meter.
//
// Beside the lock the holder keeps the meter's run book: every run the device accepted whose own log record has not
// been found yet, by whichever program started it and however it ended, so that no record is ever taken for another
// run's, and a run stored without its log values gets them once the device logs it.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileLock.h"

namespace zlt {

// A run the device accepted and whose own log record has not been found yet.
struct BookRun {
    enum class State {
        Running,     // started; ended without a stored result, or its program is still at it (or was killed)
        WithoutLog,  // stored without the log's values: its row gets them once the record is found
    };
    QString id;       // unique to this run
    QString program;  // "ZltQuazle" or "ZltQzScheduler"
    QString owner;    // "process 12 on plant-pc": whose it was, for the log
    // The device's test counter right before the start; the device numbers the run one above it, in the counter's
    // own numbering (which may stand apart from the log's by a fixed amount). -1: not read.
    int counter = -1;
    State state = State::Running;
    // Its host was lost during the test: the device may never log it (a test lost with its host), so it is known by
    // its number alone, never by its place among the records.
    bool hostLost = false;
    // No other run waited for its record when this one started: its record is the first the device logs after the
    // book's base, so this run can teach the book how the counter stands to the log's numbers.
    bool first = false;
    QString row;  // WithoutLog: the stored row's test date, as the results file holds it
};

// A record found for a row stored without the log's values, to be written into that row.
struct BookCompletion {
    int number = 0;
    QString row;
};

// What the programs know of a meter's result log between their runs.
struct MeterRunBook {
    // The newest record the device had logged when the book was last brought up to date, and its time initiated;
    // -1 not known.
    int base = -1;
    int baseTime = -1;
    // The device's test counter less the log's run number of the same run (modulo 65536), once one run tied them.
    std::optional<int> offset;
    // Whether a run's own record tied them; otherwise they are taken from the counter and the newest record at a
    // start with no run outstanding, which a run unknown to the book (lost with its host, started elsewhere) may skew.
    bool offsetConfirmed = false;
    // The runs whose records are still to come, oldest first.
    std::vector<BookRun> runs;
    // Records found for rows stored without the log's values, not written into their rows yet.
    std::vector<BookCompletion> completions;
    // Run numbers whose records belong to runs stored already without their log values and that cannot be completed
    // (books of an earlier release): a copy of the log leaves them alone. The newest last, a bounded list.
    std::vector<int> storedWithoutLog;

    static constexpr std::size_t kStoredWithoutLogKept = 64;
    void noteStoredWithoutLog(int number);
    bool isStoredWithoutLog(int number) const;
    // The record's run, where a run is waiting for it: a completion or a number left alone.
    const BookCompletion* completionFor(int number) const;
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

    // The book without the lease, for a reader that only looks.
    static MeterRunBook peekBook(const QString& deviceId);
    // Whether another program holds the meter's lease now; its note in `holder`.
    static bool heldByOther(const QString& deviceId, QString* holder);
    // The folder of the leases and books: ZLT_LEASE_DIR when set; "DeviceLeases" in the data folder when that is
    // one every account's programs find (set by ZLT_DATA_DIR, or the programs' own folder); else, where each account
    // would keep its own data folder, one folder for the whole station, so that programs under different accounts
    // still share each meter's lease.
    static QString folder();

    // The meter a device id names, whether as the host's id or as its moniker.
    static QString meterKey(const QString& deviceId);

private:
    static QString fileStem(const QString& deviceId);
    QString m_bookPath;
    std::unique_ptr<FileLock> m_lock;
    QString m_error;
};

// The book as the file holds it, and as it is written (exposed for the tests of a damaged or earlier book).
MeterRunBook bookFromJson(const QByteArray& bytes, bool* ok);
QByteArray bookToJson(const MeterRunBook& book);

}  // namespace zlt
