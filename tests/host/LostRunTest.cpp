// A test lost with its host: krv-host and the test program both killed while the device runs a test, then the same
// headless verification again. The lost run's number was given out and is never given again, so the new run's
// number skips it; the new run is still stored with its own log record, and its report shows that number.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "HostFixture.h"

using namespace hosttest;

namespace {

struct StoredRun {
    int runNumber = -1;
    int counter = -1;
};

// The newest row the program stored for a transmitter tag.
StoredRun newestStored(const TestBus& bus, const QString& tag) {
    const QString connection = QStringLiteral("lost-run-check");
    StoredRun run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(bus.path("data/DuvaVezOdozod.db"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(
                QStringLiteral("SELECT idRunNumber, idQZCount FROM tblTestInfo_SI WHERE txtTransTag = ? "
                               "ORDER BY idTestInfoRec DESC LIMIT 1"));
            q.addBindValue(tag);
            if (q.exec() && q.next()) run = {q.value(0).toInt(), q.value(1).toInt()};
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return run;
}

TEST(LostRun, TheRunAfterATestLostWithItsHostIsStoredWithTheNumberTheDeviceLogged) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    const QStringList args{QStringLiteral("--verify=FT-101"), QStringLiteral("--clock-rate=10")};

    {
        HostProcess host(bus);
        host.setEnvironment(bus.headlessEnvironment());
        host.start(args);
        ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("test progress")); }, 90000))
            << host.output().toStdString();
        // The test program holds its launch guard, which names its process.
        QLockFile guard(QDir(bus.path(QStringLiteral("runtime"))).filePath(QStringLiteral("RuruZidAV.lock")));
        qint64 programPid = 0;
        ASSERT_TRUE(guard.getLockInfo(&programPid, nullptr, nullptr));
        ASSERT_GT(programPid, 0);
        host.kill();
        ::kill(pid_t(programPid), SIGKILL);
        ASSERT_TRUE(eventually([&] { return ::kill(pid_t(programPid), 0) != 0; }, 10000));
    }
    // The host had given the run its number before the start and could not keep its end.
    const QJsonObject lost = keptDevice(bus, QStringLiteral("HART-101"));
    const int reserved = lost.value("counterReserved").toInt();
    ASSERT_GT(reserved, lost.value("counter").toInt()) << QJsonDocument(lost).toJson().toStdString();

    HostProcess again(bus);
    again.setEnvironment(bus.headlessEnvironment());
    again.start(args);
    ASSERT_EQ(again.waitForExit(150000), 0) << again.output().toStdString();
    const QString out = again.output();

    // The device numbered the new run after the lost one and logged it with that number.
    const QJsonObject kept = keptDevice(bus, QStringLiteral("HART-101"));
    const int logged = kept.value("log").toArray().first().toObject().value("runNumber").toInt();
    EXPECT_EQ(logged, reserved + 1) << QJsonDocument(kept).toJson().toStdString();
    EXPECT_EQ(kept.value("counter").toInt(), logged);

    const StoredRun stored = newestStored(bus, QStringLiteral("FT-101"));
    EXPECT_EQ(stored.runNumber, logged) << out.toStdString();
    EXPECT_EQ(stored.counter, logged);

    const QRegularExpressionMatch report = QRegularExpression(QStringLiteral("report: (\\S+)")).match(out);
    ASSERT_TRUE(report.hasMatch()) << out.toStdString();
    const QString html = QString::fromUtf8(readFile(report.captured(1)));
    const QRegularExpressionMatch shown =
        QRegularExpression(QStringLiteral("Quazle Run Counter:</td>\\s*<td[^>]*>(\\d+)</td>")).match(html);
    ASSERT_TRUE(shown.hasMatch()) << html.toStdString();
    EXPECT_EQ(shown.captured(1).toInt(), logged);
}

}  // namespace
