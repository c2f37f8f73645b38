// The schema: the column list against the upgrade's table, the item rows against the catalogue, and a new file.
#include <map>

#include "DbTestSupport.h"
#include "common/ItemCatalogue.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/TestInfoSIRecord.h"

using namespace zlt;
using namespace dbtest;

// A new file takes its columns from testInfoSIColumns, while an upgraded one gains those of
// NewColumns, so the two lists have to agree by position. Entry i of the upgrade's list is
// compared with entry kTestInfoSIBaseColumnCount + i of the full list; a column added to one list
// alone, or in another place, fails here.
TEST(Schema, LastColumnsAreTheUpgradesNewColumnsInOrderAndType) {
    const auto& columns = testInfoSIColumns();
    const CPlivonDatabaseUpdate update;
    // Fatal on purpose: the loop indexes the full list by the upgrade's size, so a longer upgrade
    // list would read past the end.
    ASSERT_EQ(update.NewColumns().size(), std::size_t(kTestInfoSIColumnCount - kTestInfoSIBaseColumnCount));
    for (std::size_t i = 0; i < update.NewColumns().size(); ++i) {
        const DBFields& f = update.NewColumns()[i];
        const TestInfoSIColumn& c = columns[kTestInfoSIBaseColumnCount + i];
        SCOPED_TRACE(f.name.toStdString());
        EXPECT_EQ(QLatin1String(c.name), f.name);
        // The upgrade states each type twice, as SQL text and as an ADO number, and both must fit
        // the one ColumnType. A text column of size 50 needs "TEXT(50)", definedSize 50 and 202. A
        // new column of a type not handled here lands in the default branch and fails until its
        // pair is added.
        switch (c.type) {
            case ColumnType::Long:
                EXPECT_EQ(f.sqlType, "Long Integer");
                EXPECT_EQ(f.adoType, 3);
                break;
            case ColumnType::Double:
                EXPECT_EQ(f.sqlType, "Double");
                EXPECT_EQ(f.adoType, 5);
                break;
            case ColumnType::Text:
                EXPECT_EQ(f.sqlType, QStringLiteral("TEXT(%1)").arg(c.textSize));
                EXPECT_EQ(f.definedSize, c.textSize);
                EXPECT_EQ(f.adoType, 202);
                break;
            default:
                ADD_FAILURE() << "unexpected column type";
        }
    }
    // A few fixed points of the table's order.
    EXPECT_STREQ(columns[0].name, "idTestInfoRec");
    // The spacing is uneven (56 to 79 is 23 places, 79 to 85 is 6), so these positions cannot be
    // worked out from a fixed stride. A column inserted ahead of one of them shifts it and fails
    // here, even when both lists were changed alike and the loop above still passes.
    EXPECT_STREQ(columns[56].name, "dfpStiffnessLPO_0");
    EXPECT_STREQ(columns[79].name, "dfpStiffnessLPO_1");
    EXPECT_STREQ(columns[85].name, "dfpStiffnessLPO_2");
    EXPECT_STREQ(columns[108].name, "dfpStiffnessLPO_3");
    EXPECT_STREQ(columns[131].name, "dfpStiffnessLPO_4");
    EXPECT_STREQ(columns[137].name, "dfpStiffnessLPO_5");
    EXPECT_STREQ(columns[143].name, "dfpFRFCoeffT1LPOReal");
    EXPECT_STREQ(columns[163].name, "dfpTestToneFreq1");
    EXPECT_STREQ(columns[174].name, "dfpFRFToneLevel");
    EXPECT_STREQ(columns[201].name, "idFCFStatus");
}

// Checked in both directions: first each upgrade row is looked up by name in the catalogue, then
// each catalogue item's sinceVersion is held against what the upgrade does with it. An item added
// to just one side is caught by one of the two loops.
TEST(Schema, UpgradeItemRowsAreTheCatalogueRows) {
    const ItemCatalogue& catalogue = ItemCatalogue::builtIn();
    const CPlivonDatabaseUpdate update;
    ASSERT_EQ(update.DataItemRows().size(), 80u);
    std::set<int> literalIds;
    for (const DataItemsFields& row : update.DataItemRows()) {
        SCOPED_TRACE(row.itemName.toStdString());
        literalIds.insert(row.id);
        const CatalogueItem* item = catalogue.find(row.itemName);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->id, row.id);
        EXPECT_EQ(item->itemHARTName, row.itemHARTName);
        EXPECT_EQ(item->itemFFName, row.itemFFName);
    }
    // The catalogue's upgrade rows are exactly those the first step inserts; the others are base rows.
    for (const CatalogueItem& item : catalogue.items()) {
        SCOPED_TRACE(item.itemName.toStdString());
        // ItemRule judges by name alone, so the id set first confirms that the item is among the
        // upgrade's rows. Being in the rows is not enough either: 8 of the 80 are renames or name
        // corrections at version 2, and their items must carry a sinceVersion outside 2 to 6.
        const bool inserted = literalIds.count(item.id) && CPlivonDatabaseUpdate::ItemRule(2, item.itemName) ==
                                                               CPlivonDatabaseUpdate::ItemStatement::Insert;
        EXPECT_EQ(item.sinceVersion >= 2 && item.sinceVersion <= 6, inserted);
    }
}

// The statements of the item step over the 80 rows, for each first set flag.
TEST(Schema, ItemStepStatementCountsPerFirstSetFlag) {
    using S = CPlivonDatabaseUpdate::ItemStatement;
    struct Case {
        int version;
        std::map<S, int> counts;
    };
    // The counts of each case add up to the 80 rows, None included: for version 5 that is 12 + 9 +
    // 1 + 58. A row that moves to another rule therefore changes two numbers, and a new row
    // changes the total of every case.
    const Case cases[] = {
        {2, {{S::Insert, 72}, {S::Rename, 5}, {S::HartName, 1}, {S::FFNameByItem, 1}, {S::FFNameByHart, 1}}},
        {3, {{S::Rename, 5}, {S::HartName, 1}, {S::FFNameByItem, 1}, {S::Insert, 16}, {S::FFNameByHart, 57}}},
        {4, {{S::Insert, 13}, {S::Rename, 7}, {S::HartName, 1}, {S::FFNameByItem, 1}, {S::FFNameByHart, 58}}},
        {5, {{S::Insert, 12}, {S::FFNameByItem, 9}, {S::HartName, 1}, {S::None, 58}}},
        {6, {{S::Insert, 12}, {S::None, 68}}},
    };
    const CPlivonDatabaseUpdate update;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Only statements that occur get an entry, and the maps are compared whole. A statement
        // missing from the expected list fails the case, and so would an expected count written as
        // 0.
        std::map<S, int> counts;
        for (const DataItemsFields& row : update.DataItemRows())
            ++counts[CPlivonDatabaseUpdate::ItemRule(c.version, row.itemName)];
        EXPECT_EQ(counts, c.counts);
    }
}

TEST(Schema, NewFileIsCreatedAtTheCurrentVersion) {
    const QString path = dataPath("new.db");
    createCurrentDb(path);
    RawDb raw(path);

    // Compared as ordered lists, so a column in the wrong place fails just as a missing one does.
    QStringList expected;
    for (const auto& c : testInfoSIColumns()) expected << QLatin1String(c.name);
    EXPECT_EQ(raw.columns("tblTestInfo_SI"), expected);

    const auto versions = raw.rows(
        "SELECT DatabaseGUID, MajorVerNumber, MinorVerNumber, DatabaseVer, Description "
        "FROM tblDBVersions ORDER BY DatabaseVer");
    ASSERT_EQ(versions.size(), 5u);
    // A new file carries a row for each version from 2 to 6, not just the newest: index 0 holds
    // DatabaseVer 2 and index 4 holds 6. The query's ORDER BY is what lines the rows up with
    // knownDatabaseVersions.
    for (std::size_t i = 0; i < 5; ++i) {
        const VersionRecord& r = knownDatabaseVersions()[i];
        EXPECT_EQ(versions[i][0].toString(), r.guid);
        EXPECT_EQ(versions[i][1].toInt(), 2);
        EXPECT_EQ(versions[i][2].toInt(), 5);
        EXPECT_EQ(versions[i][3].toInt(), int(i) + 2);
        EXPECT_EQ(versions[i][4].toString(), r.description);
    }
    // SQLite records WAL mode in the file itself, so it can be read back through a different
    // connection from the one that set it.
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode").toString(), "wal");

    // DataItems holds the whole catalogue, every name exactly as catalogued.
    const auto items = raw.rows("SELECT id, itemName, itemHARTName, itemFFName FROM DataItems ORDER BY id");
    const auto& catalogue = ItemCatalogue::builtIn().items();
    ASSERT_EQ(items.size(), catalogue.size());
    std::map<int, const CatalogueItem*> byId;
    for (const auto& item : catalogue) byId[item.id] = &item;
    for (const auto& row : items) {
        // Looking up an unknown id in the map adds a null pointer, which the next line turns into
        // a failure before it is used.
        const CatalogueItem* item = byId[row[0].toInt()];
        ASSERT_NE(item, nullptr) << row[0].toInt();
        EXPECT_EQ(row[1].toString(), item->itemName);
        EXPECT_EQ(row[2].toString(), item->itemHARTName) << item->itemName.toStdString();
        EXPECT_EQ(row[3].toString(), item->itemFFName) << item->itemName.toStdString();
    }

    EXPECT_EQ(raw.scalar("SELECT count(*) FROM QZResponseCodes").toInt(), 14);
    EXPECT_EQ(raw.scalar("SELECT Name FROM tlkpVolFlowUnits WHERE LangID=1041 AND Code=1361").toString(), "SCFH");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM ColumnDescriptions").toInt(), 23);
    EXPECT_EQ(raw.scalar("SELECT Description FROM ColumnDescriptions WHERE ColumnName='idSource'").toString(),
              "Record source, 1-Marovex,2-Plivon,3-Scheduler");
    for (const char* table : {"tlkpMassFlowUnits", "tlkpDensityUnits", "tlkpTempUnits", "tlkpPressureUnits",
                              "FCFVAlgorithmState", "FCFVAbortCode", "tlkpTestFluid"}) {
        SCOPED_TRACE(table);
        // tlkpTestFluid calls its language column idLanguage, the other tables LangID. The name is
        // compared as a std::string because == on two C strings would compare their addresses.
        EXPECT_GT(raw.scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2=1033")
                                 .arg(QLatin1String(table),
                                      QLatin1String(table == std::string("tlkpTestFluid") ? "idLanguage" : "LangID")))
                      .toInt(),
                  0);
    }
    EXPECT_GT(raw.scalar("SELECT count(*) FROM tlkpUncertaintyLimit").toInt(), 0);
    // The device list is read through an index.
    const auto plan = raw.rows(
        "EXPLAIN QUERY PLAN SELECT * FROM tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID=? "
        "AND t.txtSensorSerial=? ORDER BY t.idTestInfoRec DESC",
        {"a", "b"});
    ASSERT_FALSE(plan.empty());
    // The last column of SQLite's plan output is the readable step. Looking at the last step also
    // covers the ordering: if the rows had to be sorted separately, a temporary B-tree step would
    // come last and the index name would not be found there.
    EXPECT_TRUE(plan.back().last().toString().contains("ixTestInfoSI_Device"))
        << plan.back().last().toString().toStdString();
}

TEST(Schema, CheckOnACurrentFileChangesNothing) {
    const QString path = dataPath("current.db");
    createCurrentDb(path);
    const QByteArray before = fileHash(path);
    createCurrentDb(path);
    EXPECT_EQ(fileHash(path), before);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblDBVersions").toInt(), 5);
}

TEST(Schema, CheckAddsTheEndStateNamesAnOlderFileLacks) {
    const QString path = dataPath("states.db");
    createCurrentDb(path);
    {
        // A file seeded before the end states had names; one language's row was named by hand meanwhile.
        RawDb raw(path);
        // Leaves a single row of the two codes, Japanese 16, which the next statement renames. The
        // check then has three gaps to fill and one existing name to respect.
        ASSERT_TRUE(raw.exec("DELETE FROM FCFVAlgorithmState WHERE Code IN (15, 16) AND NOT (LangID=? AND Code=16)",
                             {kLangJapanese}));
        ASSERT_TRUE(
            raw.exec("UPDATE FCFVAlgorithmState SET Name=? WHERE LangID=? AND Code=16", {"Own name", kLangJapanese}));
    }
    createCurrentDb(path);
    {
        RawDb raw(path);
        const auto name = [&](int lang, int code) {
            return raw.scalar("SELECT Name FROM FCFVAlgorithmState WHERE LangID=? AND Code=?", {lang, code}).toString();
        };
        EXPECT_EQ(name(kLangEnglish, 15), "Completed, results available");
        EXPECT_EQ(name(kLangEnglish, 16), "Completed");
        EXPECT_EQ(name(kLangJapanese, 15), "Completed, results available");
        EXPECT_EQ(name(kLangJapanese, 16), "Own name");
        // Two codes in two languages: one row kept and three added. A fifth would mean that the
        // check had inserted beside the hand-named row.
        EXPECT_EQ(raw.scalar("SELECT count(*) FROM FCFVAlgorithmState WHERE Code IN (15, 16)").toInt(), 4);
    }
    // Once the names are there, a further start writes nothing.
    const QByteArray before = fileHash(path);
    createCurrentDb(path);
    EXPECT_EQ(fileHash(path), before);
}

namespace {

// The History list's indexes an older file lacks (its device, run, date and tag indexes it has).
const QStringList kListIndexes = {QStringLiteral("ixTestInfoSI_Group"), QStringLiteral("ixTestInfoSI_Status")};

// Names come back in the order of kListIndexes, so the result can be compared directly with that
// list or with an empty one.
QStringList presentIndexes(const QString& path) {
    RawDb raw(path);
    QStringList names;
    for (const QString& name : kListIndexes)
        if (raw.scalar("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?", {name}).isValid()) names << name;
    return names;
}

void makeOlder(const QString& path) {
    RawDb raw(path);
    // There is no IF EXISTS, so this also proves that a new file has both indexes. A failed
    // assertion leaves only this helper, and the calling test runs on.
    for (const QString& name : kListIndexes) ASSERT_TRUE(raw.exec(QStringLiteral("DROP INDEX %1").arg(name)));
    ASSERT_TRUE(raw.exec("INSERT INTO tblTestInfo_SI (txtKrvTag, dtsTestDate) VALUES ('FT-1', '2026-01-02 03:04:05')"));
}

}  // namespace

TEST(Schema, AnOlderFileGetsTheListIndexesOnceAtItsCheck) {
    const QString path = dataPath("older-small.db");
    createCurrentDb(path);
    makeOlder(path);
    ASSERT_TRUE(presentIndexes(path).isEmpty());
    createCurrentDb(path);
    // Read straight after the check with no waiting: for a small file the indexes are built before
    // the check returns.
    EXPECT_EQ(presentIndexes(path), kListIndexes);
    const QByteArray before = fileHash(path);
    createCurrentDb(path);
    EXPECT_EQ(fileHash(path), before);
}

// A large file's indexes are built on a thread of their own: the check returns while another program holds the
// write lock, and the next write of this process waits for them. A file found damaged gets none.
TEST(Schema, ALargeFilesIndexesAreBuiltWithoutHoldingTheCheck) {
    const BusyTimeout patient(120000);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "sound");
        const QString path = dataPath(damaged ? "older-large-damaged.db" : "older-large.db");
        createCurrentDb(path);
        makeOlder(path);
        if (damaged) markFileDamaged(path);
        {
            RawDb other(path);
            // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
            // While it is held no index can be committed, so the empty list below is certain and
            // not a matter of timing.
            ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
            CDatabase db;
            ASSERT_TRUE(db.OpenEx(jetConnect(path)));
            DbError err;
            EXPECT_TRUE(EnsureResultsIndexes(db, &err, 0)) << describeDbError(err).toStdString();
            EXPECT_TRUE(presentIndexes(path).isEmpty());
            ASSERT_TRUE(other.exec("ROLLBACK"));
        }
        // Has to come before the indexes are read, as the build may still be running once the lock
        // is released. The earlier call returned true for the damaged file as well; the damage
        // shows only in this result and in the missing indexes.
        EXPECT_EQ(awaitFileCheck(path), damaged);
        EXPECT_EQ(presentIndexes(path), damaged ? QStringList() : kListIndexes);
    }
}
