// A scheduled run's test record is gathered whole and stored as one row, once; the same record kept in the form the
// History page's file keeps it is stored later just as well. Before a store the file is judged afresh: damaged
// meanwhile, repaired, moved away, removed or replaced. A file that is no results database is left as it is.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>
#include <functional>

#include "database/CDatabase.h"
#include "database/ResultsSchema.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/UnstoredRuns.h"
#include "tests/database/DbTestSupport.h"

using namespace zlt;
using namespace dbtest;
using qzsched::RunRecord;
using Outcome = qzsched::CFcfvDBIF::StoreOutcome;

namespace {

QDateTime at(int day) { return QDateTime(QDate(2026, 3, day), QTime(10, 30, 15), Clock::instance().timeZone()); }

// The scheduler's store of one run, step by step as it collects it: the record, its statistics and its result.
bool storeSteps(qzsched::CFcfvDBIF& db, const QDateTime& date, const QString& device, int runNumber) {
    bool ok = db.AddTestInfoRecord_SI(
        date, 4, 0, device, "TT-1", "Model-2700", "TS-9", "SN-1", "CMF200", 0.75f, "1.2345", 1.5f, 2.5f, 3.5f, 4.5f,
        5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, "Owner", "Company <&>", "Contact", "555", "Weekly",
        "Note \"x\"", 4.0f, 75, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32, 21.25f, 0.5f, 6, 14.5f, 0.25f, 0.375f,
        1.25f, 5, 0, 0, 1, 0, 1, 0, "FT-101", "HART", "6.0", "Tarsell", "Line 4");
    float series[12][6];
    for (int a = 0; a < 12; ++a)
        for (int k = 0; k < 6; ++k) series[a][k] = 0.1f * float(a) + 1.0f / float(k + 3);
    ok = ok && db.UpdateStiffnessStatistics_SI(series[0], series[1], series[2], series[3], series[4], 6);
    ok = ok && db.UpdateProcessStatistics_SI(series[5], series[6], series[7], series[8], series[9], series[10],
                                             series[11], 6);
    ok = ok && db.UpdateTestResult_SI(runNumber > 0 ? 123456 : 0, runNumber, 0, 16, 1, 0x4001, 0.03125f, -0.0625f);
    ok = ok && db.UpdateFRFLimits_SI(1.25f, 2.25f, 3.25f, 4.25f);
    ok = ok && db.UpdateFRFDriveSettings_SI(0.5f, 1.5f, 2.5f, 3.5f, 4.5f);
    return ok && db.UpdateBrelithCoefficients_SI(5.25f, 6.25f, 7.25f, 8.25f, 9.25f);
}

// The record gathered instead of written, passed through the keep file's JSON.
RunRecord gathered(qzsched::CFcfvDBIF& db, const QDateTime& date, const QString& device, int runNumber) {
    db.GatherRunRecord();
    EXPECT_TRUE(storeSteps(db, date, device, runNumber));
    const QByteArray json = QJsonDocument(db.TakeRunRecord().toJson()).toJson();
    RunRecord record;
    EXPECT_TRUE(RunRecord::fromJson(QJsonDocument::fromJson(json).object(), &record));
    return record;
}

std::vector<QVariantList> storedRows(const QString& path) {
    RawDb raw(path);
    return raw.rows("SELECT * FROM tblTestInfo_SI ORDER BY idTestInfoRec");
}

class KeptResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone("Europe/Berlin"));
        app.context.setLangId(1033);
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_FALSE(awaitFileCheck(path));
        ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    }
    void TearDown() override {
        db.Close();
        // The process's verdict on the file goes with it.
        if (QFileInfo(path).isFile()) checkFileNow(path);
    }

    // Some hundred rows of another device, so the file has pages enough to damage one in the middle.
    void fill() {
        RawDb raw(path);
        ASSERT_TRUE(raw.exec("BEGIN"));
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE(
                raw.exec("INSERT INTO tblTestInfo_SI (dtsTestDate, txtCPHartDeviceID, txtSensorSerial, "
                         "txtTestNote) VALUES (?, 'OTHER', 'SN-9', ?)",
                         {dateToDbText(at(1).addSecs(i)), QString(120, QChar(u'a' + i % 26))}))
                << raw.lastError().toStdString();
        ASSERT_TRUE(raw.exec("COMMIT"));
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    int rowsOf(const QString& device, const QString& file = QString()) {
        RawDb raw(file.isEmpty() ? path : file);
        return raw.scalar("SELECT COUNT(*) FROM tblTestInfo_SI WHERE txtCPHartDeviceID = ?", {device}).toInt();
    }

    ScopedVirtualClock clock;
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    qzsched::CFcfvDBIF db;
};

}  // namespace

// Gathering writes nothing; the gathered record, through the keep file's form, stores the very row the step-by-step
// store writes, and the same run is never stored twice: by its log identity, or by its test date when the device
// gave it no log values.
TEST_F(KeptResultsTest, AGatheredRecordIsStoredAsTheStepwiseRowAndOnlyOnce) {
    for (const int runNumber : {7, 0}) {
        SCOPED_TRACE(runNumber);
        const QString device = QStringLiteral("DEV-%1").arg(runNumber);
        const RunRecord record = gathered(db, at(2), device, runNumber);
        EXPECT_EQ(rowsOf(device), 0);
        EXPECT_EQ(db.StoreRunRecord_SI(record), Outcome::Stored) << db.GetLastErrorText().toStdString();
        EXPECT_EQ(db.StoreRunRecord_SI(record), Outcome::AlreadyStored);
        EXPECT_EQ(rowsOf(device), 1);

        ASSERT_TRUE(storeSteps(db, at(2), device + "-steps", runNumber)) << db.GetLastErrorText().toStdString();
        const std::vector<QVariantList> rows = storedRows(path);
        ASSERT_GE(rows.size(), 2u);
        QVariantList kept = rows[rows.size() - 2], steps = rows.back();
        const int deviceColumn = testInfoSIColumnIndex(u"txtCPHartDeviceID");
        for (QVariantList* row : {&kept, &steps}) {
            (*row)[0] = QVariant();  // the id
            (*row)[deviceColumn] = QVariant();
        }
        EXPECT_EQ(kept, steps);
    }
    // Another run of the device (a later time initiated, or another date without log values) is stored.
    RunRecord later = gathered(db, at(3), "DEV-7", 8);
    EXPECT_EQ(db.StoreRunRecord_SI(later), Outcome::Stored);
    EXPECT_EQ(db.StoreRunRecord_SI(gathered(db, at(3), "DEV-0", 0)), Outcome::Stored);
    EXPECT_EQ(rowsOf("DEV-7"), 2);
    EXPECT_EQ(rowsOf("DEV-0"), 2);
}

// A kept record that was edited or damaged is not taken for a record.
TEST_F(KeptResultsTest, AKeptRecordOfUnknownColumnsOrWrongValuesIsRefused) {
    const QJsonObject good = db.TakeRunRecord().toJson();
    RunRecord record;
    EXPECT_FALSE(RunRecord::fromJson(good, &record));  // nothing gathered
    EXPECT_FALSE(RunRecord::fromJson(QJsonObject{{"txtNoSuchColumn", 1}}, &record));
    EXPECT_FALSE(RunRecord::fromJson(QJsonObject{{"idRunNumber", "seven"}}, &record));
    EXPECT_FALSE(RunRecord::fromJson(QJsonObject{{"txtKrvTag", 7}}, &record));
    ASSERT_TRUE(RunRecord::fromJson(QJsonObject{{"idRunNumber", 7}, {"txtKrvTag", "FT-101"}}, &record));
    EXPECT_EQ(record.value("idRunNumber").typeId(), QMetaType::LongLong);
}

// Damage that appears while the scheduler holds the file open is seen before a store, and the store fails with the
// reason; once the backup is back, the next store's check takes the file back, without a new start.
TEST_F(KeptResultsTest, TheFileIsJudgedAfreshBeforeAStore) {
    fill();
    const QByteArray sound = readFile(path);
    const RunRecord record = gathered(db, at(4), "DEV-1", 3);
    damageMiddlePage(path);
    EXPECT_FALSE(db.PrepareToWrite(true) && db.StoreRunRecord_SI(record) != Outcome::Failed);
    EXPECT_TRUE(db.GetLastErrorText().contains("is damaged")) << db.GetLastErrorText().toStdString();
    EXPECT_TRUE(isFileKnownDamaged(path));

    // Objects opened now open it read-only for its damage.
    qzsched::CFcfvDBIF later, page;
    for (qzsched::CFcfvDBIF* object : {&later, &page}) {
        ASSERT_EQ(object->Open(qzsched::kSchedulerDataSource, 1033), S_OK);
        EXPECT_FALSE(object->Database().CanUpdate());
    }
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(sound);
    }
    for (qzsched::CFcfvDBIF* object : {&db, &later}) {
        ASSERT_TRUE(object->PrepareToWrite(true)) << object->GetLastErrorText().toStdString();
        EXPECT_NE(object->StoreRunRecord_SI(record), Outcome::Failed) << object->GetLastErrorText().toStdString();
    }
    EXPECT_FALSE(isFileKnownDamaged(path));
    EXPECT_EQ(rowsOf("DEV-1"), 1);
    // One that only writes rows without result (the History page's) takes the file back on that verdict.
    EXPECT_TRUE(page.PrepareToWrite(false));
    EXPECT_TRUE(page.StoreRunWithoutResult("FT-1", "", 3, at(4))) << page.GetLastErrorText().toStdString();
}

// The file moved away and another put in its place: the next write goes to the file the path names now, never to
// the one moved away. Removed, or replaced by a folder, an empty or a garbage file: nothing is written anywhere and
// what stands at the path is left as it is.
TEST_F(KeptResultsTest, AFileMovedRemovedOrReplacedIsNotWrittenBehindThePath) {
    const QString moved = path + ".moved";
    const RunRecord record = gathered(db, at(5), "DEV-2", 4);
    ASSERT_TRUE(db.StoreRunWithoutResult("FT-1", "", 3, at(5)));
    db.Database().ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
    for (const char* side : {"", "-wal", "-shm"}) QFile::rename(path + side, moved + side);
    createCurrentDb(path);
    ASSERT_TRUE(db.PrepareToWrite(false)) << db.GetLastErrorText().toStdString();
    EXPECT_EQ(db.StoreRunRecord_SI(record), Outcome::Stored);
    EXPECT_EQ(rowsOf("DEV-2"), 1);
    EXPECT_EQ(rowsOf("DEV-2", moved), 0);

    struct Case {
        const char* name;
        std::function<void()> put;
    };
    const Case cases[] = {
        {"removed", [] {}},
        {"folder", [&] { QDir().mkpath(path); }},
        {"empty file",
         [&] {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
         }},
        {"garbage",
         [&] {
             QFile f(path);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray(9000, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
        for (const char* side : {"", "-wal", "-shm"}) QFile::remove(path + side);
        c.put();
        const QByteArray before = readFile(path);
        EXPECT_FALSE(db.PrepareToWrite(false));
        EXPECT_FALSE(db.IsOpen());
        EXPECT_FALSE(db.StoreRunWithoutResult("FT-1", "", 3, at(6)));
        EXPECT_EQ(db.StoreRunRecord_SI(record), Outcome::Failed);
        EXPECT_EQ(readFile(path), before);
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        QDir(path).removeRecursively();
        QFile::remove(path);
        createCurrentDb(path);
    }
    QFile::remove(moved);
}

// An empty file, or another program's database, named as the results file: it cannot be opened as one and nothing
// is written into it, whoever asks afterwards.
TEST(NoResultsFile, IsLeftAsItIs) {
    ScopedVirtualClock clock;
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "another program's database");
        QFile::remove(path);
        if (empty) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            RawDb raw(path);
            ASSERT_TRUE(raw.exec("CREATE TABLE notes (text TEXT)"));
        }
        const QByteArray before = readFile(path);
        qzsched::CFcfvDBIF db;
        EXPECT_NE(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(db.GetLastErrorText().contains("is left as it is")) << db.GetLastErrorText().toStdString();
        EXPECT_FALSE(db.StoreRunWithoutResult("FT-1", "", 3, QDateTime::currentDateTime()));
        EXPECT_FALSE(db.PrepareToWrite(true));
        EXPECT_FALSE(db.StoreRunWithoutResult("FT-1", "", 3, QDateTime::currentDateTime()));
        db.Close();
        EXPECT_EQ(readFile(path), before);
    }
    QFile::remove(path);
}

// The pass that moves kept runs into the database, in a process killed (SIGKILL) right after each of its stores, and
// once more before the file is rewritten: run again after each kill, and once to its end, every kept run is in the
// database once, finished results and runs without result alike, and the file is gone.
TEST_F(KeptResultsTest, APassKilledAtEveryStepStoresEachRunOnce) {
    std::vector<qzsched::UnstoredRuns::Run> runs;
    for (int i = 0; i < 4; ++i)
        runs.push_back({QStringLiteral("FT-10%1").arg(i),
                        i % 2 ? QStringLiteral("Line 1") : QString(),
                        qzsched::HistoryItem::NOT_STARTED + i % 3,
                        at(4).addSecs(60 * i),
                        {}});
    for (int i = 0; i < 2; ++i)
        runs.push_back({QStringLiteral("FT-20%1").arg(i), QString(), qzsched::HistoryItem::PASSED, at(5),
                        gathered(db, at(5).addSecs(i), QStringLiteral("DEV-K%1").arg(i), 10 + i).toJson()});
    const QString keptPath = qzsched::UnstoredRuns::DefaultFilePath();
    ASSERT_TRUE(qzsched::UnstoredRuns(keptPath).Replace(runs));
    db.Close();

    const auto pass = [&](qzsched::CFcfvDBIF& on, int killAfter) {
        int stores = 0;
        return qzsched::KeptRuns(keptPath).StoreRuns([&](const qzsched::UnstoredRuns::Run& run) {
            bool stored = false;
            if (run.record.isEmpty()) {
                stored = on.StoreRunWithoutResult(run.tag, run.group, run.kind, run.time);
            } else {
                RunRecord record;
                stored = RunRecord::fromJson(run.record, &record) && on.StoreRunRecord_SI(record) != Outcome::Failed;
            }
            if (++stores == killAfter) ::raise(SIGKILL);
            return stored;
        });
    };
    for (int killAfter = 1; killAfter <= int(runs.size()); ++killAfter) {
        SCOPED_TRACE(killAfter);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's own connection; it never returns into the test.
            qzsched::CFcfvDBIF own;
            if (own.Open(qzsched::kSchedulerDataSource, 1033) == S_OK) pass(own, killAfter);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
        EXPECT_EQ(qzsched::UnstoredRuns(keptPath).Read(), runs) << "the file is rewritten only after the pass";
    }
    ASSERT_EQ(db.Open(qzsched::kSchedulerDataSource, 1033), S_OK);
    EXPECT_TRUE(pass(db, 0).empty()) << db.GetLastErrorText().toStdString();
    EXPECT_FALSE(QFile::exists(keptPath));
    RawDb raw(path);
    EXPECT_EQ(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kRunsWithoutResultTable))).toInt(),
              4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE txtKrvTag = ?")
                                 .arg(QLatin1String(kRunsWithoutResultTable)),
                             {runs[std::size_t(i)].tag})
                      .toInt(),
                  1)
            << runs[std::size_t(i)].tag.toStdString();
    EXPECT_EQ(rowsOf("DEV-K0"), 1);
    EXPECT_EQ(rowsOf("DEV-K1"), 1);
}
