// The headless verification as scripts/run.sh runs it without a display: krv-host launches the real test program
// for a device over the bus, its driver presses through the sheet on the offscreen platform, and the run ends with
// the stored result and the report, both named on the terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "HostFixture.h"

using namespace hosttest;

namespace {

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        host.setEnvironment(bus.headlessEnvironment());
    }

    int storedTests(const QString& tag) { return hosttest::storedTests(bus, tag); }

    TestBus bus;
    HostProcess host{bus};
};

TEST_F(HeadlessRun, AWholeTestEndsInAStoredResultAndAReport) {
    host.start({QStringLiteral("--verify=FT-103"), QStringLiteral("--clock-rate=20")});
    ASSERT_EQ(host.waitForExit(100000), 0) << host.output().toStdString();
    const QString out = host.output();
    EXPECT_TRUE(out.contains(QStringLiteral("test progress"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("PASSED"))) << out.toStdString();

    EXPECT_EQ(storedTests(QStringLiteral("FT-103")), 1);
    const QString report = bus.path("data/Reports/SI/FT-103-3410103-4/Report.html");
    EXPECT_TRUE(QFile::exists(report)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("report: ") + report)) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("in the results database ") + bus.path("data/DuvaVezOdozod.db")))
        << out.toStdString();
    // The graph's working folder went with the wizard.
    EXPECT_EQ(QDir(bus.path("data")).entryList({QStringLiteral("chart-*")}, QDir::Dirs), QStringList());
}

// FT-102's eroded sensor fails its test. Asked whether to run it again, the unattended run says No: it tests once
// and ends, where the question's default would test the meter again and again.
TEST_F(HeadlessRun, AFailingMeterIsTestedOnceAndTheRunEnds) {
    host.start({QStringLiteral("--verify=FT-102"), QStringLiteral("--clock-rate=20")});
    ASSERT_EQ(host.waitForExit(100000), 0) << host.output().toStdString();
    const QString out = host.output();
    EXPECT_EQ(out.count(QStringLiteral("Do you want to rerun?")), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("(answered No)"))) << out.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Start (with the default output choice)")), 1) << out.toStdString();
    // The failed test is the result: stored once, with its report.
    EXPECT_EQ(storedTests(QStringLiteral("FT-102")), 1);
    EXPECT_TRUE(QFile::exists(bus.path("data/Reports/SI/FT-102-3410102-13/Report.html"))) << out.toStdString();
}

TEST_F(HeadlessRun, ADeviceThePlantDoesNotHaveIsAMessage) {
    host.start({QStringLiteral("--verify=FT-999")});
    EXPECT_EQ(host.waitForExit(), 4);
    EXPECT_TRUE(host.output().contains(QStringLiteral("the plant has no device with the tag FT-999")))
        << host.output().toStdString();
}

// Another test program holds the one-launch guard (this test process stands in for it): the run ends as soon as
// the launch is refused, with that reason, instead of waiting for a launch that already came.
TEST_F(HeadlessRun, ALaunchRefusedByTheGuardEndsAtOnceWithTheReason) {
    QLockFile guard(QDir(bus.path(QStringLiteral("runtime"))).filePath(QStringLiteral("RuruZidAV.lock")));
    ASSERT_TRUE(guard.tryLock(0));
    host.start({QStringLiteral("--verify=FT-103")});
    // Well inside the two minutes the run would wait for a launch.
    ASSERT_EQ(host.waitForExit(60000), 1) << host.output().toStdString();
    const QString out = host.output();
    EXPECT_TRUE(out.contains(QStringLiteral("headless run failed: the host's launch was refused: An instance of the "
                                            "Quazle PLIVON is already running. It runs as process %1.")
                                 .arg(QCoreApplication::applicationPid())))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("no launch came"))) << out.toStdString();
    EXPECT_EQ(storedTests(QStringLiteral("FT-103")), 0);
}

}  // namespace
