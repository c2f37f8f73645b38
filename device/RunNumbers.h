// The numbers a transmitter gives its verification runs and the result log it keeps of them, as the test program
// and the scheduler both identify a run's own log record by them.
#pragma once

#include <functional>

namespace zlt {

// Records the transmitter's result log holds, index 0 the newest.
inline constexpr int kResultLogRecords = 20;

// Whether run number `number` lies after `before` (-1: unknown, which any number lies after). Run numbers are 16
// bits and start again after their last value: "after" is within half the range ahead.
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
    };
    Outcome outcome = Outcome::NotLogged;
    int index = -1;
    int number = 0;
    // Records logged since the start, this run's among them: more than one means the device ran another test after
    // this one, so what it shows now (data sets, status) is no longer this run's.
    int loggedSince = 0;
};

// Finds the log record of the run started when the log's newest record was `newestBefore` (-1: not known). The
// device runs one test at a time and took this run's start, so the first run it logged after that number is this
// one, whatever its counter says and however many runs other programs started since. A log that holds no such
// record yet is looked at again after `pause` (false: give up) up to `lateChecks` more times. The found record is
// left selected for the caller to read its values.
RunRecordSearch findOwnRunRecord(int newestBefore, const std::function<LogRead(int index)>& read,
                                 const std::function<bool()>& pause, int lateChecks);

}  // namespace zlt
