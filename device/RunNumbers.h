// The numbers a transmitter gives its verification runs and the result log it keeps of them, as the test program
// and the scheduler both identify a run's own log record by them.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "device/DeviceLease.h"

namespace zlt {

// Records the transmitter's result log holds, index 0 the newest.
inline constexpr int kResultLogRecords = 20;

// Whether run number `number` lies after `before` (-1: unknown, which any number lies after). Run numbers are 16
// bits and start again after their last value: "after" is within half the range ahead, and 0 after 65535 is a run.
bool runNumberAfter(int number, int before);

// One look at a record of the result log: the record is selected and its run number read.
struct LogRead {
    enum class Status { Read, Failed, GaveUp };
    Status status = Status::Failed;
    int number = 0;
    int timeInitiated = -1;  // the record's time initiated; -1 where the reader does not give it
};

// Where the search for a run's own log record ended.
struct RunRecordSearch {
    enum class Outcome {
        Found,       // the record is selected: index and number name it
        NotLogged,   // the log holds no record of the run (not logged in time, or it can no longer come)
        ReadFailed,  // a record could not be read
        GaveUp,      // the caller's pause or read said to give up
        Unknown,     // the log could not be read before the start and the meter's book did not tell either: which
                     // record is this run's cannot be known
        NoBook,      // the meter's lease (and so its book) could not be had: the runs of the other program are not
                     // known, and which record is this run's cannot be known
    };
    Outcome outcome = Outcome::NotLogged;
    int index = -1;
    int number = 0;
    // Records logged since the run ended, its own among them: more than one means the device ran another test after
    // this one, so what it shows now (data sets, status) is no longer this run's.
    int loggedSince = 0;
};

// What a program tells of a run it stored without the log's values, by how the search for its record ended; empty
// for a record found.
QString storedWithoutLogText(RunRecordSearch::Outcome outcome);

// A record as the book is brought up to date with it.
struct LoggedNumber {
    int number = 0;
    int timeInitiated = -1;
};

// What the log said of the book's runs.
struct BookReconciliation {
    struct Found {
        BookRun run;
        int index = -1;  // its place in the log when it was read (0 the newest)
        int number = 0;
    };
    std::vector<Found> found;     // runs whose records the device has logged: they leave the book
    std::vector<BookRun> lost;    // runs whose records can no longer come: they leave the book
    QString rebuilt;              // why the book was started again from the log; empty when it was not
};

// Brings the book up to date with the log. `afterBase`: the records that lie after the book's base, newest first, as
// far as they were read; `below`: the first record read that does not (the book's base itself, unless the device's
// numbers went back), absent where the reading did not reach it; `counterNow`: the device's test counter, where it
// was read. Each run is matched to its own record by the number the device gave it (its counter at the start, once
// the book knows how the counter and the log's numbers stand), else by its place among the records; a record that
// belongs to none of the book's runs (a test started elsewhere) is passed over. Found runs stored without their
// values leave a completion for their rows. The book's base moves to the newest record read.
BookReconciliation reconcileBook(MeterRunBook& book, const std::vector<LoggedNumber>& afterBase,
                                 const std::optional<LoggedNumber>& below, std::optional<int> counterNow);

// One program's run on one meter, from before its start to its stored result. The program takes the meter's lease
// before it asks the device to start, so no other program of the system starts a test on the meter meanwhile; right
// before the start it brings the meter's book up to date from the log and enters its run there, so that whatever
// ends the run (its result, an abort, the program's end, a lost host), the next run on the meter, by either program,
// never takes this run's record for its own.
class OwnRun {
public:
    using Read = std::function<LogRead(int index)>;
    using Pause = std::function<bool()>;
    using Counter = std::function<std::optional<int>()>;

    OwnRun(const QString& deviceId, const QString& programName);

    // Takes the meter's lease (see DeviceLease); holderText() names the other program when it is held, leaseError()
    // says why it failed.
    DeviceLease::Result takeLease();
    QString holderText() const;
    QString leaseError() const { return m_lease.errorString(); }
    // Gives the lease back: the run's result is stored, kept or known lost.
    void releaseLease();
    bool leaseHeld() const { return m_lease.held(); }

    // Right before the start: reads the log's newest record (a failed read is tried again after `retryPause`, up to
    // three times) and the device's test counter, brings the book up to date and enters this run in it. False when
    // the newest record could not be had; the book may still place the run.
    bool placeBeforeStart(const Read& read, const Pause& retryPause, const Counter& counter = {});
    // The device refused the start (nothing was numbered): the run leaves the book.
    void startRefused();
    // The host was lost during the test: its result is not known, and the device may never log it.
    void hostLost();
    // Whether this run's record can be told from the others.
    bool placed() const { return m_placed; }
    int base() const { return m_book.base; }

    // After the run ended: selects this run's record, looked for again after `pause` up to `lateChecks` more times
    // while the device has not logged it. The book is brought up to date with what was found.
    RunRecordSearch findOwnRecord(const Read& read, const Pause& pause, int lateChecks);
    // After the run was stored without the log's values: its row (its test date as the results file holds it) gets
    // them once the device logs the run.
    void storedWithoutLog(const QString& row);

    // Records found for rows stored without their log values, to be written into those rows; and one written.
    std::vector<BookCompletion> completions() const { return m_book.completions; }
    void completionApplied(int number);

    const QString& id() const { return m_id; }

private:
    bool writeBook();
    DeviceLease m_lease;
    QString m_program;
    QString m_id;
    bool m_leaseUsable = false;  // the lease is held, so the book may be read and written
    bool m_placed = false;
    MeterRunBook m_book;
};

}  // namespace zlt
