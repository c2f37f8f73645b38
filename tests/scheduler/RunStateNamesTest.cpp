// The names of the states a run ends in: a completed run is logged by its state's name, HART and Fieldbus alike.
#include <gtest/gtest.h>

#include "tests/device/LogCapture.h"
#include "tests/scheduler/EngineRunTest.h"

using namespace qzsched;
using namespace qzsched::test;

TEST_F(EngineOnPlant, ACompletedRunIsLoggedByItsStatesName) {
    zlt::test::LogCapture log;
    for (const char* tag : {"FT-101", "FT-201"}) addTask(QString::fromLatin1(tag));
    start();
    for (const char* tag : {"FT-101", "FT-201"}) {
        SCOPED_TRACE(tag);
        ASSERT_TRUE(runTask(QString::fromLatin1(tag)));
        EXPECT_EQ(outcome(QString::fromLatin1(tag)), CWorkerThread::Outcome::Passed);
    }
    EXPECT_EQ(log.count(zlt::LoadString(zlt::StringTableId::Scheduler, 209)), 0) << log.text().toStdString();

    // Every state a device reports when it ends a run without an abort code has a name, in both languages.
    QString completed;
    for (const int lang : {1033, 1041}) {
        CFcfvDBIF db;
        ASSERT_EQ(db.Open(QString::fromLatin1(kSchedulerDataSource), lang), zlt::S_OK);
        for (const int state : {0, 1, 15, 16}) {
            QString name;
            EXPECT_TRUE(db.LookupCodeText(QStringLiteral("FCFVAlgorithmState"), QStringLiteral("Name"), state, &name))
                << lang << " " << state;
            EXPECT_FALSE(name.isEmpty()) << lang << " " << state;
            if (lang == 1033 && state == 16) completed = name;
        }
    }
    // Each run logs its end state at least once (the outcome is read more than once).
    EXPECT_GE(log.count(completed + zlt::LoadString(zlt::StringTableId::Scheduler, 210)), 2)
        << log.text().toStdString();
}
