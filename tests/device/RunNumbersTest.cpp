// A run's own record of the result log is the first one the device logged after the run's start: later runs logged
// above it are passed over, a record not logged yet is waited for, and a log that has moved past it gives nothing.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "device/RunNumbers.h"

using zlt::LogRead;
using zlt::RunRecordSearch;

namespace {

// A result log whose records appear over the checks: `later[k]` holds the numbers logged before check k + 1.
struct ScriptedLog {
    std::deque<int> records;  // newest first
    std::vector<std::vector<int>> later;
    int selected = -1;
    int reads = 0;
    int failAt = -1;  // the read of this index fails

    LogRead read(int index) {
        ++reads;
        if (index == failAt) return {LogRead::Status::Failed, 0};
        selected = index;
        return {LogRead::Status::Read, index < int(records.size()) ? records[std::size_t(index)] : 0};
    }
    bool pause(std::size_t check) {
        if (check < later.size())
            for (int n : later[check]) {
                records.push_front(n);
                if (records.size() > std::size_t(zlt::kResultLogRecords)) records.pop_back();
            }
        return true;
    }
};

std::deque<int> numbered(int newest, int count) {
    std::deque<int> out;
    for (int k = 0; k < count; ++k) out.push_back(newest - k);
    return out;
}

}  // namespace

TEST(RunRecordSearch, FindsTheFirstRecordLoggedSinceTheStart) {
    struct Case {
        const char* what;
        int before;
        std::deque<int> records;
        std::vector<std::vector<int>> later;
        RunRecordSearch::Outcome outcome;
        int number;
        int loggedSince;
    };
    using O = RunRecordSearch::Outcome;
    const Case cases[] = {
        {"logged at once", 6, {7, 6, 5}, {}, O::Found, 7, 1},
        {"two later runs above it", 6, {9, 8, 7, 6, 5}, {}, O::Found, 7, 3},
        {"logged late", 6, {6, 5}, {{}, {}, {7}}, O::Found, 7, 1},
        {"numbers skipped by a lost run", 6, {9, 6, 5}, {}, O::Found, 9, 1},
        {"numbers wrap around", 65535, {1, 65535}, {}, O::Found, 1, 1},
        {"an empty log before the start", 0, {1}, {}, O::Found, 1, 1},
        {"not logged in time", 6, {6, 5}, {}, O::NotLogged, 0, 0},
        {"pushed out by twenty later runs", 6, numbered(27, 20), {}, O::NotLogged, 0, zlt::kResultLogRecords},
        {"the number before the start not known: the newest", -1, {9, 8, 7}, {}, O::Found, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLog log{c.records, c.later};
        std::size_t check = 0;
        const RunRecordSearch found = zlt::findOwnRunRecord(
            c.before, [&](int index) { return log.read(index); }, [&] { return log.pause(check++); }, 8);
        EXPECT_EQ(found.outcome, c.outcome);
        EXPECT_EQ(found.loggedSince, c.loggedSince);
        if (c.outcome != O::Found) continue;
        EXPECT_EQ(found.number, c.number);
        // The record is left selected for its values to be read.
        EXPECT_EQ(log.selected, found.index);
        EXPECT_EQ(log.records[std::size_t(found.index)], c.number);
    }
}

TEST(RunRecordSearch, EndsOnAFailedReadOrWhenToldToGiveUp) {
    ScriptedLog failing{{8, 7, 6}};
    failing.failAt = 2;
    const auto never = [] { return true; };
    EXPECT_EQ(zlt::findOwnRunRecord(
                  6, [&](int i) { return failing.read(i); }, never, 8)
                  .outcome,
              RunRecordSearch::Outcome::ReadFailed);

    ScriptedLog empty{{6, 5}};
    int pauses = 0;
    const RunRecordSearch gaveUp = zlt::findOwnRunRecord(
        6, [&](int i) { return empty.read(i); }, [&] { return ++pauses < 2; }, 8);
    EXPECT_EQ(gaveUp.outcome, RunRecordSearch::Outcome::GaveUp);
    EXPECT_EQ(pauses, 2);
    // A record not logged yet costs one read a check, not a walk down the log.
    EXPECT_EQ(empty.reads, 2);
}
