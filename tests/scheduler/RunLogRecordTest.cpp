// An unattended run is stored with its own record of the device's result log, the first one logged after its start:
// not the previous run's while this one is logged late, nor a later run's that another station started and that was
// logged above it, whatever the device's test counter reads.
#include <gtest/gtest.h>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "device/DeviceLease.h"
#include "platform/Folders.h"
#include "tests/scheduler/EngineRunTest.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

struct StoredRun {
    int runNumber = -1;
    int timeInitiated = -1;
    double lpo = 0;
    int counter = -1;
    bool hasStatistics = false;
};

StoredRun newestStoredRun() {
    StoredRun run;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newestRun"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT idRunNumber, idTimeInitiated, dfpLPONormalizedData, idQZCount, "
                                      "dfpStiffnessLPO_0 FROM tblTestInfo_SI ORDER BY idTestInfoRec DESC LIMIT 1")) &&
                q.next())
                run = {q.value(0).toInt(), q.value(1).toInt(), q.value(2).toDouble(), q.value(3).toInt(),
                       !q.value(4).isNull()};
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
// it: this run's record is found below, and the later run's values are not stored as this run's: the data sets the
// device shows are the later run's, so the run keeps its log record's values alone.
TEST_F(EngineOnPlant, ARunLoggedAboveThisOneIsPassedOver) {
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), 1033), zlt::S_OK);
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        auto d = plant->device(QString::fromLatin1(id));
        const QString tag = d->config().tag;
        addTask(tag);
        d->setTestDuration(60);

        const CDeviceInfo device(engine->GetDeviceXml(tag));
        CCollectDeviceData collect(device, opcServer(), d->deviceType(), &db, 1, *engine,
                                   [this](std::chrono::milliseconds pause) {
                                       advance(std::chrono::duration<double>(pause).count());
                                       return true;
                                   });
        ASSERT_TRUE(collect.Init());
        zlt::OwnRun ownRun(d->id(), QStringLiteral("ZltQzScheduler"));
        ASSERT_EQ(ownRun.takeLease(), zlt::DeviceLease::Result::Taken);
        collect.NoteLogBeforeStart(ownRun);
        ASSERT_TRUE(d->startTest(1));
        advance(61);
        ASSERT_FALSE(d->status().running);
        const int own = d->log().front().runNumber;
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
        EXPECT_FALSE(stored.hasStatistics);
    }
}

// A transmitter's test counter need not read its logged runs' numbers: whether it reads the same, one above (naming
// no record, or the next run's) or far away, each unattended run is stored with the record the device logged of it.
TEST_F(EngineOnPlant, TheRunsLogRecordIsFoundWhateverTheCounterReads) {
    struct Case {
        const char* device;
        int counterOffset;
    };
    const Case cases[] = {{"HART-101", 0}, {"HART-101", 1}, {"HART-101", 700}, {"FF-201", 1}, {"FF-201", -3}};
    for (const char* tag : {"FT-101", "FT-201"}) addTask(QString::fromLatin1(tag));
    start();
    int records = storedRecords();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " counter offset " + std::to_string(c.counterOffset));
        auto d = plant->device(QString::fromLatin1(c.device));
        // A meter keeps how its counter stands to its log for life: a case that changes it starts the meter's book
        // afresh, as for another meter.
        QDir(zlt::DeviceLease::folder()).removeRecursively();
        d->setCounterOffset(c.counterOffset);
        const QString tag = d->config().tag;
        ASSERT_TRUE(runTask(tag));
        EXPECT_EQ(outcome(tag), CWorkerThread::Outcome::Passed) << engine->GetTaskStatus(tag).toStdString();
        ASSERT_EQ(storedRecords(), ++records);
        const plant::LoggedRun logged = d->log().front();
        const StoredRun stored = newestStoredRun();
        EXPECT_EQ(stored.runNumber, logged.runNumber);
        EXPECT_EQ(stored.timeInitiated, int(logged.timeInitiatedHours));
        EXPECT_NEAR(stored.lpo, logged.lpoNormalized, 1e-5);
        EXPECT_EQ(stored.counter, d->status().counter + c.counterOffset);
        EXPECT_TRUE(stored.hasStatistics);
        const QString mail = sentMails().back().text;
        EXPECT_TRUE(mail.contains(QStringLiteral("Run Number: %1\r\n").arg(logged.runNumber))) << mail.toStdString();
    }
}

// The scheduler's run ends between two of its looks, and another program starts the next test at once: the run
// that ends later is not taken for the scheduler's. Its own run is stored from its log record alone, and the other
// test runs on undisturbed and is left to the program that started it.
TEST_F(EngineOnPlant, ARunEndedBeforeAnotherProgramsTestIsStoredAsItself) {
    for (const char* tag : {"FT-101", "FT-201"}) addTask(QString::fromLatin1(tag));
    start();
    for (const char* id : {"HART-101", "FF-201"}) {
        SCOPED_TRACE(id);
        auto d = plant->device(QString::fromLatin1(id));
        const QString tag = d->config().tag;
        d->setTestDuration(60);
        const int records = storedRecords();
        const int before = d->log().front().runNumber;
        const int runsBefore = engine->GetRunCount(tag);
        ASSERT_TRUE(engine->QueueTask(tag));
        bool otherStarted = false;
        ASSERT_TRUE(runUntil([&] {
            // The moment the scheduler's test has ended, a test of another master starts.
            if (!otherStarted && d->log().front().runNumber != before && !d->status().running)
                otherStarted = d->startTest(1);
            return engine->GetRunCount(tag) > runsBefore && engine->GetRunningTag().isEmpty();
        }));
        ASSERT_TRUE(otherStarted);
        const int own = before + 1;
        EXPECT_EQ(outcome(tag), CWorkerThread::Outcome::Passed) << engine->GetTaskStatus(tag).toStdString();
        ASSERT_EQ(storedRecords(), records + 1);
        const StoredRun stored = newestStoredRun();
        EXPECT_EQ(stored.runNumber, own);
        EXPECT_NEAR(stored.lpo, loggedRun(*d, own).lpoNormalized, 1e-5);
        EXPECT_FALSE(stored.hasStatistics) << "the device's data sets were the other test's";
        // The other test was neither aborted nor stored by the scheduler.
        EXPECT_TRUE(d->status().running || loggedRun(*d, own + 1).runNumber == own + 1);
        ASSERT_TRUE(runUntil([&] { return !d->status().running; }));
        EXPECT_EQ(loggedRun(*d, own + 1).runNumber, own + 1);
        EXPECT_EQ((loggedRun(*d, own + 1).resultByte & 0x10), 0) << "the other test was aborted";
        EXPECT_EQ(storedRecords(), records + 1);
    }
}

// The test program holds the meter (its test runs or is being collected): the scheduler's run does not start, and
// status, History and mail say which program holds it; once the meter is free the next run starts and is stored.
TEST_F(EngineOnPlant, ARunDoesNotStartWhileTheTestProgramHoldsTheMeter) {
    addTask(QStringLiteral("FT-101"));
    start();
    auto d = plant->device(QStringLiteral("HART-101"));
    const int counterBefore = d->status().counter;
    // The test program names the meter by the host's moniker of the id the scheduler knows it by.
    const QString krvId = CDeviceInfo(engine->GetDeviceXml(QStringLiteral("FT-101"))).GetKrvId();
    auto program = std::make_unique<zlt::OwnRun>(plant::Plant::deviceMoniker(krvId), QStringLiteral("ZltQuazle"));
    ASSERT_EQ(program->takeLease(), zlt::DeviceLease::Result::Taken);
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), CWorkerThread::Outcome::StartRefused);
    const QString status = engine->GetTaskStatus(QStringLiteral("FT-101"));
    EXPECT_TRUE(status.startsWith(QLatin1String("Quazle could not be started: the test program (process ")))
        << status.toStdString();
    EXPECT_EQ(historyItems().back().kind, HistoryItem::DEVICE_BUSY);
    EXPECT_TRUE(sentMails().back().text.contains(QStringLiteral("is still running or collecting its test")));
    EXPECT_EQ(d->status().counter, counterBefore);
    EXPECT_EQ(storedRecords(), 0);

    program.reset();
    ASSERT_TRUE(runTask(QStringLiteral("FT-101")));
    EXPECT_EQ(outcome(QStringLiteral("FT-101")), CWorkerThread::Outcome::Passed);
    EXPECT_EQ(storedRecords(), 1);
    EXPECT_EQ(newestStoredRun().runNumber, d->log().front().runNumber);
}
