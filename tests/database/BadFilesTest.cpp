// Files the program cannot use as they are: each gives its message, and none is changed.
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileDevice>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <thread>

#include "DbTestSupport.h"
#include "database/CFcfvDBIF.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

// The ASSERT forces a void return type and, when it fails, leaves just this helper, so the calling
// test runs on. Truncate drops any older content, and the bytes are flushed when `f` closes at the
// end of the scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// A text file and a damaged database: the check leaves them alone and opening reports "could not open".
TEST(BadFiles, NotADatabaseOrDamagedIsRefusedAndLeftUnchanged) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* message;
    };
    // The lambdas run in the loop below, not here. The text case writes 16 bytes 400 times, 6400
    // in all, so the file is refused for its content and not for being empty or tiny.
    const Case cases[] = {
        {"text file", [&] { writeFile(path, QByteArray("results of 2012\n").repeated(400)); },
         "not a results database"},
        {"damaged",
         [&] {
             createCurrentDb(path);
             QByteArray bytes = readFile(path);
             // The size guard keeps the overwrite, bytes 100 to 4095, inside the array and leaves
             // more data after it. The first 100 bytes stay valid, so the file still looks like
             // SQLite and must get the "damaged" message instead of the text file's.
             ASSERT_GT(bytes.size(), 8192);
             // Overwrite the schema page after the file header.
             for (int i = 100; i < 4096; ++i) bytes[i] = char(0xA5);
             writeFile(path, bytes);
         },
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one path, so the file of the case before has to go first.
        QFile::remove(path);
        c.make();
        const QByteArray before = readFile(path);
        CFcfvDBIF db;
        // The check returns 1 even for a file it cannot read; the failure shows in the log and in
        // the result of Open.
        EXPECT_EQ(db.CheckDatabaseVersion(), 1);
        EXPECT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), ZLTPRO_E_DB_OPEN_FAILED);
        EXPECT_TRUE(db.GetLastErrorText().contains(QLatin1String(c.message))) << db.GetLastErrorText().toStdString();
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(logText().contains("Unable to open database for checking DB version"));
        db.Close();
        EXPECT_EQ(readFile(path), before);
        // Changes could also sit in the write-ahead log, where comparing the main file would miss
        // them. A missing or empty log passes.
        EXPECT_FALSE(QFile::exists(path + "-wal") && QFileInfo(path + "-wal").size() > 0);
    }
}

TEST(BadFiles, MissingFileIsNotCreatedByOpen) {
    ScopedTestAppContext app;
    CFcfvDBIF db;
    EXPECT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), ZLTPRO_E_DB_OPEN_FAILED);
    // SQLite by default creates a missing file on opening, which would give the user an empty
    // database in place of an error.
    EXPECT_FALSE(QFile::exists(defaultDbPath()));
    EXPECT_EQ(db.Open(QStringLiteral("NoSuchDataSource"), 1033), ZLTPRO_E_DB_OPEN_FAILED);
    EXPECT_TRUE(db.GetLastErrorText().contains("not defined")) << db.GetLastErrorText().toStdString();
}

TEST(BadFiles, NewerDatabaseIsUsedWithoutUpgrade) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    {
        // The inner scope closes this connection before the bytes are taken for the comparison.
        RawDb raw(path);
        // A later program's step, and a step of ours that the later program replaced.
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblDBVersions VALUES ('{00000000-0000-0000-0000-000000000007}', 2, 6, 7, "
                     "'later')"));
        ASSERT_TRUE(raw.exec("DELETE FROM tblDBVersions WHERE DatabaseVer = 6"));
        // An extra column breaks any INSERT that relies on the table's column count, so the
        // addTest below also proves that storing copes with it.
        ASSERT_TRUE(raw.exec("ALTER TABLE tblTestInfo_SI ADD COLUMN dfpLaterValue Double"));
    }
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    // This comparison has to come before addTest, which does change the file.
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(logText().contains("newer than the version 6 this program knows"));
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(addTest(db, "D1"), 0);
    EXPECT_EQ(db.CountTestRecords_SI("D1", "S"), 1);
}

// Another program holds the write lock far past the busy timeout: the store waits for it, telling the user, and
// lands whole once the lock is free; meanwhile the GUI thread's lookups and lists answer at once.
TEST(BadFiles, StoreWaitsForALockedFileWhileLookupsGoOn) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    // A short timeout makes the store's attempts fail quickly, so several wait notices arrive
    // within the polling loop below.
    BusyTimeout shortWait(20);
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(addTest(db, "D1"), 0);
    // Atomic because the notice can run on the storing thread while the test thread polls these
    // values.
    std::atomic<int> waits{0};
    std::atomic<bool> waitEnded{false};
    db.SetLockWaitNotice([&](bool waiting) {
        if (waiting)
            ++waits;
        else
            waitEnded = true;
        return true;
    });
    RawDb other(path);
    // IMMEDIATE takes the write lock at once, yet other connections can still read.
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(other.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID) VALUES ('SCHEDULER')"));
    // -1 means the store has not finished, 0 that a step failed, 1 that everything was committed.
    std::atomic<int> stored{-1};
    std::thread runThread([&] {
        // The record and its updates, as the run thread stores them.
        ScopedTransaction tx(db.Database());
        // The chain stops at the first failure, so Commit is reached only after both the record
        // and its limits were stored.
        const bool ok = tx.ok() && addTest(db, "D2") != 0 && db.UpdateFRFLimits_SI(1, 2, 3, 4) != 0 && tx.Commit();
        stored = ok ? 1 : 0;
    });
    // Ends at the third notice, or gives up after 2000 sleeps of 2 ms, at least 4 seconds.
    for (int i = 0; i < 2000 && waits < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(waits.load(), 3);
    EXPECT_EQ(stored.load(), -1);
    // The object is free to other threads while the store waits for the file.
    QElapsedTimer timer;
    timer.start();
    // The lock is released further down by this same thread, so a lookup that waited for the store
    // would hang here, not just run slowly.
    EXPECT_EQ(db.CountTestRecords_SI("D1", "S"), 1);
    QString unit;
    EXPECT_EQ(db.LookupCodeText("tlkpDensityUnits", "Name", 92, &unit), 1);
    zlt::CqlkpTestResultsSI* list = db.GetTestResults_SI("D1", "S", 2);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->IsEOF());
    EXPECT_LT(timer.elapsed(), 1000);
    ASSERT_TRUE(other.exec("COMMIT"));
    runThread.join();
    EXPECT_EQ(stored.load(), 1);
    EXPECT_TRUE(waitEnded.load());
    EXPECT_TRUE(logText().contains("is locked by another program; the store waits"));
    RawDb raw(path);
    // The three rows are D1, the other program's SCHEDULER and D2, so neither writer lost its
    // record.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 3);
    // UpdateFRFLimits_SI is given no record, and SCHEDULER was inserted between D1 and D2. The
    // value 2 must land on D2, the store's own record, and leave the other program's row null.
    EXPECT_EQ(raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE txtCPHartDeviceID='D2'").toDouble(), 2.0);
    EXPECT_TRUE(
        raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE txtCPHartDeviceID='SCHEDULER'").isNull());
}

TEST(BadFiles, ReadOnlyConnectionReadsButDoesNotWrite) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    // The file's permissions are untouched, so the refusal below comes from the connection's mode
    // alone.
    ASSERT_EQ(db.OpenConnect(jetConnect(path) + "Mode=Read;", 1033), S_OK);
    EXPECT_EQ(addTest(db, "D1"), 0);
    EXPECT_TRUE(db.GetLastErrorText().contains("read-only")) << db.GetLastErrorText().toStdString();
    QString unit;
    EXPECT_EQ(db.LookupCodeText("tlkpDensityUnits", "Name", 92, &unit), 1);
    db.Close();
    EXPECT_EQ(readFile(path), before);
}

TEST(BadFiles, ReadOnlyFileIsLeftUnchangedByTheCheck) {
    // Root is not bound by permission bits, so with that privilege the read-only mode set below
    // would stop no write and the test would prove nothing.
    ScopedNoFileOverride asPlainUser;
    ASSERT_TRUE(asPlainUser.ok());
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    EXPECT_EQ(readFile(path), before);
    // Gives the owner write access again, so that no read-only file stays behind.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
