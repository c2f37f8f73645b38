// A verification whose store finds the results file locked by another program (the sqlite3 shell holding an
// exclusive transaction): the test program says so while it waits, and once the lock goes the result is stored.
#include <gtest/gtest.h>

#include "HostFixture.h"

using namespace hosttest;

namespace {

TEST(LockedStore, TheWaitForALockedResultsFileIsToldAndTheResultStoredOnceItIsFree) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    HostProcess host(bus);
    host.setEnvironment(bus.headlessEnvironment());
    host.start({QStringLiteral("--verify=FT-103"), QStringLiteral("--clock-rate=10")});
    ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("test progress")); }, 90000))
        << host.output().toStdString();
    ASSERT_EQ(storedTests(bus, QStringLiteral("FT-103")), 0);

    QProcess other;
    other.start(QStringLiteral("sqlite3"), {bus.path("data/DuvaVezOdozod.db")});
    ASSERT_TRUE(other.waitForStarted(5000));
    other.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    ASSERT_TRUE(eventually([&] { return other.readAllStandardOutput().contains("held"); }, 10000));

    ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("locked by another program")); }, 120000))
        << host.output().toStdString();
    QString told;
    for (const QString& line : host.output().split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("locked by another program"))) told = line;
    EXPECT_TRUE(told.contains(QStringLiteral("status: "))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("DuvaVezOdozod.db"))) << told.toStdString();
    EXPECT_EQ(storedTests(bus, QStringLiteral("FT-103")), 0);

    other.write("COMMIT;\n.quit\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(10000));
    ASSERT_EQ(host.waitForExit(120000), 0) << host.output().toStdString();
    EXPECT_EQ(storedTests(bus, QStringLiteral("FT-103")), 1);
}

}  // namespace
