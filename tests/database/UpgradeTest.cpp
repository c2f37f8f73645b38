// The version check and the upgrade: an old file brought to the current version, the statements of partial
// upgrades, and a failed upgrade left unwritten and tried again.
#include <map>
#include <thread>

#include "DbTestSupport.h"
#include "database/CFcfvDBIF.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

using Step = CPlivonDatabaseUpdate::Step;

// Counts the statements the upgrade runs, by part, and how many of them failed.
class RecordingUpdate : public CPlivonDatabaseUpdate {
public:
    std::map<Step, int> run;
    std::map<Step, int> failed;

protected:
    bool ExecuteStep(CDatabase& db, Step step, const QString& sql, const QVariantList& params,
                     DbError* error) override {
        ++run[step];
        const bool ok = CPlivonDatabaseUpdate::ExecuteStep(db, step, sql, params, error);
        if (!ok) ++failed[step];
        return ok;
    }
};

int versionRows(RawDb& raw) { return raw.scalar("SELECT count(*) FROM tblDBVersions").toInt(); }

}  // namespace

TEST(Upgrade, OldFileIsUpgradedAndKeepsItsRecords) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    {
        RawDb raw(path);
        ASSERT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIBaseColumnCount));
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, idQZCount) "
                     "VALUES ('2011-05-04 10:00:00', 'OLD', 'S1', 3)"));
        // Rows as an old file has them before the item corrections.
        ASSERT_TRUE(raw.exec("UPDATE DataItems SET itemHARTName='old_name' WHERE itemName='HART_DEVICE_ID'"));
    }
    // The test records of an old file cannot be opened before the upgrade.
    {
        CFcfvDBIF early;
        EXPECT_EQ(early.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), ZLTPRO_E_DB_EXCEPTION);
    }

    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    RawDb raw(path);
    EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIColumnCount));
    EXPECT_EQ(versionRows(raw), 5);
    EXPECT_EQ(raw.scalar("SELECT itemHARTName FROM DataItems WHERE itemName='HART_DEVICE_ID'").toString(), "device_id");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM DataItems WHERE itemName LIKE 'FRF_ITK_%'").toInt(), 11);

    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    CqlkpTestResultsSI* list = db.GetTestResults_SI("OLD", "S1", 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRecordCount(), 1);
    EXPECT_EQ(list->idQZCount, 3);
    EXPECT_EQ(list->dtsTestDate.toString("yyyy-MM-dd HH:mm:ss"), "2011-05-04 10:00:00");
    EXPECT_TRUE(list->IsFieldNull("idRunNumber"));
    EXPECT_FALSE(logText().contains("failed")) << logText().toStdString();
}

TEST(Upgrade, MissingLaterStepsAreAppliedAndTheirRowsWritten) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    {
        // A file of version 3: without the rows, table and items of steps 4 to 6.
        RawDb raw(path);
        ASSERT_TRUE(raw.exec("DELETE FROM tblDBVersions WHERE DatabaseVer >= 4"));
        ASSERT_TRUE(raw.exec("DROP TABLE QZResponseCodes"));
        ASSERT_TRUE(raw.exec("DELETE FROM DataItems WHERE id >= 139"));
    }
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    RawDb raw(path);
    const auto rows = raw.rows("SELECT DatabaseVer, MajorVerNumber, MinorVerNumber FROM tblDBVersions ORDER BY 1");
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[std::size_t(i)][0].toInt(), i + 2);
        EXPECT_EQ(rows[std::size_t(i)][1].toInt(), 2);
        EXPECT_EQ(rows[std::size_t(i)][2].toInt(), 5);
    }
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM QZResponseCodes").toInt(), 14);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM DataItems WHERE id >= 139").toInt(), 13);
    // Steps 2 and 3 were not run again: no column or unit statement failed.
    EXPECT_FALSE(logText().contains("ALTER TABLE tblTestInfo_SI failed"));
    EXPECT_FALSE(logText().contains("tlkpVolFlowUnits failed"));
}

TEST(Upgrade, StatementsOfPartialUpgrades) {
    const QString path = dataPath("partial.db");
    createCurrentDb(path);
    struct Case {
        int missingVersion;
        std::map<Step, int> run;
        std::map<Step, int> failed;
    };
    const Case cases[] = {
        // Version 6 alone: the twelve ITK rows (already present here, so refused), its row, the descriptions.
        {6, {{Step::Items, 12}, {Step::VersionRow, 1}, {Step::Description, 24}}, {{Step::Items, 12}}},
        // Version 3 alone: one column, 76 units, 80 item statements; what exists is refused and passed over.
        {3,
         {{Step::Columns, 1}, {Step::Units, 76}, {Step::Items, 80}, {Step::VersionRow, 1}, {Step::Description, 24}},
         {{Step::Columns, 1}, {Step::Units, 76}, {Step::Items, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missingVersion);
        {
            RawDb raw(path);
            ASSERT_TRUE(raw.exec("DELETE FROM tblDBVersions WHERE DatabaseVer = ?", {c.missingVersion}));
        }
        RecordingUpdate update;
        update.SetDsnConnectString(jetConnect(path));
        update.SetJetConnectString(jetConnect(path));
        const bool flags[5] = {c.missingVersion == 2, c.missingVersion == 3, c.missingVersion == 4,
                               c.missingVersion == 5, c.missingVersion == 6};
        EXPECT_EQ(update.UpdateDatabase(flags[0], flags[1], flags[2], flags[3], flags[4]), 1);
        EXPECT_EQ(update.run, c.run);
        EXPECT_EQ(update.failed, c.failed);
        RawDb raw(path);
        EXPECT_EQ(versionRows(raw), 5);
    }
    // A flag whose row is present by the time the upgrade holds the lock runs nothing.
    RecordingUpdate update;
    update.SetDsnConnectString(jetConnect(path));
    EXPECT_EQ(update.ApplyMigrations(true, true, true, true, true), 1);
    EXPECT_TRUE(update.run.empty());
    // Without the descriptions' connect string the steps run and the result is 0.
    EXPECT_EQ(update.UpdateDatabase(false, false, false, false, true), 0);
}

TEST(Upgrade, FailedUpgradeIsNotRecordedAndRunsAgainAtTheNextStart) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    {
        RawDb raw(path);
        // The last write of the upgrade fails, as a full disk would make it.
        ASSERT_TRUE(
            raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON tblDBVersions BEGIN SELECT RAISE(ABORT, "
                     "'disk full'); END"));
    }
    {
        CFcfvDBIF db;
        EXPECT_EQ(db.CheckDatabaseVersion(), 1);
        RawDb raw(path);
        EXPECT_EQ(versionRows(raw), 0);
        EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIBaseColumnCount));
        EXPECT_FALSE(raw.scalar("SELECT 1 FROM sqlite_master WHERE name='QZResponseCodes'").isValid());
        EXPECT_TRUE(logText().contains("will be tried again at the next start"));
        ASSERT_TRUE(raw.exec("DROP TRIGGER refuse"));
    }
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    RawDb raw(path);
    EXPECT_EQ(versionRows(raw), 5);
    EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIColumnCount));
}

TEST(Upgrade, FileLockedByTheOtherProgramIsUpgradedAtTheNextStart) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    {
        BusyTimeout shortWait(50);
        RawDb other(path);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        CFcfvDBIF db;
        EXPECT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_TRUE(other.exec("COMMIT"));
        RawDb raw(path);
        EXPECT_EQ(versionRows(raw), 0);
        EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIBaseColumnCount));
        EXPECT_TRUE(logText().contains("locked by another program"));
    }
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    RawDb raw(path);
    EXPECT_EQ(versionRows(raw), 5);
}

TEST(Upgrade, TwoProgramsStartingTogetherUpgradeOnce) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    auto start = [] {
        CFcfvDBIF db;
        db.CheckDatabaseVersion();
    };
    std::thread a(start), b(start);
    a.join();
    b.join();
    RawDb raw(path);
    EXPECT_EQ(versionRows(raw), 5);
    EXPECT_EQ(raw.columns("tblTestInfo_SI").size(), std::size_t(kTestInfoSIColumnCount));
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tlkpVolFlowUnits WHERE Code=1361").toInt(), 2);
    EXPECT_FALSE(logText().contains("failed")) << logText().toStdString();
}
