// Two writers on one file, as the test program and the scheduler are: threads of one process, and a second
// process. Every record must arrive, and each writer's updates must land in its own records.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <thread>

#include "DbTestSupport.h"
#include "database/CFcfvDBIF.h"
#include "platform/AppContext.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

constexpr int kRecordsPerWriter = 6;
const char* const kChildPathVariable = "ZLT_DB_TEST_CHILD_PATH";
const char* const kChildWriterVariable = "ZLT_DB_TEST_CHILD_WRITER";

// Stores kRecordsPerWriter tests of device "W<writer>", each completed by an update that carries the writer and
// the test's counter, so a row that received another's update shows it.
bool writeRecords(CFcfvDBIF& db, int writer) {
    const QString device = QStringLiteral("W%1").arg(writer);
    for (int i = 1; i <= kRecordsPerWriter; ++i) {
        const int output = writer;
        if (!db.AddTestInfoRecord_SI(QDateTime(QDate(2026, 2, 1), QTime(8, 0, i)), i, 1, device, "", "", "", "S", "", 0,
                                     "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, false, false, 0, 0, &output))
            return false;
        const int run = i, time = 1000 * writer + i, code = 0, status = 16, state = 1;
        const float rpo = float(i), lpo = float(writer);
        if (!db.UpdateTestResult_SI(&time, &run, &code, &status, &state, 0, &rpo, &lpo, 2)) return false;
    }
    return true;
}

void expectConsistent(const QString& path, const std::vector<int>& writers) {
    RawDb raw(path);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), int(writers.size()) * kRecordsPerWriter);
    for (int writer : writers) {
        SCOPED_TRACE(writer);
        const auto rows = raw.rows(
            "SELECT idQZCount, dfpRPONormalizedData, dfpLPONormalizedData, idRunNumber, "
            "idTimeInitiated, idDeviceOutput FROM tblTestInfo_SI WHERE txtCPHartDeviceID=? "
            "ORDER BY idQZCount",
            {QStringLiteral("W%1").arg(writer)});
        ASSERT_EQ(rows.size(), std::size_t(kRecordsPerWriter));
        for (int i = 1; i <= kRecordsPerWriter; ++i) {
            const QVariantList& row = rows[std::size_t(i - 1)];
            EXPECT_EQ(row[0].toInt(), i);
            EXPECT_EQ(row[1].toDouble(), double(i));
            EXPECT_EQ(row[2].toDouble(), double(writer));
            EXPECT_EQ(row[3].toInt(), i);
            EXPECT_EQ(row[4].toInt(), 1000 * writer + i);
            EXPECT_EQ(row[5].toInt(), writer);
        }
    }
}

}  // namespace

// Two threads share the program's one database object (the run and sync threads); a third writes through an object
// of its own (another program's connection).
TEST(ConcurrentWriters, ThreadsLoseNothing) {
    ScopedTestAppContext app;
    const QString path = defaultDbPath();
    createCurrentDb(path);
    CFcfvDBIF shared;
    ASSERT_EQ(shared.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    bool ok[3] = {};
    std::thread a([&] { ok[0] = writeRecords(shared, 1); });
    std::thread b([&] { ok[1] = writeRecords(shared, 2); });
    std::thread c([&] {
        CFcfvDBIF own;
        ok[2] = own.Open(quazle::IDS_DATA_SOURCE_NAME, 1033) == S_OK && writeRecords(own, 3);
    });
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
    shared.Close();
    expectConsistent(path, {1, 2, 3});
}

TEST(ConcurrentWriters, SecondProcessLosesNothing) {
    const QString path = dataPath("shared.db");
    createCurrentDb(path);
    auto child = startChild("ConcurrentWriters.DISABLED_ChildProcessWriter",
                            {{kChildPathVariable, path}, {kChildWriterVariable, "7"}});

    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
    EXPECT_TRUE(writeRecords(db, 1));
    db.Close();

    expectChildPassed(*child);
    expectConsistent(path, {1, 7});
}

// The writer of the second process; disabled so that only SecondProcessLosesNothing starts it.
TEST(ConcurrentWriters, DISABLED_ChildProcessWriter) {
    const QString path = qEnvironmentVariable(kChildPathVariable);
    if (path.isEmpty()) GTEST_SKIP() << "runs only as the second process of SecondProcessLosesNothing";
    ScopedTestAppContext app;
    CFcfvDBIF db;
    ASSERT_EQ(db.OpenConnect(jetConnect(path), 1033), S_OK);
    EXPECT_TRUE(writeRecords(db, qEnvironmentVariableIntValue(kChildWriterVariable)));
}
