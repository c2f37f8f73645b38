// Two programs taking turns on one meter, as whole processes: krv-host serving the plant at a fast clock, the
// scheduler with a Run Once task and the test program with its headless driver, on one bus and one data folder.
// Every case ends by checking each stored row against the result log the host keeps of the meter: each run stored
// once, by the program that started it, with its own log values or told as stored without them; never another run's.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "SiteFixture.h"

using namespace hosttest;

namespace {

// A meter of the default plant that keeps a result log.
struct Meter {
    const char* tag;
    const char* id;
    const char* sensorSerial;
};
// HART; its log holds runs 1 and 2 unless the plan says otherwise.
constexpr Meter kHart{"FT-104", "HART-104", "1400104"};
// Fieldbus; its log holds runs 1 to 4.
constexpr Meter kFieldbus{"FT-201", "FF-201", "1400201"};
constexpr int kSchedulerSource = 3;
constexpr int kTestProgramSource = 2;
constexpr int kCopiedSource = 0;

// What the test program's page says while its start waits for the scheduler's test on the meter.
const QRegularExpression kTestProgramWaited(
    QStringLiteral("status: Waiting: the scheduler \\(process [^()]*\\) is still running or collecting its test on "
                   "this meter\\. Quazle starts once it has finished\\."));
const QRegularExpression kSchedulerRefused(
    QStringLiteral("Quazle could not be started: the test program \\(process [^()]*\\) is still running "
                   "or collecting its test on this meter\\."));
constexpr const char* kNotLoggedInTime =
    "The device did not log this run in time: the run is stored without the log's values.";
constexpr const char* kLogUnreadBeforeStart =
    "The device's result log could not be read before the start: the run is stored without the log's values.";

// A record of the meter's result log as the host keeps it.
struct LogRecord {
    int number = 0;  // as the device gives it: 16 bits on HART
    double lpo = 0;
    qint64 timeInitiated = 0;
};

// A stored row of the meter.
struct Row {
    std::optional<int> number;
    int counter = 0;
    int source = 0;
    std::optional<double> lpo;
    std::optional<qint64> timeInitiated;
    // A run stored without the log's values keeps no run number, or 0 with no time initiated (a logged run starts at
    // a power-on hour of 1 or more; HART's run 0 after 65535 is a run).
    bool hasLogValues() const { return number && timeInitiated && *timeInitiated > 0; }
};

// What a case expects of one run a program started, by its test counter.
struct Expected {
    enum class Values { Own, Without, Either };
    int counter = 0;
    int source = 0;
    Values values = Values::Own;
};

class MeterTurns : public SiteTest {
protected:
    // The default plant served at the clock rate (times real time), the meter's tests lasting 120 s of it (1.2 s at
    // 100), its records logged so long after a run's end, its counter and log as given, and the faults given.
    void serve(double logDelaySeconds = 0, const QJsonArray& faults = {}, std::optional<int> runCounter = {},
               std::optional<int> loggedRuns = {}, int clockRate = 100) {
        QJsonObject root = QJsonDocument::fromJson(plant::Plant::defaultPlantJson()).object();
        QJsonArray devices = root.value("devices").toArray();
        for (qsizetype i = 0; i < devices.size(); ++i) {
            QJsonObject d = devices[i].toObject();
            if (d.value("tag").toString() != QLatin1String(meter.tag)) continue;
            QJsonObject test = d.value("test").toObject();
            test.insert("durationSeconds", testSeconds);
            test.insert("logDelaySeconds", logDelaySeconds);
            if (runCounter) test.insert("runCounter", *runCounter);
            if (loggedRuns) test.insert("loggedRuns", *loggedRuns);
            d.insert("test", test);
            devices[i] = d;
        }
        root.insert("devices", devices);
        if (!faults.isEmpty()) root.insert("faults", faults);
        const QString path = bus.path("plant.json");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(root).toJson());
        f.close();
        hostArgs = {QStringLiteral("--no-window"), QStringLiteral("--clock-rate=%1").arg(clockRate), path};
        startHost();
    }
    // The host started (again) on the plant served, its kept state and journal as the last one left them.
    void startHost() {
        host.start(hostArgs);
        // A loaded machine may take a while to start it.
        QDBusConnection probe = bus.connect();
        ASSERT_TRUE(
            eventually([&] { return probe.interface()->isServiceRegistered(plant::wire::kHostBusName); }, 60000))
            << host.output().toStdString();
        bus.disconnect(probe);
    }

    int schedulerRunsEnded() const { return int(schedulerLog().count(QStringLiteral("Worker thread terminated"))); }
    std::string shown() { return (quazleOutput + schedulerLog() + audit() + host.output()).toStdString(); }

    // The scheduler started (again) with a Run Once task for the meter due now; its run before is ended first.
    void startScheduledRun() {
        ASSERT_TRUE(scheduler.end());
        writeTasksDueNow({QLatin1String(meter.tag)});
        startScheduler();
    }
    // Waits until the scheduler's run number `n` (counted over its starts) has ended.
    void waitForScheduledRunEnd(int n) {
        ASSERT_TRUE(eventually([&] { return schedulerRunsEnded() >= n; }, 150000)) << shown();
    }

    // The test program started by the host for the meter, its driver pressing through the wizard.
    void launchTestProgram() { SiteTest::launchTestProgram(QLatin1String(meter.tag)); }
    // Waits for the test program's end: its exit code, its output kept in quazleOutput.
    int waitForTestProgram() {
        EXPECT_TRUE(quazle.waitForEnd(150000)) << shown();
        const QString out = quazle.output();
        quazleOutput += out;
        lastQuazleOutput = out;
        return quazle.exitCode();
    }
    // One whole run of the test program; true when it stored its test.
    bool testProgramRun() {
        launchTestProgram();
        return waitForTestProgram() == 0;
    }

    // The meter's state as the host keeps it (written within a second of a change).
    QJsonObject keptMeter() const { return keptDevice(QLatin1String(meter.id)); }
    int keptCounter() const { return SiteTest::keptCounter(QLatin1String(meter.id)); }
    void waitForCounter(int counter) {
        ASSERT_TRUE(eventually([&] { return keptCounter() >= counter; }, 120000)) << shown();
    }
    // How many of the meter's ended runs the device has not logged yet.
    int notLoggedYet() const { return keptMeter().value("notLoggedYet").toInt(-1); }
    // The meter's log, runs not logged yet included (they have happened), with HART's 16-bit numbers.
    std::vector<LogRecord> keptLog() const {
        std::vector<LogRecord> out;
        for (const QJsonValue& v : keptMeter().value("log").toArray()) {
            const QJsonObject r = v.toObject();
            out.push_back({r.value("runNumber").toInt() & 0xFFFF, r.value("lpoNormalized").toDouble(),
                           qint64(r.value("timeInitiatedHours").toDouble())});
        }
        return out;
    }

    // The meter's rows in the results file of the bus's data folder, or in another.
    std::vector<Row> storedRows(const QString& file = QString()) {
        std::vector<Row> out;
        sql([&](QSqlQuery& q) {
            q.prepare(
                QStringLiteral("SELECT idRunNumber, idQZCount, idSource, dfpLPONormalizedData, idTimeInitiated FROM "
                               "tblTestInfo_SI WHERE txtSensorSerial = ? ORDER BY idTestInfoRec"));
            q.addBindValue(QString::fromLatin1(meter.sensorSerial));
            if (q.exec())
                while (q.next()) {
                    Row r;
                    if (!q.value(0).isNull()) r.number = q.value(0).toInt();
                    r.counter = q.value(1).toInt();
                    r.source = q.value(2).toInt();
                    if (!q.value(3).isNull()) r.lpo = q.value(3).toDouble();
                    if (!q.value(4).isNull()) r.timeInitiated = q.value(4).toLongLong();
                    out.push_back(r);
                }
        }, file);
        return out;
    }

    // Every stored row against the device's log: each run the programs started is stored once, by its program, with
    // its own log values or without any (as the case allows); a row copied from the log is a run no program of this
    // case started, with that run's values; no run number is stored twice.
    void checkRowsAgainstLog(const std::vector<Expected>& expected, const QString& file = QString()) {
        const std::vector<LogRecord> log = keptLog();
        const std::vector<Row> rows = storedRows(file);
        std::string table;
        for (const Row& r : rows)
            table += "run " + (r.number ? std::to_string(*r.number) : std::string("-")) + " counter " +
                     std::to_string(r.counter) + " source " + std::to_string(r.source) + " lpo " +
                     (r.lpo ? std::to_string(*r.lpo) : std::string("-")) + " initiated " +
                     (r.timeInitiated ? std::to_string(*r.timeInitiated) : std::string("-")) + "\n";
        table += "log:";
        for (const LogRecord& l : log)
            table +=
                " " + std::to_string(l.number) + "/" + std::to_string(l.lpo) + "/" + std::to_string(l.timeInitiated);
        SCOPED_TRACE(table);

        const auto recordOf = [&](int number) -> const LogRecord* {
            for (const LogRecord& l : log)
                if (l.number == number) return &l;
            return nullptr;
        };
        std::set<int> programCounters;
        for (const Expected& e : expected) programCounters.insert(e.counter);
        std::multiset<int> numbers;
        for (const Row& r : rows) {
            if (r.source != kCopiedSource) {
                EXPECT_TRUE(programCounters.count(r.counter)) << "a row of a run no program of this case started";
            } else {
                // A copy of the log is never a run a program of this case started and stores itself.
                EXPECT_TRUE(r.hasLogValues());
                if (r.number) {
                    EXPECT_FALSE(programCounters.count(*r.number)) << "run " << *r.number << " copied bare";
                }
            }
            if (!r.hasLogValues()) {
                EXPECT_TRUE(!r.lpo || *r.lpo == 0) << "log values without the log's run number";
                continue;
            }
            numbers.insert(*r.number);
            const LogRecord* record = recordOf(*r.number);
            ASSERT_NE(record, nullptr) << "run " << *r.number << " is not in the device's log";
            ASSERT_TRUE(r.lpo && r.timeInitiated) << "run " << *r.number;
            EXPECT_NEAR(*r.lpo, record->lpo, 1e-4 * std::max(1.0, std::fabs(record->lpo))) << "run " << *r.number;
            EXPECT_EQ(*r.timeInitiated, record->timeInitiated) << "run " << *r.number;
            if (r.source != kCopiedSource) {
                EXPECT_EQ(*r.number, r.counter & 0xFFFF) << "another run's record";
            }
        }
        for (int n : numbers) EXPECT_EQ(numbers.count(n), 1u) << "run " << n << " stored more than once";
        for (const Expected& e : expected) {
            SCOPED_TRACE("test counter " + std::to_string(e.counter));
            std::vector<const Row*> mine;
            for (const Row& r : rows)
                if (r.source != kCopiedSource && r.counter == e.counter) mine.push_back(&r);
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine[0]->source, e.source);
            if (e.values == Expected::Values::Own) {
                EXPECT_TRUE(mine[0]->hasLogValues()) << "stored without";
            }
            if (e.values == Expected::Values::Without) {
                EXPECT_FALSE(mine[0]->hasLogValues());
            }
        }
    }

    // The scheduler's History rows of the meter's runs without a result, of one kind (kept in the results database).
    int historyRowsOfKind(int kind) {
        int n = -1;
        sql([&](QSqlQuery& q) {
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM tblRunsWithoutResult WHERE txtKrvTag = ? AND nKind = ?"));
            q.addBindValue(QString::fromLatin1(meter.tag));
            q.addBindValue(kind);
            if (q.exec() && q.next()) n = q.value(0).toInt();
        });
        return n;
    }

    Meter meter = kHart;
    int testSeconds = 120;  // of the plant's clock, how long the meter's test lasts
    QStringList hostArgs;
    QString quazleOutput;
    QString lastQuazleOutput;
};

}  // namespace

namespace {

// One program running its tests back to back on the meter: each run is its own, stored once with its own record.
TEST_F(MeterTurns, TheTestProgramTwice) {
    serve();
    ASSERT_TRUE(testProgramRun()) << shown();
    ASSERT_TRUE(testProgramRun()) << shown();
    waitForCounter(4);
    checkRowsAgainstLog({{3, kTestProgramSource}, {4, kTestProgramSource}});
    EXPECT_TRUE(lastQuazleOutput.contains(QStringLiteral("test 4 ended"))) << shown();
}

TEST_F(MeterTurns, TheSchedulerTwice) {
    serve();
    startScheduledRun();
    waitForScheduledRunEnd(1);
    startScheduledRun();
    waitForScheduledRunEnd(2);
    waitForCounter(4);
    checkRowsAgainstLog({{3, kSchedulerSource}, {4, kSchedulerSource}});
}

// Two programs in turn on the meter. The second comes the moment the first's test has ended (the first may still
// be collecting: then the meter's lease holds the second off, the test program's start waiting for its turn and the
// scheduler's run not started), during the first's collection (a record the device logs some seconds late keeps the
// first collecting: held off for certain), or, for the test program, once the scheduler's run has ended (its first
// page must not copy the scheduler's run as a bare row).
enum class Second { AtTheEnd, DuringCollection, AfterTheFirst };
struct TurnCase {
    const char* name;
    bool schedulerFirst;
    Second second;
    double logDelaySeconds;  // of the plant's clock, 100 times real time
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class MeterTurnsInOrder : public MeterTurns, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(MeterTurnsInOrder, EachProgramStoresTheRunItStarted) {
    const TurnCase& c = GetParam();
    serve(c.logDelaySeconds);
    if (c.schedulerFirst) {
        startScheduledRun();
        if (c.second == Second::AfterTheFirst)
            waitForScheduledRunEnd(1);
        else
            waitForCounter(3);
        launchTestProgram();
        const int code = waitForTestProgram();
        // Come while the scheduler still holds the meter, the start waits for it and then runs the next test.
        const bool waited = kTestProgramWaited.match(lastQuazleOutput).hasMatch();
        if (c.second == Second::DuringCollection) {
            EXPECT_TRUE(waited) << shown();
        }
        if (c.second == Second::AfterTheFirst) {
            EXPECT_FALSE(waited) << shown();
        }
        EXPECT_EQ(code, 0) << shown();
        waitForScheduledRunEnd(1);
        EXPECT_TRUE(lastQuazleOutput.contains(QStringLiteral("test 4 ended"))) << shown();
        waitForCounter(4);
        checkRowsAgainstLog({{3, kSchedulerSource}, {4, kTestProgramSource}});
        return;
    }
    launchTestProgram();
    waitForCounter(3);
    if (c.second == Second::AfterTheFirst) {
        EXPECT_EQ(waitForTestProgram(), 0) << shown();
    }
    startScheduledRun();
    waitForScheduledRunEnd(1);
    if (c.second != Second::AfterTheFirst) {
        EXPECT_EQ(waitForTestProgram(), 0) << shown();
    }
    const bool refused = kSchedulerRefused.match(audit()).hasMatch();
    if (c.second == Second::DuringCollection) {
        EXPECT_TRUE(refused) << shown();
    }
    if (c.second == Second::AfterTheFirst) {
        EXPECT_FALSE(refused) << shown();
    }
    if (refused) {
        EXPECT_EQ(historyRowsOfKind(4), 1) << shown();
        EXPECT_EQ(keptCounter(), 3) << "the refused run started a test";
        startScheduledRun();
        waitForScheduledRunEnd(2);
    }
    waitForCounter(4);
    EXPECT_TRUE(quazleOutput.contains(QStringLiteral("test 3 ended"))) << shown();
    checkRowsAgainstLog({{3, kTestProgramSource}, {4, kSchedulerSource}});
}

INSTANTIATE_TEST_SUITE_P(
    Turns, MeterTurnsInOrder,
    ::testing::Values(TurnCase{"SchedulerThenTestProgramAtTheEnd", true, Second::AtTheEnd, 0},
                      TurnCase{"SchedulerThenTestProgramDuringCollection", true, Second::DuringCollection, 1400},
                      TurnCase{"SchedulerThenTestProgramsFirstPage", true, Second::AfterTheFirst, 0},
                      TurnCase{"TestProgramThenSchedulerAtTheEnd", false, Second::AtTheEnd, 0},
                      TurnCase{"TestProgramThenSchedulerDuringCollection", false, Second::DuringCollection, 2400},
                      TurnCase{"TestProgramThenSchedulerAfterIt", false, Second::AfterTheFirst, 0}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// The device logs its runs late: at once, before the test program's first look (16 s), within its later looks
// (8 x 2 s), and after all of them. The test program's run and then the scheduler's: each gets its own record, or is
// stored without the log's values and says so; neither takes the other's record. Logged after the last look, the
// scheduler runs twice: the second run comes after the first's record and is never given it.
struct DelayCase {
    const char* name;
    double logDelaySeconds;  // of the plant's clock
    int clockRate;           // the plant's clock against real time
    bool loggedInTime;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class MeterTurnsLoggedLate : public MeterTurns, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(MeterTurnsLoggedLate, NoRunTakesAnothersRecord) {
    const DelayCase& c = GetParam();
    serve(c.logDelaySeconds, {}, {}, {}, c.clockRate);
    if (c.loggedInTime) {
        ASSERT_TRUE(testProgramRun()) << shown();
        startScheduledRun();
        waitForScheduledRunEnd(1);
        waitForCounter(4);
        checkRowsAgainstLog({{3, kTestProgramSource}, {4, kSchedulerSource}});
        EXPECT_FALSE(audit().contains(QLatin1String(kNotLoggedInTime))) << shown();
        return;
    }
    startScheduledRun();
    waitForScheduledRunEnd(1);
    startScheduledRun();
    waitForScheduledRunEnd(2);
    waitForCounter(4);
    // Both are told stored without the log's values; the first's row may have its record by now, given at the
    // second's start when the device had logged it (a slow machine's second start comes later).
    checkRowsAgainstLog(
        {{3, kSchedulerSource, Expected::Values::Either}, {4, kSchedulerSource, Expected::Values::Without}});
    EXPECT_EQ(audit().count(QLatin1String(kNotLoggedInTime)), 2) << shown();
}

INSTANTIATE_TEST_SUITE_P(Delays, MeterTurnsLoggedLate,
                         ::testing::Values(DelayCase{"AtOnce", 0, 100, true},
                                           DelayCase{"BeforeTheFirstLook", 800, 100, true},
                                           DelayCase{"WithinTheLaterLooks", 2400, 100, true},
                                           // 90 s of real time (a plant file logs at most an hour late): after
                                           // the scheduler's last look too, which follows the test's end by a
                                           // minute and more.
                                           DelayCase{"AfterTheLastLook", 3600, 40, false}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// The read of the log's newest record before the start fails (HART: response code 6 on command 252; Fieldbus: the
// read call fails) and the device logs its runs 5 s late: one failure is tried again and the run gets its own record;
// where every try fails, the run is stored without the log's values and told so, never given the previous run's.
struct UnreadCase {
    const char* name;
    Meter meter;
    int failures;
    int run;  // the scheduler's run
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class MeterTurnsLogUnread : public MeterTurns, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(MeterTurnsLogUnread, NeverGivesThePreviousRun) {
    const UnreadCase& c = GetParam();
    meter = c.meter;
    const bool hart = QLatin1String(meter.id) == QLatin1String(kHart.id);
    QJsonObject fault{{"device", meter.id}, {"count", c.failures}};
    if (hart) {
        fault.insert("kind", "response-code");
        fault.insert("command", 252);
        fault.insert("code", 6);
    } else {
        fault.insert("kind", "call-fails");
        fault.insert("item", "FCF_RUN_NUMBER_");
    }
    serve(500, QJsonArray{fault});
    startScheduledRun();
    waitForScheduledRunEnd(1);
    waitForCounter(c.run);
    const bool told = audit().contains(QLatin1String(kLogUnreadBeforeStart));
    if (c.failures < 3) {
        checkRowsAgainstLog({{c.run, kSchedulerSource}});
        EXPECT_FALSE(told) << shown();
    } else {
        checkRowsAgainstLog({{c.run, kSchedulerSource, Expected::Values::Without}});
        EXPECT_TRUE(told) << shown();
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, MeterTurnsLogUnread,
                         ::testing::Values(UnreadCase{"HartOnce", kHart, 1, 3}, UnreadCase{"HartEveryTry", kHart, 3, 3},
                                           UnreadCase{"FieldbusOnce", kFieldbus, 1, 5},
                                           UnreadCase{"FieldbusEveryTry", kFieldbus, 3, 5}),
                         [](const ::testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// A run that does not end by its result stays the meter's outstanding run: the scheduler killed (kill -9) while it
// waits for its record, logged 20 s late, then the test program at once. The test program's run is its own, stored
// with its own record; the killed run's record is nobody's run (left to a copy of the log).
TEST_F(MeterTurns, TheSchedulerKilledDuringItsCollectionThenTheTestProgram) {
    serve(2000);
    startScheduledRun();
    waitForCounter(3);
    scheduler.kill();
    ASSERT_TRUE(testProgramRun()) << shown();
    EXPECT_TRUE(lastQuazleOutput.contains(QStringLiteral("test 4 ended"))) << shown();
    waitForCounter(4);
    checkRowsAgainstLog({{4, kTestProgramSource}});
}

// Three runs in a row whose records come after each run's wait: each is stored, a row of its own without the log's
// values and told so, and a row gets its record's values once the device has logged it and a program looks again.
TEST_F(MeterTurns, ThreeRunsInARowLoggedLate) {
    serve(3600, {}, {}, {}, 80);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(testProgramRun()) << shown();
    EXPECT_EQ(audit().count(QStringLiteral("Test data has been saved to database.")), 3) << shown();
    // The first page's copy of a later visit completes what the device has logged by then.
    ASSERT_TRUE(eventually([&] { return notLoggedYet() == 0; }, 60000)) << shown();
    ASSERT_TRUE(testProgramRun()) << shown();
    waitForCounter(6);
    checkRowsAgainstLog({{3, kTestProgramSource, Expected::Values::Either},
                         {4, kTestProgramSource, Expected::Values::Either},
                         {5, kTestProgramSource, Expected::Values::Either},
                         {6, kTestProgramSource, Expected::Values::Either}});
    int completed = 0;
    for (const Row& r : storedRows())
        if (r.source == kTestProgramSource && r.hasLogValues() && r.counter <= 5) ++completed;
    EXPECT_EQ(completed, 3) << "rows stored without the log's values were not completed";
}

// Two accounts on one station, each program with data and configuration folders of its own and the station's lease
// folder shared: the test program, come during the scheduler's collection, waits for it. Each run is stored once, in
// its own program's results file, with its own record.
TEST_F(MeterTurns, TwoDataFoldersSharingTheStationsLeaseFolder) {
    env.insert(QStringLiteral("ZLT_LEASE_DIR"), bus.path(QStringLiteral("station-leases")));
    serve(1400);
    startScheduledRun();
    waitForCounter(3);
    const QProcessEnvironment schedulers = env;
    env.insert(QStringLiteral("ZLT_DATA_DIR"), bus.path(QStringLiteral("operator-data")));
    env.insert(QStringLiteral("ZLT_CONFIG_DIR"), bus.path(QStringLiteral("operator-config")));
    launchTestProgram();
    env = schedulers;
    EXPECT_EQ(waitForTestProgram(), 0) << shown();
    EXPECT_TRUE(kTestProgramWaited.match(lastQuazleOutput).hasMatch()) << shown();
    waitForScheduledRunEnd(1);
    waitForCounter(4);
    {
        SCOPED_TRACE("the scheduler's results file");
        checkRowsAgainstLog({{3, kSchedulerSource}});
    }
    {
        SCOPED_TRACE("the operator's results file");
        const QString operators = bus.path(QStringLiteral("operator-data/DuvaVezOdozod.db"));
        ASSERT_TRUE(QFile::exists(operators));
        checkRowsAgainstLog({{4, kTestProgramSource}}, operators);
    }
}

// A lease folder a program cannot make (a file stands where it should be): the run goes on, says so in the window or
// the run's status and in the audit trail, and is stored without the log's values rather than by its place in the
// log, since the other program's runs on the meter are not known.
TEST_F(MeterTurns, ALeaseThatCannotBeTakenIsToldAndTheRunStoredWithoutTheLogsValues) {
    const QString blocker = bus.path(QStringLiteral("not-a-folder"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    env.insert(QStringLiteral("ZLT_LEASE_DIR"), blocker + QStringLiteral("/leases"));
    serve();
    const QString told = QStringLiteral("The meter's lease could not be taken");
    ASSERT_TRUE(testProgramRun()) << shown();
    EXPECT_TRUE(lastQuazleOutput.contains(QStringLiteral("status: ") + told)) << shown();
    const qsizetype toldByTheTestProgram = audit().count(told);
    EXPECT_GE(toldByTheTestProgram, 1) << shown();
    startScheduledRun();
    waitForScheduledRunEnd(1);
    EXPECT_GT(audit().count(told), toldByTheTestProgram) << shown();
    waitForCounter(4);
    checkRowsAgainstLog(
        {{3, kTestProgramSource, Expected::Values::Without}, {4, kSchedulerSource, Expected::Values::Without}});
}

// HART run numbers are 16 bits: the test program's run 65535 and the scheduler's next, 0, are each stored once with
// their own records.
TEST_F(MeterTurns, HartRunNumbersAcross65535) {
    serve(0, {}, 65534, 3);
    ASSERT_TRUE(testProgramRun()) << shown();
    startScheduledRun();
    waitForScheduledRunEnd(1);
    ASSERT_TRUE(eventually([&] { return keptCounter() >= 65536; }, 60000)) << shown();
    checkRowsAgainstLog({{65535, kTestProgramSource}, {0, kSchedulerSource}});
}

}  // namespace

namespace {

// Every way a run ends, by either program, with the device logging its runs at once, within the next program's wait
// or after it, and the next run started by either program at once, within the log's delay. Each run the device
// logged is stored once as its starter's with its own values, or stored without them and told, and gets its values
// once a later visit finds its record; no run is stored as another's, and a run that ended without its result is
// stored by nobody. Cancel and a task's deletion end a run the way SIGTERM does (the same abort in each program);
// the desktop cases click them.
enum class End { Result, Sigterm, Kill, HostLost, KillDuringCollection };
enum class Delay { AtOnce, WithinTheWait, AfterTheWait };
struct EndCase {
    bool schedulerFirst;
    End end;
    Delay delay;
    bool schedulerNext;
};

std::string endCaseName(const EndCase& c) {
    static const char* const ends[] = {"Result", "Sigterm", "Kill", "HostLost", "KillDuringCollection"};
    static const char* const delays[] = {"LoggedAtOnce", "LoggedWithinTheWait", "LoggedAfterTheWait"};
    return std::string(c.schedulerFirst ? "Scheduler" : "TestProgram") + ends[int(c.end)] + delays[int(c.delay)] +
           "Then" + (c.schedulerNext ? "Scheduler" : "TestProgram");
}
void PrintTo(const EndCase& c, std::ostream* os) { *os << endCaseName(c); }

std::vector<EndCase> allEndCases() {
    std::vector<EndCase> out;
    for (bool schedulerFirst : {false, true})
        for (End end : {End::Result, End::Sigterm, End::Kill, End::HostLost, End::KillDuringCollection})
            for (Delay delay : {Delay::AtOnce, Delay::WithinTheWait, Delay::AfterTheWait})
                for (bool schedulerNext : {false, true}) out.push_back({schedulerFirst, end, delay, schedulerNext});
    return out;
}

// The cases the suite runs each time: every end but the result's (the cases above end so) of each program once, each
// delay and each next program, the case above of the scheduler killed during its collection aside. ZLT_RUN_ENDS=all
// runs the whole table, as the repeated checks do.
bool inEveryRun(const EndCase& c) {
    static const std::set<std::string> every{
        "TestProgramSigtermLoggedAtOnceThenTestProgram",
        "TestProgramKillLoggedWithinTheWaitThenScheduler",
        "TestProgramHostLostLoggedWithinTheWaitThenTestProgram",
        "TestProgramKillDuringCollectionLoggedAtOnceThenScheduler",
        "SchedulerSigtermLoggedWithinTheWaitThenScheduler",
        "SchedulerKillLoggedAfterTheWaitThenTestProgram",
        "SchedulerHostLostLoggedAtOnceThenScheduler",
    };
    return every.count(endCaseName(c)) > 0;
}

class MeterRunEnds : public MeterTurns, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        MeterTurns::SetUp();
        // The programs' debug lines too: a failed case tells each command they gave the meter.
        ASSERT_TRUE(bus.logDebugLines());
    }
    // A failed case tells how the programs placed the runs: their lines about the meter's book and records, and the
    // book as it was left.
    void TearDown() override {
        if (!HasFailure()) return;
        static const QRegularExpression placing(
            QStringLiteral("book|record|CFCFVSyncDB|without the log|OwnRun|counter|aborted|lost|Worker thread|Command245|"
                           "Quazle Started|not started|busy|Waiting|krv-host|retry|Posted"),
            QRegularExpression::CaseInsensitiveOption);
        for (const char* file : {"data/KRVPlivon.log", "data/KRVPlivonSheduler.log"}) {
            std::string lines;
            for (const QString& line : QString::fromUtf8(readFile(bus.path(QLatin1String(file)))).split(u'\n'))
                if (placing.match(line).hasMatch()) lines += line.toStdString() + "\n";
            std::cout << "---- " << file << " (the meter's placing)\n" << lines;
        }
        // The audit trail's events of the meter, in order: which program started what, and how each run ended.
        std::cout << "---- the audit trail\n";
        static const QRegularExpression reason(QStringLiteral("\"EventReason\":\"([^\"]*)\".*\"time\":\"([^\"]*)\""));
        for (const QString& line : audit().split(u'\n'))
            if (const QRegularExpressionMatch m = reason.match(line); m.hasMatch())
                std::cout << m.captured(2).toStdString() << " " << m.captured(1).left(160).toStdString() << "\n";
        std::cout << "---- the meter as the host keeps it\n"
                  << QJsonDocument(keptMeter()).toJson(QJsonDocument::Compact).left(3000).toStdString() << "\n";
        std::cout << "---- krv-host's last run\n" << host.output().right(6000).toStdString() << "\n";
        std::cout << "---- the book\n"
                  << readFile(bus.path(QStringLiteral("data/DeviceLeases/%1.json").arg(QLatin1String(meter.id))))
                         .toStdString()
                  << "\n";
    }
    // The first run: started, then ended as the case says. Its test lasts 10 s of real time.
    void firstRun(const EndCase& c) {
        // Under way (its number given out), or ended by the device (the number used up).
        const bool untilEnded = c.end == End::KillDuringCollection;
        const auto reached = [&] {
            return untilEnded ? keptCounter() >= 3 : keptMeter().value("counterReserved").toInt() >= 3;
        };
        if (c.schedulerFirst) {
            const int runs = schedulerRunsEnded();
            startScheduledRun();
            if (c.end == End::Result) return waitForScheduledRunEnd(runs + 1);
            ASSERT_TRUE(eventually(reached, 120000)) << shown();
            switch (c.end) {
                case End::Sigterm: ASSERT_TRUE(scheduler.end()); break;
                case End::Kill:
                case End::KillDuringCollection: scheduler.kill(); break;
                case End::HostLost:
                    host.kill();
                    startHost();
                    waitForScheduledRunEnd(runs + 1);
                    break;
                case End::Result: break;
            }
            return;
        }
        if (c.end == End::Result) {
            ASSERT_TRUE(testProgramRun()) << shown();
            return;
        }
        launchTestProgram();
        ASSERT_TRUE(eventually(reached, 120000)) << shown();
        switch (c.end) {
            case End::Sigterm: ASSERT_TRUE(quazle.end()); break;
            case End::Kill:
            case End::KillDuringCollection: quazle.kill(); break;
            case End::HostLost:
                host.kill();
                startHost();
                waitForTestProgram();
                break;
            case End::Result: break;
        }
        quazleOutput += quazle.output();
    }
    // A run of either program that stores its test.
    void storingRun(bool byScheduler) {
        if (byScheduler) {
            const int runs = schedulerRunsEnded();
            startScheduledRun();
            waitForScheduledRunEnd(runs + 1);
        } else {
            ASSERT_TRUE(testProgramRun()) << shown();
        }
    }
};

TEST_P(MeterRunEnds, EachLoggedRunIsStoredOnceAsItsStartersOrTold) {
    const EndCase& c = GetParam();
    if (!inEveryRun(c) && qEnvironmentVariable("ZLT_RUN_ENDS") != QLatin1String("all"))
        GTEST_SKIP() << "run with ZLT_RUN_ENDS=all";
    // After the wait: an hour late at 40 times real time (90 s), past the scheduler's last look too.
    const int clockRate = c.delay == Delay::AfterTheWait ? 40 : 100;
    testSeconds = 10 * clockRate;
    serve(c.delay == Delay::AtOnce ? 0 : c.delay == Delay::WithinTheWait ? 800 : 3600, {}, {}, {}, clockRate);
    firstRun(c);
    // A test the device goes on with after its program was killed ends before the next can start; so does one a
    // start in flight gave the new host when the old one was lost.
    if (c.end == End::Kill) waitForCounter(3);
    if (c.end == End::HostLost)
        ASSERT_TRUE(eventually(
            [&] { return keptCounter() >= 3 && keptCounter() >= keptMeter().value("counterReserved").toInt(); }, 120000))
            << shown();
    storingRun(c.schedulerNext);
    waitForCounter(4);
    // The next run is numbered 4 unless the host was lost during the first's start: the program then gives its
    // start again to the new host, whose test (run 4) it follows but does not store, its host having been lost.
    const int next = c.end == End::HostLost ? keptCounter() : 4;

    const auto source = [](bool byScheduler) { return byScheduler ? kSchedulerSource : kTestProgramSource; };
    const Expected::Values values =
        c.delay == Delay::AfterTheWait ? Expected::Values::Without : Expected::Values::Own;
    std::vector<Expected> expected;
    if (c.end == End::Result) expected.push_back({3, source(c.schedulerFirst), values});
    expected.push_back({next, source(c.schedulerNext), values});
    {
        SCOPED_TRACE("after the next run");
        checkRowsAgainstLog(expected);
    }
    const int told = int(audit().count(QLatin1String(kNotLoggedInTime)));
    if (c.delay != Delay::AfterTheWait) {
        EXPECT_EQ(told, 0) << shown();
        return;
    }
    EXPECT_EQ(told, int(expected.size())) << shown();
    // Once the device has logged the next run, a visit of the test program gives the rows stored without them their
    // values (its own run, logged late too, is stored without them and told).
    ASSERT_TRUE(eventually([&] { return notLoggedYet() == 0; }, 150000)) << shown();
    ASSERT_TRUE(testProgramRun()) << shown();
    waitForCounter(next + 1);
    for (Expected& e : expected) e.values = Expected::Values::Own;
    expected.push_back({next + 1, kTestProgramSource, Expected::Values::Without});
    {
        SCOPED_TRACE("after a later visit");
        checkRowsAgainstLog(expected);
    }
    EXPECT_EQ(int(audit().count(QLatin1String(kNotLoggedInTime))), int(expected.size())) << shown();
}

INSTANTIATE_TEST_SUITE_P(Ends, MeterRunEnds, ::testing::ValuesIn(allEndCases()),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return endCaseName(info.param); });

}  // namespace
