// The numbers a transmitter gives its verification runs and the result log it keeps of them, as the test program
// and the scheduler both identify a run's own log record by them.
#pragma once

namespace zlt {

// Records the transmitter's result log holds, index 0 the newest.
inline constexpr int kResultLogRecords = 20;

// Whether run number `number` lies after `before` (-1: unknown, which any number lies after). Run numbers are 16
// bits and start again after their last value: "after" is within half the range ahead.
bool runNumberAfter(int number, int before);

}  // namespace zlt
