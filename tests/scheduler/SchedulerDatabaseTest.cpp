// The scheduler's results-database object on a real file shared with the test program's database object: storing
// a run and completing it by id, the result lists and lookups, and the version check.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimeZone>
#include <QTimer>
#include <thread>

#include "database/CFcfvDBIF.h"
#include "database/TestInfoSIRecord.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "tests/database/DbTestSupport.h"

using namespace zlt;
using namespace dbtest;

namespace {

struct StoredRun {
    QDateTime date;
    QString device = "DEV-1";
    QString sensor = "SN-1";
    QString tag = "FT-101";
    int qzCount = 1;
};

class SchedulerDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone("Europe/Berlin"));
        app.context.setLangId(1033);
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    }

    static bool add(qzsched::CFcfvDBIF& target, const StoredRun& r) {
        return target.AddTestInfoRecord_SI(
            r.date, r.qzCount, 1, r.device, "TT-1", "Model-2700", "TS-9", r.sensor, "CMF200", 0.75f, "1.2345", 1.5f,
            2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, "Owner", "Company", "Contact",
            "555", "Weekly", "Note", 4.0f, 75, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32, 21.25f, 0.5f, 6, 14.5f,
            0.25f, 0.375f, 1.25f, 5, 0, 1, 1, 0, 1, 2, r.tag, "HART", "6.0", "Tarsell Flow Systems", "Line 4");
    }
    bool add(const StoredRun& r) { return add(db, r); }

    static QDateTime at(int day, int hour = 10) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, 30, 15), Clock::instance().timeZone());
    }

    ScopedVirtualClock clock;
    ScopedTestAppContext app;
    qzsched::CFcfvDBIF db;
};

}  // namespace

// The run's row is completed by its id even when the test program stored a newer row in between.
TEST_F(SchedulerDatabaseTest, AddThenUpdateByIdWithATestProgramRowInBetween) {
    ASSERT_TRUE(add({at(2)}));
    const int ours = db.LastAddedRecordId();
    ASSERT_GT(ours, 0);

    {
        quazle::CFcfvDBIF wizard;
        ASSERT_EQ(wizard.Open(QLatin1String(kResultsDataSource), 1033), S_OK);
        const int output = 0;
        ASSERT_NE(wizard.AddTestInfoRecord_SI(at(3), 9, 1, "DEV-1", "TT-1", "M", "S", "SN-1", "SM", 0, "F", 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, false, false, false, false, 0, 0, &output),
                  0);
    }

    EXPECT_TRUE(db.UpdateTestResult_SI(123456, 7, 0, 16, 1, 0x4001, 0.03125f, -0.0625f));
    EXPECT_TRUE(db.UpdateFRFLimits_SI(1.25f, 2.25f, 3.25f, 4.25f));
    EXPECT_TRUE(db.UpdateBrelithCoefficients_SI(5.25f, 6.25f, 7.25f, 8.25f, 9.25f));
    EXPECT_TRUE(db.UpdateFRFDriveSettings_SI(0.5f, 1.5f, 2.5f, 3.5f, 4.5f));
    float stiffness[5][6];
    float process[7][6];
    for (int k = 0; k < 6; ++k) {
        for (int a = 0; a < 5; ++a) stiffness[a][k] = float(10 * (a + 1) + k);
        for (int a = 0; a < 7; ++a) process[a][k] = float(100 * (a + 1) + k);
    }
    // A count above the six data sets counts as six.
    EXPECT_TRUE(
        db.UpdateStiffnessStatistics_SI(stiffness[0], stiffness[1], stiffness[2], stiffness[3], stiffness[4], 9));
    EXPECT_TRUE(db.UpdateProcessStatistics_SI(process[0], process[1], process[2], process[3], process[4], process[5],
                                              process[6], 6));

    RawDb raw(defaultDbPath());
    const auto value = [&](int id, const char* column) {
        return raw.scalar(QStringLiteral("SELECT %1 FROM tblTestInfo_SI WHERE idTestInfoRec=?").arg(column), {id});
    };
    struct Expect {
        const char* column;
        QVariant value;
    };
    const Expect expected[] = {
        {"dtsTestDate", "2026-03-02 10:30:15"},
        {"idSource", 3},
        {"txtOpProcFluid", ""},
        {"txtTestFluid", ""},
        {"txtKrvTag", "FT-101"},
        {"txtProtocol", "HART"},
        {"txtTransRev", "6.0"},
        {"txtManufacturer", "Tarsell Flow Systems"},
        {"txtGroupName", "Line 4"},
        {"txtTestName", "Weekly"},
        {"dfpFactoryZero", 13.5},
        {"dfpPressFlowCal", 1.25},
        {"bPressureCompEnabled", 1},  // any non-zero flag is stored as 1
        {"idDeviceOutput", 2},
        {"idTimeInitiated", 123456},
        {"idRunNumber", 7},
        {"idAbortStatus", 16},
        {"bQZState", 1},
        {"idFCFStatus", 0x4001},
        {"dfpRPONormalizedData", 0.03125},
        {"dfpLPONormalizedData", -0.0625},
        {"dfpKFQ2LinearDensity", 4.25},
        {"dfpDFQ2", 9.25},
        {"dfpFRFDrivePCoef", 4.5},
        {"dfpStiffnessLPO_0", 10.0},
        {"dfpMassRPO_5", 55.0},
        {"dfpDriveCurrent_0", 100.0},
        {"dfpRPOFilter_3", 703.0},  // data set 3 holds element 3, for the RPO filter as for the others
        {"dfpDensity_2", 402.0},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.column);
        EXPECT_EQ(value(ours, e.column).toString(), e.value.toString());
    }
    // Columns the scheduler does not write stay empty.
    for (const char* column : {"dfpExpectedDensity", "dfpResFreqEst_0", "dfpAmpCalDriveToneReal_0", "dfpResFreqEst_5"})
        EXPECT_TRUE(value(ours, column).isNull()) << column;

    // The test program's row kept its own values.
    const int theirs = raw.scalar("SELECT MAX(idTestInfoRec) FROM tblTestInfo_SI").toInt();
    ASSERT_NE(theirs, ours);
    EXPECT_EQ(value(theirs, "idSource").toInt(), SOURCE_TEST_PROGRAM);
    for (const char* column : {"idRunNumber", "idFCFStatus", "dfpStiffnessLPO_0", "dfpRPOFilter_3", "dfpDFQ2"})
        EXPECT_TRUE(value(theirs, column).isNull()) << column;
}

TEST_F(SchedulerDatabaseTest, UpdatesWithoutAnAddedRowOnThisThreadWriteNothing) {
    ASSERT_TRUE(add({at(2)}));
    const float six[6] = {1, 2, 3, 4, 5, 6};
    const auto updateAll = [&](qzsched::CFcfvDBIF& target) {
        return std::vector<bool>{target.UpdateTestResult_SI(1, 2, 3, 4, 1, 5, 0.5f, 0.5f),
                                 target.UpdateFRFLimits_SI(1, 2, 3, 4),
                                 target.UpdateBrelithCoefficients_SI(1, 2, 3, 4, 5),
                                 target.UpdateFRFDriveSettings_SI(1, 2, 3, 4, 5),
                                 target.UpdateStiffnessStatistics_SI(six, six, six, six, six, 6),
                                 target.UpdateProcessStatistics_SI(six, six, six, six, six, six, six, 6)};
    };
    const std::vector<bool> none(6, false);

    // Another thread (another run) added nothing through this object.
    std::vector<bool> otherThread;
    std::thread([&] { otherThread = updateAll(db); }).join();
    EXPECT_EQ(otherThread, none);

    // An object whose open failed.
    {
        RawDb raw(defaultDbPath());
        ASSERT_TRUE(raw.exec("DROP TABLE tblTestInfo_SI"));
    }
    qzsched::CFcfvDBIF broken;
    EXPECT_EQ(broken.Open(qzsched::kSchedulerDataSource, 1033), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_FALSE(add(broken, {at(4)}));
    EXPECT_EQ(updateAll(broken), none);
}

TEST_F(SchedulerDatabaseTest, ResultListsCountsAndTheStoredRunTest) {
    // An empty table.
    EXPECT_EQ(db.GetLastTestDate().toString("yyyy-MM-dd HH:mm:ss"), "1970-01-03 00:00:00");
    EXPECT_EQ(db.CountTestInfoRecords_SI(), 0);
    EXPECT_EQ(db.IsTestRecordStored_SI("DEV-1", "SN-1", 0, 0, 0, 0, true), 0);
    ASSERT_NE(db.GetTestResultAt_SI(0), nullptr);
    EXPECT_TRUE(db.GetTestResultAt_SI(0)->IsEOF());

    // A quote in a device id, serial or tag is a value like any other.
    const QString odd = "O'Brien";
    ASSERT_TRUE(add({at(5), "DEV-1", "SN-1", "FT-101", 2}));  // newest date, stored first
    ASSERT_TRUE(db.UpdateTestResult_SI(5000, 3, 0, 16, 1, 0, 0.5f, 0.25f));
    ASSERT_TRUE(add({at(2), "DEV-1", "SN-1", "FT-101", 1}));
    ASSERT_TRUE(add({at(3), odd, odd, odd, 0}));
    ASSERT_TRUE(add({at(4), "DEV-1", "SN-1", "FT-101", 0}));
    ASSERT_TRUE(db.UpdateTestResult_SI(6000, 4, 0, 16, 1, 0, 0.5f, 0.25f));
    ASSERT_EQ(db.OpenTestInfo_SI(), S_OK);
    EXPECT_EQ(db.GetLastTestDate(), at(5));
    EXPECT_EQ(db.CountTestInfoRecords_SI(), 4);

    const auto counts = [](CqlkpTestResultsSI* list) {
        std::vector<int> out;
        if (!list) return out;
        for (list->MoveFirst(); !list->IsEOF(); list->MoveNext()) out.push_back(list->idQZCount);
        return out;
    };
    struct ListCase {
        QString device, sensor;
        int kind;
        std::vector<int> qzCounts;  // in list order: the last stored first
    };
    const ListCase lists[] = {
        {"DEV-1", "SN-1", qzsched::RESULTS_COUNTED, {1, 2}},   {"DEV-1", "SN-1", qzsched::RESULTS_LOGGED, {0, 2}},
        {"DEV-1", "SN-1", qzsched::RESULTS_DEVICE, {0, 1, 2}}, {odd, odd, qzsched::RESULTS_DEVICE, {0}},
        {"", "", qzsched::RESULTS_ALL, {0, 0, 1, 2}},
    };
    for (const ListCase& c : lists) {
        SCOPED_TRACE(c.kind);
        CqlkpTestResultsSI* list = db.GetTestResults_SI(c.device, c.sensor, c.kind);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(counts(list), c.qzCounts);
    }
    EXPECT_EQ(counts(db.GetAllTestResults_SI()), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(db.GetTestResults_SI("DEV-1", "SN-1", 7), nullptr);

    // Rows by test date, newest first; a row outside the list gives the last one.
    struct RowCase {
        int row;
        QDateTime date;
    };
    for (const RowCase& c : {RowCase{0, at(5)}, RowCase{1, at(4)}, RowCase{3, at(2)}, RowCase{4, at(2)},
                             RowCase{99, at(2)}, RowCase{-1, at(2)}}) {
        SCOPED_TRACE(c.row);
        CqlkpTestResultsSI* list = db.GetTestResultAt_SI(c.row);
        ASSERT_NE(list, nullptr);
        ASSERT_FALSE(list->IsEOF());
        EXPECT_EQ(list->dtsTestDate, c.date);
    }

    // A run's record by its tag and date, with the date as the collection had it (milliseconds and all).
    CqlkpTestResultsSI* byDate = db.GetTestResultsByTagAndDate_SI(odd, at(3).addMSecs(640));
    ASSERT_NE(byDate, nullptr);
    EXPECT_EQ(counts(byDate), std::vector<int>{0});
    EXPECT_TRUE(counts(db.GetTestResultsByTagAndDate_SI("FT-101", at(3))).empty());

    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", true, true), 4);
    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", false, false), 0);
    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", true, false), 2);
    EXPECT_EQ(db.GetMaxMinCount_SI("NONE", "SN-1", true, true), 0);

    struct StoredCase {
        float rpo, lpo;
        int timeInitiated, run;
        bool query;
        int expected;
    };
    const StoredCase stored[] = {
        {0.5f, 0.25f, 6000, 4, true, 1},      {0.5f, 0.25f, 6000, 4, false, 0}, {0.50001f, 0.25f, 6000, 4, true, 0},
        {0.5f, 0.2500095f, 6000, 4, true, 1}, {0.5f, 0.25f, 6001, 4, true, 0},  {0.5f, 0.25f, 6000, 3, true, 0},
    };
    for (const StoredCase& c : stored)
        EXPECT_EQ(db.IsTestRecordStored_SI("DEV-1", "SN-1", c.rpo, c.lpo, c.timeInitiated, c.run, c.query), c.expected)
            << c.rpo << " " << c.lpo << " " << c.timeInitiated << " " << c.run;
}

TEST_F(SchedulerDatabaseTest, LookupsAndTestFluids) {
    {
        RawDb raw(defaultDbPath());
        ASSERT_TRUE(raw.exec("INSERT INTO tlkpMassFlowUnits (LangID, Code, Name) VALUES (1041, 999, 'only-ja')"));
    }
    QString text = "stale";
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits", "Name", 999, &text), 0);
    EXPECT_TRUE(text.isEmpty());
    app.context.setLangId(1041);
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits", "Name", 999, &text), 1);
    EXPECT_EQ(text, "only-ja");

    // The same table twice keeps its recordset; another table replaces it.
    CTableRecordSet* first = db.OpenLookupTable("tlkpMassFlowUnits");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(db.OpenLookupTable("tlkpMassFlowUnits"), first);
    ASSERT_NE(db.OpenLookupTable("tlkpDensityUnits"), nullptr);
    EXPECT_EQ(db.OpenLookupTable("tlkpDensityUnits")->GetSQL(), "SELECT * FROM tlkpDensityUnits as t");

    QString item;
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "HART_DEVICE_ID", &item), 1);
    EXPECT_FALSE(item.isEmpty());
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "hart_device_id", &item), 0);
    EXPECT_TRUE(item.isEmpty());

    RawDb raw(defaultDbPath());
    const auto fluids = [&] { return raw.scalar("SELECT count(*) FROM tlkpTestFluid").toInt(); };
    const int before = fluids();
    EXPECT_EQ(db.VerifyTestFluidRecord("Water"), 1);
    EXPECT_TRUE(db.AddTestFluid("Water"));
    EXPECT_EQ(fluids(), before);
    EXPECT_TRUE(db.InsertTestFluid("Glycol 30%"));
    EXPECT_EQ(fluids(), before + 1);
    EXPECT_EQ(db.VerifyTestFluidRecord("Glycol 30%"), 1);
}

namespace {

// Whether the GUI thread was told to end its loop: a quit that came while no loop ran ends the next loop at once.
bool quitRequested() {
    QCoreApplication::processEvents();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] { loop.exit(7); });
    return loop.exec() != 7;
}

// Lets loops run again after a quit, as the program's next start would.
void clearQuit() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

}  // namespace

// Without the DataItems table no device item can be named. A run's worker is told (the object says so, the notice
// is posted without waiting for anybody) and the program goes on; on the user-interface thread the box waits for OK
// and the program ends. Each object tells it once.
TEST_F(SchedulerDatabaseTest, AMissingDataItemsTableEndsTheRunOnAWorkerAndTheProgramOnTheGuiThread) {
    {
        RawDb raw(defaultDbPath());
        ASSERT_TRUE(raw.exec("ALTER TABLE DataItems RENAME TO DataItemsGone"));
    }
    ScopedScriptedPrompts prompts;
    const QString message = LoadString(StringTableId::Scheduler, 109);
    std::thread worker([&] {
        QString item = "stale";
        EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "HART_DEVICE_ID", &item), 0);
        EXPECT_TRUE(item.isEmpty());
        EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "SW_REV", &item), 0);
        EXPECT_EQ(db.OpenDataItemTable("DataItems"), nullptr);
    });
    worker.join();
    EXPECT_TRUE(db.DataItemsTableFailed());
    EXPECT_FALSE(quitRequested());
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text, message);
    EXPECT_TRUE(prompts.service.requests()[0].type & MB_ICONEXCLAMATION);

    qzsched::CFcfvDBIF gui;
    ASSERT_EQ(gui.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    QString item;
    EXPECT_EQ(gui.LookupDataItem("DataItems", "itemHARTName", "HART_DEVICE_ID", &item), 0);
    EXPECT_EQ(prompts.service.count(), 2);
    EXPECT_EQ(prompts.service.requests()[1].text, message);
    EXPECT_TRUE(quitRequested());
    clearQuit();

    // The table back, the next lookup finds the item again.
    {
        RawDb raw(defaultDbPath());
        ASSERT_TRUE(raw.exec("ALTER TABLE DataItemsGone RENAME TO DataItems"));
    }
    EXPECT_EQ(gui.LookupDataItem("DataItems", "itemHARTName", "HART_DEVICE_ID", &item), 1);
    EXPECT_FALSE(item.isEmpty());
    EXPECT_EQ(prompts.service.count(), 2);
    EXPECT_FALSE(quitRequested());
}

// A file from before the version steps: the check upgrades it through the shared upgrade, keeps its records, and
// finds nothing to do the next time.
TEST(SchedulerDatabaseVersion, OldFileIsUpgradedOnceAndKeepsItsRecords) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    {
        RawDb raw(path);
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, idQZCount) "
                     "VALUES ('2011-05-04 10:00:00', 'OLD', 'S1', 3)"));
    }
    qzsched::CFcfvDBIF db;
    EXPECT_EQ(db.CheckVersionRecord(knownDatabaseVersions()[1]), 1);
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    {
        RawDb raw(path);
        EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIColumnCount));
        EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblDBVersions").toInt(), 5);
        EXPECT_EQ(raw.scalar("SELECT Description FROM tblDBVersions WHERE DatabaseVer=3").toString(),
                  knownDatabaseVersions()[1].description);
    }
    for (const VersionRecord& r : knownDatabaseVersions()) EXPECT_EQ(db.CheckVersionRecord(r), 0);
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    {
        RawDb raw(path);
        EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblDBVersions").toInt(), 5);
    }

    ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    CqlkpTestResultsSI* list = db.GetTestResults_SI("OLD", "S1", qzsched::RESULTS_COUNTED);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRecordCount(), 1);
    EXPECT_EQ(list->dtsTestDate.toString("yyyy-MM-dd HH:mm:ss"), "2011-05-04 10:00:00");
    EXPECT_EQ(db.GetLastTestDate().toString("yyyy-MM-dd HH:mm:ss"), "2011-05-04 10:00:00");
}
