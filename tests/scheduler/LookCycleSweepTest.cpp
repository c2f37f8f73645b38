// The scheduler's runs ending anywhere in its look cycle (a look every 8 s; on Fieldbus the counter is read a second
// after the progress): test durations spread over one whole cycle, on HART and Fieldbus meters with and without a
// result log. Every run is the scheduler's own, completed and stored once, with its own log record where the meter
// keeps a log.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <cmath>

#include "platform/Folders.h"
#include "tests/scheduler/EngineRunTest.h"

using namespace qzsched;
using namespace qzsched::test;
using Outcome = CWorkerThread::Outcome;

namespace {

struct NewestRow {
    int runNumber = -1;  // -1: null
    int counter = 0;
    double lpo = 0;
    bool hasLpo = false;
};

NewestRow newestRow() {
    NewestRow row;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sweep-newest"));
        db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT idRunNumber, idQZCount, dfpLPONormalizedData FROM tblTestInfo_SI ORDER "
                                      "BY idTestInfoRec DESC LIMIT 1")) &&
                q.next()) {
                row.runNumber = q.value(0).isNull() ? -1 : q.value(0).toInt();
                row.counter = q.value(1).toInt();
                row.hasLpo = !q.value(2).isNull();
                row.lpo = q.value(2).toDouble();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("sweep-newest"));
    return row;
}

TEST_F(EngineOnPlant, RunsEndingAnywhereInTheLookCycleAreTheSchedulersOwn) {
    struct Case {
        const char* tag;
        const char* device;
        bool keepsLog;
    };
    const Case cases[] = {
        {"FT-101", "HART-101", true},   // HART, later generation
        {"FT-103", "HART-103", false},  // HART, earlier generation: no result log
        {"FT-201", "FF-201", true},     // Fieldbus, later generation
        {"FT-203", "FF-203", false},    // Fieldbus, earlier generation: no result log
    };
    // 20 durations 0.4 s apart: the runs' ends fall over one whole 8 s look cycle.
    constexpr int kRuns = 20;
    for (const Case& c : cases) addTask(QString::fromLatin1(c.tag));
    start();
    int records = storedRecords();
    for (const Case& c : cases) {
        const QString tag = QString::fromLatin1(c.tag);
        auto device = plant->device(QString::fromLatin1(c.device));
        ASSERT_TRUE(device);
        for (int k = 0; k < kRuns; ++k) {
            const double duration = 60.0 + 0.4 * k;
            SCOPED_TRACE(std::string(c.tag) + " duration " + std::to_string(duration));
            device->setTestDuration(duration);
            const int before = engine->GetRunCount(tag);
            const int counterBefore = device->status().counter;
            ASSERT_TRUE(engine->QueueTask(tag));
            // Steps of a second, finer than the Fieldbus pause between the progress and the counter.
            ASSERT_TRUE(runUntil([&] { return engine->GetRunCount(tag) > before && engine->GetRunningTag().isEmpty(); },
                                 std::chrono::seconds(1)));
            EXPECT_EQ(outcome(tag), Outcome::Passed) << engine->GetTaskStatus(tag).toStdString();
            ASSERT_EQ(storedRecords(), ++records) << engine->GetTaskStatus(tag).toStdString();
            const int counter = device->status().counter;
            EXPECT_EQ(counter, counterBefore + 1);
            const NewestRow row = newestRow();
            EXPECT_EQ(row.counter, counter);
            if (c.keepsLog) {
                EXPECT_EQ(row.runNumber, counter) << engine->GetTaskStatus(tag).toStdString();
                const std::vector<plant::LoggedRun> log = device->log();
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log.front().runNumber, counter);
                ASSERT_TRUE(row.hasLpo);
                EXPECT_NEAR(row.lpo, log.front().lpoNormalized, 1e-4);
            }
            ASSERT_FALSE(historyItems().empty());
            EXPECT_EQ(historyItems().back().tag, tag);
            EXPECT_EQ(historyItems().back().kind, HistoryItem::PASSED);
        }
    }
}

}  // namespace
