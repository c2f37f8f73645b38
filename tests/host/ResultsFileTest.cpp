// The results file going wrong under a running scheduler, as a site meets it: krv-host serving the plant, the
// scheduler running its tasks (one device at a time), and the file damaged, put back from a backup, moved away or
// replaced while the runs go on. No finished result is lost or stored into a file nobody sees: it is kept, and
// stored once the file can take it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>
#include <map>

#include "SiteFixture.h"
#include "database/CDatabase.h"
#include "database/PlivonDatabaseUpdate.h"

using namespace hosttest;

namespace {

constexpr const char* kSaved = "Test data has been saved to database.";
constexpr const char* kNotSaved = "Error: Failed to save Quazle data into database";
constexpr const char* kSchedulerStarted =
    "\"EventReason\":\"Quazle Started.\",\"EventSourceApplication\":\"Quazle Scheduler\"";

class ResultsFile : public SiteTest {
protected:
    QString dbPath() const { return bus.path("data/DuvaVezOdozod.db"); }
    QString keptPath() const { return bus.path("data/UnstoredHistoryRuns.json"); }
    std::string told() const { return (audit() + schedulerLog()).toStdString(); }

    QString writePlant(const std::map<QString, int>& durations, const QString& refusing = QString()) {
        return writePlantFile(bus, durations, refusing);
    }
    void stopScheduler() { ASSERT_TRUE(scheduler.end()); }

    // A results file at the current version holding some hundred tests of another meter, its log folded in.
    void createFilledDb() {
        const QString connect = QStringLiteral("Data Source=%1;").arg(dbPath());
        ASSERT_EQ(
            zlt::RunDatabaseVersionCheck(
                connect, connect, [&](const zlt::VersionRecord& r) { return zlt::CheckVersionRecordOn(connect, r); }),
            1);
        ASSERT_FALSE(zlt::awaitFileCheck(dbPath()));
        sql([](QSqlQuery& q) {
            q.exec("BEGIN");
            q.prepare(
                "INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, txtTestNote) VALUES "
                "(?, 'OTHER', 'SN-9', ?)");
            for (int i = 0; i < 300; ++i) {
                q.addBindValue(QStringLiteral("2025-01-01 10:%1:%2")
                                   .arg(i / 60, 2, 10, QChar('0'))
                                   .arg(i % 60, 2, 10, QChar('0')));
                q.addBindValue(QString(120, QChar(u'a' + i % 26)));
                EXPECT_TRUE(q.exec());
            }
            q.exec("COMMIT");
        });
        checkpoint();
    }

    void checkpoint() {
        sql([](QSqlQuery& q) { q.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
    }
    QString quickCheck() {
        QString finding;
        sql([&](QSqlQuery& q) {
            finding = q.exec("PRAGMA quick_check(1)") && q.next() ? q.value(0).toString() : q.lastError().text();
        });
        return finding;
    }
    // Rows of a meter: run number and source of each.
    std::vector<std::pair<int, int>> storedRuns(const QString& tag, const QString& file = QString()) {
        std::vector<std::pair<int, int>> runs;
        sql(
            [&](QSqlQuery& q) {
                q.prepare(
                    "SELECT idRunNumber, idSource FROM tblTestInfo_SI WHERE txtKrvTag = ? ORDER BY idTestInfoRec");
                q.addBindValue(tag);
                if (q.exec())
                    while (q.next()) runs.emplace_back(q.value(0).toInt(), q.value(1).toInt());
            },
            file);
        return runs;
    }
    // The kept runs' tags, and whether each keeps a test record.
    std::vector<std::pair<QString, bool>> keptRuns() const {
        std::vector<std::pair<QString, bool>> runs;
        for (const QJsonValue& v : QJsonDocument::fromJson(readFile(keptPath())).array())
            runs.emplace_back(v["tag"].toString(), v["record"].isObject());
        return runs;
    }
    int schedulerStarts() const { return int(audit().count(QLatin1String(kSchedulerStarted))); }
};

// FT-101's run ends while the file is damaged (a page of the test table overwritten under the running scheduler):
// its store fails and says so, and its result is kept whole. The backup goes back in place before FT-103's run (the
// scheduler runs one device at a time) ends: that run's store takes the repaired file at once, without a new start,
// and FT-101's kept result follows it in, with the values of the device's log, stored once.
TEST_F(ResultsFile, AResultTheDamagedFileRefusedIsKeptAndStoredOnceTheFileIsRepaired) {
    createFilledDb();
    const QByteArray sound = readFile(dbPath());
    host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=40"),
                       writePlant({{"FT-101", 800}, {"FT-103", 200}})});
    writeTasksDueNow({QStringLiteral("FT-101"), QStringLiteral("FT-103")});
    startScheduler();
    ASSERT_TRUE(eventually([&] { return schedulerStarts() == 1; }, 90000)) << told();
    ASSERT_TRUE(audit().contains(QStringLiteral("\"FT-101\""))) << told();

    checkpoint();
    {
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 pages = f.size() / 4096;
        ASSERT_GT(pages, 8);
        ASSERT_TRUE(f.seek(pages / 2 * 4096));
        f.write(QByteArray(4096, char(0xA5)));
    }
    ASSERT_NE(quickCheck(), QStringLiteral("ok"));

    ASSERT_TRUE(eventually([&] { return audit().contains(QLatin1String(kNotSaved)); }, 150000)) << told();
    EXPECT_FALSE(audit().contains(QLatin1String(kSaved))) << told();
    EXPECT_TRUE(schedulerLog().contains(QStringLiteral("Failed to store the run of FT-101"))) << told();
    ASSERT_TRUE(eventually([&] { return !keptRuns().empty(); }, 10000)) << told();
    EXPECT_EQ(keptRuns(), (std::vector<std::pair<QString, bool>>{{"FT-101", true}}));
    EXPECT_TRUE(storedRuns("FT-101").empty());

    // The backup is put in place (a copy renamed over the file, as a file manager does).
    checkpoint();
    {
        QFile copy(dbPath() + ".restore");
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(sound);
    }
    ASSERT_EQ(
        std::rename(QFile::encodeName(dbPath() + ".restore").constData(), QFile::encodeName(dbPath()).constData()), 0);
    EXPECT_TRUE(storedRuns("FT-103").empty()) << "FT-103 ended before the backup was back";

    ASSERT_TRUE(eventually([&] { return audit().contains(QLatin1String(kSaved)); }, 150000)) << told();
    ASSERT_TRUE(eventually([&] { return !QFile::exists(keptPath()); }, 30000)) << told();
    EXPECT_EQ(quickCheck(), QStringLiteral("ok"));
    const auto ft101 = storedRuns("FT-101");
    ASSERT_EQ(ft101.size(), 1u) << told();
    EXPECT_GT(ft101[0].first, 0);  // the device's log values came with it
    EXPECT_EQ(ft101[0].second, 3);
    EXPECT_EQ(storedRuns("FT-103").size(), 1u);
}

// The file is moved away with its side files while FT-103's run goes on, and an empty file put in its place: the
// run's result goes into neither and is kept, and so does the "Not started" row of FT-101's run that the device
// refuses next (the History page's connection still held the file moved away); the empty file stays empty. Once the
// file is back, the next start stores both into it.
TEST_F(ResultsFile, AFileMovedAwayAndReplacedByAnEmptyOneGetsNothingAndTheRunsAreKept) {
    createFilledDb();
    host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=40"),
                       writePlant({{"FT-103", 800}}, QStringLiteral("FT-101"))});
    writeTasksDueNow({QStringLiteral("FT-103"), QStringLiteral("FT-101")});
    startScheduler();
    ASSERT_TRUE(eventually([&] { return schedulerStarts() == 1; }, 90000)) << told();

    const QString moved = bus.path("data/moved.db");
    for (const char* side : {"", "-wal", "-shm"}) QFile::rename(dbPath() + side, moved + side);
    {
        QFile empty(dbPath());
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }

    ASSERT_TRUE(eventually([&] { return audit().contains(QLatin1String(kNotSaved)); }, 150000)) << told();
    ASSERT_TRUE(eventually([&] { return keptRuns().size() == 2; }, 90000)) << told();
    EXPECT_EQ(keptRuns(), (std::vector<std::pair<QString, bool>>{{"FT-103", true}, {"FT-101", false}}));
    EXPECT_EQ(QFileInfo(dbPath()).size(), 0);
    EXPECT_FALSE(QFile::exists(dbPath() + "-wal"));
    EXPECT_TRUE(storedRuns("FT-103", moved).empty());
    int runsWithoutResult = -1;
    sql(
        [&](QSqlQuery& q) {
            runsWithoutResult = !q.exec("SELECT COUNT(*) FROM tblRunsWithoutResult") ? 0
                                : q.next()                                           ? q.value(0).toInt()
                                                                                     : 0;
        },
        moved);
    EXPECT_EQ(runsWithoutResult, 0);

    stopScheduler();
    QFile::remove(dbPath());
    for (const char* side : {"", "-wal", "-shm"}) QFile::rename(moved + side, dbPath() + side);
    startScheduler();
    ASSERT_TRUE(eventually([&] { return !QFile::exists(keptPath()); }, 30000)) << told();
    const auto ft103 = storedRuns("FT-103");
    ASSERT_EQ(ft103.size(), 1u);
    EXPECT_EQ(ft103[0].second, 3);
    sql([&](QSqlQuery& q) {
        runsWithoutResult = q.exec("SELECT COUNT(*) FROM tblRunsWithoutResult WHERE txtKrvTag = 'FT-101'") && q.next()
                                ? q.value(0).toInt()
                                : -1;
    });
    EXPECT_EQ(runsWithoutResult, 1);
}

}  // namespace
