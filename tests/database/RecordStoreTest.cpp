// The test records and lookups of the results-database object, on a real file at the current version.
#include <QComboBox>
#include <QTimeZone>

#include "DbTestSupport.h"
#include "database/CFcfvDBIF.h"
#include "database/ResultsExport.h"
#include "database/TestInfoSIRecord.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

// Values a record is written with; all exactly representable in single precision.
struct StoredTest {
    // This field has no default, so a test gives at least the date, as in {at(2)}. Tests fill the
    // struct by position, so the field order matters: {at(2, 11), 1, "OTHER", "SN-9"} is date,
    // counter, device, sensor.
    QDateTime date;
    int counter = 1;
    QString device = "DEV-1";
    QString sensor = "SN-1";
};

// Gives each test its own virtual clock, app context and open database object. Tests that need a
// second view of the data open a RawDb or another CFcfvDBIF on the same file, so they see what was
// really stored and not what db remembers.
class RecordStoreTest : public ::testing::Test {
protected:
    // The zone must be set before a test calls at(), which builds its dates in the clock's zone.
    // The tag and protocol set here come back later as columns of the stored rows.
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone("Europe/Berlin"));
        app.context.setKrvTag("FT-101");
        app.context.setProtocol(PROTOCOL_HART);
        app.context.setLangId(1033);
        // The version check has to answer 1 before the object is opened. A failed ASSERT in SetUp
        // makes the test framework skip the test body, so no test runs on a database that did not
        // open.
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    }

    // Stores one complete test in the target and returns the target's answer, where 0 means that
    // nothing was stored. The thirteen values 1.5 to 13.5 rise by one, so two neighbouring
    // arguments that change places show up in the read-back test.
    int add(const StoredTest& t, CFcfvDBIF& target) {
        const int output = 2;
        return target.AddTestInfoRecord_SI(
            t.date, t.counter, 1, t.device, "TAG-A", "Model-2700", "TS-9", t.sensor, "CMF200", 0.75f, "1.2345", 1.5f,
            2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, "Owner", "Company", "Contact",
            "555", "Name", "Note", 4.0f, 75, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32, 21.25f, 0.5f, 6, 14.5f, 0.25f,
            0.375f, 1.25f, true, false, true, true, 0, 1, &output);
    }
    int add(const StoredTest& t) { return add(t, db); }

    // Members are destroyed in reverse order: db goes first, while the app context and the clock
    // it was used with still exist. Keep db last.
    ScopedVirtualClock clock;
    ScopedTestAppContext app;
    CFcfvDBIF db;
};

// Gives a time in March 2026, at 10:30:15 unless another hour is given. Whole seconds matter,
// because the stored text form has no milliseconds and a finer time would not read back equal.
QDateTime at(int day, int hour = 10) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 30, 15), Clock::instance().timeZone());
}

}  // namespace

// Writes one row with add and seven update calls, builds the same row by hand in expected, and
// compares the two column by column. A new column or a changed argument order must be followed on
// both sides.
TEST_F(RecordStoreTest, StoredTestReadsBackWithEveryColumn) {
    ASSERT_NE(add({at(2)}), 0);
    // Within one data set the five series hold different values, for example 1, 1.5, 0.5, 10 and
    // 20 in set 0, so a value stored in another series' column is noticed.
    const float lpo[6] = {1, 2, 3, 4, 5, 6}, rpo[6] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    const float damp[6] = {0.5f, 0.25f, 0.125f, 0.0625f, 1, 2}, lm[6] = {10, 11, 12, 13, 14, 15};
    const float rm[6] = {20, 21, 22, 23, 24, 25};
    ASSERT_NE(db.UpdateStiffnessStatistics_SI(lpo, rpo, damp, lm, rm, 6), 0);
    // The hundreds tell the quantity and the last digit the data set: process[2][3] is 303. A
    // wrong value in a failure message thus shows where it came from.
    float process[7][6];
    for (int a = 0; a < 7; ++a)
        for (int k = 0; k < 6; ++k) process[a][k] = float(100 * (a + 1) + k);
    ASSERT_NE(db.UpdateProcessStatistics_SI(process[0], process[1], process[2], process[3], process[4], process[5],
                                            process[6], 6),
              0);
    ASSERT_NE(db.UpdateFRFLimits_SI(1.25f, 2.25f, 3.25f, 4.25f), 0);
    ASSERT_NE(db.UpdateBrelithCoefficients_SI(5.25f, 6.25f, 7.25f, 8.25f, 9.25f), 0);
    // The expected record takes nothing from these five values: the call has to succeed, yet leave
    // no trace in the compared columns.
    ASSERT_NE(db.UpdateFRFDriveSettings_SI(0.5f, 1.5f, 2.5f, 3.5f, 4.5f), 0);
    std::array<float, 36> frf;
    for (int i = 0; i < 36; ++i) frf[std::size_t(i)] = float(i) + 0.5f;
    ASSERT_NE(db.UpdateFRFCoefficients_SI(frf), 0);
    // The two normalized changes differ in size and sign, so swapping them cannot pass unnoticed.
    // The result call takes RPO before LPO, while the stiffness call above takes LPO first.
    const int timeInit = 123456, run = 7, abortCode = 0, abortStatus = 16, state = 1;
    const float rpoN = 0.03125f, lpoN = -0.0625f;
    ASSERT_NE(db.UpdateTestResult_SI(&timeInit, &run, &abortCode, &abortStatus, &state, 0x4001, &rpoN, &lpoN, 2), 0);

    // Starts from a default record, so each column not set below must read back with its default
    // value.
    TestInfoSIRecord expected;
    expected.idTestInfoRec = db.LastAddedRecordId();
    expected.dtsTestDate = at(2);
    expected.idQZCount = 1;
    expected.idQZCalType = 1;
    expected.txtCPHartDeviceID = "DEV-1";
    expected.txtTransTag = "TAG-A";
    expected.txtTransModel = "Model-2700";
    expected.txtTransSerial = "TS-9";
    expected.txtSensorSerial = "SN-1";
    expected.txtSensorModel = "CMF200";
    expected.dfpMassFlowDamping = 0.75;
    expected.txtFlowCal = "1.2345";
    double f = 1.5;
    // Walks the members in the order of add's arguments: the first gets 1.5 and the last,
    // dfpFactoryZero, gets 13.5. Moving a pointer in this list changes the value expected for all
    // those after it.
    for (double* d :
         {&expected.dfpMassFactor, &expected.dfpDensityFactor, &expected.dfpVolFactor, &expected.dfpDensityDamping,
          &expected.dfpDensityTempCoef, &expected.dfpK1, &expected.dfpK2, &expected.dfpD1, &expected.dfpD2,
          &expected.dfpFD, &expected.dfpDensityForFDCal, &expected.dfpCurrentZero, &expected.dfpFactoryZero}) {
        *d = f;
        f += 1;
    }
    expected.txtInstrOwner = "Owner";
    expected.txtCompany = "Company";
    expected.txtContact = "Contact";
    expected.txtPhone = "555";
    expected.txtTestName = "Name";
    expected.txtTestNote = "Note";
    expected.dfpUncertaintyLimit = 4.0;
    expected.idMassFlowUnits = 75;
    expected.dfpMassFlow = 100.25;
    expected.dfpMassFlowCutoff = 0.125;
    expected.idVolFlowUnits = 16;
    expected.dfpVolFlow = 20.5;
    expected.idDensityUnits = 92;
    expected.dfpDensity = 998.5;
    expected.idTempUnits = 32;
    expected.dfpTemp = 21.25;
    expected.dfpTempDamping = 0.5;
    expected.idStaticPressUnits = 6;
    expected.dfpStaticPress = 14.5;
    expected.dfpPressCompFlowFactor = 0.25;
    expected.dfpPressCompDensityFactor = 0.375;
    expected.dfpPressFlowCal = 1.25;
    expected.bPressureCompEnabled = true;
    expected.bZeroChanged = true;
    expected.bQZState = true;
    expected.idStiffnessOutOfLimitsRPO = 1;
    // One row for each data set and one column for each series, the other way round from the
    // arrays passed to the update. The pointers let the loop below fill thirty separately named
    // members.
    double* stiffness[6][5] = {
        {&expected.dfpStiffnessLPO_0, &expected.dfpStiffnessRPO_0, &expected.dfpDamping_0, &expected.dfpMassLPO_0,
         &expected.dfpMassRPO_0},
        {&expected.dfpStiffnessLPO_1, &expected.dfpStiffnessRPO_1, &expected.dfpDamping_1, &expected.dfpMassLPO_1,
         &expected.dfpMassRPO_1},
        {&expected.dfpStiffnessLPO_2, &expected.dfpStiffnessRPO_2, &expected.dfpDamping_2, &expected.dfpMassLPO_2,
         &expected.dfpMassRPO_2},
        {&expected.dfpStiffnessLPO_3, &expected.dfpStiffnessRPO_3, &expected.dfpDamping_3, &expected.dfpMassLPO_3,
         &expected.dfpMassRPO_3},
        {&expected.dfpStiffnessLPO_4, &expected.dfpStiffnessRPO_4, &expected.dfpDamping_4, &expected.dfpMassLPO_4,
         &expected.dfpMassRPO_4},
        {&expected.dfpStiffnessLPO_5, &expected.dfpStiffnessRPO_5, &expected.dfpDamping_5, &expected.dfpMassLPO_5,
         &expected.dfpMassRPO_5},
    };
    const float* series[5] = {lpo, rpo, damp, lm, rm};
    // Turns the indexes round: stiffness[2][1], which is dfpStiffnessRPO_2, gets series[1][2] =
    // rpo[2] = 3.5.
    for (int k = 0; k < 6; ++k)
        for (int a = 0; a < 5; ++a) *stiffness[k][a] = series[a][k];
    // The process values are expected for the data sets 0, 2 and 3 only, although the update was
    // given six of each quantity.
    double* processCols[3][7] = {
        {&expected.dfpDriveCurrent_0, &expected.dfpDeltaT_0, &expected.dfpTemp_0, &expected.dfpDensity_0,
         &expected.dfpDriveFreq_0, &expected.dfpLPOFilter_0, &expected.dfpRPOFilter_0},
        {&expected.dfpDriveCurrent_2, &expected.dfpDeltaT_2, &expected.dfpTemp_2, &expected.dfpDensity_2,
         &expected.dfpDriveFreq_2, &expected.dfpLPOFilter_2, &expected.dfpRPOFilter_2},
        {&expected.dfpDriveCurrent_3, &expected.dfpDeltaT_3, &expected.dfpTemp_3, &expected.dfpDensity_3,
         &expected.dfpDriveFreq_3, &expected.dfpLPOFilter_3, &expected.dfpRPOFilter_3},
    };
    const int sets[3] = {0, 2, 3};
    // Maps the row of the table to the data set it stands for: row 1 is set 2, so dfpTemp_2 gets
    // process[2][2] = 302. Using s itself as the set would expect 301 there.
    for (int s = 0; s < 3; ++s)
        for (int a = 0; a < 7; ++a) *processCols[s][a] = process[a][sets[s]];
    // Relies on the 36 coefficient columns standing side by side in the column table in the order
    // of the array. A column put between them would shift all the later values.
    const int frfFirst = testInfoSIColumnIndex(u"dfpFRFCoeffT1LPOReal");
    for (int i = 0; i < 36; ++i) expected.setValue(frfFirst + i, double(frf[std::size_t(i)]));
    expected.dfpToneSpaceMultiplier = 1.25;
    expected.dfpFreqDriftLimit = 2.25;
    expected.dfpMaxSensorCurrent = 3.25;
    expected.dfpKFQ2LinearDensity = 4.25;
    expected.dfpFTG = 5.25;
    expected.dfpFFQ = 6.25;
    expected.dfpDTG = 7.25;
    expected.dfpDFQ1 = 8.25;
    expected.dfpDFQ2 = 9.25;
    expected.idRunNumber = 7;
    expected.dfpRPONormalizedData = 0.03125;
    expected.dfpLPONormalizedData = -0.0625;
    expected.idTimeInitiated = 123456;
    expected.idAbortCode = 0;
    expected.idAbortStatus = 16;
    // The tag and the protocol come from the app context filled in SetUp, not from add's
    // arguments. The manufacturer and the source are passed nowhere in this test; storing a test
    // fills them in.
    expected.txtKrvTag = "FT-101";
    expected.idDeviceOutput = 2;
    expected.txtProtocol = "HART";
    expected.txtManufacturer = "Tarsell, Inc.";
    expected.idSource = SOURCE_TEST_PROGRAM;
    expected.idFCFStatus = 0x4001;

    zlt::CqlkpTestResultsSI* list = db.GetTestResults_SI("DEV-1", "SN-1", 2);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRecordCount(), 1);
    const TestInfoSIRecord& got = list->record();
    // Comparing by column first lets a failure name the column; the whole-record comparison after
    // it could only say that something differs.
    for (int i = 0; i < kTestInfoSIColumnCount; ++i)
        EXPECT_EQ(got.value(i), expected.value(i)) << testInfoSIColumns()[std::size_t(i)].name;
    EXPECT_TRUE(got == expected);
    // Columns nobody writes stay empty.
    EXPECT_TRUE(list->IsFieldNull("dfpExpectedDensity"));
    EXPECT_TRUE(list->IsFieldNull("txtGroupName"));
    QString text;
    // Reading an empty text column still succeeds with 1 and gives an empty text, so the return
    // value does not tell null from text. IsFieldNull does that.
    EXPECT_EQ(list->GetFieldValue("txtOpProcFluid", text), 1);
    EXPECT_EQ(text, "");
}

// The object keeps the id of the row it added and its updates go there. An update aimed at the
// highest id in the table would hit the scheduler's row here, since that one was added later.
TEST_F(RecordStoreTest, UpdatesGoToTheCallersOwnRowNotTheNewest) {
    ASSERT_NE(add({at(2)}), 0);
    const int mine = db.LastAddedRecordId();
    // The scheduler stores another device's run meanwhile.
    CFcfvDBIF scheduler;
    ASSERT_EQ(scheduler.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(add({at(2, 11), 1, "OTHER", "SN-9"}, scheduler), 0);
    ASSERT_GT(scheduler.LastAddedRecordId(), mine);

    const int timeInit = 5, run = 3, code = 0, status = 16, state = 1;
    const float r = 0.5f, l = 0.25f;
    ASSERT_NE(db.UpdateTestResult_SI(&timeInit, &run, &code, &status, &state, 1, &r, &l, 2), 0);
    ASSERT_NE(db.UpdateFRFLimits_SI(1, 2, 3, 4), 0);

    // Reads through a separate connection. The other row's columns must still be null, not merely
    // different from 3 and 2.
    RawDb raw(defaultDbPath());
    EXPECT_EQ(raw.scalar("SELECT idRunNumber FROM tblTestInfo_SI WHERE idTestInfoRec=?", {mine}).toInt(), 3);
    EXPECT_EQ(raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE idTestInfoRec=?", {mine}).toDouble(), 2);
    EXPECT_TRUE(raw.scalar("SELECT idRunNumber FROM tblTestInfo_SI WHERE txtCPHartDeviceID='OTHER'").isNull());
    EXPECT_TRUE(raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE txtCPHartDeviceID='OTHER'").isNull());
}

TEST_F(RecordStoreTest, UpdateWithoutOwnRowWritesNothing) {
    CFcfvDBIF other;
    ASSERT_EQ(other.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(add({at(2)}, other), 0);
    // The table holds a row, but db has added none itself, so the update has no target: it answers
    // 0 and does not fall back on the other object's row.
    EXPECT_EQ(db.UpdateFRFLimits_SI(1, 2, 3, 4), 0);
    // A statistics count below six writes only the data sets given.
    ASSERT_NE(add({at(3)}), 0);
    const float v[6] = {9, 9, 9, 9, 9, 9};
    // With a count of 2 only the sets 0 and 1 are written: dfpMassRPO_1 becomes 9 and dfpMassRPO_2
    // stays null, though the arrays hold six values.
    ASSERT_NE(db.UpdateStiffnessStatistics_SI(v, v, v, v, v, 2), 0);
    RawDb raw(defaultDbPath());
    // Both rows belong to DEV-1, so the date picks out the one stored by the other object.
    EXPECT_TRUE(raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE txtCPHartDeviceID='DEV-1' AND "
                           "dtsTestDate LIKE '2026-03-02%'")
                    .isNull());
    const int id = db.LastAddedRecordId();
    EXPECT_EQ(raw.scalar("SELECT dfpMassRPO_1 FROM tblTestInfo_SI WHERE idTestInfoRec=?", {id}).toDouble(), 9);
    EXPECT_TRUE(raw.scalar("SELECT dfpMassRPO_2 FROM tblTestInfo_SI WHERE idTestInfoRec=?", {id}).isNull());
}

TEST_F(RecordStoreTest, ResultListsByKindNewestFirst) {
    RawDb raw(defaultDbPath());
    // (counter, run number): kind 0 takes counted tests without a run, kind 1 runs from the device log.
    const std::pair<int, QVariant> rows[] = {{1, QVariant()}, {2, 0}, {0, 4}, {3, 5}, {0, QVariant()}};
    // The rows get the ids 1 to 5 in this order. Row 2 shows that run number 0 counts as no run,
    // row 4 that a counted test with a run belongs to kind 1 and not to kind 0, and row 5, with
    // neither, is listed by kind 2 alone.
    for (const auto& [counter, run] : rows)
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount, idRunNumber) "
                     "VALUES ('dev-1', 'sn-1', ?, ?)",
                     {counter, run}));
    // The same sensor on another device, with a counter above all the others: it would show in the
    // counts and maxima below if the device were left out of the key.
    ASSERT_TRUE(
        raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount) "
                 "VALUES ('DEV-2', 'SN-1', 9)"));
    auto ids = [&](int kind) {
        std::vector<int> out;
        CqlkpTestResultsSI* list = db.GetTestResults_SI("DEV-1", "SN-1", kind);  // keys compare without case
        for (; list && !list->IsEOF(); list->MoveNext()) out.push_back(list->idTestInfoRec);
        return out;
    };
    EXPECT_EQ(ids(0), (std::vector<int>{2, 1}));
    EXPECT_EQ(ids(1), (std::vector<int>{4, 3}));
    EXPECT_EQ(ids(2), (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(db.CountTestRecords_SI("DEV-1", "SN-1"), 5);
    // The counters are 1, 2, 0, 3, 0 and the run numbers 0, 4, 5. The first flag picks highest or
    // lowest and the second run number or counter: both true gives run 5, true and false gives
    // counter 3, both false gives counter 0.
    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", true, true), 5);
    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", false, false), 0);
    EXPECT_EQ(db.GetMaxMinCount_SI("DEV-1", "SN-1", true, false), 3);
    EXPECT_EQ(db.GetMaxMinCount_SI("NONE", "SN-1", true, true), 0);
    // The list belongs to the object; a requery runs it again and sees new rows.
    CqlkpTestResultsSI* list = db.GetTestResults_SI("DEV-1", "SN-1", 1);
    ASSERT_TRUE(
        raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber) "
                 "VALUES ('DEV-1', 'SN-1', 6)"));
    // The pointer got before the insert stays usable after the requery. The list held the runs 4
    // and 5 and now has three rows with run 6.
    EXPECT_EQ(db.RequeryTestResults_SI(), 1);
    EXPECT_EQ(list->GetRecordCount(), 3);
}

TEST_F(RecordStoreTest, QueriesOnAnEmptyTableAnswerZero) {
    const int run = 1, time = 2;
    const float v = 0.5f;
    EXPECT_FALSE(db.VerifyTestInfoRecordsExist_SI());
    EXPECT_EQ(db.CountTestRecords_SI("D", "S"), 0);
    EXPECT_EQ(db.GetMaxMinCount_SI("D", "S", true, true), 0);
    EXPECT_FALSE(db.TestRecordExists_SI(&run, "S", "D", &time));
    EXPECT_EQ(db.IsTestRecordStored_SI("D", "S", &v, &v, time, run, true), 0);
    CqlkpTestResultsSI* list = db.GetTestResults_SI("D", "S", 2);
    // No rows is not a failure: the caller gets a list that is already at its end, not a null
    // pointer.
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->IsEOF());
    // Without rows the newest date is a fixed early day at midnight, so callers get a valid date
    // they can compare with.
    EXPECT_EQ(db.GetNewestTestDate().date(), QDate(1970, 1, 3));
    EXPECT_EQ(db.GetNewestTestDate().time(), QTime(0, 0));
}

TEST_F(RecordStoreTest, StoredRunIsRecognisedWithinTolerance) {
    ASSERT_NE(add({at(2)}), 0);
    const int time = 1000, run = 12, code = 0, status = 16, state = 1;
    const float rpo = 0.5f, lpo = 0.25f;
    ASSERT_NE(db.UpdateTestResult_SI(&time, &run, &code, &status, &state, 0, &rpo, &lpo, 2), 0);
    EXPECT_TRUE(db.VerifyTestInfoRecordsExist_SI());
    EXPECT_TRUE(db.TestRecordExists_SI(&run, "SN-1", "DEV-1", &time));
    const int otherTime = 1001;
    // The time of the run is part of the key and must match exactly; one off is another run. Only
    // the normalized changes have a tolerance.
    EXPECT_FALSE(db.TestRecordExists_SI(&run, "SN-1", "DEV-1", &otherTime));

    struct Case {
        float rpo, lpo;
        bool query;
        int expected;
    };
    // A difference of 0.000009 is accepted and one of 0.00002 refused, for either value alone. The
    // last case matches exactly but passes false as the last argument, which makes the answer 0.
    const Case cases[] = {
        {0.5f, 0.25f, true, 1},    {0.500009f, 0.249991f, true, 1}, {0.50002f, 0.25f, true, 0},
        {0.5f, 0.24998f, true, 0}, {0.5f, 0.25f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rpo << " " << c.lpo << " " << c.query);
        EXPECT_EQ(db.IsTestRecordStored_SI("DEV-1", "SN-1", &c.rpo, &c.lpo, time, run, c.query), c.expected);
    }
    EXPECT_EQ(db.IsTestRecordStored_SI("DEV-1", "SN-1", &rpo, &lpo, time, run + 1, true), 0);
}

TEST_F(RecordStoreTest, KeyTextsWithQuotesAreStoredAndFoundAsTheyAre) {
    // Pasted into a statement, the single quote would end the text and the rest would run as SQL.
    // The text must travel as a bound value; the calls below need the table to be still there and
    // the text unchanged.
    const QString device = "A'1\"; DROP TABLE tblTestInfo_SI; --";
    ASSERT_NE(add({at(2), 1, device, "O'Brien"}), 0);
    EXPECT_EQ(db.CountTestRecords_SI(device, "o'brien"), 1);
    CqlkpTestResultsSI* list = db.GetTestResults_SI(device, "O'Brien", 2);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->IsEOF());
    EXPECT_EQ(list->txtCPHartDeviceID, device);
    EXPECT_EQ(db.GetTestResultsByDate_SI(device, "O'Brien", at(2))->GetRecordCount(), 1);
    EXPECT_EQ(db.GetTestResultsByDate_SI(device, "O'Brien", at(3))->GetRecordCount(), 0);
    ASSERT_NE(add({at(5), 2, device, "O'Brien"}), 0);
    // The limit itself is included: up to at(4) finds the test of day 2 alone, up to at(5) also
    // the one stored at exactly that time.
    EXPECT_EQ(db.GetTestResultsUpToDate_SI(device, "O'Brien", at(4))->GetRecordCount(), 1);
    EXPECT_EQ(db.GetTestResultsUpToDate_SI(device, "O'Brien", at(5))->GetRecordCount(), 2);
    // The answer 1 means success, not a number of rows: two rows are deleted here.
    EXPECT_EQ(db.DeleteTestRecords_SI(device, "O'Brien"), 1);
    EXPECT_EQ(db.CountTestRecords_SI(device, "O'Brien"), 0);
}

TEST_F(RecordStoreTest, CodeLookupsByCodeAndLanguage) {
    QString text;
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits", "Name", 75, &text), 1);
    EXPECT_EQ(text, "kg/h");
    EXPECT_EQ(db.LookupCodeText("tlkpVolFlowUnits", "Name", 1360, &text), 1);
    EXPECT_EQ(text, "SCFM");
    EXPECT_EQ(db.LookupCodeText("QZResponseCodes", "Name", 16, &text), 1);
    EXPECT_EQ(text, "Access Restricted");
    EXPECT_EQ(db.LookupCodeText("FCFVAbortCode", "CorrectionMessage", 3, &text), 1);
    EXPECT_FALSE(text.isEmpty());
    // A miss also clears the text, so a caller who ignores the answer does not show the name from
    // the lookup before.
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits", "Name", 9999, &text), 0);
    EXPECT_TRUE(text.isEmpty());
    // Table and column names cannot be bound as values. An unknown one is answered with 0, like a
    // missing code.
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits; DROP TABLE DataItems", "Name", 75, &text), 0);
    EXPECT_EQ(db.LookupCodeText("tlkpMassFlowUnits", "NoSuchColumn", 75, &text), 0);

    // A code that only the other language has is not found, whatever language the object was opened with.
    RawDb raw(defaultDbPath());
    ASSERT_TRUE(raw.exec("INSERT INTO tlkpTempUnits (LangID, Code, Name) VALUES (1041, 500, 'JA only')"));
    EXPECT_EQ(db.LookupCodeText("tlkpTempUnits", "Name", 500, &text), 0);
    // The language is taken from the app context at each lookup, so the change works on the open
    // object without opening it again.
    app.context.setLangId(1041);
    EXPECT_EQ(db.LookupCodeText("tlkpTempUnits", "Name", 500, &text), 1);
    EXPECT_EQ(text, "JA only");
}

TEST_F(RecordStoreTest, ItemNamesAreLookedUpExactly) {
    QString name;
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "SERIAL_NUMBER", &name), 1);
    EXPECT_EQ(name, "final_assembly_number");
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemFFName", "FRF_ITK_KFQ2", &name), 1);
    EXPECT_EQ(name, "TRANSDUCER1600/Param/FRF_KFQ2/Value");
    // Item names are compared with their case, unlike the device and sensor keys of the test
    // records.
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "serial_number", &name), 0);
    EXPECT_TRUE(name.isEmpty());
}

TEST_F(RecordStoreTest, MissingItemTableIsReportedOnceAndEndsTheProgram) {
    ScopedScriptedPrompts prompts;
    RawDb raw(defaultDbPath());
    // The table disappears under an object that is already open, so the lookup itself has to
    // notice it.
    ASSERT_TRUE(raw.exec("ALTER TABLE DataItems RENAME TO DataItemsGone"));
    QString name;
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "SERIAL_NUMBER", &name), 0);
    EXPECT_EQ(db.LookupDataItem("DataItems", "itemHARTName", "TAG", &name), 0);
    // Both lookups fail, but only the first one asks. This is an ASSERT because the next lines
    // read the first request, which must exist.
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text,
              "Error: Table could not be opened. This may occur if Quazle is referring to the old database. Exiting "
              "Quazle. ");
    EXPECT_EQ(prompts.service.requests()[0].type, MB_ICONEXCLAMATION | MB_OK);
}

TEST_F(RecordStoreTest, TestFluidsOfTheLanguage) {
    EXPECT_EQ(db.VerifyTestFluidRecord("Water"), 1);
    EXPECT_EQ(db.VerifyTestFluidRecord("Glycol"), 0);
    EXPECT_TRUE(db.AddTestFluid("Glycol"));
    EXPECT_EQ(db.VerifyTestFluidRecord("Glycol"), 1);
    // Adding a fluid that is already there answers true as well, and the count below shows that no
    // second row is written.
    EXPECT_TRUE(db.AddTestFluid("Glycol"));
    RawDb raw(defaultDbPath());
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tlkpTestFluid WHERE txtFluidName='Glycol'").toInt(), 1);
    // The list offers the language's fluids in name order and selects the first.
    QComboBox combo;
    EXPECT_EQ(db.InitTestFluidList(&combo), 1);
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(0), "Air");
    EXPECT_EQ(combo.itemText(1), "Glycol");
    EXPECT_EQ(combo.currentText(), "Air");
    QString name;
    // Each item of the list carries the fluid's id as its data, and that id, not the position in
    // the list, is what the name lookup takes.
    EXPECT_EQ(db.GetTestFluidName(combo.itemData(1).toInt(), &name), 1);
    EXPECT_EQ(name, "Glycol");
}

// The export writes what a row holds. A run copied from the device's result log has no counter and no out-of-limit
// flags: those fields are empty, never 0 (which reads as "within limits"); a test's own 0 stays 0.
TEST_F(RecordStoreTest, ExportLeavesEmptyWhatARowDoesNotHold) {
    // The pass flag is set to 0 on purpose: it must not turn up as a 0 in the exported fields of
    // this row.
    CFcfvDBIF::LoggedRun logged;
    logged.testDate = at(1);
    logged.uncertaintyLimit = 0.04f;
    logged.timeInitiated = 10;
    logged.runNumber = 1;
    logged.testResult = 3;
    logged.testResultField2 = 2;
    logged.passed = 0;
    logged.lpoNormalized = 1.5f;
    logged.rpoNormalized = -0.25f;
    ASSERT_EQ(db.StoreLoggedRun_SI("DEV-1", "SN-1", logged), CFcfvDBIF::StoreOutcome::Stored);
    ASSERT_NE(add({at(2), 7}), 0);
    const int time = 20, run = 2, zero = 0, passed = 1;
    const float change = 0.5f;
    ASSERT_NE(db.UpdateTestResult_SI(&time, &run, &zero, &zero, &passed, 0, &change, &change, 2), 0);

    std::vector<QStringList> rows;
    for (CqlkpTestResultsSI* rs = db.GetTestResults_SI("DEV-1", "SN-1", 2); rs && !rs->IsEOF(); rs->MoveNext())
        rows.push_back(TestResultExportFields(*rs));
    // The newest row comes first. The fields after the two changes are the result code and status,
    // the two out-of-limit flags and the counter. For the test the flags are the 0 and 1 passed by
    // add and the counter is 7; for the copied run these last three are empty.
    const std::vector<QStringList> expected = {
        {"2", "20", "0.500000", "0.500000", "0", "0", "0", "1", "7"},
        {"1", "10", "1.500000", "-0.250000", "3", "2", "", "", ""},
    };
    EXPECT_EQ(rows, expected);
}

// Runs copied from the device's result log are no previous test: the previous test of either kind is the newest row
// a test wrote with its configuration, however many copied runs came after it; with only copies there is none.
TEST_F(RecordStoreTest, PreviousTestIsTheNewestThatHoldsAConfiguration) {
    // Stores a copied run whose day, run number and time all follow from one number: run 3 is
    // dated 3 March with time 30. The argument must therefore be a valid day of the month.
    auto copy = [&](int run) {
        CFcfvDBIF::LoggedRun logged;
        logged.testDate = at(run);
        logged.uncertaintyLimit = 0.04f;
        logged.timeInitiated = run * 10;
        logged.runNumber = run;
        logged.passed = 1;
        return db.StoreLoggedRun_SI("DEV-1", "SN-1", logged);
    };
    // Gives -1 both for no list and for an empty one. The null check is repeated in the return
    // because a failed EXPECT does not leave the function.
    auto previousRun = [&](int kind) {
        CqlkpTestResultsSI* rs = db.GetPreviousTest_SI("dev-1", "SN-1", kind);
        EXPECT_NE(rs, nullptr);
        return !rs || rs->IsEOF() ? -1 : rs->idRunNumber;
    };
    ASSERT_EQ(copy(1), CFcfvDBIF::StoreOutcome::Stored);
    for (int kind : {0, 1, 2}) EXPECT_EQ(previousRun(kind), -1) << kind;

    ASSERT_NE(add({at(2), 7}), 0);
    const int time = 20, run = 2, zero = 0, passed = 1;
    const float change = 0.5f;
    ASSERT_NE(db.UpdateTestResult_SI(&time, &run, &zero, &zero, &passed, 0, &change, &change, 2), 0);
    ASSERT_EQ(copy(3), CFcfvDBIF::StoreOutcome::Stored);
    ASSERT_EQ(copy(4), CFcfvDBIF::StoreOutcome::Stored);
    // The runs 3 and 4 are newer, but they are copies, so the search goes back past them to run 2.
    EXPECT_EQ(previousRun(1), 2);
    EXPECT_EQ(previousRun(2), 2);
    EXPECT_EQ(previousRun(0), -1) << "the test has a run number";

    // The rows tell what they are.
    std::vector<std::pair<int, bool>> seen;
    for (CqlkpTestResultsSI* rs = db.GetTestResults_SI("DEV-1", "SN-1", 2); rs && !rs->IsEOF(); rs->MoveNext())
        seen.emplace_back(rs->idRunNumber, IsCopiedFromDeviceLog(*rs));
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{4, true}, {3, true}, {2, false}, {1, true}}));
    // A row of a program that wrote no source is a test when it holds a counter or a transmitter model.
    TestInfoSIRecord older;
    older.idQZCount = 5;
    EXPECT_FALSE(IsCopiedFromDeviceLog(older));
    older.idQZCount = 0;
    older.txtTransModel = QStringLiteral("Model-2700");
    EXPECT_FALSE(IsCopiedFromDeviceLog(older));
    // The first program marked its copies by the unit alone; such a row is no previous test either.
    older.idMassFlowUnits = -1;
    EXPECT_TRUE(IsCopiedFromDeviceLog(older));
    ASSERT_NE(add({at(5), 8}), 0);
    const int run6 = 6;
    ASSERT_NE(db.UpdateTestResult_SI(&time, &run6, &zero, &zero, &passed, 0, &change, &change, 2), 0);
    RawDb raw(defaultDbPath());
    // Run 6 was stored as a full test and would be the newest one. Changing its unit alone turns
    // it into a copy, so the previous test is run 2 again.
    ASSERT_TRUE(raw.exec("UPDATE tblTestInfo_SI SET idMassFlowUnits = -1 WHERE idRunNumber = 6"));
    EXPECT_EQ(previousRun(1), 2);
}
