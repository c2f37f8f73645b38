// The task entry's log when a caller keeps calling past the bound: each call is refused, the log tells of them at
// most once a minute with a count, and no count is lost when the entry goes.
#include <gtest/gtest.h>

#include "SmtpPeers.h"
#include "platform/Clock.h"
#include "platform/HResult.h"
#include "scheduler/app/SchedulerLaunchInterface.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace std::chrono_literals;

namespace {

QList<QByteArray> refusalLines(const LogWatch& log) {
    QList<QByteArray> lines;
    for (const QByteArray& line : log.text().split('\n'))
        if (line.contains("AddTask refused")) lines.append(line.mid(line.indexOf("AddTask refused")));
    return lines;
}

}  // namespace

TEST(LaunchInterface, RepeatedRefusalsAreLoggedOnceAMinuteWithACount) {
    zlt::ScopedVirtualClock clock;
    const LogWatch log;
    const QString task = QStringLiteral("<AddTask/>");
    const QString tooLong(CSchedulerLaunchInterface::kMaxTaskXmlLength + 1, QLatin1Char('x'));
    {
        CSchedulerLaunchInterface entry([](const QString&, const QString&, CSchedulerLaunchInterface::QueueSlot) {});
        // No event loop runs here: every taken call keeps its place among the waiting ones.
        for (int i = 0; i < CSchedulerLaunchInterface::kMaxWaitingTasks; ++i)
            ASSERT_EQ(entry.AddTask(QStringLiteral("FT-%1").arg(i), task), int(zlt::S_OK));

        for (int i = 0; i < 684; ++i) ASSERT_EQ(entry.AddTask(QStringLiteral("FT-X"), task), int(zlt::E_OUTOFMEMORY));
        ASSERT_EQ(refusalLines(log).size(), 1);
        EXPECT_TRUE(refusalLines(log)[0].startsWith("AddTask refused: The task is not taken: 16 tasks already wait"));

        // Still within the minute: counted only.
        clock.clock.advance(59s);
        for (int i = 0; i < 10; ++i) entry.AddTask(QStringLiteral("FT-X"), task);
        EXPECT_EQ(refusalLines(log).size(), 1);

        // The minute is over: the next refusal tells all of them, with the latest reason.
        clock.clock.advance(1s);
        EXPECT_EQ(entry.AddTask(QStringLiteral("FT-X"), tooLong), int(zlt::E_INVALIDARG));
        ASSERT_EQ(refusalLines(log).size(), 2);
        EXPECT_EQ(refusalLines(log)[1],
                  "AddTask refused 694 more times since the last such line; the latest: The task is not taken: its "
                  "text is longer than 262144 characters.");

        // Refusals that stop before the next minute are told when the entry goes.
        clock.clock.advance(10s);
        for (int i = 0; i < 3; ++i) entry.AddTask(QStringLiteral("FT-X"), task);
        EXPECT_EQ(refusalLines(log).size(), 2);
    }
    const auto lines = refusalLines(log);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(
        lines[2].startsWith("AddTask refused 3 more times since the last such line; the latest: The task is "
                            "not taken: 16 tasks"))
        << lines[2].constData();

    // A refusal long after the last one is a line of its own again.
    CSchedulerLaunchInterface entry([](const QString&, const QString&, CSchedulerLaunchInterface::QueueSlot) {});
    clock.clock.advance(2min);
    EXPECT_EQ(entry.AddTask(QStringLiteral("FT-X"), tooLong), int(zlt::E_INVALIDARG));
    ASSERT_EQ(refusalLines(log).size(), 4);
    EXPECT_TRUE(refusalLines(log)[3].startsWith("AddTask refused: The task is not taken: its text is longer"));
}

// A text that holds no task is refused at once, whatever else it holds; the task as the test program writes it, and
// the empty task element, are taken. The count of refusals still untold is written when the entry leaves the bus,
// which the program does before its log closes.
TEST(LaunchInterface, TextsWithoutATaskAreRefusedAndCountedToTheEnd) {
    zlt::ScopedVirtualClock clock;
    const LogWatch log;
    std::vector<QString> handed;
    CSchedulerLaunchInterface entry(
        [&](const QString& tag, const QString&, CSchedulerLaunchInterface::QueueSlot) { handed.push_back(tag); });
    const struct {
        const char* what;
        QString xml;
        bool taken;
    } cases[] = {
        {"an empty text", QString(), false},
        {"a word", QStringLiteral("bogus-1"), false},
        {"another element", QStringLiteral("<?xml version=\"1.0\"?><Task><TestName>x</TestName></Task>"), false},
        {"an element never closed", QStringLiteral("<AddTask><TestName>x</TestName>"), false},
        {"the closing tag alone", QStringLiteral("</AddTask><AddTask>"), false},
        {"the test program's text",
         QStringLiteral("<?xml version=\"1.0\"?><AddTask><KrvUsername>op</KrvUsername><Protocol>HART</Protocol>"
                        "<TestName>Weekly</TestName><TestNote></TestNote><Owner></Owner><CompanyName></CompanyName>"
                        "<ContactName></ContactName><Telephone></Telephone></AddTask>"),
         true},
        {"an empty task", QStringLiteral("<AddTask/>"), true},
    };
    int refused = 0;
    for (const auto& c : cases) {
        const int answer = entry.AddTask(QStringLiteral("FT-101"), c.xml);
        EXPECT_EQ(answer, c.taken ? int(zlt::S_OK) : int(zlt::E_INVALIDARG)) << c.what;
        refused += c.taken ? 0 : 1;
    }
    ASSERT_EQ(refusalLines(log).size(), 1);
    EXPECT_EQ(refusalLines(log)[0],
              "AddTask refused: The task is not taken: its text holds no task (no AddTask element).");

    // Within the minute, and the entry leaves the bus: the count is told then, not lost with the program.
    clock.clock.advance(5s);
    entry.Unregister();
    const auto lines = refusalLines(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("AddTask refused %1 more times").arg(refused - 1).toUtf8()))
        << lines[1].constData();
}
