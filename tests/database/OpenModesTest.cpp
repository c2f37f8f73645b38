// How a results file is opened and when it is taken for damaged: a reader must see another program's changes as
// they are (never as damage), a locked file is told as locked, and only a check of the whole file on a fresh
// connection calls a file damaged, until a later check finds it sound.
#include <QDir>
#include <QFileDevice>
#include <QProcess>

#include "DbTestSupport.h"
#include "database/ADODatabase.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

// count tests of one device with run numbers 1..count, with a note long enough to spread them over many pages.
void fillTests(const QString& path, int count) {
    RawDb raw(path);
    ASSERT_TRUE(
        raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, "
                 "idTimeInitiated, dtsTestDate, idQZCount, txtTestNote) "
                 "SELECT 'D1', 'S', i, 100 * i, '2026-01-01 10:00:00', 0, ? FROM n",
                 {count, QString(120, QChar(u'n'))}))
        << raw.lastError().toStdString();
}

// Every row of a statement on the wrapper's connection, walked as the merge walks its source.
std::vector<QVariantList> readRows(CADODatabase& db, const QString& sql) {
    std::vector<QVariantList> rows;
    CADORecordset rs(&db);
    if (!rs.Open(sql, CADORecordset::openQuery)) return rows;
    for (; !rs.IsEOF(); rs.MoveNext()) {
        QVariantList row;
        for (int i = 0; i < rs.GetFieldCount(); ++i) {
            QVariant v;
            rs.GetFieldValue(i, v);
            row << v;
        }
        rows.push_back(row);
    }
    return rows;
}

QVariantList readRow(CADODatabase& db, const QString& sql) {
    const std::vector<QVariantList> rows = readRows(db, sql);
    return rows.empty() ? QVariantList() : rows.front();
}

// Runs a script in the command-line shell of SQLite on the file, as a user at the plant would.
void runShell(const QString& path, const QByteArray& script) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {path});
    ASSERT_TRUE(shell.waitForStarted(10000));
    shell.write(".bail on\n.timeout 5000\n" + script);
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}

QStringList sideFiles(const QString& path) {
    QStringList found;
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (QFile::exists(path + QLatin1String(suffix))) found << path + QLatin1String(suffix);
    return found;
}

}  // namespace

// A file opened to be read (as the merge opens its source) is changed by another program between two reads: the
// second read sees the file as it now is, nothing takes the sound file for damaged, and stores go on.
TEST(OpenModes, ReaderSeesAnotherProgramsChangesAsTheyAre) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    fillTests(path, 20000);
    ASSERT_TRUE(sideFiles(path).isEmpty());

    CADODatabase reader;
    ASSERT_TRUE(reader.Open(jetConnect(path) + "Mode=Read;")) << reader.GetErrorDescription().toStdString();
    // The first tests, as a merge reads its source from the start: their pages stay in the connection's cache.
    EXPECT_EQ(readRows(reader, "SELECT idRunNumber FROM tblTestInfo_SI LIMIT 3000").size(), 3000u);

    runShell(path,
             "DELETE FROM tblTestInfo_SI WHERE idRunNumber <= 3000;\n"
             "CREATE INDEX ixShellRun ON tblTestInfo_SI(idRunNumber);\n"
             "PRAGMA wal_checkpoint(TRUNCATE);\n");

    try {
        EXPECT_EQ(readRow(reader, "SELECT count(*) FROM tblTestInfo_SI WHERE idRunNumber BETWEEN 2990 AND 3010"),
                  QVariantList{10});
        EXPECT_EQ(readRow(reader,
                          "SELECT count(*), sum(length(txtTestNote)), min(idRunNumber), max(idTimeInitiated) "
                          "FROM tblTestInfo_SI"),
                  (QVariantList{17000, 17000 * 120, 3001, 2000000}));
    } catch (const CADOException& e) {
        ADD_FAILURE() << e.GetErrorMessage().toStdString();
    }
    EXPECT_FALSE(isFileKnownDamaged(path));
    reader.Close();
    // Read only: nothing is left beside the file.
    EXPECT_EQ(sideFiles(path), QStringList());

    CFcfvDBIF store;
    ASSERT_EQ(store.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    EXPECT_TRUE(store.GetAccessNotice().isEmpty()) << store.GetAccessNotice().toStdString();
    EXPECT_NE(addTest(store, "D2"), 0) << store.GetLastErrorText().toStdString();
}

// Another program keeps the file locked past the busy timeout: every way of opening it says "locked" instead of
// reading it without locks. A folder nobody can write is the one place where the file is read as it stands.
TEST(OpenModes, LockedFileIsToldLockedAndOnlyAnUnwritableFolderIsReadAsItStands) {
    ScopedTestAppContext app;
    const BusyTimeout shortWait(150);
    {
        SCOPED_TRACE("locked by another program");
        const QString path = dataPath("locked.db");
        createCurrentDb(path);
        fillTests(path, 5);
        RawDb holder(path);
        // A file in rollback journalling (as a copy or another tool leaves it): its exclusive lock keeps readers
        // out, and there is no "-wal" beside it.
        ASSERT_TRUE(holder.exec("PRAGMA journal_mode=DELETE")) << holder.lastError().toStdString();
        ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE")) << holder.lastError().toStdString();
        ASSERT_TRUE(holder.exec("UPDATE tblTestInfo_SI SET txtTestNote='held'"));
        ASSERT_FALSE(QFile::exists(path + "-wal"));
        for (const unsigned options : {0u, unsigned(CDatabase::openNoSideFiles)}) {
            for (const QString& extra : {QString(), QStringLiteral("Mode=Read;")}) {
                CDatabase db;
                EXPECT_FALSE(db.OpenEx(jetConnect(path) + extra, options)) << options << extra.toStdString();
                EXPECT_EQ(db.GetLastError().kind, DbErrorKind::Busy) << db.GetLastError().text.toStdString();
                EXPECT_FALSE(db.IsOpen());
            }
        }
        CADODatabase reader;
        EXPECT_FALSE(reader.Open(jetConnect(path) + "Mode=Read;"));
        EXPECT_TRUE(reader.GetErrorDescription().contains("locked by another program"))
            << reader.GetErrorDescription().toStdString();
        CFcfvDBIF store;
        EXPECT_EQ(store.OpenConnect(jetConnect(path), 1033), ZLTPRO_E_DB_OPEN_FAILED);
        EXPECT_TRUE(store.GetLastErrorText().contains("locked by another program"))
            << store.GetLastErrorText().toStdString();
        EXPECT_FALSE(isFileKnownDamaged(path));
        ASSERT_TRUE(holder.exec("ROLLBACK"));
    }
    {
        SCOPED_TRACE("read-only folder");
        const QString dir = dataPath("ro-reader");
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = QDir(dir).filePath("results.db");
        createCurrentDb(path);
        fillTests(path, 7);
        ASSERT_TRUE(sideFiles(path).isEmpty());
        ASSERT_TRUE(QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        {
            ScopedNoFileOverride asPlainUser;
            ASSERT_TRUE(asPlainUser.ok());
            CADODatabase reader;
            ASSERT_TRUE(reader.Open(jetConnect(path) + "Mode=Read;")) << reader.GetErrorDescription().toStdString();
            EXPECT_EQ(readRow(reader, "SELECT count(*) FROM tblTestInfo_SI"), QVariantList{7});
            reader.Close();
            EXPECT_EQ(sideFiles(path), QStringList());
        }
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// A statement's "damaged" error alone does not make a file damaged: a fresh connection's check decides. A file the
// check finds damaged is refused stores until a later check finds it sound (the file was replaced by its backup).
TEST(OpenModes, DamageIsConfirmedByAFreshCheckAndClearedByALaterCleanOne) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    fillTests(path, 400);
    const QByteArray sound = readFile(path);

    {
        CFcfvDBIF store;
        ASSERT_EQ(store.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
        CDatabase& db = store.Database();
        EXPECT_FALSE(db.NoteError(DbError::make(DbErrorKind::Corrupt, "database disk image is malformed")));
        EXPECT_FALSE(db.IsDamaged());
        EXPECT_FALSE(isFileKnownDamaged(path));
        EXPECT_TRUE(logText().contains("a check of the whole file found it sound")) << logText().toStdString();
        EXPECT_NE(addTest(store, "D2", 1), 0) << store.GetLastErrorText().toStdString();

        damageMiddlePage(path);
        EXPECT_TRUE(db.NoteError(DbError::make(DbErrorKind::Corrupt, "database disk image is malformed")));
        EXPECT_TRUE(isFileKnownDamaged(path));
        EXPECT_EQ(addTest(store, "D2", 2), 0);
        EXPECT_TRUE(store.GetLastErrorText().contains("is damaged")) << store.GetLastErrorText().toStdString();
    }

    // The backup goes back in place; the next check finds it sound and stores go on.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(sound);
    }
    startFileCheck(path);
    EXPECT_FALSE(awaitFileCheck(path));
    EXPECT_FALSE(isFileKnownDamaged(path));
    CFcfvDBIF store;
    ASSERT_EQ(store.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    EXPECT_TRUE(store.GetAccessNotice().isEmpty()) << store.GetAccessNotice().toStdString();
    EXPECT_NE(addTest(store, "D3"), 0) << store.GetLastErrorText().toStdString();
}
