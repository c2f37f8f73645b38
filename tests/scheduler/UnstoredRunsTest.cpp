// The file that keeps the History list's runs the results database could not take: runs added survive in order,
// and a damaged file is moved aside with what can still be read kept, never written over.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/UnstoredRuns.h"

using namespace qzsched;

namespace {

class UnstoredRunsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(path);
        for (const QString& name : QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("*.damaged-*")}))
            QFile::remove(QDir(zlt::Folders::dataDir()).filePath(name));
    }
    QStringList damagedCopies() const {
        return QDir(zlt::Folders::dataDir()).entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
    }

    zlt::ScopedVirtualClock clock;
    const QString path = UnstoredRuns::DefaultFilePath();
    const UnstoredRuns::Run first{QStringLiteral("FT-101"), QString(), HistoryItem::NOT_STARTED,
                                  QDateTime(QDate(2026, 1, 5), QTime(9, 2, 7), Qt::UTC)};
    const UnstoredRuns::Run second{QStringLiteral("FT <\"&\">"), QStringLiteral("Line 1"), HistoryItem::RESULT_UNKNOWN,
                                   QDateTime(QDate(2026, 1, 5), QTime(10, 0), QTimeZone(3600))};
};

}  // namespace

TEST_F(UnstoredRunsTest, RunsAreKeptInOrderUntilReplaced) {
    UnstoredRuns runs(path);
    EXPECT_TRUE(runs.Read().empty());
    ASSERT_TRUE(runs.Add(first));
    ASSERT_TRUE(UnstoredRuns(path).Add(second));
    const std::vector<UnstoredRuns::Run> read = UnstoredRuns(path).Read();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], first);
    EXPECT_EQ(read[1], second);
    EXPECT_EQ(read[1].time.offsetFromUtc(), 3600);
    ASSERT_TRUE(runs.Replace({second}));
    EXPECT_EQ(runs.Read().size(), 1u);
    ASSERT_TRUE(runs.Replace({}));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UnstoredRunsTest, ADamagedFileIsMovedAsideAndItsReadableRunsKept) {
    struct Case {
        const char* name;
        QByteArray text;
        std::size_t readable;
    };
    const Case cases[] = {
        {"not JSON", "{{ no runs", 0},
        {"not a list", "{\"tag\": \"FT-101\"}", 0},
        {"one entry damaged",
         "[{\"tag\": \"FT-101\", \"group\": \"\", \"kind\": 3, \"time\": \"2026-01-05T09:02:07.000Z\"},"
         " {\"tag\": 7}, {\"tag\": \"FT-102\", \"group\": \"\", \"kind\": 3, \"time\": \"yesterday\"}]",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        const std::vector<UnstoredRuns::Run> read = UnstoredRuns(path).Read();
        EXPECT_EQ(read.size(), c.readable);
        ASSERT_EQ(damagedCopies().size(), 1);
        QFile copy(QDir(zlt::Folders::dataDir()).filePath(damagedCopies().front()));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), c.text);
        // What could be read is what the file now keeps, and a new run joins it.
        ASSERT_TRUE(UnstoredRuns(path).Add(second));
        const std::vector<UnstoredRuns::Run> after = UnstoredRuns(path).Read();
        ASSERT_EQ(after.size(), c.readable + 1);
        if (c.readable) {
            EXPECT_EQ(after.front(), first);
        }
        EXPECT_EQ(damagedCopies().size(), 1);
    }
}

// A file far larger than any list of kept runs (a sparse gigabyte) is set aside whole without being read.
TEST_F(UnstoredRunsTest, AFileFarTooLargeIsSetAsideUnread) {
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(1) << 30));
    }
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_TRUE(UnstoredRuns(path).Read().empty());
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
    ASSERT_EQ(damagedCopies().size(), 1);
    EXPECT_EQ(QFileInfo(QDir(zlt::Folders::dataDir()).filePath(damagedCopies().front())).size(), qint64(1) << 30);
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(UnstoredRuns(path).Add(first));
    EXPECT_EQ(UnstoredRuns(path).Read().size(), 1u);
}
