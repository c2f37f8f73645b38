// The headless verification as scripts/run.sh runs it without a display: krv-host launches the real test program
// for a device over the bus, its driver presses through the sheet on the offscreen platform, and the run ends with
// the stored result and the report, both named on the terminal.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "SiteFixture.h"

using namespace hosttest;

namespace {

class HeadlessRun : public SiteTest {
protected:
    int storedTests(const QString& tag) { return hosttest::storedTests(bus, tag); }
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

// The data folder's disk fills up while the meter tests: the store at the test's end fails, the message says why
// (the disk is full, and in which folder) as its second line, and the run ends at once with its failure code instead
// of waiting for the result pages that have nothing to show.
TEST_F(HeadlessRun, AFullDiskAtTheTestsEndIsToldWithItsFolderAndEndsTheRun) {
    const QByteArray data = QFile::encodeName(bus.path("data"));
    if (::geteuid() != 0 || ::mount("tmpfs", data.constData(), "tmpfs", 0, "size=32m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const auto unmount = qScopeGuard([&] { ::umount2(data.constData(), MNT_DETACH); });
    // 120 s of plant time: 12 s of the run's own, time enough to fill the disk during the test.
    host.start({QStringLiteral("--verify=FT-103"), QStringLiteral("--clock-rate=10")});
    ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("test progress")); }, 90000))
        << host.output().toStdString();
    ASSERT_TRUE(QFile::exists(bus.path("data/DuvaVezOdozod.db")));
    {
        QFile filler(bus.path("data/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) > 0) {
        }
        while (filler.write("f", 1) > 0) {
        }
    }
    QElapsedTimer sinceFull;
    sinceFull.start();

    EXPECT_EQ(host.waitForExit(90000), 1) << host.output().toStdString();
    const QString out = host.output();
    // The headless run says a box's lines on one line.
    EXPECT_TRUE(out.contains(QStringLiteral("Error: Failed to save Quazle data into database The disk is full: there "
                                            "is no room left in the folder %1 for the results database")
                                 .arg(bus.path("data"))))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("headless run failed: the result of test 4 could not be stored")))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("no progress within"))) << out.toStdString();
    // Well inside the two minutes a step may take.
    EXPECT_LT(sinceFull.elapsed(), 60000);
    // Room again, for the check to open the database.
    ASSERT_TRUE(QFile::remove(bus.path("data/filler")));
    EXPECT_EQ(storedTests(QStringLiteral("FT-103")), 0);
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
