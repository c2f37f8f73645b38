// The numbers a transmitter gives its verification runs and the result log it keeps of them, as the test program
// and the scheduler both identify a run's own log record by them.
#pragma once

#include <QString>
#include <functional>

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
};

// Where the search for a run's own log record ended.
struct RunRecordSearch {
    enum class Outcome {
        Found,       // the record is selected: index and number name it
        NotLogged,   // the log holds no record of the run (not logged in time, or pushed out of the log)
        ReadFailed,  // a record could not be read
        GaveUp,      // the caller's pause or read said to give up
        Unknown,     // the log could not be read before the start and the meter's book did not tell either: which
                     // record is this run's cannot be known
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

// One program's run on one meter, from before its start to its stored result. The program takes the meter's lease
// before it asks the device to start, so no other program of the system starts a test on the meter meanwhile; right
// before the start it reads the log's newest record and, with the meter's book, knows which record the device will
// log for this run: the first one after the newest now and after the runs of either program that the device has not
// logged yet. The device runs one test at a time, so neither a later run nor a run logged late is taken for this
// one, whatever the test counter says.
class OwnRun {
public:
    using Read = std::function<LogRead(int index)>;
    using Pause = std::function<bool()>;

    OwnRun(const QString& deviceId, const QString& programName);

    // Takes the meter's lease (see DeviceLease); holderText() names the other program when it is held.
    DeviceLease::Result takeLease();
    // "the scheduler (process 12 of user ada on plant-pc)", from the refusing holder's note.
    QString holderText() const;
    // Gives the lease back: the run's result is stored, kept or known lost.
    void releaseLease();
    bool leaseHeld() const { return m_lease.held(); }

    // Right before the start: reads the log's newest record (a failed read is tried again after `retryPause`, up to
    // three times) and places this run. False when the newest record could not be had; the book may still place it.
    bool placeBeforeStart(const Read& read, const Pause& retryPause);
    // Whether this run's record can be told from the others.
    bool placed() const { return m_base >= 0; }
    int base() const { return m_base; }

    // After the run ended: selects this run's record, looked for again after `pause` up to `lateChecks` more times
    // while the device has not logged it. The book is brought up to date with what was found.
    RunRecordSearch findOwnRecord(const Read& read, const Pause& pause, int lateChecks);

    // For the page that copies the device's log: whether a record is one a program stored already without its log
    // values, or one it is still waiting for. `olderAfterBase` counts the records after it that lie after the book's
    // base (0 for the oldest of them).
    static bool leaveToItsProgram(const MeterRunBook& book, int number, int olderAfterBase);

private:
    DeviceLease m_lease;
    bool m_leaseUsable = false;  // the lease is held, so the book may be read and written
    MeterRunBook m_book;
    int m_base = -1;  // this run's record is the (m_skip + 1)-th logged after this one; -1 not known
    int m_skip = 0;
};

}  // namespace zlt
