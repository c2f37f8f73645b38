/*
 * Checks the text log by writing through it and reading the file back as bytes, often while the
 * log is still open, so a message must have reached the file by the time WriteLog returns. The
 * fixture stops the clock and removes its file first, which lets the tests compare whole lines and
 * rely on line positions. A log at INFO or a more verbose level adds its own opening and closing
 * lines, so a test either counts them or starts at a stricter level to keep them out. The last
 * tests check the printf-style formatter alone, without a file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"

using namespace zlt;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QList<QByteArray> linesOf(const QString& path) {
    QList<QByteArray> lines = readAll(path).split('\n');
    // The text ends with a newline, so split leaves an empty last piece: "a\nb\n" gives three
    // pieces, of which two are lines. A missing or empty file gives one empty piece and thus an
    // empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A log in a fresh file of the test's data folder, with time fixed at 09:05:07 local.
class AppLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone::utc());
        clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7), Qt::UTC));
        path = Folders::dataFile(fileName);
        // The log appends to an existing file, so lines left by an earlier test would shift the
        // positions the tests compare.
        QFile::remove(path);
    }
    // Lives as long as the fixture, so a log closed at the end of a test body still stamps its
    // closing line with the stopped time.
    ScopedVirtualClock clock;
    QString fileName = QStringLiteral("applog-test.log");
    QString path;
};

}  // namespace

TEST_F(AppLogTest, LineHasTimeLevelAndMessageWithoutSeparator) {
    CAppLog log(fileName, LOG_INFO);
    WriteLog(&log, LOG_ERROR, "Read failed [item=%s, hr=0x%x, count=%d]", QStringLiteral("SERIAL_NUMBER"), 0xC0040007u,
             3);
    const auto lines = linesOf(path);
    // The log is still open here: the opening line and the message are present, the closing line
    // is not.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "09:05:07   [INFO]Log file " + path.toUtf8() + " opened successfully");
    EXPECT_EQ(lines[1], "09:05:07   [ERROR]Read failed [item=SERIAL_NUMBER, hr=0xc0040007, count=3]");
    EXPECT_TRUE(readAll(path).endsWith('\n'));
}

TEST_F(AppLogTest, LocalTimeFollowsTheClockZone) {
    // Nine hours ahead of UTC turns 09:05:07 into 18:05:07.
    clock.clock.setTimeZone(QTimeZone(3600 * 9));
    // At CRITICAL the opening line, which is INFO, is filtered out, so the message is the first
    // line of the file.
    CAppLog log(fileName, LOG_CRITICAL);
    WriteLog(&log, LOG_CRITICAL, QStringLiteral("x"));
    EXPECT_EQ(linesOf(path).value(0), "18:05:07   [CRITICAL]x");
}

TEST_F(AppLogTest, LevelFilter) {
    struct Case {
        int configured;
        const char* written;  // one letter per level 0..7: 'y' written, '-' filtered
    };
    // A message is written when its level number is not above the configured one: LOG_ERROR is 1,
    // so levels 0 and 1 pass and give "yy------". Level 8 lies above the highest message level and
    // filters nothing.
    const Case cases[] = {
        {LOG_CRITICAL, "y-------"}, {LOG_ERROR, "yy------"},     {LOG_INFO, "yyyy----"},
        {LOG_DEBUG, "yyyyy---"},    {LOG_DEBUG_MAX, "yyyyyyyy"}, {8, "yyyyyyyy"},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        {
            // Opened at CRITICAL so that the opening line stays out, and raised to the level under
            // test only afterwards. An opening line has no "]line " in it and would fail the
            // search below.
            CAppLog log(LOG_CRITICAL);
            log.OpenLogFile(fileName);
            log.SetLogLevel(c.configured);
            for (int level = 0; level <= 7; ++level) WriteLog(&log, level, "line %d", level);
            log.SetLogLevel(LOG_CRITICAL);  // keep the closing line out
        }
        std::string seen(8, '-');
        for (const QByteArray& line : linesOf(path)) {
            const int at = line.indexOf("]line ");
            ASSERT_GE(at, 0) << line.constData();
            seen[line.mid(at + 6).toInt()] = 'y';
        }
        EXPECT_EQ(seen, c.written) << "configured level " << c.configured;
    }
}

TEST_F(AppLogTest, LevelNamesAndLevelRange) {
    CAppLog log(fileName, LOG_DEBUG_MAX);
    const char* names[] = {"CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG", "DEBUG_MIN", "DEBUG_MED", "DEBUG_MAX"};
    for (int level = 0; level <= 7; ++level) EXPECT_STREQ(CAppLog::LevelName(level), names[level]);

    // SetLogLevel returns the level before the call, and accepts 0 to 8. From 7, setting 8 returns
    // 7; then 9 and -1 both return 8 and change nothing; setting 0 returns 8 and takes effect.
    EXPECT_EQ(log.SetLogLevel(8), LOG_DEBUG_MAX);
    EXPECT_EQ(log.SetLogLevel(9), 8);
    EXPECT_EQ(log.SetLogLevel(-1), 8);
    EXPECT_EQ(log.GetLogLevel(), 8);
    EXPECT_EQ(log.SetLogLevel(0), 8);
    EXPECT_EQ(log.GetLogLevel(), 0);
}

TEST_F(AppLogTest, TextArgumentsOfEveryKindAndFinishedTextWithPercent) {
    CAppLog log(fileName, LOG_DEBUG);
    log.SetLogLevel(LOG_DEBUG);
    // Cuts off the opening line while the log is open, so the messages start at index 0. The next
    // write has to land at the new end of the file: a writer keeping its old offset would leave
    // zero bytes in front of the text.
    QFile::resize(path, 0);
    // 1LL << 40 does not fit 32 bits, so a %I64d read as a plain int would show here. %5.2f pads
    // 3.14 to five characters, hence the blank in the expected text.
    WriteLog(&log, LOG_INFO, "%s|%s|%s|%s|%5.2f|%ld|%I64d", QStringLiteral("Gr\u00fc\u00dfe"), "narrow",
             std::string("std"), L"wide", 3.14159, -7L, 1LL << 40);
    WriteLog(&log, LOG_INFO, "100% done %s %d");  // finished text: no expansion
    WriteLog(&log, LOG_INFO, QStringLiteral("50% of %s"));
    WriteLog(&log, LOG_INFO, L"wide %s=%d", QStringLiteral("n"), 5);
    // Arguments that do not match their conversions print harmlessly instead of crashing.
    WriteLog(&log, LOG_INFO, "%s %d %s", 42, "7", static_cast<const char*>(nullptr));
    // A conversion without an argument prints as if it had been given zero: the %d becomes 0.
    WriteLog(&log, LOG_INFO, "missing %s and %d", "one");
    // Needs a name of its own because the QStringView below refers to its characters without
    // owning them.
    const QString a = QStringLiteral("a");
    WriteLog(&log, LOG_INFO, "%s %s %s %s", a + a, QStringView(a), QLatin1String("lat"), QByteArray("bytes"));
    const auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 7);
    // The first 17 characters are the prefix: 8 for the time, 3 blanks and 6 for "[INFO]".
    EXPECT_EQ(lines[0].mid(17), QStringLiteral("Gr\u00fc\u00dfe|narrow|std|wide| 3.14|-7|1099511627776").toUtf8());
    EXPECT_EQ(lines[1].mid(17), "100% done %s %d");
    EXPECT_EQ(lines[2].mid(17), "50% of %s");
    EXPECT_EQ(lines[3].mid(17), "wide n=5");
    EXPECT_EQ(lines[4].mid(17), "42 7 (null)");
    EXPECT_EQ(lines[5].mid(17), "missing one and 0");
    EXPECT_EQ(lines[6].mid(17), "aa a lat bytes");
}

TEST_F(AppLogTest, LinesStayWholeUnderManyWriters) {
    CAppLog log(fileName, LOG_INFO);
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string payload(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The thread number is captured by value, since the loop changes it while earlier
            // threads are running.
            for (int i = 0; i < kLines; ++i) WriteLog(&log, LOG_INFO, "writer %d line %d %s end", t, i, payload);
        });
    }
    for (auto& th : threads) th.join();

    // Anchored at both ends and with the exact payload length, so a line cut short or mixed with
    // another writer's text does not match.
    const QRegularExpression whole(QStringLiteral("^09:05:07   \\[INFO\\]writer (\\d) line (\\d+) x{200} end$"));
    std::vector<int> perWriter(kThreads, 0);
    const auto lines = linesOf(path);
    // One opening line and 8 * 300 messages, 2401 in all. Lost or split lines change this count.
    ASSERT_EQ(lines.size(), 1 + kThreads * kLines);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto m = whole.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].constData();
        ++perWriter[m.captured(1).toInt()];
    }
    for (int n : perWriter) EXPECT_EQ(n, kLines);
}

TEST_F(AppLogTest, SecondOpenAppendsToTheSameFile) {
    {
        CAppLog first(fileName, LOG_INFO);
        WriteLog(&first, LOG_WARNING, "first run");
    }
    {
        CAppLog second(fileName, LOG_INFO);
        WriteLog(&second, LOG_WARNING, "second run");
    }
    const auto lines = linesOf(path);
    // Three lines for a run: opening, message, closing. The scopes above make sure the first log
    // is closed before the second opens.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith("opened successfully"));
    EXPECT_EQ(lines[1], "09:05:07   [WARNING]first run");
    EXPECT_EQ(lines[2], "09:05:07   [INFO]Log file closed successfully");
    EXPECT_TRUE(lines[3].endsWith("opened successfully"));
    EXPECT_EQ(lines[4], "09:05:07   [WARNING]second run");
    EXPECT_EQ(lines[5], "09:05:07   [INFO]Log file closed successfully");
}

TEST_F(AppLogTest, MissingFolderWritesNothingAndReportsFailureInverted) {
    QTemporaryDir dir;
    const QString missing = dir.path() + QStringLiteral("/no/such/folder/x.log");
    CAppLog log(LOG_DEBUG_MAX);
    EXPECT_TRUE(log.OpenLogFile(missing));  // true means failure
    EXPECT_FALSE(log.IsOpen());
    // The failed path is still reported, and an absolute path is kept as it is instead of being
    // put under the data folder.
    EXPECT_EQ(log.GetFilePath(), missing);
    WriteLog(&log, LOG_CRITICAL, "dropped %d", 1);
    log.CloseLogFile();
    EXPECT_FALSE(QFile::exists(missing));
    // A null log is accepted and the message dropped, so callers need not check the pointer first.
    WriteLog(nullptr, LOG_CRITICAL, "no log %s", "at all");

    // A failed open does not spoil the object: it can open another file later.
    EXPECT_FALSE(log.OpenLogFile(fileName));  // false means success
    EXPECT_TRUE(log.IsOpen());
}

TEST_F(AppLogTest, SetLogFileSwitchesFilesAndLogsBothSides) {
    const QString otherName = QStringLiteral("applog-other.log");
    const QString other = Folders::dataFile(otherName);
    // SetUp removes only the fixture's own file, so this second one has to be cleared here.
    QFile::remove(other);
    CAppLog log(fileName, LOG_DEBUG);
    EXPECT_FALSE(log.SetLogFile(otherName));
    EXPECT_EQ(log.GetFilePath(), other);

    const auto before = linesOf(path);
    // The entering line is written before the switch and the exiting line after it, so the two
    // land in different files. The old file gets opening, entering and closing.
    ASSERT_EQ(before.size(), 3);
    EXPECT_EQ(before[1], "09:05:07   [DEBUG]Entering SetLogFile [filename=applog-other.log]");
    EXPECT_EQ(before[2], "09:05:07   [INFO]Log file closed successfully");
    const auto after = linesOf(other);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0], "09:05:07   [INFO]Log file " + other.toUtf8() + " opened successfully");
    EXPECT_EQ(after[1], "09:05:07   [DEBUG]Exiting SetLogFile [result=0]");
}

TEST_F(AppLogTest, ProcessLogIsOneObjectOnTheProgramsFile) {
    CAppLog* log = GetAppLog();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(GetAppLog(), log);
    EXPECT_EQ(log->GetLogLevel(), LOG_INFO);
    EXPECT_EQ(QDir::cleanPath(log->GetFilePath()), QDir::cleanPath(Folders::dataFile("KRVPlivon.log")));
    WriteLog(GetAppLog(), LOG_INFO, "hello %s", "there");
    // Looks for the text anywhere in the file, since the process log is shared and may hold lines
    // from other tests.
    EXPECT_TRUE(readAll(log->GetFilePath()).contains("[INFO]hello there\n"));
}

TEST_F(AppLogTest, SchedulerDefaultsGiveItsFileAndStartLevel) {
    // The defaults apply to a process's first GetAppLog, so the check runs in a fresh process of its own, whatever
    // this one has logged already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for the child, which runs this test from
    // SetUp on. Failed expectations in the child do not reach the parent by themselves, so the
    // child turns them into exit code 1 and the parent accepts only 0.
    EXPECT_EXIT(
        {
            SetAppLogDefaults(QString::fromLatin1(kSchedulerLogFileName), LOG_ERROR);
            CAppLog* log = GetAppLog();
            EXPECT_EQ(log->GetLogLevel(), LOG_ERROR);
            EXPECT_TRUE(log->GetFilePath().endsWith("/KRVPlivonSheduler.log"));
            // The opening line is at INFO and so never reaches the scheduler's log at its starting level.
            EXPECT_EQ(readAll(log->GetFilePath()), QByteArray());
            WriteLog(log, LOG_INFO, "filtered");
            WriteLog(log, LOG_ERROR, "kept");
            EXPECT_EQ(readAll(log->GetFilePath()), "09:05:07   [ERROR]kept\n");
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Result codes are logged with "%x": a negative 32-bit code prints its 32 bits, as the C library does.
TEST(PrintfFormat, HexOfSignedArgumentsKeepsTheirWidth) {
    // Widening the negative value to 64 bits before printing would give sixteen digits, starting
    // with ffffffff.
    EXPECT_EQ(formatPrintfArgs("%x", std::int32_t(0x8004F001)), QByteArray("8004f001"));
    // A 16-bit argument keeps its own width and gives four digits, where promotion to int would
    // give eight.
    EXPECT_EQ(formatPrintfArgs("%X", std::int16_t(-1)), QByteArray("FFFF"));
    EXPECT_EQ(formatPrintfArgs("%u", -1), QByteArray("4294967295"));
    EXPECT_EQ(formatPrintfArgs("%llx", -1LL), QByteArray("ffffffffffffffff"));
    // The same bits read as signed: 0xE1000205 is 3774874117, less 2^32 gives -520093179.
    EXPECT_EQ(formatPrintfArgs("%d", std::int32_t(0xE1000205)), QByteArray("-520093179"));
}
