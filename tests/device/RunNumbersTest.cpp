// A run's own record of the result log is placed before its start: the first one the device logs after its newest
// record then and after the runs of either program it has not logged yet. Later runs logged above it are passed
// over, a run logged late is never taken for the next one's, and a log that cannot be read or has moved past the
// run gives nothing.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <deque>
#include <optional>
#include <vector>

#include "device/RunNumbers.h"

using zlt::DeviceLease;
using zlt::LogRead;
using zlt::OwnRun;
using zlt::RunRecordSearch;
using O = RunRecordSearch::Outcome;

namespace {

// A result log whose records appear over the checks: `later[k]` holds the numbers logged before check k + 1.
struct ScriptedLog {
    std::deque<int> records;  // newest first
    std::vector<std::vector<int>> later = {};
    int selected = -1;
    int reads = 0;
    int failAt = -1;  // the read of this index fails
    std::vector<int> times = {};  // the records' times initiated, where a case gives them

    LogRead read(int index) {
        ++reads;
        if (index == failAt) return {LogRead::Status::Failed, 0};
        selected = index;
        const int time = index < int(times.size()) ? times[std::size_t(index)] : -1;
        return {LogRead::Status::Read, index < int(records.size()) ? records[std::size_t(index)] : 0, time};
    }
    void log(int number) {
        if (!times.empty()) times.insert(times.begin(), times.front() + 10);
        records.push_front(number);
        if (records.size() > std::size_t(zlt::kResultLogRecords)) records.pop_back();
    }
    bool pause(std::size_t check) {
        if (check < later.size())
            for (int n : later[check]) log(n);
        return true;
    }
};

std::deque<int> numbered(int newest, int count) {
    std::deque<int> out;
    for (int k = 0; k < count; ++k) out.push_back(newest - k);
    return out;
}

// One run of a program on a meter: lease, placement before the start, the device's runs while it runs, the search.
struct MeterRunOf {
    OwnRun own;
    std::size_t check = 0;
    MeterRunOf(const QString& device, const QString& program) : own(device, program) {
        EXPECT_EQ(own.takeLease(), DeviceLease::Result::Taken);
    }
    void place(ScriptedLog& log) {
        own.placeBeforeStart([&](int i) { return log.read(i); }, [] { return true; });
    }
    RunRecordSearch find(ScriptedLog& log) {
        return own.findOwnRecord([&](int i) { return log.read(i); }, [&] { return log.pause(check++); }, 8);
    }
};

}  // namespace

TEST(OwnRunRecord, IsTheFirstRecordLoggedAfterTheNewestAtTheStart) {
    struct Case {
        const char* what;
        std::deque<int> before;  // the log at the start
        std::vector<int> ran;    // logged before the first look
        std::vector<std::vector<int>> later;
        O outcome;
        int number;
        int loggedSince;
    };
    const Case cases[] = {
        {"logged at once", {6, 5}, {7}, {}, O::Found, 7, 1},
        {"two later runs above it", {6, 5}, {7, 8, 9}, {}, O::Found, 7, 3},
        {"logged late", {6, 5}, {}, {{}, {}, {7}}, O::Found, 7, 1},
        {"numbers skipped by a lost run", {6, 5}, {9}, {}, O::Found, 9, 1},
        {"numbers wrap around", {65534, 65533}, {65535, 1}, {}, O::Found, 65535, 2},
        {"run 65536 is numbered 0", {65535, 65534}, {0}, {}, O::Found, 0, 1},
        {"an empty log before the start", {}, {1}, {}, O::Found, 1, 1},
        {"not logged in time", {6, 5}, {}, {}, O::NotLogged, 0, 0},
        {"pushed out by twenty later runs", numbered(6, 20), {}, {{27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7}}, O::NotLogged, 0, 0},
    };
    int device = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLog log{c.before, c.later};
        MeterRunOf run(QStringLiteral("OWN-%1").arg(++device), QStringLiteral("ZltQuazle"));
        run.place(log);
        for (int n : c.ran) log.log(n);
        const RunRecordSearch found = run.find(log);
        EXPECT_EQ(found.outcome, c.outcome);
        if (c.outcome != O::Found) continue;
        EXPECT_EQ(found.number, c.number);
        EXPECT_EQ(found.loggedSince, c.loggedSince);
        // The record is left selected for its values to be read.
        EXPECT_EQ(log.selected, found.index);
        EXPECT_EQ(log.records[std::size_t(found.index)], c.number);
    }
}

TEST(OwnRunRecord, ARunLoggedLateIsNeverTheNextRunsOwnAndItsRowGetsItsValues) {
    const QString meter = QStringLiteral("LATE-1");
    ScriptedLog log{{6, 5}};
    {
        // The scheduler's run 7 is not logged within its wait, and is stored without the log's values.
        MeterRunOf first(meter, QStringLiteral("ZltQzScheduler"));
        first.place(log);
        EXPECT_EQ(first.find(log).outcome, O::NotLogged);
        first.own.storedWithoutLog(QStringLiteral("2026-03-01 06:00:01"));
    }
    {
        // The test program's run comes after it: run 7, logged now, is not its own; its own is 8.
        MeterRunOf second(meter, QStringLiteral("ZltQuazle"));
        second.place(log);
        log.log(7);
        EXPECT_EQ(second.find(log).outcome, O::NotLogged) << "run 7 was taken for run 8";
        second.own.storedWithoutLog(QStringLiteral("2026-03-01 06:05:00"));
        log.log(8);
    }
    MeterRunOf third(meter, QStringLiteral("ZltQuazle"));
    third.place(log);
    // Both late records are found for the rows stored without them.
    const auto completions = third.own.completions();
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[0].number, 7);
    EXPECT_EQ(completions[0].row, QStringLiteral("2026-03-01 06:00:01"));
    EXPECT_EQ(completions[1].number, 8);
    EXPECT_EQ(completions[1].row, QStringLiteral("2026-03-01 06:05:00"));
    third.own.completionApplied(7);
    log.log(9);
    const RunRecordSearch found = third.find(log);
    ASSERT_EQ(found.outcome, O::Found);
    EXPECT_EQ(found.number, 9);
    const zlt::MeterRunBook book = DeviceLease::peekBook(meter);
    ASSERT_EQ(book.completions.size(), 1u);
    EXPECT_EQ(book.completions[0].number, 8);
    EXPECT_TRUE(book.runs.empty());
}

TEST(OwnRunRecord, APendingRunKeepsItsPlaceUntilTheDeviceLogsIt) {
    const QString meter = QStringLiteral("LATE-2");
    ScriptedLog log{{6, 5}};
    {
        MeterRunOf first(meter, QStringLiteral("ZltQzScheduler"));
        first.place(log);
        EXPECT_EQ(first.find(log).outcome, O::NotLogged);
    }
    // Both runs logged while the second runs: the second is the later of them.
    MeterRunOf second(meter, QStringLiteral("ZltQzScheduler"));
    second.place(log);
    log.log(7);
    log.log(8);
    const RunRecordSearch found = second.find(log);
    ASSERT_EQ(found.outcome, O::Found);
    EXPECT_EQ(found.number, 8);
}

// Every run the device accepted is in the book from its start, however it ends: aborted, its program killed or its
// host lost. The next run, by either program, never takes that run's record, whether it comes late or never.
TEST(OwnRunRecord, ARunEndedAnyWayIsNeverTheNextRunsOwn) {
    struct Case {
        const char* what;
        bool firstLogged;  // the device logs the first run (late); not when its host lost it
        int offset;        // the device's counter against the log's numbers
        bool bookKnowsCounter;  // an earlier run on the meter tied the counter to the log
    };
    const Case cases[] = {
        {"aborted, logged late", true, 0, false},   {"aborted, logged late, counter apart", true, 700, true},
        {"killed, logged late", true, 0, true},     {"host lost, never logged", false, 0, true},
        {"host lost, counter apart", false, 3, true},
    };
    int meterNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString meter = QStringLiteral("ENDS-%1").arg(++meterNo);
        ScriptedLog log{{6, 5}};
        int counter = 6 + c.offset;
        if (c.bookKnowsCounter) {
            MeterRunOf earlier(meter, QStringLiteral("ZltQuazle"));
            earlier.own.placeBeforeStart([&](int i) { return log.read(i); }, [] { return true; },
                                         [&] { return std::optional<int>(counter); });
            ++counter;
            log.log(7);
            ASSERT_EQ(earlier.find(log).outcome, O::Found);
        }
        const int firstNumber = log.records.front() + 1;
        {
            // The first run starts and ends without its result: nothing of it is stored.
            MeterRunOf first(meter, QStringLiteral("ZltQzScheduler"));
            first.own.placeBeforeStart([&](int i) { return log.read(i); }, [] { return true; },
                                       [&] { return std::optional<int>(counter); });
            ++counter;  // the device numbered it, logged or lost
        }
        MeterRunOf second(meter, QStringLiteral("ZltQuazle"));
        second.own.placeBeforeStart([&](int i) { return log.read(i); }, [] { return true; },
                                    [&] { return std::optional<int>(counter); });
        if (c.firstLogged) log.log(firstNumber);
        log.log(firstNumber + 1);
        const RunRecordSearch found = second.find(log);
        if (c.firstLogged || c.bookKnowsCounter) {
            ASSERT_EQ(found.outcome, O::Found);
            EXPECT_EQ(found.number, firstNumber + 1) << "the first run's record was taken";
        } else {
            EXPECT_NE(found.number, firstNumber);
        }
        // The first run leaves the book once its record is logged, or once the log shows it cannot come.
        EXPECT_TRUE(DeviceLease::peekBook(meter).runs.empty());
    }
}

// A book that contradicts the device is started again from the log: it never leaves a run "not logged" for ever.
TEST(OwnRunRecord, ABookTheDeviceContradictsIsStartedAgainFromTheLog) {
    struct Case {
        const char* what;
        std::deque<int> after;  // the log when the next run starts
        std::vector<int> times;
    };
    const Case cases[] = {
        {"plant reset: the numbers went back", {3, 2, 1}, {}},
        {"plant reset and grown past the old numbers", {8, 7, 6, 5}, {90, 80, 70, 60}},
    };
    int meterNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString meter = QStringLiteral("RESET-%1").arg(++meterNo);
        ScriptedLog log{{6, 5}};
        log.times = {500, 400};
        {
            MeterRunOf first(meter, QStringLiteral("ZltQzScheduler"));
            first.place(log);
            EXPECT_EQ(first.find(log).outcome, O::NotLogged);
            first.own.storedWithoutLog(QStringLiteral("2026-03-01 06:00:01"));
        }
        log.records = c.after;
        log.times = c.times;
        MeterRunOf next(meter, QStringLiteral("ZltQuazle"));
        next.place(log);
        EXPECT_TRUE(DeviceLease::peekBook(meter).completions.empty());
        log.log(c.after.front() + 1);
        const RunRecordSearch found = next.find(log);
        ASSERT_EQ(found.outcome, O::Found);
        EXPECT_EQ(found.number, c.after.front() + 1);
    }
}

TEST(MeterBook, ReadsWhatItWroteAndABookOfAnEarlierRelease) {
    zlt::MeterRunBook book;
    book.base = 65535;
    book.baseTime = 17000;
    book.offset = 700;
    zlt::BookRun run;
    run.id = QStringLiteral("ZltQuazle-1-2-3");
    run.program = QStringLiteral("ZltQuazle");
    run.counter = 3;
    run.state = zlt::BookRun::State::WithoutLog;
    run.row = QStringLiteral("2026-03-01 06:00:01");
    book.runs.push_back(run);
    book.completions.push_back({0, QStringLiteral("2026-02-01 06:00:01")});
    bool ok = false;
    const zlt::MeterRunBook back = zlt::bookFromJson(zlt::bookToJson(book), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back.base, 65535);
    EXPECT_EQ(back.baseTime, 17000);
    EXPECT_EQ(back.offset, 700);
    ASSERT_EQ(back.runs.size(), 1u);
    EXPECT_EQ(back.runs[0].id, run.id);
    EXPECT_EQ(back.runs[0].counter, 3);
    EXPECT_EQ(back.runs[0].state, zlt::BookRun::State::WithoutLog);
    EXPECT_EQ(back.runs[0].row, run.row);
    ASSERT_NE(back.completionFor(0), nullptr);

    // An earlier release counted the runs it waited for: each is a run stored without its values.
    const zlt::MeterRunBook earlier = zlt::bookFromJson(R"({"base": 6, "pending": 2, "storedWithoutLog": [4]})", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(earlier.runs.size(), 2u);
    EXPECT_TRUE(earlier.isStoredWithoutLog(4));
    zlt::bookFromJson("not json", &ok);
    EXPECT_FALSE(ok);
}

TEST(OwnRunRecord, ALogThatCannotBeReadBeforeTheStartNeverGivesTheNewestRecord) {
    // No book: which record is the run's cannot be known, and none is taken.
    ScriptedLog failing{{6, 5}};
    failing.failAt = 0;
    MeterRunOf blind(QStringLiteral("BLIND-1"), QStringLiteral("ZltQzScheduler"));
    blind.place(failing);
    EXPECT_EQ(failing.reads, 3) << "the read before the start is tried again";
    EXPECT_FALSE(blind.own.placed());
    failing.failAt = -1;
    failing.log(7);
    EXPECT_EQ(blind.find(failing).outcome, O::Unknown);

    // With the meter's book from an earlier run, the book places it.
    const QString meter = QStringLiteral("BLIND-2");
    ScriptedLog log{{6, 5}};
    {
        MeterRunOf earlier(meter, QStringLiteral("ZltQuazle"));
        earlier.place(log);
        log.log(7);
        ASSERT_EQ(earlier.find(log).outcome, O::Found);
    }
    MeterRunOf next(meter, QStringLiteral("ZltQzScheduler"));
    log.failAt = 0;
    next.place(log);
    log.failAt = -1;
    log.log(8);
    const RunRecordSearch found = next.find(log);
    ASSERT_EQ(found.outcome, O::Found);
    EXPECT_EQ(found.number, 8);
}

TEST(OwnRunRecord, EndsOnAFailedReadOrWhenToldToGiveUp) {
    ScriptedLog failing{{6, 5}};
    MeterRunOf run(QStringLiteral("FAIL-1"), QStringLiteral("ZltQuazle"));
    run.place(failing);
    failing.log(7);
    failing.log(8);
    failing.failAt = 2;
    EXPECT_EQ(run.find(failing).outcome, O::ReadFailed);

    ScriptedLog empty{{6, 5}};
    MeterRunOf waiting(QStringLiteral("FAIL-2"), QStringLiteral("ZltQuazle"));
    waiting.place(empty);
    empty.reads = 0;
    int pauses = 0;
    const RunRecordSearch gaveUp = waiting.own.findOwnRecord([&](int i) { return empty.read(i); },
                                                             [&] { return ++pauses < 2; }, 8);
    EXPECT_EQ(gaveUp.outcome, O::GaveUp);
    EXPECT_EQ(pauses, 2);
    // A record not logged yet costs one read a check, not a walk down the log.
    EXPECT_EQ(empty.reads, 2);
}

TEST(MeterLease, IsTheFirstTakersUntilItGivesItBack) {
    const QString meter = QStringLiteral("LEASE-1");
    OwnRun scheduler(meter, QStringLiteral("ZltQzScheduler"));
    ASSERT_EQ(scheduler.takeLease(), DeviceLease::Result::Taken);
    // The test program names the meter by the host's moniker.
    OwnRun program(QStringLiteral("/DeviceID/") + meter, QStringLiteral("ZltQuazle"));
    EXPECT_EQ(program.takeLease(), DeviceLease::Result::HeldByOther);
    EXPECT_TRUE(program.holderText().startsWith(QLatin1String("the scheduler (process ")))
        << program.holderText().toStdString();
    QString holder;
    EXPECT_TRUE(DeviceLease::heldByOther(meter, &holder));
    EXPECT_FALSE(DeviceLease::heldByOther(QStringLiteral("LEASE-2"), &holder)) << "another meter is free";
    scheduler.releaseLease();
    EXPECT_FALSE(DeviceLease::heldByOther(meter, &holder));
    EXPECT_EQ(program.takeLease(), DeviceLease::Result::Taken);
}

// The lease folder is one every program of the station finds: the data folder's where it is shared, a station-wide
// one where each account keeps its own, the one a site names; it is open to every account. A lease that cannot be
// taken leaves the run without the book: its record cannot be told, and it is never given another run's.
TEST(MeterLease, ItsFolderIsSharedByEveryAccountAndAFailedLeaseIsNeverGivenARecord) {
    EXPECT_TRUE(DeviceLease::folder().endsWith(QLatin1String("/DeviceLeases")));
    const QString own = QString::fromLocal8Bit(qgetenv("ZLT_DATA_DIR")) + QStringLiteral("/site-leases");
    qputenv("ZLT_LEASE_DIR", own.toLocal8Bit());
    EXPECT_EQ(DeviceLease::folder(), own);
    {
        OwnRun run(QStringLiteral("SHARED-1"), QStringLiteral("ZltQzScheduler"));
        ASSERT_EQ(run.takeLease(), DeviceLease::Result::Taken);
        EXPECT_EQ(QFileInfo(own).permissions() & QFileDevice::WriteOther, QFileDevice::WriteOther);
    }
    qputenv("ZLT_LEASE_DIR", "/proc/no-such-folder/leases");
    OwnRun blind(QStringLiteral("SHARED-2"), QStringLiteral("ZltQuazle"));
    EXPECT_EQ(blind.takeLease(), DeviceLease::Result::Failed);
    EXPECT_FALSE(blind.leaseError().isEmpty());
    ScriptedLog log{{6, 5}};
    EXPECT_FALSE(blind.placeBeforeStart([&](int i) { return log.read(i); }, [] { return true; }));
    log.log(7);
    EXPECT_EQ(blind.findOwnRecord([&](int i) { return log.read(i); }, [] { return true; }, 2).outcome, O::NoBook);
    EXPECT_FALSE(zlt::storedWithoutLogText(O::NoBook).isEmpty());
    qunsetenv("ZLT_LEASE_DIR");
}
