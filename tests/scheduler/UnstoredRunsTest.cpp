// The file that keeps the History list's runs the results database could not take: runs added survive in order,
// and a damaged file is moved aside with what can still be read kept, never written over.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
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
    const UnstoredRuns::Run first{QStringLiteral("FT-101"),
                                  QString(),
                                  HistoryItem::NOT_STARTED,
                                  QDateTime(QDate(2026, 1, 5), QTime(9, 2, 7), Qt::UTC),
                                  {}};
    const UnstoredRuns::Run second{QStringLiteral("FT <\"&\">"),
                                   QStringLiteral("Line 1"),
                                   HistoryItem::RESULT_UNKNOWN,
                                   QDateTime(QDate(2026, 1, 5), QTime(10, 0), QTimeZone(3600)),
                                   {}};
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
        // Cut short (a disk that filled up under another writer, a copy broken off): the whole entries are kept.
        {"cut short",
         "[{\"tag\": \"FT-101\", \"group\": \"\", \"kind\": 3, \"time\": \"2026-01-05T09:02:07.000Z\"},"
         " {\"tag\": \"FT-102\", \"gro",
         1},
        // Damaged between two whole entries, one with a record that holds braces in its strings.
        {"damaged in the middle",
         "[{\"tag\": \"FT-101\", \"group\": \"\", \"kind\": 3, \"time\": \"2026-01-05T09:02:07.000Z\"},"
         " garbage}, {\"tag\": \"FT-9\", \"group\": \"{[\\\"\", \"kind\": 1, \"time\": "
         "\"2026-01-05T09:02:07.000Z\", \"record\": {\"txtNote\": \"}]{\"}}",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        const UnstoredRuns::Contents read = UnstoredRuns(path).ReadAll();
        EXPECT_EQ(read.runs.size(), c.readable);
        ASSERT_EQ(damagedCopies().size(), 1);
        // The user is told where the file went and how many runs were kept.
        EXPECT_TRUE(read.notice.contains(
            QStringLiteral("It was kept as %1, and the %2 runs that could still be read "
                           "from it are kept.")
                .arg(QDir::toNativeSeparators(QDir(zlt::Folders::dataDir()).filePath(damagedCopies().front())))
                .arg(c.readable)))
            << read.notice.toStdString();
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
    const UnstoredRuns::Contents read = UnstoredRuns(path).ReadAll();
    EXPECT_TRUE(read.runs.empty());
    EXPECT_TRUE(read.notice.contains(QStringLiteral("it is 1 GB large, more than the 64 MB")))
        << read.notice.toStdString();
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
    ASSERT_EQ(damagedCopies().size(), 1);
    EXPECT_EQ(QFileInfo(QDir(zlt::Folders::dataDir()).filePath(damagedCopies().front())).size(), qint64(1) << 30);
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(UnstoredRuns(path).Add(first));
    EXPECT_EQ(UnstoredRuns(path).Read().size(), 1u);
}

// A file over the bound whose start is a list of runs (runs kept while something kept appending to it) keeps the runs
// that lie within the bound.
TEST_F(UnstoredRunsTest, AFileOverItsBoundKeepsTheRunsWithinIt) {
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[{\"tag\": \"FT-101\", \"group\": \"\", \"kind\": 3, \"time\": \"2026-01-05T09:02:07.000Z\"},");
        // Blanks up to beyond the bound, as a list being written would have more entries there.
        file.write(QByteArray(qsizetype(65) << 20, ' '));
    }
    const UnstoredRuns::Contents read = UnstoredRuns(path).ReadAll();
    ASSERT_EQ(read.runs.size(), 1u);
    EXPECT_EQ(read.runs.front().tag, QStringLiteral("FT-101"));
    EXPECT_EQ(damagedCopies().size(), 1);
    EXPECT_EQ(UnstoredRuns(path).Read(), read.runs);
}

// A file that cannot be read (a named pipe in its place, a folder) is never waited for nor written over: its runs are
// not known. The user is told, and a run kept meanwhile is held by the scheduler.
TEST_F(UnstoredRunsTest, AFileThatCannotBeReadIsToldAndNeverWrittenOver) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const UnstoredRuns::Contents read = UnstoredRuns(path).ReadAll();
    EXPECT_TRUE(read.unreadable);
    EXPECT_TRUE(read.notice.contains(QStringLiteral("cannot be read (it is a named pipe, not a file)")))
        << read.notice.toStdString();
    QString why;
    EXPECT_FALSE(UnstoredRuns(path).Add(first, &why));
    EXPECT_EQ(why, read.notice);

    KeptRuns kept(path);
    const KeptRuns::Kept k = kept.Keep(first);
    EXPECT_FALSE(k.onDisk);
    EXPECT_EQ(kept.Runs(), std::vector<UnstoredRuns::Run>{first});
    EXPECT_EQ(kept.TakeNotice(), read.notice);
    EXPECT_TRUE(kept.TakeNotice().isEmpty()) << "told once";
    EXPECT_TRUE(QFileInfo(path).isFile() == false && QFileInfo::exists(path)) << "the pipe was replaced";
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(kept.WriteHeldRuns());
    EXPECT_EQ(UnstoredRuns(path).Read(), std::vector<UnstoredRuns::Run>{first});
}

// A run kept while the disk is full is held by the scheduler and listed with the file's runs; it reaches the file
// once the disk takes it again, after the runs the file held, and nothing is kept twice.
TEST_F(UnstoredRunsTest, ARunTheDiskCannotTakeIsHeldUntilItCan) {
    ASSERT_TRUE(UnstoredRuns(path).Add(first));
    struct HookReset {
        ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
    } reset;
    zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
        errno = ENOSPC;
        return -1L;
    });
    KeptRuns kept(path);
    const KeptRuns::Kept k = kept.Keep(second);
    EXPECT_FALSE(k.onDisk);
    EXPECT_TRUE(k.why.contains(QStringLiteral("No space left on device"))) << k.why.toStdString();
    EXPECT_EQ(kept.HeldCount(), 1u);
    EXPECT_EQ(kept.Runs(), (std::vector<UnstoredRuns::Run>{first, second}));
    EXPECT_EQ(UnstoredRuns(path).Read(), std::vector<UnstoredRuns::Run>{first}) << "the file stays whole";
    EXPECT_FALSE(kept.WriteHeldRuns());

    zlt::setSafeFileWriteHookForTest(nullptr);
    EXPECT_TRUE(kept.WriteHeldRuns());
    EXPECT_EQ(kept.HeldCount(), 0u);
    EXPECT_EQ(UnstoredRuns(path).Read(), (std::vector<UnstoredRuns::Run>{first, second}));
    EXPECT_EQ(kept.Runs(), (std::vector<UnstoredRuns::Run>{first, second}));
}

// A damaged file's runs read on a full disk: the file is set aside, a new one cannot take them, so the scheduler
// holds them as any run the disk could not take (listed, and said so), and writes them once the disk has room again.
TEST_F(UnstoredRunsTest, RunsSalvagedOnAFullDiskAreHeldUntilTheFileCanTakeThem) {
    ASSERT_TRUE(UnstoredRuns(path).Add(first));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        text.truncate(text.lastIndexOf(']'));
        text += ", {\"tag\": \"FT-CUT\", \"gr";
        ASSERT_TRUE(file.resize(0));
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(text), text.size());
    }
    struct HookReset {
        ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
    } reset;
    zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
        errno = ENOSPC;
        return -1L;
    });
    KeptRuns kept(path);
    EXPECT_EQ(kept.Runs(), std::vector<UnstoredRuns::Run>{first});
    EXPECT_EQ(damagedCopies().size(), 1);
    EXPECT_EQ(kept.HeldCount(), 1u);
    const QString notice = kept.TakeNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("cannot be written to a new file"))) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("the running scheduler holds them"))) << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("are kept."))) << notice.toStdString();
    // Read again (the History list's next listing), the runs are still there.
    EXPECT_EQ(kept.Runs(), std::vector<UnstoredRuns::Run>{first});
    EXPECT_FALSE(kept.WriteHeldRuns());

    zlt::setSafeFileWriteHookForTest(nullptr);
    EXPECT_TRUE(kept.WriteHeldRuns());
    EXPECT_EQ(UnstoredRuns(path).Read(), std::vector<UnstoredRuns::Run>{first});
    EXPECT_EQ(kept.Runs(), std::vector<UnstoredRuns::Run>{first}) << "nothing is kept twice";
}
