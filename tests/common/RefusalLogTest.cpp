// A refusal repeated in a loop is logged once a minute with a count: the count of a burst that stops is written by
// the minute's end without another call, and what is left when the log object goes is written then.
#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "common/AppLog.h"
#include "common/RefusalLog.h"
#include "platform/Clock.h"
#include "tests/support/WorkerPump.h"

using namespace zlt;
using namespace std::chrono_literals;

namespace {

// The refusal lines of the process log written since the object was made.
class RefusalLines {
public:
    RefusalLines() : m_skip(all().size()) {}
    QList<QByteArray> lines() const {
        QList<QByteArray> found;
        for (const QByteArray& line : all().mid(m_skip))
            if (const qsizetype at = line.indexOf("Caller refused"); at >= 0) found << line.mid(at);
        return found;
    }

private:
    static QList<QByteArray> all() {
        QFile f(GetAppLog()->GetFilePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        lines.removeLast();  // what follows the last line's end
        return lines;
    }
    qsizetype m_skip;
};

}  // namespace

TEST(RefusalLog, ABurstIsToldOnceAMinuteAndItsCountByTheMinutesEnd) {
    ScopedVirtualClock clock;
    const RefusalLines log;
    auto refusals = std::make_unique<RefusalLog>(QStringLiteral("Caller"));
    for (int i = 0; i < 20000; ++i) refusals->refused(QStringLiteral("reason %1").arg(i));
    ASSERT_EQ(log.lines(), QList<QByteArray>{"Caller refused: reason 0"});
    EXPECT_EQ(refusals->untold(), 19999);

    // No further call: the count is written once the minute is over, and not before.
    clock.clock.advance(59s);
    test::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(log.lines().size(), 1);
    clock.clock.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] { return log.lines().size() == 2; }, 10000));
    EXPECT_EQ(log.lines()[1], "Caller refused 19999 more times since the last such line; the latest: reason 19999");

    // A few more within the next minute are counted, and written when the object goes.
    clock.clock.advance(10s);
    for (int i = 0; i < 3; ++i) refusals->refused(QStringLiteral("late %1").arg(i));
    EXPECT_EQ(log.lines().size(), 2);
    refusals.reset();
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines()[2], "Caller refused 3 more times since the last such line; the latest: late 2");

    // Long after, a refusal is a line of its own again.
    RefusalLog later(QStringLiteral("Caller"));
    later.refused(QStringLiteral("alone"));
    EXPECT_EQ(log.lines().back(), "Caller refused: alone");
    EXPECT_EQ(later.untold(), 0);
}
