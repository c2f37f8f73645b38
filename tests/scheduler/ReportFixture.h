// Stored runs for the scheduler's report tests: a results database in the test's data folder, written the way the
// scheduler's result collection writes it, with the run's kind (counted or with a run number), abort and stiffness.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include "common/AuditTrail.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"

namespace reporttest {

// The defaults make a complete run, so a test sets only the fields it is about; date has no
// default and must be given. abortCode and the two normalised values reach the database only when
// runNumber is above 0.
struct StoredRun {
    QDateTime date;
    QString tag = QStringLiteral("FT-101");
    QString device = QStringLiteral("DEV-1");
    QString sensor = QStringLiteral("SN-1");
    QString transSerial = QStringLiteral("1234567");
    QString protocol = QStringLiteral("HART");
    int qzCount = 3;
    int runNumber = 0;  // above 0: a run of the later generation
    int abortCode = 0;
    int massFlowUnits = 75;  // -1: a row copied from the device's own log
    float lpoNormalized = 0, rpoNormalized = 0;
    float stiffness0 = 100, stiffness2 = 100, stiffness3 = 100;  // inlet; the outlet is 1 % stiffer
    float uncertaintyLimit = 0.04f;
    int state = 1;
    QString owner = QStringLiteral("Owner");
    QString company = QStringLiteral("Plant Co");
    QString note = QStringLiteral("Weekly check");
};

// Gives each test an open results database under a fixed zone, language and locale, so that
// formatted dates and numbers do not depend on the machine. The database is declared last and so
// is destroyed first, while the clock and the application context still exist.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone("Europe/Berlin"));
        app.context.setLangId(1033);
        zlt::selectStringTable(zlt::StringTableId::Scheduler);
        // The user locale outlives the test, so it is kept here for TearDown to put back.
        savedLocale = zlt::userLocale();
        zlt::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        // The version check comes before the database is opened; if either step fails, the test
        // body does not run.
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), zlt::S_OK);
    }
    void TearDown() override {
        db.Close();
        zlt::setUserLocale(savedLocale);
        zlt::selectStringTable(zlt::StringTableId::Quazle);
    }

    // A time in March 2026, so at(5) is 5 March 10:30:15. The zone is read from the clock, which
    // makes it Berlin only after SetUp has run.
    static QDateTime at(int day, int hour = 10) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, 30, 15), zlt::Clock::instance().timeZone());
    }

    // Writes a run in two or three steps and returns false at the first that fails, leaving the
    // earlier ones as they are. The updates are given no tag or date, so each has to follow its
    // own run's insert with no other insert between.
    bool add(const StoredRun& r) {
        if (!db.AddTestInfoRecord_SI(r.date, r.qzCount, 1, r.device, "TT/1", "Model-2700", r.transSerial, r.sensor,
                                     "CMF200", 0.75f, "1.2345", 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f,
                                     10.5f, 11.5f, 12.5f, 13.5f, r.owner, r.company, "Contact", "555", "Weekly", r.note,
                                     r.uncertaintyLimit, r.massFlowUnits, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32,
                                     21.25f, 0.5f, 6, 14.5f, 0.25f, 0.375f, 1.25f, 5, 0, 1, r.state, 0, 0, 2, r.tag,
                                     r.protocol, "6.0", "Tarsell Flow Systems", "Line 4")) {
            return false;
        }
        // Skipped for a counted run, whose record then keeps what the insert gave it.
        if (r.runNumber > 0 && !db.UpdateTestResult_SI(1000, r.runNumber, r.abortCode, r.abortCode ? 3 : 16, r.state, 0,
                                                       r.rpoNormalized, r.lpoNormalized)) {
            return false;
        }
        const float lpo[4] = {r.stiffness0, 0, r.stiffness2, r.stiffness3};
        // Only the first value differs between the two sides: 100 becomes 101. Slot 1 stays 0 on
        // both.
        const float rpo[4] = {r.stiffness0 * 1.01f, 0, r.stiffness2, r.stiffness3};
        const float zero[4] = {};
        return db.UpdateStiffnessStatistics_SI(lpo, rpo, zero, zero, zero, 4);
    }

    // A file that cannot be opened gives an empty array, the same as an empty file.
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    zlt::ScopedVirtualClock clock;
    zlt::ScopedTestAppContext app;
    zlt::ScopedScriptedPrompts prompts{zlt::IDOK};
    QLocale savedLocale;
    qzsched::CFcfvDBIF db;
};

}  // namespace reporttest
