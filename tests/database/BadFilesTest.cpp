// Files the program cannot use as they are: each gives its message, and none is changed.
#include <unistd.h>

#include <QFileDevice>
#include <QFileInfo>

#include "DbTestSupport.h"
#include "database/CFcfvDBIF.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

struct BusyTimeout {
    explicit BusyTimeout(int ms) : saved(CDatabase::BusyTimeout()) { CDatabase::SetBusyTimeout(ms); }
    ~BusyTimeout() { CDatabase::SetBusyTimeout(saved); }
    int saved;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

int addTest(CFcfvDBIF& db, const QString& device) {
    const int output = 0;
    return db.AddTestInfoRecord_SI(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 1, 1, device, "", "", "", "S", "", 0,
                                   "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, false, false, 0, 0, &output);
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
    const Case cases[] = {
        {"text file", [&] { writeFile(path, QByteArray("results of 2012\n").repeated(400)); },
         "not a results database"},
        {"damaged",
         [&] {
             createCurrentDb(path);
             QByteArray bytes = readFile(path);
             ASSERT_GT(bytes.size(), 8192);
             // Overwrite the schema page after the file header.
             for (int i = 100; i < 4096; ++i) bytes[i] = char(0xA5);
             writeFile(path, bytes);
         },
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.make();
        const QByteArray before = readFile(path);
        CFcfvDBIF db;
        EXPECT_EQ(db.CheckDatabaseVersion(), 1);
        EXPECT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), ZLTPRO_E_DB_OPEN_FAILED);
        EXPECT_TRUE(db.GetLastErrorText().contains(QLatin1String(c.message))) << db.GetLastErrorText().toStdString();
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(logText().contains("Unable to open database for checking DB version"));
        db.Close();
        EXPECT_EQ(readFile(path), before);
        EXPECT_FALSE(QFile::exists(path + "-wal") && QFileInfo(path + "-wal").size() > 0);
    }
}

TEST(BadFiles, MissingFileIsNotCreatedByOpen) {
    ScopedTestAppContext app;
    CFcfvDBIF db;
    EXPECT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), ZLTPRO_E_DB_OPEN_FAILED);
    EXPECT_FALSE(QFile::exists(defaultDbPath()));
    EXPECT_EQ(db.Open(QStringLiteral("NoSuchDataSource"), 1033), ZLTPRO_E_DB_OPEN_FAILED);
    EXPECT_TRUE(db.GetLastErrorText().contains("not defined")) << db.GetLastErrorText().toStdString();
}

TEST(BadFiles, NewerDatabaseIsUsedWithoutUpgrade) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    {
        RawDb raw(path);
        // A later program's step, and a step of ours that the later program replaced.
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblDBVersions VALUES ('{00000000-0000-0000-0000-000000000007}', 2, 6, 7, "
                     "'later')"));
        ASSERT_TRUE(raw.exec("DELETE FROM tblDBVersions WHERE DatabaseVer = 6"));
        ASSERT_TRUE(raw.exec("ALTER TABLE tblTestInfo_SI ADD COLUMN dfpLaterValue Double"));
    }
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(logText().contains("newer than the version 6 this program knows"));
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(addTest(db, "D1"), 0);
    EXPECT_EQ(db.CountTestRecords_SI("D1", "S"), 1);
}

TEST(BadFiles, LockedPastTheBusyTimeoutFailsWithoutPartialWrites) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    // Connections take the busy timeout when they open.
    BusyTimeout shortWait(50);
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    ASSERT_NE(addTest(db, "D1"), 0);
    {
        RawDb other(path);
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        ASSERT_TRUE(other.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID) VALUES ('SCHEDULER')"));
        EXPECT_EQ(addTest(db, "D2"), 0);
        EXPECT_TRUE(db.GetLastErrorText().contains("locked by another program")) << db.GetLastErrorText().toStdString();
        EXPECT_EQ(db.UpdateFRFLimits_SI(1, 2, 3, 4), 0);
        // Reading goes on while the other program writes.
        EXPECT_EQ(db.CountTestRecords_SI("D1", "S"), 1);
        QString unit;
        EXPECT_EQ(db.LookupCodeText("tlkpDensityUnits", "Name", 92, &unit), 1);
        ASSERT_TRUE(other.exec("COMMIT"));
    }
    EXPECT_EQ(db.CountTestRecords_SI("D2", "S"), 0);
    ASSERT_NE(addTest(db, "D2"), 0);
    EXPECT_NE(db.UpdateFRFLimits_SI(1, 2, 3, 4), 0);
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 3);
    EXPECT_TRUE(
        raw.scalar("SELECT dfpFreqDriftLimit FROM tblTestInfo_SI WHERE txtCPHartDeviceID='SCHEDULER'").isNull());
}

TEST(BadFiles, ReadOnlyConnectionReadsButDoesNotWrite) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(path) + "Mode=Read;", 1033), S_OK);
    EXPECT_EQ(addTest(db, "D1"), 0);
    EXPECT_TRUE(db.GetLastErrorText().contains("read-only")) << db.GetLastErrorText().toStdString();
    QString unit;
    EXPECT_EQ(db.LookupCodeText("tlkpDensityUnits", "Name", 92, &unit), 1);
    db.Close();
    EXPECT_EQ(readFile(path), before);
}

TEST(BadFiles, ReadOnlyFileIsLeftUnchangedByTheCheck) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createBaseDb(path);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = readFile(path);
    CFcfvDBIF db;
    EXPECT_EQ(db.CheckDatabaseVersion(), 1);
    EXPECT_EQ(readFile(path), before);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
