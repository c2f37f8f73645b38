// What the file goes through in a plant: damage inside it, read-only folders and media, a second program storing
// the same runs or merging at the same time, failed and rolled-back stores, and threads still reading at exit.
// Every committed test must survive, nothing may land twice or in another test's row, and a file that must not be
// written is still readable, with a message naming it.
#include <QDir>
#include <QFileDevice>
#include <QMutex>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DbTestSupport.h"
#include "database/SchedulerDatabaseSync.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

const char* const kChildMainVariable = "ZLT_DB_TEST_MAIN";
const char* const kChildSourceVariable = "ZLT_DB_TEST_SOURCE";
constexpr int kLoggedRuns = 40;

// count tests of one device (sensor "S"), with run numbers from firstRun on and a note long enough to spread them
// over many pages.
void fillRuns(const QString& path, const QString& device, int count, int firstRun = 1) {
    RawDb raw(path);
    ASSERT_TRUE(raw.exec("BEGIN"));
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, "
                     "idTimeInitiated, dtsTestDate, idQZCount, txtTestNote) VALUES (?, 'S', ?, ?, ?, 0, ?)",
                     {device, firstRun + i, 100 * (firstRun + i), "2026-01-01 10:00:00", QString(200, QChar(u'n'))}))
            << raw.lastError().toStdString();
    ASSERT_TRUE(raw.exec("COMMIT"));
}

int rowsOf(const QString& path, const QString& device) {
    RawDb raw(path);
    return raw.scalar("SELECT count(*) FROM tblTestInfo_SI WHERE txtCPHartDeviceID=?", {device}).toInt();
}

QStringList folderEntries(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot); }

// The runs of a device log, copied as the sync thread copies them, in either order.
int copyLoggedRuns(CFcfvDBIF& db, bool descending) {
    int failures = 0;
    for (int k = 1; k <= kLoggedRuns; ++k) {
        const int run = descending ? kLoggedRuns + 1 - k : k;
        CFcfvDBIF::LoggedRun r;
        r.testDate = QDateTime(QDate(2026, 3, 1), QTime(0, 0)).addSecs(run * 60);
        r.timeInitiated = 1000 + run;
        r.runNumber = run;
        r.passed = 1;
        r.rpoNormalized = float(run) / 100;
        r.lpoNormalized = float(run) / 200;
        if (db.StoreLoggedRun_SI("HART-1", "S", r) == CFcfvDBIF::StoreOutcome::Failed) ++failures;
    }
    return failures;
}

int merge(const QString& source, const QString& destination) {
    CSchedulerDatabaseSync sync;
    sync.SetSourceConnection(jetConnect(source));
    sync.SetDestinationConnection(jetConnect(destination));
    sync.SetSourceTable("tblTestInfo_SI");
    sync.SetDestinationTable("tblTestInfo_SI");
    return sync.SyncSchedulerDatabase();
}

}  // namespace

// A page in the middle of the file is damaged: the start-up check finds it before anything is written, and a file
// opened without that check is caught by the first statement that meets the damage. Either way the file is then
// read-only, writes are refused with a message naming the file, and the file is left as it is.
TEST(WriterSafety, DamagedFileIsOpenedReadOnly) {
    ScopedTestAppContext app;
    for (const bool startUpCheck : {true, false}) {
        SCOPED_TRACE(startUpCheck ? "found by the start-up check" : "found by a list");
        const QString path = dataPath(startUpCheck ? "damaged-checked.db" : "damaged-listed.db");
        createCurrentDb(path);
        fillRuns(path, "D1", 400);
        damageMiddlePage(path);
        const QByteArray before = readFile(path);
        // The start-up check reads the file off the starting thread: the store below waits for its verdict.
        if (startUpCheck) createCurrentDb(path);
        CFcfvDBIF db;
        ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
        if (!startUpCheck) {
            EXPECT_TRUE(db.GetAccessNotice().isEmpty());
            // The list fails whole instead of showing part of the device's tests.
            EXPECT_EQ(db.GetTestResults_SI("D1", "S", 2), nullptr);
        }
        EXPECT_EQ(addTest(db, "D2"), 0);
        if (startUpCheck) {
            EXPECT_TRUE(logText().contains(QStringLiteral("The results database %1 is damaged").arg(path)));
        }
        EXPECT_TRUE(db.GetAccessNotice().contains(QStringLiteral("%1 is damaged").arg(path)))
            << db.GetAccessNotice().toStdString();
        EXPECT_TRUE(db.GetAccessNotice().contains("backup"));
        EXPECT_TRUE(db.GetLastErrorText().contains(path)) << db.GetLastErrorText().toStdString();
        db.Close();
        EXPECT_EQ(readFile(path), before);
    }
}

// A results file in a folder (or on a medium) that cannot be written: the history can be read, new results are
// refused with the read-only message, and nothing is created beside the file.
TEST(WriterSafety, ReadOnlyFolderIsOpenedForReading) {
    ScopedTestAppContext app;
    for (const bool fileReadOnlyToo : {false, true}) {
        SCOPED_TRACE(fileReadOnlyToo ? "folder and file read-only" : "folder read-only");
        const QString dir = dataPath(fileReadOnlyToo ? "ro-both" : "ro-folder");
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = QDir(dir).filePath("results.db");
        createCurrentDb(path);
        fillRuns(path, "D1", 2);
        ASSERT_FALSE(QFile::exists(path + "-wal"));
        const QByteArray before = readFile(path);
        const QStringList entries = folderEntries(dir);
        if (fileReadOnlyToo) {
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        }
        ASSERT_TRUE(QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        {
            ScopedNoFileOverride asPlainUser;
            ASSERT_TRUE(asPlainUser.ok());
            CFcfvDBIF db;
            ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
            EXPECT_TRUE(db.GetAccessNotice().contains(QStringLiteral("%1 cannot be written").arg(path)))
                << db.GetAccessNotice().toStdString();
            zlt::CqlkpTestResultsSI* list = db.GetTestResults_SI("D1", "S", 2);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetRecordCount(), 2);
            EXPECT_EQ(addTest(db, "D2"), 0);
            EXPECT_TRUE(db.GetLastErrorText().contains("read-only")) << db.GetLastErrorText().toStdString();
            db.Close();
            EXPECT_EQ(folderEntries(dir), entries);
        }
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(readFile(path), before);
    }
}

// An add that failed, or whose transaction was rolled back, leaves this thread no row: the updates that follow
// write nothing, not even into the row another writer added under the same id.
TEST(WriterSafety, UpdateAfterAFailedAddWritesNothing) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    RawDb raw(path);
    ASSERT_TRUE(
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI WHEN NEW.txtCPHartDeviceID = 'BAD' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    struct Case {
        const char* name;
        std::function<void()> failAdd;
    };
    const Case cases[] = {
        {"add refused", [&] { EXPECT_EQ(addTest(db, "BAD"), 0); }},
        {"add rolled back",
         [&] {
             {
                 ScopedTransaction tx(db.Database());
                 ASSERT_NE(addTest(db, "ROLLED"), 0);
             }
             // The other program's row takes the id the rolled-back row had.
             ASSERT_TRUE(raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID) VALUES ('OTHER')"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(addTest(db, "GOOD"), 0);
        c.failAdd();
        EXPECT_EQ(db.LastAddedRecordId(), 0);
        EXPECT_EQ(db.UpdateFRFLimits_SI(1, 2, 3, 4), 0);
        EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI WHERE dfpFreqDriftLimit IS NOT NULL").toInt(), 0);
    }
}

// Both programs copy the same device log at once: every run is stored once.
TEST(WriterSafety, TwoProcessesCopyingTheSameRunsStoreEachOnce) {
    ScopedTestAppContext app;
    const QString path = dataPath("copied.db");
    createCurrentDb(path);
    auto child = startChild("WriterSafety.DISABLED_ChildCopiesRuns", {{kChildMainVariable, path}});
    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
    EXPECT_EQ(copyLoggedRuns(db, false), 0);
    // Copying again finds every run stored.
    CFcfvDBIF::LoggedRun again;
    again.runNumber = 7;
    again.timeInitiated = 1007;
    EXPECT_EQ(db.StoreLoggedRun_SI("HART-1", "S", again), CFcfvDBIF::StoreOutcome::AlreadyStored);
    db.Close();
    expectChildPassed(*child);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), kLoggedRuns);
    EXPECT_EQ(raw.scalar("SELECT count(DISTINCT idRunNumber) FROM tblTestInfo_SI").toInt(), kLoggedRuns);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI WHERE idTimeInitiated = 1000 + idRunNumber AND "
                         "idSource = 0 AND abs(dfpRPONormalizedData - idRunNumber / 100.0) < 1e-6")
                  .toInt(),
              kLoggedRuns);
}

TEST(WriterSafety, DISABLED_ChildCopiesRuns) {
    const QString path = qEnvironmentVariable(kChildMainVariable);
    if (path.isEmpty()) GTEST_SKIP() << "runs only as the second process of another test";
    ScopedTestAppContext app;
    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
    EXPECT_EQ(copyLoggedRuns(db, true), 0);
}

// The other program merges a large file while this one stores tests with a short busy timeout: no store is lost,
// and the merge lands whole.
TEST(WriterSafety, StoresDuringAMergeOfAnotherProcessAreKept) {
    ScopedTestAppContext app;
    const QString mainPath = dataPath("merged-into.db");
    const QString sourcePath = dataPath("large-source.db");
    createCurrentDb(mainPath);
    createCurrentDb(sourcePath);
    fillRuns(sourcePath, "MERGED", 3000);
    BusyTimeout shortWait(10);
    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(mainPath), 1033), S_OK);
    auto child = startChild("WriterSafety.DISABLED_ChildMerges",
                            {{kChildMainVariable, mainPath}, {kChildSourceVariable, sourcePath}});
    int stored = 0;
    for (int i = 1; i <= 400 && child->state() != QProcess::NotRunning; ++i) {
        ASSERT_NE(addTest(db, "STORED", i), 0) << db.GetLastErrorText().toStdString();
        ++stored;
        child->waitForFinished(3);
    }
    expectChildPassed(*child);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(rowsOf(mainPath, "MERGED"), 3000);
    EXPECT_EQ(rowsOf(mainPath, "STORED"), stored);
}

TEST(WriterSafety, DISABLED_ChildMerges) {
    const QString mainPath = qEnvironmentVariable(kChildMainVariable);
    if (mainPath.isEmpty()) GTEST_SKIP() << "runs only as the second process of another test";
    ScopedTestAppContext app;
    EXPECT_EQ(merge(qEnvironmentVariable(kChildSourceVariable), mainPath), 1);
}

// The merge only reads its source: nothing is written beside it, and a damaged source or an unusable destination
// is told with the file's name and role, leaving the destination as it was.
TEST(WriterSafety, MergeNamesTheFileAtFaultAndWritesNothingBesideTheSource) {
    ScopedTestAppContext app;
    const QString mainPath = dataPath("merge-main.db");
    const QString sourcePath = dataPath("merge-source.db");
    struct Case {
        const char* name;
        std::function<void()> spoil;
        int result;
        const char* role;
        QString file;
    };
    const Case cases[] = {
        {"sound source", [] {}, 1, nullptr, {}},
        {"damaged source", [&] { damageMiddlePage(sourcePath); }, 0, "source", sourcePath},
        {"destination not a database",
         [&] {
             QFile f(mainPath);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(QByteArray("results of 2012\n").repeated(400));
         },
         0, "destination", mainPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& p : {mainPath, sourcePath})
            for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(p + QLatin1String(suffix));
        createCurrentDb(mainPath);
        createCurrentDb(sourcePath);
        fillRuns(sourcePath, "D1", 300);
        c.spoil();
        const QByteArray sourceBefore = readFile(sourcePath);
        const QStringList sideFiles = {sourcePath + "-wal", sourcePath + "-shm"};
        ASSERT_FALSE(QFile::exists(sideFiles[0]) || QFile::exists(sideFiles[1]));
        EXPECT_EQ(merge(sourcePath, mainPath), c.result);
        EXPECT_FALSE(QFile::exists(sideFiles[0]) || QFile::exists(sideFiles[1]));
        EXPECT_EQ(readFile(sourcePath), sourceBefore);
        if (c.result == 1) {
            EXPECT_EQ(rowsOf(mainPath, "D1"), 300);
        } else {
            EXPECT_TRUE(logText().contains(QStringLiteral("The %1 file of the merge, %2").arg(c.role, c.file)))
                << logText().toStdString();
            if (c.role == std::string("source")) {
                EXPECT_EQ(rowsOf(mainPath, "D1"), 0);
            }
        }
    }
}

// The object is closed on one thread while another thread still reads through its own connection: the reader
// finishes its rows, its connection is closed on its own thread, and Qt reports no connection pulled from use.
TEST(WriterSafety, CloseLeavesOtherThreadsConnectionsToThem) {
    ScopedTestAppContext app;
    const QString path = dataPath("closing.db");
    createCurrentDb(path);
    fillRuns(path, "D1", 50);
    static QMutex warningsLock;
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            QMutexLocker locker(&warningsLock);
            warnings << m;
        });
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(jetConnect(path)));
    std::mutex m;
    std::condition_variable cv;
    bool reading = false;
    bool closed = false;
    int rows = 0;
    bool usableAfterClose = true;
    std::thread reader([&] {
        {
            QSqlQuery q(db.connection());
            q.setForwardOnly(true);
            ASSERT_TRUE(q.exec("SELECT idTestInfoRec FROM tblTestInfo_SI"));
            ASSERT_TRUE(q.next());
            rows = 1;
            {
                std::unique_lock lock(m);
                reading = true;
                cv.notify_all();
                cv.wait(lock, [&] { return closed; });
            }
            while (q.next()) ++rows;
        }
        usableAfterClose = db.connection().isValid();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reading; });
    }
    db.Close();
    {
        std::lock_guard lock(m);
        closed = true;
        cv.notify_all();
    }
    reader.join();
    qInstallMessageHandler(previous);
    EXPECT_EQ(rows, 50);
    EXPECT_FALSE(usableAfterClose);
    EXPECT_TRUE(QSqlDatabase::connectionNames().filter("zlt-db-").isEmpty())
        << QSqlDatabase::connectionNames().join(' ').toStdString();
    QMutexLocker locker(&warningsLock);
    EXPECT_TRUE(warnings.filter("in use").isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.filter("thread").isEmpty()) << warnings.join('\n').toStdString();
}
