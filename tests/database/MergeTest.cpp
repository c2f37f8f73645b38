// The merge of a second results file into the main one.
#include "DbTestSupport.h"
#include "database/SchedulerDatabaseSync.h"
#include "platform/Registry.h"

using namespace zlt;
using namespace dbtest;

namespace {

// Gives each test two files at the current version: the main one receives rows, the other supplies
// them.
class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainPath = dataPath("main.db");
        sourcePath = dataPath("scheduler-copy.db");
        createCurrentDb(mainPath);
        createCurrentDb(sourcePath);
    }

    // Run and time are variants so that a test can store null in them. Serial, value and note are
    // the same for each row, which leaves device, run, time, date and counter to tell rows apart.
    static void addRun(RawDb& raw, const QString& device, QVariant run, QVariant time, const QString& date, int counter,
                       int source) {
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, "
                     "idTimeInitiated, dtsTestDate, idQZCount, idSource, dfpLPONormalizedData, txtTestNote) "
                     "VALUES (?, 'S1', ?, ?, ?, ?, ?, 0.25, 'note')",
                     {device, run, time, date, counter, source}))
            << raw.lastError().toStdString();
    }

    int merge(const QString& sourceConnect) {
        // A new object for each merge, so the two counts copied out afterwards belong to this run
        // alone.
        CSchedulerDatabaseSync sync;
        sync.SetSourceConnection(sourceConnect);
        sync.SetDestinationConnection(jetConnect(mainPath));
        sync.SetSourceTable("tblTestInfo_SI");
        sync.SetDestinationTable("tblTestInfo_SI");
        const int result = sync.SyncSchedulerDatabase();
        added = sync.RowsAdded();
        skipped = sync.RowsAlreadyPresent();
        return result;
    }

    QString mainPath;
    QString sourcePath;
    int added = 0;
    int skipped = 0;
};

}  // namespace

TEST_F(MergeTest, AddsNewRowsOnceAndKeepsTheirValues) {
    {
        // The block closes both connections before the merge opens the files itself.
        RawDb main(mainPath);
        addRun(main, "D1", 5, 100, "2026-01-01 10:00:00", 0, 2);  // stored by the test program too
        RawDb src(sourcePath);
        // The date is five seconds later than in the main file and the row still counts as
        // present, so a run is recognised by its device, run number and start time and not by its
        // date.
        addRun(src, "d1", 5, 100, "2026-01-01 10:00:05", 0, 3);  // the same run (keys compare without case)
        addRun(src, "D1", 6, 200, "2026-01-02 10:00:00", 0, 3);
        // This row and the next have no usable run number or start time, one with null and one
        // with 0. They differ in date and counter, and both have to be added.
        addRun(src, "D2", QVariant(), QVariant(), "2026-01-03 10:00:00", 4, 3);
        addRun(src, "D2", 0, QVariant(), "2026-01-04 10:00:00", 5, 3);
    }
    EXPECT_EQ(merge(jetConnect(sourcePath)), 1);
    // Run 6 and the two D2 rows are new; the row written as "d1" is the one skipped.
    EXPECT_EQ(added, 3);
    EXPECT_EQ(skipped, 1);
    RawDb main(mainPath);
    EXPECT_EQ(main.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 4);
    const auto rows = main.rows(
        "SELECT idTestInfoRec, txtCPHartDeviceID, idRunNumber, idSource, "
        "dfpLPONormalizedData, txtTestNote, dtsTestDate FROM tblTestInfo_SI ORDER BY 1");
    EXPECT_EQ(rows[1][0].toInt(), 2);  // the destination numbers the rows itself
    EXPECT_EQ(rows[1][2].toInt(), 6);
    EXPECT_EQ(rows[1][3].toInt(), 3);  // merged rows keep their own source
    EXPECT_EQ(rows[1][4].toDouble(), 0.25);
    EXPECT_EQ(rows[1][5].toString(), "note");
    EXPECT_EQ(rows[2][6].toString(), "2026-01-03 10:00:00");

    // The same file again adds nothing.
    EXPECT_EQ(merge(jetConnect(sourcePath)), 1);
    EXPECT_EQ(added, 0);
    // The three rows added before are now recognised too, including the two without a run number.
    EXPECT_EQ(skipped, 4);
    EXPECT_EQ(main.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 4);
}

// Every field lands exactly as the source file holds it: the storage class and the value, whatever the column's
// declared type (an empty text stays empty, not null; a real keeps every bit; bytes stay bytes).
TEST_F(MergeTest, EachFieldLandsAsTheSourceHoldsIt) {
    struct Cell {
        const char* column;
        const char* literal;  // SQL literal stored in the source
    };
    // The values are ones a careless copy would change: 1099511627776 is 2 to the power 40 and
    // does not fit 32 bits, and the long fraction becomes 0.3 when written with 15 digits. The
    // others put text, bytes or a number where the column's name suggests something else.
    const Cell cells[] = {
        {"idQZCount", "1099511627776"},
        {"dfpK1", "0.30000000000000004"},
        {"txtTestNote", "'Z\u00e4hler \u2713 ok'"},
        {"txtTestName", "''"},
        {"txtCompany", "NULL"},
        {"txtPhone", "X'00FF10'"},
        {"dfpK2", "'not a number'"},
        {"txtContact", "42"},
    };
    QStringList columns{QStringLiteral("txtCPHartDeviceID"), QStringLiteral("txtSensorSerial")};
    QStringList values{QStringLiteral("'D9'"), QStringLiteral("'S9'")};
    for (const Cell& c : cells) {
        columns << QLatin1String(c.column);
        // The literals hold characters outside Latin-1, so they are read as UTF-8.
        values << QString::fromUtf8(c.literal);
    }
    // The literals stand in the statement itself instead of being bound, so SQLite chooses the
    // storage class and no Qt conversion comes between.
    const QString insert =
        QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)").arg(columns.join(u','), values.join(u','));
    {
        RawDb src(sourcePath);
        ASSERT_TRUE(src.exec(insert)) << src.lastError().toStdString();
    }
    ASSERT_EQ(merge(jetConnect(sourcePath)), 1);
    ASSERT_EQ(added, 1);
    RawDb src(sourcePath);
    RawDb main(mainPath);
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.column);
        // The type is read along with the quoted value, so null gives "null:NULL" and an empty
        // text gives "text:''". Both files are read the same way, so a conversion made when the
        // source row was stored does not count as a difference.
        const QString read = QStringLiteral("SELECT typeof(%1) || ':' || quote(%1) FROM tblTestInfo_SI").arg(c.column);
        EXPECT_EQ(main.scalar(read).toString(), src.scalar(read).toString());
    }
}

TEST_F(MergeTest, SourceWithFewerColumnsIsMerged) {
    const QString oldPath = dataPath("old.db");
    createBaseDb(oldPath);
    {
        RawDb old(oldPath);
        ASSERT_TRUE(
            old.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, dtsTestDate, idQZCount, "
                     "dfpK1) VALUES ('OLD', 'S', '2010-02-03 04:05:06', 2, 1.5)"));
    }
    // The source is given as a plain path here; the merge accepts that as well as a full
    // connection string.
    EXPECT_EQ(merge(oldPath), 1);
    RawDb main(mainPath);
    const auto rows = main.rows(
        "SELECT dfpK1, idRunNumber, idSource FROM tblTestInfo_SI WHERE "
        "txtCPHartDeviceID='OLD'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toDouble(), 1.5);
    // The old row has no value for these two columns, and they arrive as null, not as 0 or a
    // source number filled in by the merge.
    EXPECT_TRUE(rows[0][1].isNull());
    EXPECT_TRUE(rows[0][2].isNull());
}

// Both cases must end with an empty destination, an unchanged source file and a log line that
// names the cause.
TEST_F(MergeTest, FailingRowLeavesTheDestinationAsItWas) {
    {
        RawDb src(sourcePath);
        addRun(src, "D1", 1, 1, "2026-01-01 10:00:00", 0, 3);
        addRun(src, "D1", 2, 2, "2026-01-02 10:00:00", 0, 3);
    }
    struct Case {
        const char* name;
        const char* sourceChange;
        const char* destinationChange;
        const char* logged;
    };
    // The first case fails although no source row has a value in the extra column. In the second,
    // run 1 is acceptable and run 2 is refused, so an empty table afterwards shows that the whole
    // merge was undone.
    const Case cases[] = {
        {"a column the destination lacks", "ALTER TABLE tblTestInfo_SI ADD COLUMN dfpLaterValue Double", nullptr,
         "dfpLaterValue"},
        {"the second row refused", nullptr,
         "CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI WHEN NEW.idRunNumber = 2 BEGIN SELECT "
         "RAISE(ABORT, 'row refused'); END",
         "row refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sourceChange) {
            RawDb src(sourcePath);
            ASSERT_TRUE(src.exec(c.sourceChange));
        }
        if (c.destinationChange) {
            RawDb main(mainPath);
            ASSERT_TRUE(main.exec("DROP TRIGGER IF EXISTS refuse"));
            ASSERT_TRUE(main.exec(c.destinationChange));
        }
        // Read after the connection that changed the source has closed, so the bytes compared are
        // those the merge starts from.
        const QByteArray sourceBefore = readFile(sourcePath);
        EXPECT_EQ(merge(jetConnect(sourcePath)), 0);
        RawDb main(mainPath);
        EXPECT_EQ(main.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 0);
        EXPECT_TRUE(logText().contains("Exception in CSchedulerDatabaseSync::SyncSchedulerDatabase"));
        EXPECT_TRUE(logText().contains(QLatin1String(c.logged)));
        EXPECT_EQ(readFile(sourcePath), sourceBefore);
        if (c.sourceChange) {
            // Back to the destination's columns for the next case.
            QFile::remove(sourcePath);
            createCurrentDb(sourcePath);
            RawDb src(sourcePath);
            addRun(src, "D1", 1, 1, "2026-01-01 10:00:00", 0, 3);
            addRun(src, "D1", 2, 2, "2026-01-02 10:00:00", 0, 3);
        }
    }
}

TEST_F(MergeTest, EmptySourceAndMissingTexts) {
    // A source without rows is a successful merge, not an error.
    EXPECT_EQ(merge(jetConnect(sourcePath)), 1);
    // The success line is written at debug level, so it is required only when the log level lets
    // it through.
    EXPECT_TRUE(logText().contains("SyncSchedulerDatabase: database successfully merged") ||
                GetAppLog()->GetLogLevel() < LOG_DEBUG);
    CSchedulerDatabaseSync sync;
    sync.SetSourceConnection(jetConnect(sourcePath));
    sync.SetDestinationConnection(jetConnect(mainPath));
    sync.SetSourceTable("tblTestInfo_SI");
    // The destination table was left unset. The merge stops with the same message as for an empty
    // connection string.
    EXPECT_EQ(sync.SyncSchedulerDatabase(), 0);
    EXPECT_TRUE(logText().contains("SyncSchedulerDatabase: Connection string empty"));
}

// The request is a registry value holding the path of the file to merge. It has to outlast a
// failed attempt so that the merge can be tried again.
TEST_F(MergeTest, RequestIsRemovedOnlyAfterTheMergeCommitted) {
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZLT\\Quazle"), ERROR_SUCCESS);
    const QString missing = dataPath("not-there.db");
    ASSERT_EQ(key.SetStringValue("PlivonDB", missing), ERROR_SUCCESS);
    const QByteArray mainBefore = readFile(mainPath);

    EXPECT_EQ(MergeRequestedResultsFile(mainPath), 0);
    EXPECT_TRUE(logText().contains("SyncSchedulerDatabase: Unable to open source database"));
    EXPECT_TRUE(logText().contains("does not exist"));
    QString value;
    EXPECT_EQ(key.QueryStringValue("PlivonDB", value), ERROR_SUCCESS);
    EXPECT_EQ(value, missing);
    // SQLite creates a missing file by default when it opens one, so this checks that the failed
    // attempt did not leave an empty database behind.
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(readFile(mainPath), mainBefore);

    {
        RawDb src(sourcePath);
        addRun(src, "D1", 1, 1, "2026-01-01 10:00:00", 0, 3);
    }
    // Replaces the failed request under the same name, this time with a file that exists.
    ASSERT_EQ(key.SetStringValue("PlivonDB", sourcePath), ERROR_SUCCESS);
    EXPECT_EQ(MergeRequestedResultsFile(mainPath), 1);
    // Not found is the expected answer here: the value is gone once the merge has succeeded, so
    // the same file is not requested again.
    EXPECT_EQ(key.QueryStringValue("PlivonDB", value), ERROR_FILE_NOT_FOUND);
    RawDb main(mainPath);
    EXPECT_EQ(main.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 1);
}
