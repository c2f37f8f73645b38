// An unattended run is stored with its own record of the device's result log, the one with the number the device's
// counter gave the run: not the previous run's while this one is logged late, nor a later run's that another
// station started and that was logged above it.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "platform/Folders.h"
#include "tests/scheduler/EngineRunTest.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

struct StoredRun {
    int runNumber = -1;
    int timeInitiated = -1;
    double lpo = 0;
};

StoredRun newestStoredRun() {
    StoredRun run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newestRun"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT idRunNumber, idTimeInitiated, dfpLPONormalizedData FROM tblTestInfo_SI "
                                      "ORDER BY idTestInfoRec DESC LIMIT 1")) &&
                q.next())
                run = {q.value(0).toInt(), q.value(1).toInt(), q.value(2).toDouble()};
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newestRun"));
    return run;
}

plant::LoggedRun loggedRun(plant::SimulatedDevice& device, int runNumber) {
    for (const plant::LoggedRun& run : device.log())
        if (run.runNumber == runNumber) return run;
    return {};
}

}  // namespace

// The device logs the run later than the collection first looks: the previous run, stored already, is at the top
// of the log. The collection waits for this run's record; when it does not come, the run is stored without it.
TEST_F(EngineOnPlant, ALateLoggedRunIsStoredWithItsOwnRecordOrWithoutOne) {
    struct Case {
        const char* tag;
        const char* device;
        // Delays after the collection's first look at the log (some 25 s after the end on HART, 50 s on Fieldbus,
        // each record read there taking 8 s more) and within its wait, or beyond the wait.
        double logDelaySeconds;
        bool recordFound;
    };
    const Case cases[] = {
        {"FT-101", "HART-101", 32, true},
        {"FT-201", "FF-201", 90, true},
        {"FT-101", "HART-101", 600, false},
    };
    addTask(QStringLiteral("FT-101"));
    addTask(QStringLiteral("FT-201"));
    start();
    int records = storedRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + std::string(" ") + std::to_string(int(c.logDelaySeconds)) + " s");
        const QString tag = QString::fromLatin1(c.tag);
        auto d = plant->device(QString::fromLatin1(c.device));
        d->setLogDelay(0);
        ASSERT_TRUE(runTask(tag));
        ASSERT_EQ(storedRecords(), ++records);

        d->setLogDelay(c.logDelaySeconds);
        ASSERT_TRUE(runTask(tag));
        EXPECT_EQ(outcome(tag), CWorkerThread::Outcome::Passed) << engine->GetTaskStatus(tag).toStdString();
        ASSERT_EQ(storedRecords(), ++records) << "the previous run's record made this run look stored";
        const int own = d->status().counter;
        const StoredRun stored = newestStoredRun();
        const QString mail = sentMails().back().text;
        if (c.recordFound) {
            const plant::LoggedRun logged = loggedRun(*d, own);
            ASSERT_EQ(logged.runNumber, own);
            EXPECT_EQ(stored.runNumber, own);
            EXPECT_EQ(stored.timeInitiated, int(logged.timeInitiatedHours));
            EXPECT_NEAR(stored.lpo, logged.lpoNormalized, 1e-5);
            EXPECT_TRUE(mail.contains(QStringLiteral("Run Number: %1\r\n").arg(own))) << mail.toStdString();
        } else {
            EXPECT_EQ(stored.runNumber, 0) << "another run's record is not taken for this one";
            EXPECT_EQ(stored.timeInitiated, 0);
            EXPECT_FALSE(mail.contains(QStringLiteral("Run Number: "))) << mail.toStdString();
        }
        EXPECT_EQ(historyItems().back().kind, HistoryItem::PASSED);
    }
}

// Between the end of this run and the collection's look at the log, another station's run ends and is logged above
// it: this run's record is found below, and the later run's values are not stored as this run's.
TEST_F(EngineOnPlant, ARunLoggedAboveThisOneIsPassedOver) {
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        auto d = plant->device(QString::fromLatin1(id));
        const QString tag = d->config().tag;
        addTask(tag);
        d->setTestDuration(60);
        ASSERT_TRUE(d->startTest(1));
        advance(61);
        ASSERT_FALSE(d->status().running);
        const int own = d->status().counter;

        const CDeviceInfo device(engine->GetDeviceXml(tag));
        CCollectDeviceData collect(device, opcServer(), d->deviceType(), &db, 1, 1, *engine,
                                   [this](std::chrono::milliseconds pause) {
                                       advance(std::chrono::duration<double>(pause).count());
                                       return true;
                                   });
        ASSERT_TRUE(collect.Init());
        collect.ReadDataSets(0, 1);
        plant::LoggedRun other = loggedRun(*d, own);
        other.runNumber = own + 1;
        other.lpoNormalized = 9.5f;
        d->appendLoggedRun(other);

        EXPECT_EQ(collect.CollectAndStore(), CCollectDeviceData::Result::Stored);
        EXPECT_EQ(collect.GetRunNumber(), own);
        const plant::LoggedRun logged = loggedRun(*d, own);
        const StoredRun stored = newestStoredRun();
        EXPECT_EQ(stored.runNumber, own);
        EXPECT_NEAR(stored.lpo, logged.lpoNormalized, 1e-5);
    }
}
