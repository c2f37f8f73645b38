// The system as a plant engineer meets it: krv-host serving the plant, the test program with its headless driver
// and the scheduler, each a process of its own on one session bus and one data folder. Two programs reach one
// meter; the host is closed and started again.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSqlQuery>
#include <algorithm>
#include <map>
#include <tuple>

#include "SiteFixture.h"

using namespace hosttest;

namespace {

constexpr const char* kTag = "FT-103";
// What the scheduler says when the test program holds the meter.
constexpr const char* kHeldByTestProgram = "Quazle could not be started: the test program (process ";
constexpr const char* kHeldTail = "is still running or collecting its test on this meter.";
// The scheduler's audit event of a test it started.
constexpr const char* kSchedulerStarted =
    "\"EventReason\":\"Quazle Started.\",\"EventSourceApplication\":\"Quazle Scheduler\"";

class OneMeter : public SiteTest {
protected:
    // The default plant with FT-103's test lasting 600 s (30 s of real time at --clock-rate=20), so the other
    // program comes while it runs.
    QString writePlant() { return writePlantFile(bus, {{QLatin1String(kTag), 600}}); }

    QString reportPath(int counter, const QString& suffix = QString()) const {
        return bus.path(QStringLiteral("data/Reports/SI/FT-103-3410103-%1%2/Report.html").arg(counter).arg(suffix));
    }

    // The stored tests of a meter: (device's run number, test counter, source) in the order stored.
    std::vector<std::tuple<int, int, int>> storedRuns(const QString& tag) {
        std::vector<std::tuple<int, int, int>> out;
        sql([&](QSqlQuery& q) {
            q.prepare(
                QStringLiteral("SELECT idRunNumber, idQZCount, idSource FROM tblTestInfo_SI WHERE txtTransTag = ? "
                               "OR txtKrvTag = ? ORDER BY idTestInfoRec"));
            q.addBindValue(tag);
            q.addBindValue(tag);
            if (q.exec())
                while (q.next()) out.emplace_back(q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt());
        });
        return out;
    }

    // The stored tests of FT-103: test counters in the order stored.
    std::vector<int> storedCounters() {
        std::vector<int> out;
        for (const auto& [number, counter, source] : storedRuns(QLatin1String(kTag))) out.push_back(counter);
        return out;
    }

    // The scheduler's Run Once task starts a test on the meter (1.2 s on the plant's clock here; the scheduler looks
    // every 8 s), and the test program is started for the meter the moment that test has ended: it runs the next
    // test. Returns the runs stored of the meter, once the test program has ended and the scheduler's run too.
    std::vector<std::tuple<int, int, int>> testProgramFollowsTheScheduler(const QString& tag, const QString& id,
                                                                          int counterBefore, QString* out) {
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=100")});
        writeTasksDueNow({tag});
        startScheduler();
        EXPECT_TRUE(eventually([&] { return audit().contains(QLatin1String(kSchedulerStarted)); }, 60000))
            << audit().toStdString() << schedulerLog().toStdString();
        EXPECT_TRUE(eventually([&] { return keptCounter(id) > counterBefore; }, 30000)) << host.output().toStdString();
        launchTestProgram(tag);
        EXPECT_TRUE(quazle.waitForEnd(90000));
        *out = quazle.output();
        EXPECT_EQ(quazle.exitCode(), 0) << out->toStdString();
        // The scheduler's run has ended once its worker has.
        EXPECT_TRUE(
            eventually([&] { return schedulerLog().contains(QStringLiteral("Worker thread terminated")); }, 90000))
            << schedulerLog().toStdString();
        return storedRuns(tag);
    }

    // The progress the test program's driver told, in order.
    static std::vector<int> progressTold(const QString& output) {
        std::vector<int> out;
        static const QRegularExpression line(QStringLiteral("test progress (\\d+) %"));
        for (auto it = line.globalMatch(output); it.hasNext();) out.push_back(it.next().captured(1).toInt());
        return out;
    }
};

// The test program's test runs on FT-103 when the scheduler's Run Once task for it falls due: the test program holds
// the meter, so the scheduler's run does not start and says which program holds it; the test program's test runs to
// its end undisturbed, and one test is stored.
TEST_F(OneMeter, TheSchedulerIsRefusedWhileTheTestProgramsTestRuns) {
    host.start({QStringLiteral("--verify=FT-103"), QStringLiteral("--clock-rate=20"), writePlant()});
    ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("test progress")); }, 60000))
        << host.output().toStdString();
    writeTasksDueNow({QLatin1String(kTag)});
    startScheduler();
    ASSERT_TRUE(eventually([&] { return audit().contains(QLatin1String(kHeldByTestProgram)); }, 60000))
        << audit().toStdString() << schedulerLog().toStdString();
    EXPECT_TRUE(audit().contains(QLatin1String(kHeldTail)));

    ASSERT_EQ(host.waitForExit(100000), 0) << host.output().toStdString();
    const QString out = host.output();
    const std::vector<int> progress = progressTold(out);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("could not"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("aborted"), Qt::CaseInsensitive)) << out.toStdString();
    EXPECT_EQ(storedCounters(), std::vector<int>{4});
    EXPECT_TRUE(QFile::exists(reportPath(4)));
    // The scheduler's run stored nothing and started nothing.
    EXPECT_FALSE(audit().contains(QLatin1String(kSchedulerStarted))) << audit().toStdString();
    EXPECT_TRUE(schedulerLog().contains(QLatin1String(kHeldTail))) << schedulerLog().toStdString();
}

// The other way round: the scheduler's task runs a test on FT-103 when the user starts one in the test program.
// The test program's start waits until the scheduler's test is stored, then runs its own test: each program stores
// the test it started, the scheduler's first.
TEST_F(OneMeter, TheTestProgramWaitsForTheSchedulersTestAndThenRunsItsOwn) {
    host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=20"), writePlant()});
    writeTasksDueNow({QLatin1String(kTag)});
    startScheduler();
    ASSERT_TRUE(eventually([&] { return audit().contains(QLatin1String(kSchedulerStarted)); }, 60000))
        << audit().toStdString() << schedulerLog().toStdString();

    launchTestProgram(QLatin1String(kTag));

    ASSERT_TRUE(quazle.waitForEnd(180000));
    const QString out = quazle.output();
    EXPECT_EQ(quazle.exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(progressTold(out).empty()) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("could not"))) << out.toStdString();

    const QString events = audit();
    const QString saved = QStringLiteral("Test data has been saved to database.");
    const QString started = QStringLiteral("\"EventReason\":\"Quazle Started");
    ASSERT_TRUE(events.contains(saved)) << events.toStdString() << schedulerLog().toStdString();
    EXPECT_EQ(events.count(started), 2) << events.toStdString();
    EXPECT_LT(events.indexOf(saved), events.lastIndexOf(started)) << "the test program started before the "
                                                                     "scheduler's test was stored";
    // Each program's test stored once, the scheduler's (source 3) first.
    const std::vector<std::tuple<int, int, int>> runs = storedRuns(QLatin1String(kTag));
    ASSERT_EQ(runs.size(), 2u) << schedulerLog().toStdString();
    EXPECT_EQ(std::get<1>(runs[0]), 4);
    EXPECT_EQ(std::get<2>(runs[0]), 3);
    EXPECT_EQ(std::get<1>(runs[1]), 5);
    EXPECT_EQ(std::get<2>(runs[1]), 2);
    EXPECT_FALSE(events.contains(QStringLiteral("Quazle has been aborted.")));
}

// The scheduler's test on FT-104 ends between two of its looks, and the test program, started at once, runs the next
// test: each program stores the run it started, with the record the device logged of it (the scheduler's test 3,
// the test program's 4), and the later run is never taken for the scheduler's.
TEST_F(OneMeter, EachProgramStoresTheRunItStartedWhenTheTestProgramFollowsAtOnce) {
    QString out;
    const std::vector<std::tuple<int, int, int>> runs =
        testProgramFollowsTheScheduler(QStringLiteral("FT-104"), QStringLiteral("HART-104"), 2, &out);
    // Run 3 is stored once: by the scheduler, or copied from the device's log by the test program when it started
    // (the scheduler then finds it stored). Run 4 is the test program's alone.
    std::map<int, std::vector<int>> sourcesByRun;
    for (const auto& [number, counter, source] : runs) sourcesByRun[number].push_back(source);
    const std::string shown = out.toStdString() + schedulerLog().toStdString();
    ASSERT_EQ(sourcesByRun[3].size(), 1u) << shown;
    EXPECT_NE(sourcesByRun[3][0], 2) << shown;
    EXPECT_EQ(sourcesByRun[4], std::vector<int>{2}) << shown;
    EXPECT_TRUE(std::find(runs.begin(), runs.end(), std::tuple<int, int, int>{4, 4, 2}) != runs.end()) << shown;
    EXPECT_TRUE(QFile::exists(bus.path("data/Reports/SI/FT-104-3410104-4/Report.html"))) << out.toStdString();
    EXPECT_FALSE(audit().contains(QStringLiteral("Quazle has been aborted.")));
}

// The same on FT-103, which keeps no result log and tells its runs apart by the test counter alone: the test
// program stores its test 5; the scheduler stores its test 4 where it saw it end, and otherwise says its result is
// not known, but never stores the test program's test as its own.
TEST_F(OneMeter, ACounterOnlyDeviceNeverGivesTheSchedulerTheTestProgramsRun) {
    QString out;
    const std::vector<std::tuple<int, int, int>> runs =
        testProgramFollowsTheScheduler(QLatin1String(kTag), QStringLiteral("HART-103"), 3, &out);
    const auto bySource = [&](int source) {
        std::vector<int> counters;
        for (const auto& [number, counter, from] : runs)
            if (from == source) counters.push_back(counter);
        return counters;
    };
    EXPECT_EQ(bySource(2), std::vector<int>{5}) << out.toStdString();
    const std::vector<int> scheduler = bySource(3);
    if (scheduler.empty())
        EXPECT_TRUE(schedulerLog().contains(QStringLiteral("the run's result is not known")))
            << schedulerLog().toStdString();
    else
        EXPECT_EQ(scheduler, std::vector<int>{4}) << schedulerLog().toStdString();
    EXPECT_EQ(runs.size(), 1 + scheduler.size());
}

// The host is closed and started again: FT-103 goes on from test 4 to test 5, and each test keeps its own report.
// Told to reset the plant, the host starts FT-103 at test 4 again: that test's report goes to a folder of its own
// and the earlier test 4's report stays as it was.
TEST_F(OneMeter, ADevicesCountersNeverGoBackAndNoReportReplacesAnother) {
    const QStringList verify = {QStringLiteral("--verify=FT-103"), QStringLiteral("--clock-rate=20")};
    host.start(verify);
    ASSERT_EQ(host.waitForExit(100000), 0) << host.output().toStdString();
    ASSERT_TRUE(QFile::exists(reportPath(4)));
    const QByteArray firstReport = readFile(reportPath(4));
    EXPECT_TRUE(QFile::exists(bus.path("data/krv-plant-state.json")));

    HostProcess again{bus};
    again.setEnvironment(env);
    again.start(verify);
    ASSERT_EQ(again.waitForExit(100000), 0) << again.output().toStdString();
    EXPECT_TRUE(again.output().contains(QStringLiteral("go on from their kept state"))) << again.output().toStdString();
    EXPECT_EQ(storedCounters(), (std::vector<int>{4, 5}));
    EXPECT_TRUE(QFile::exists(reportPath(5)));
    EXPECT_EQ(readFile(reportPath(4)), firstReport);

    HostProcess reset{bus};
    reset.setEnvironment(env);
    reset.start(QStringList(verify) << QStringLiteral("--reset-plant"));
    ASSERT_EQ(reset.waitForExit(100000), 0) << reset.output().toStdString();
    EXPECT_TRUE(reset.output().contains(QStringLiteral("the plant starts afresh"))) << reset.output().toStdString();
    EXPECT_EQ(storedCounters(), (std::vector<int>{4, 5, 4}));
    EXPECT_EQ(readFile(reportPath(4)), firstReport);
    EXPECT_TRUE(QFile::exists(reportPath(4, QStringLiteral("-2"))));
    EXPECT_TRUE(reset.output().contains(reportPath(4, QStringLiteral("-2")))) << reset.output().toStdString();
}

}  // namespace
