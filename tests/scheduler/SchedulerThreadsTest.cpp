// The timer thread's passes over its entries, and the dispatcher's one-at-a-time runs, on the virtual clock, with
// workers that stand in for a test run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "scheduler/engine/CDeviceTestRun.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CSchedulerThread.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/SchedulerEngine.h"
#include "tests/support/WorkerPump.h"

using namespace qzsched;
using zlt::ScopedVirtualClock;

namespace {

enum : int { DAILY = 0, WEEKLY = 1, MONTHLY = 2, TWICE = 3, ONCE = 4 };

struct Due {
    QString tag;
    QDateTime runTime;
    QDateTime next;
    int missed = 0;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { setLocal(QDate(2026, 1, 5), QTime(8, 59, 50)); }

    void setLocal(const QDate& date, const QTime& time) {
        clock.clock.setDateTimeUtc(QDateTime(date, time, clock.clock.timeZone()).toUTC());
    }
    void add(const QString& tag, int frequency, const QDate& date, const QTime& time, int mask = 0) {
        timer.AddOrUpdateEntry(ScheduleEntry{tag, TaskSchedule{frequency, date, time, mask}, 0});
    }
    std::vector<Due> take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_due, {});
    }

    ScopedVirtualClock clock;
    std::mutex m_lock;
    std::vector<Due> m_due;
    CTimerThread timer{[this](std::unique_ptr<DueTaskItem> item) {
        std::lock_guard lock(m_lock);
        m_due.push_back(
            {item->tag, item->runTime, item->nextRun ? item->nextRun->when : QDateTime(), item->missedRuns});
    }};
};

}  // namespace

TEST_F(TimerTest, EntriesOfOneMinuteFireOnceAndMoveOn) {
    add(QStringLiteral("ONCE-1"), ONCE, QDate(2026, 1, 5), QTime(9, 0));
    add(QStringLiteral("DAILY-1"), DAILY, QDate(2026, 1, 5), QTime(9, 0));
    add(QStringLiteral("LATER"), DAILY, QDate(2026, 1, 5), QTime(9, 1));
    timer.CheckSchedule();
    EXPECT_TRUE(take().empty());

    setLocal(QDate(2026, 1, 5), QTime(9, 0, 0));
    timer.CheckSchedule();
    std::vector<Due> due = take();
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].tag, QStringLiteral("ONCE-1"));
    EXPECT_FALSE(due[0].next.isValid());
    EXPECT_EQ(due[1].tag, QStringLiteral("DAILY-1"));
    EXPECT_EQ(due[1].runTime, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(due[1].next, QDateTime(QDate(2026, 1, 6), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(due[1].missed, 0);
    EXPECT_EQ(timer.GetEntryCount(), 2);  // the Run Once entry left

    // Later passes in the same minute see the moved entries.
    setLocal(QDate(2026, 1, 5), QTime(9, 0, 59));
    timer.CheckSchedule();
    EXPECT_TRUE(take().empty());

    setLocal(QDate(2026, 1, 6), QTime(9, 0, 10));
    timer.CheckSchedule();
    due = take();
    ASSERT_EQ(due.size(), 2u);  // LATER's 09:01 of the 5th passed unseen, DAILY-1 is due
    EXPECT_EQ(due[0].tag, QStringLiteral("DAILY-1"));
    EXPECT_EQ(due[0].missed, 0);
    EXPECT_EQ(due[1].tag, QStringLiteral("LATER"));
    EXPECT_FALSE(due[1].runTime.isValid());
    EXPECT_EQ(due[1].missed, 1);
    EXPECT_EQ(due[1].next, QDateTime(QDate(2026, 1, 6), QTime(9, 1), Qt::UTC));
}

// An entry changed or removed between passes: it falls due at its new time only (or never), keeps the place it was
// first added in, and the earliest next run follows.
TEST_F(TimerTest, ChangedAndRemovedEntriesFallDueAsTheyNowStand) {
    add(QStringLiteral("A"), DAILY, QDate(2026, 1, 5), QTime(9, 5));
    add(QStringLiteral("B"), DAILY, QDate(2026, 1, 5), QTime(9, 1));
    add(QStringLiteral("C"), DAILY, QDate(2026, 1, 5), QTime(9, 2));
    add(QStringLiteral("D"), DAILY, QDate(2026, 1, 5), QTime(9, 3));
    EXPECT_EQ(timer.GetEarliestNextRun(), QDateTime(QDate(2026, 1, 5), QTime(9, 1), Qt::UTC));
    add(QStringLiteral("A"), DAILY, QDate(2026, 1, 5), QTime(9, 1));  // now with B
    add(QStringLiteral("B"), DAILY, QDate(2026, 1, 5), QTime(9, 4));  // later than before
    EXPECT_EQ(timer.RemoveEntry(QStringLiteral("C")), 1);
    EXPECT_EQ(timer.RemoveEntry(QStringLiteral("C")), 0);
    EXPECT_EQ(timer.GetEntryCount(), 3);
    EXPECT_EQ(timer.GetEarliestNextRun(), QDateTime(QDate(2026, 1, 5), QTime(9, 1), Qt::UTC));

    const auto dueAt = [&](QTime time) {
        setLocal(QDate(2026, 1, 5), time);
        timer.CheckSchedule();
        std::vector<QString> tags;
        for (const Due& d : take()) tags.push_back(d.tag);
        return tags;
    };
    EXPECT_EQ(dueAt(QTime(9, 1, 0)), std::vector<QString>{QStringLiteral("A")});
    EXPECT_TRUE(dueAt(QTime(9, 2, 0)).empty());
    // Two at once come in the order first added, whatever their times.
    add(QStringLiteral("D"), DAILY, QDate(2026, 1, 5), QTime(9, 4));
    EXPECT_EQ(dueAt(QTime(9, 4, 0)), (std::vector<QString>{QStringLiteral("B"), QStringLiteral("D")}));
    EXPECT_EQ(timer.GetEarliestNextRun(), QDateTime(QDate(2026, 1, 6), QTime(9, 1), Qt::UTC));
    timer.RemoveAllEntries();
    EXPECT_FALSE(timer.GetEarliestNextRun());
    EXPECT_TRUE(dueAt(QTime(9, 59, 0)).empty());
}

// The program was closed for days: recurring tasks come back at their next future run without running late; a
// Run Once task that passed is reported and leaves the list.
TEST_F(TimerTest, MissedRunsAreReportedAndNeverLeaveADeadTask) {
    add(QStringLiteral("D"), DAILY, QDate(2026, 1, 1), QTime(6, 0));
    add(QStringLiteral("W"), WEEKLY, QDate(2025, 12, 29), QTime(9, 0), 2 | 8);  // Monday, Wednesday
    add(QStringLiteral("T"), TWICE, QDate(2025, 12, 15), QTime(7, 0));
    add(QStringLiteral("O"), ONCE, QDate(2026, 1, 2), QTime(7, 0));
    timer.CheckSchedule();  // Monday 5 January 08:59:50
    std::map<QString, Due> byTag;
    for (const Due& d : take()) byTag[d.tag] = d;
    ASSERT_EQ(byTag.size(), 4u);
    EXPECT_EQ(byTag["D"].missed, 5);  // 1st to 5th at 06:00
    EXPECT_EQ(byTag["D"].next, QDateTime(QDate(2026, 1, 6), QTime(6, 0), Qt::UTC));
    EXPECT_EQ(byTag["W"].missed, 2);  // 29 and 31 December; Monday 5 January 09:00 is still ahead
    EXPECT_EQ(byTag["W"].next, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(byTag["T"].missed, 2);  // 15 December and 1 January
    EXPECT_EQ(byTag["T"].next, QDateTime(QDate(2026, 1, 15), QTime(7, 0), Qt::UTC));
    EXPECT_EQ(byTag["O"].missed, 1);
    EXPECT_FALSE(byTag["O"].next.isValid());
    for (const auto& [tag, d] : byTag) {
        EXPECT_FALSE(d.runTime.isValid()) << tag.toStdString();
    }
    EXPECT_EQ(timer.GetEntryCount(), 3);
    EXPECT_FALSE(timer.GetNextRun(QStringLiteral("O")));
}

// Entries handed over together (a start's whole schedule) have their runs worked out later, by the first pass or
// call that needs them: until then and after, the timer stands exactly as if each had been added on its own, with
// the same places, replacements, removals, missed runs and entries refused for having no run.
TEST_F(TimerTest, EntriesAddedTogetherStandAsIfAddedOneByOne) {
    const std::vector<ScheduleEntry> entries = {
        {QStringLiteral("A"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 5), 0}, 0},
        {QStringLiteral("PAST"), TaskSchedule{DAILY, QDate(2026, 1, 3), QTime(8, 0), 0}, 0},
        {QStringLiteral("NONE"), TaskSchedule{DAILY, QDate(), QTime(9, 0), 0}, 0},
        {QStringLiteral("O"), TaskSchedule{ONCE, QDate(2026, 1, 5), QTime(9, 1), 0}, 0},
        {QStringLiteral("W"), TaskSchedule{WEEKLY, QDate(2026, 1, 5), QTime(9, 1), 2 | 8}, 0},
        // A tag again: replaces its entry and keeps its place.
        {QStringLiteral("A"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 1), 0}, 0},
    };
    std::mutex lock;
    std::vector<Due> oneByOneDue;
    CTimerThread oneByOne{[&](std::unique_ptr<DueTaskItem> item) {
        std::lock_guard guard(lock);
        oneByOneDue.push_back(
            {item->tag, item->runTime, item->nextRun ? item->nextRun->when : QDateTime(), item->missedRuns});
    }};
    for (const ScheduleEntry& entry : entries) oneByOne.AddOrUpdateEntry(entry);
    timer.AddEntries(entries);

    const auto sameState = [&] {
        EXPECT_EQ(timer.GetEntryCount(), oneByOne.GetEntryCount());
        EXPECT_EQ(timer.GetEarliestNextRun(), oneByOne.GetEarliestNextRun());
        for (const char* tag : {"A", "PAST", "NONE", "O", "W"}) {
            const auto ours = timer.GetNextRun(QString::fromLatin1(tag));
            const auto theirs = oneByOne.GetNextRun(QString::fromLatin1(tag));
            ASSERT_EQ(ours.has_value(), theirs.has_value()) << tag;
            if (ours) {
                EXPECT_EQ(ours->when, theirs->when) << tag;
            }
        }
    };
    const auto passAt = [&](QTime time) {
        setLocal(QDate(2026, 1, 5), time);
        timer.CheckSchedule();
        oneByOne.CheckSchedule();
        std::vector<QString> ours, theirs;
        for (const Due& d : take())
            ours.push_back(QStringLiteral("%1 %2 %3").arg(d.tag).arg(d.missed).arg(d.runTime.isValid()));
        for (const Due& d : std::exchange(oneByOneDue, {}))
            theirs.push_back(QStringLiteral("%1 %2 %3").arg(d.tag).arg(d.missed).arg(d.runTime.isValid()));
        EXPECT_EQ(ours, theirs) << time.toString().toStdString();
        return ours;
    };
    // A pass is the first to need them: it reports PAST's missed runs as the other timer does.
    EXPECT_EQ(passAt(QTime(8, 59, 50)), std::vector<QString>{QStringLiteral("PAST 3 0")});
    sameState();
    EXPECT_EQ(timer.GetEntryCount(), 4);  // NONE has no run and is not timed

    // Handed over again, and a call other than a pass needs them first.
    timer.AddEntries({{QStringLiteral("LATE"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 1), 0}, 0},
                      {QStringLiteral("GONE"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 1), 0}, 0}});
    oneByOne.AddOrUpdateEntry({QStringLiteral("LATE"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 1), 0}, 0});
    oneByOne.AddOrUpdateEntry({QStringLiteral("GONE"), TaskSchedule{DAILY, QDate(2026, 1, 5), QTime(9, 1), 0}, 0});
    EXPECT_EQ(timer.RemoveEntry(QStringLiteral("GONE")), 1);
    EXPECT_EQ(oneByOne.RemoveEntry(QStringLiteral("GONE")), 1);
    sameState();
    EXPECT_EQ(passAt(QTime(9, 1, 0)), (std::vector<QString>{QStringLiteral("A 0 1"), QStringLiteral("O 0 1"),
                                                            QStringLiteral("W 0 1"), QStringLiteral("LATE 0 1")}));
    sameState();

    // Entries never armed are dropped with the rest.
    timer.AddEntries(entries);
    timer.RemoveAllEntries();
    EXPECT_EQ(timer.GetEntryCount(), 0);
}

// A call naming one task of a schedule handed over together works out that task alone (the rest wait for the
// timer's pass), and the task keeps the place it was handed over in, whenever it is worked out.
TEST_F(TimerTest, ACallNamingOneTaskOfAHandedOverScheduleArmsThatTaskAlone) {
    const QDate day(2026, 1, 5);
    const auto tag = [](int i) { return QStringLiteral("T%1").arg(i); };
    std::vector<ScheduleEntry> entries;
    for (int i = 0; i < 1200; ++i) entries.push_back({tag(i), TaskSchedule{DAILY, day, QTime(9, i % 3), 0}, 0});
    timer.AddEntries(entries);
    EXPECT_EQ(timer.GetUnarmedCount(), 1200);

    EXPECT_EQ(timer.GetNextRun(tag(500))->when, QDateTime(day, QTime(9, 2), Qt::UTC));
    EXPECT_EQ(timer.RemoveEntry(tag(3)), 1);
    EXPECT_EQ(timer.RemoveEntry(tag(3)), 0);
    add(tag(0), DAILY, day, QTime(9, 1));  // moved to the next minute, first in its place
    add(QStringLiteral("NEW"), DAILY, day, QTime(9, 0));
    EXPECT_EQ(timer.GetUnarmedCount(), 1197);

    const auto dueAt = [&](QTime time) {
        setLocal(day, time);
        timer.CheckSchedule();
        std::vector<QString> tags;
        for (const Due& d : take()) tags.push_back(d.tag);
        return tags;
    };
    std::vector<QString> atNine, atNineOne;
    for (int i = 0; i < 1200; ++i) {
        if (i == 0) atNineOne.push_back(tag(i));
        if (i % 3 == 0 && i != 0 && i != 3) atNine.push_back(tag(i));
        if (i % 3 == 1) atNineOne.push_back(tag(i));
    }
    atNine.push_back(QStringLiteral("NEW"));
    EXPECT_EQ(dueAt(QTime(9, 0, 0)), atNine);
    EXPECT_EQ(timer.GetUnarmedCount(), 0);
    EXPECT_EQ(dueAt(QTime(9, 1, 0)), atNineOne);
    EXPECT_EQ(timer.GetEntryCount(), 1200);
}

// Tags removed together go whether their first runs were worked out or still wait for the timer's pass (with the
// waiting ones looked up one by one before, or never); the rest keep their places, and a tag named twice or never
// listed counts once or not at all.
TEST_F(TimerTest, EntriesRemovedTogetherGoWhetherWorkedOutOrNot) {
    const QDate day(2026, 1, 5);
    const auto tag = [](int i) { return QStringLiteral("T%1").arg(i); };
    std::vector<ScheduleEntry> entries;
    for (int i = 0; i < 1200; ++i) entries.push_back({tag(i), TaskSchedule{DAILY, day, QTime(9, 0), 0}, 0});
    for (const bool oneNamedFirst : {true, false}) {
        SCOPED_TRACE(oneNamedFirst ? "one named first" : "none named first");
        setLocal(day, QTime(8, 59, 50));
        timer.RemoveAllEntries();
        timer.AddEntries(entries);
        if (oneNamedFirst) ASSERT_TRUE(timer.GetNextRun(tag(10)));  // worked out alone; the rest wait

        EXPECT_EQ(timer.RemoveEntries({tag(10), tag(11), tag(700), tag(700), QStringLiteral("NONE")}), 3);
        EXPECT_EQ(timer.GetUnarmedCount(), 1197);
        EXPECT_FALSE(timer.GetNextRun(tag(700)));

        setLocal(day, QTime(9, 0, 0));
        timer.CheckSchedule();
        std::vector<QString> due, expected;
        for (const Due& d : take()) due.push_back(d.tag);
        for (int i = 0; i < 1200; ++i)
            if (i != 10 && i != 11 && i != 700) expected.push_back(tag(i));
        EXPECT_EQ(due, expected);
    }
}

TEST_F(TimerTest, ClockJumpOfYearsIsCaughtUpAtOnce) {
    add(QStringLiteral("D"), DAILY, QDate(2026, 1, 5), QTime(9, 0));
    setLocal(QDate(2066, 1, 5), QTime(12, 0));
    QElapsedTimer spent;
    spent.start();
    timer.CheckSchedule();
    EXPECT_LT(spent.elapsed(), 2000);
    const std::vector<Due> due = take();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_GT(due[0].missed, 1000);
    EXPECT_EQ(due[0].next, QDateTime(QDate(2066, 1, 6), QTime(9, 0), Qt::UTC));
}

// The thread passes every half second of clock time; a spring-gap time runs once, at the first minute after the
// gap, and a repeated autumn time runs once.
TEST_F(TimerTest, ThreadFollowsTheClockOverDaylightSavingChanges) {
    const QTimeZone ny("America/New_York");
    clock.clock.setTimeZone(ny);
    setLocal(QDate(2026, 3, 8), QTime(1, 50));
    add(QStringLiteral("GAP"), DAILY, QDate(2026, 3, 8), QTime(2, 30));
    ASSERT_TRUE(timer.Start());
    std::vector<Due> due;
    // Three hours in steps of 50 s, each step waiting until the timer looked at the clock again (one limit of real
    // time for all of them, which only a timer that stopped reaches).
    QDeadlineTimer deadline(std::chrono::minutes(2));
    for (int step = 0; step < 3 * 72; ++step) {
        const quint64 passes = timer.GetPassCount();
        clock.clock.advance(std::chrono::seconds(50));
        // The pass is made and the timer waits again, its next deadline taken before the next step.
        while ((timer.GetPassCount() == passes || clock.clock.waiters() == 0) && !deadline.hasExpired())
            std::this_thread::yield();
        ASSERT_FALSE(deadline.hasExpired()) << "the timer made no pass after step " << step;
        for (Due& d : take()) due.push_back(d);
    }
    timer.Stop();
    ASSERT_TRUE(timer.Join(std::chrono::milliseconds(5000)));
    for (Due& d : take()) due.push_back(d);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].runTime.toTimeZone(ny).time(), QTime(3, 0));
    EXPECT_EQ(due[0].missed, 0);
    EXPECT_EQ(due[0].next.toTimeZone(ny), QDateTime(QDate(2026, 3, 9), QTime(2, 30), ny));

    // The repeated hour: 01:30 happens twice on 1 November; one run.
    timer.RemoveAllEntries();
    setLocal(QDate(2026, 11, 1), QTime(0, 50));
    add(QStringLiteral("REPEAT"), DAILY, QDate(2026, 11, 1), QTime(1, 30));
    int fired = 0;
    for (int step = 0; step < 3 * 120; ++step) {
        clock.clock.advance(std::chrono::seconds(30));
        timer.CheckSchedule();
        fired += static_cast<int>(take().size());
    }
    EXPECT_EQ(fired, 1);
}

// A worker told to give up wakes from its clock wait at once, and code that only looks at the thread's interruption
// request (the device groups waiting out a silent device) sees it too.
TEST(SchedulerThreadBase, GivingUpWakesWaitsAndInterruptsTheThread) {
    ScopedVirtualClock clock;
    struct Sleeper : CThread {
        ~Sleeper() override { StopAndJoin(); }
        void Run() override {
            slept = SleepUnlessStopped(std::chrono::hours(1));
            while (!QThread::currentThread()->isInterruptionRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            interrupted = true;
        }
        std::atomic<bool> slept{true};
        std::atomic<bool> interrupted{false};
    };
    for (const bool viaStop : {false, true}) {
        Sleeper sleeper;
        ASSERT_TRUE(sleeper.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        viaStop ? sleeper.Stop() : sleeper.ClearRunning();
        EXPECT_TRUE(sleeper.Finished().Wait(std::chrono::hours(2)));
        EXPECT_TRUE(sleeper.Join(std::chrono::milliseconds(5000)));
        EXPECT_FALSE(sleeper.slept);
        EXPECT_TRUE(sleeper.interrupted);
    }
}

namespace {

// A stand-in for a run: counts its polls on the clock and ends after a number of them, or when told to give up
// (unless stubborn, then it ends only when released).
class FakeWorker : public CThread {
public:
    struct Shared {
        std::mutex lock;  // guards the lists
        std::vector<QString> started;
        std::vector<QString> ended;
        std::vector<const FakeWorker*> workers;  // made and not yet ended
        std::atomic<int> live{0};
        std::atomic<int> maxLive{0};
        std::atomic<bool> releaseStubborn{false};

        // Every worker waits on the clock for a moment still ahead and has no request to give up pending, so moving
        // the clock now cannot outrun a thread that is merely slow to be scheduled.
        bool settled(zlt::Clock::time_point now) {
            std::lock_guard guard(lock);
            return std::all_of(workers.begin(), workers.end(), [&](const FakeWorker* w) { return w->settled(now); });
        }
    };
    FakeWorker(QString tag, std::shared_ptr<EventHub> hub, std::shared_ptr<Shared> shared, int polls, bool stubborn)
        : CThread(std::move(hub)),
          m_tag(std::move(tag)),
          m_shared(std::move(shared)),
          m_polls(polls),
          m_stubborn(stubborn) {
        std::lock_guard guard(m_shared->lock);
        m_shared->workers.push_back(this);
    }
    ~FakeWorker() override {
        StopAndJoin();
        forget();
    }

protected:
    void Run() override {
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->started.push_back(m_tag);
        }
        const int live = ++m_shared->live;
        int seen = m_shared->maxLive.load();
        while (live > seen && !m_shared->maxLive.compare_exchange_weak(seen, live)) {
        }
        for (int i = 0; i < m_polls; ++i) {
            const zlt::Clock::time_point until = zlt::Clock::instance().now() + std::chrono::seconds(8);
            m_parkedUntil = until;
            m_parked = true;
            const bool slept = SleepUntilUnlessStopped(until);
            m_parked = false;
            if (!slept) break;
        }
        if (m_stubborn) {
            m_spinning = true;
            while (!m_shared->releaseStubborn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->ended.push_back(m_tag);
        }
        --m_shared->live;
        forget();
    }

private:
    bool settled(zlt::Clock::time_point now) const {
        return m_spinning || (m_parked && m_parkedUntil.load() > now && !ShouldGiveUp());
    }
    void forget() {
        std::lock_guard guard(m_shared->lock);
        std::erase(m_shared->workers, this);
    }

    QString m_tag;
    std::shared_ptr<Shared> m_shared;
    int m_polls;
    bool m_stubborn;
    std::atomic<bool> m_parked{false};
    std::atomic<bool> m_spinning{false};
    std::atomic<zlt::Clock::time_point> m_parkedUntil{};
};

class DispatchTest : public ::testing::Test {
protected:
    void TearDown() override {
        shared->releaseStubborn = true;
        if (scheduler) {
            EXPECT_TRUE(scheduler->Shutdown(std::chrono::milliseconds(10000)));
        }
    }
    void start() {
        scheduler = std::make_unique<CSchedulerThread>(
            queue,
            [this](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
                const bool stubborn = stubbornTags.contains(tag);
                {
                    std::lock_guard lock(shared->lock);
                    runningWhenMade.push_back(queue->GetRunningTag());
                }
                return std::make_unique<FakeWorker>(tag, hub, shared, pollsPerRun, stubborn);
            },
            [this](const QString& tag) {
                std::lock_guard lock(shared->lock);
                busy.push_back(tag);
            });
        ASSERT_TRUE(scheduler->Start());
    }
    // Moves the clock in steps until pred holds (one real-time limit of two minutes, which only a hang reaches).
    // Before each step it lets every thread that has work reach its next clock wait, however long that takes, so
    // clock time never runs ahead of a thread that is merely slow to run: on a loaded machine a worker given up may
    // take far longer than one step to end, and the dispatcher's wait for it is on the clock.
    bool advanceUntil(const std::function<bool()>& pred, std::chrono::seconds step = std::chrono::seconds(1)) {
        QDeadlineTimer deadline(std::chrono::minutes(2));
        while (!pred() && !deadline.hasExpired()) {
            while (!shared->settled(clock.clock.now()) && !deadline.hasExpired()) std::this_thread::yield();
            clock.clock.advance(step);
            // Leaves the dispatcher, which waits for events rather than time, room to run.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return pred();
    }
    std::vector<QString> started() {
        std::lock_guard lock(shared->lock);
        return shared->started;
    }
    std::vector<QString> ended() {
        std::lock_guard lock(shared->lock);
        return shared->ended;
    }

    ScopedVirtualClock clock;
    std::shared_ptr<PendingTaskQueue> queue = std::make_shared<PendingTaskQueue>();
    std::shared_ptr<FakeWorker::Shared> shared = std::make_shared<FakeWorker::Shared>();
    QStringList stubbornTags;
    std::vector<QString> busy;             // guarded by shared->lock
    std::vector<QString> runningWhenMade;  // the running tag as each worker was made, guarded by shared->lock
    int pollsPerRun = 3;
    std::unique_ptr<CSchedulerThread> scheduler;
};

}  // namespace

TEST_F(DispatchTest, TasksRunOneAtATimeInArrivalOrder) {
    for (const char* tag : {"FT-3", "FT-1", "FT-2"}) EXPECT_TRUE(queue->Append(QString::fromLatin1(tag)));
    EXPECT_FALSE(queue->Append(QStringLiteral("FT-1")));  // already pending
    start();
    ASSERT_TRUE(advanceUntil([&] { return ended().size() == 3 && queue->GetRunningTag().isEmpty(); }))
        << started().size() << " started, " << ended().size() << " ended, running "
        << queue->GetRunningTag().toStdString() << ", pending " << queue->Size() << ", workers "
        << shared->workers.size() << ", waiters " << clock.clock.waiters();
    EXPECT_EQ(started(), (std::vector<QString>{"FT-3", "FT-1", "FT-2"}));
    EXPECT_EQ(shared->maxLive.load(), 1);
    {
        // A taken task is the running one before its worker exists: never in neither place, where a removal or a
        // second due run would miss it.
        std::lock_guard lock(shared->lock);
        EXPECT_EQ(runningWhenMade, (std::vector<QString>{"FT-3", "FT-1", "FT-2"}));
    }
    // The worker records its end before the dispatcher clears the running tag.
    EXPECT_TRUE(advanceUntil([&] { return queue->GetRunningTag().isEmpty(); }));
}

TEST_F(DispatchTest, RunningTagIsNotQueuedAgainAndARemovedPendingTaskNeverRuns) {
    pollsPerRun = 1000;
    queue->Append(QStringLiteral("A"));
    queue->Append(QStringLiteral("B"));
    queue->Append(QStringLiteral("C"));
    start();
    ASSERT_TRUE(advanceUntil([&] { return queue->GetRunningTag() == QStringLiteral("A"); }));
    EXPECT_FALSE(queue->Append(QStringLiteral("A")));
    EXPECT_TRUE(queue->Remove(QStringLiteral("B")));
    // Removing the running task: the worker gives up at its next wait and the next task starts.
    scheduler->SignalDeleteTask();
    ASSERT_TRUE(advanceUntil([&] { return started().size() == 2; }));
    EXPECT_EQ(started(), (std::vector<QString>{"A", "C"}));
    EXPECT_EQ(ended(), std::vector<QString>{QStringLiteral("A")});
    EXPECT_EQ(shared->maxLive.load(), 1);
}

TEST_F(DispatchTest, AWorkerPastItsLimitIsStoppedAndJoinedBeforeTheNext) {
    pollsPerRun = 1000;  // 8000 s, past the 15-minute limit
    queue->Append(QStringLiteral("SLOW"));
    queue->Append(QStringLiteral("NEXT"));
    start();
    ASSERT_TRUE(advanceUntil([&] { return started().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(ended(), std::vector<QString>{QStringLiteral("SLOW")});
    EXPECT_EQ(shared->maxLive.load(), 1);
}

// A worker that does not leave its device in time is kept: the device's next task is refused while it lingers,
// other devices go on, and exit still waits for it.
TEST_F(DispatchTest, ALingeringWorkerBlocksOnlyItsOwnDevice) {
    pollsPerRun = 1000;
    stubbornTags << QStringLiteral("STUCK");
    queue->Append(QStringLiteral("STUCK"));
    start();
    ASSERT_TRUE(advanceUntil([&] { return queue->GetRunningTag() == QStringLiteral("STUCK"); }));
    scheduler->SignalDeleteTask();
    ASSERT_TRUE(
        advanceUntil([&] { return scheduler->GetLingeringWorkerCount() == 1 && queue->GetRunningTag().isEmpty(); },
                     std::chrono::seconds(10)));
    queue->Append(QStringLiteral("STUCK"));
    queue->Append(QStringLiteral("OTHER"));
    ASSERT_TRUE(advanceUntil([&] { return started().size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(started(), (std::vector<QString>{"STUCK", "OTHER"}));
    {
        std::lock_guard lock(shared->lock);
        EXPECT_EQ(busy, std::vector<QString>{QStringLiteral("STUCK")});
    }
    scheduler->SignalDeleteTask();
    shared->releaseStubborn = true;
    EXPECT_TRUE(scheduler->Shutdown(std::chrono::milliseconds(10000)));
    EXPECT_EQ(scheduler->GetLingeringWorkerCount(), 0);
    EXPECT_EQ(shared->live.load(), 0);
}

// A Run Once task's one run comes while a run given up earlier still holds the device: it is not started, the store
// marks it so with the status's reason, and the next start of the scheduler says the same instead of calling it
// ran or missed.
TEST_F(DispatchTest, ARunOnceRunHeldOffByALingeringRunSaysSoAfterARestart) {
    test::installHostDeviceList();
    const QString tag = QStringLiteral("FT-101");
    auto document = std::make_shared<ScheduleDocument>();
    document->CreateNewDocument();
    TaskInfo task;
    task.tag = tag;
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    ASSERT_EQ(CScheduleDeviceTaskInfo(document).AddDeviceTask(task), 1);
    pollsPerRun = 1000;
    stubbornTags << tag;
    SchedulerEngine::Services services;
    services.schedule = document;
    services.workerFactory = [this](const QString& t,
                                    const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
        return std::make_unique<FakeWorker>(t, hub, shared, pollsPerRun, stubbornTags.contains(t));
    };
    auto engine = std::make_unique<SchedulerEngine>(std::move(services));
    ASSERT_EQ(engine->LoadSchedule(), 1);
    ASSERT_TRUE(engine->Start(false));
    // A run started by hand outlasts the worker limit and does not leave its device.
    ASSERT_TRUE(engine->QueueTask(tag));
    ASSERT_TRUE(
        advanceUntil([&] { return engine->GetLingeringWorkerCount() == 1 && engine->GetRunningTag().isEmpty(); },
                     std::chrono::seconds(10)));
    // The task's one run comes meanwhile.
    auto due = std::make_unique<DueTaskItem>();
    due->tag = tag;
    due->runTime = QDateTime(QDate(2030, 1, 5), QTime(10, 0));
    engine->QueueDueTask(std::move(due));
    const QString busy = QStringLiteral("Not started: the device is still busy with a run that was given up.");
    ASSERT_TRUE(advanceUntil(
        [&] {
            return engine->GetTaskStatus(tag) == busy && engine->GetPendingTags().isEmpty() &&
                   engine->GetRunningTag().isEmpty();
        },
        std::chrono::seconds(10)))
        << engine->GetTaskStatus(tag).toStdString();
    shared->releaseStubborn = true;
    EXPECT_TRUE(engine->Stop(std::chrono::milliseconds(10000)));
    engine.reset();
    ASSERT_TRUE(document->Flush());

    auto reloaded = std::make_shared<ScheduleDocument>();
    ASSERT_TRUE(reloaded->Load());
    SchedulerEngine::Services again;
    again.schedule = reloaded;
    SchedulerEngine restarted(std::move(again));
    ASSERT_EQ(restarted.LoadSchedule(), 1);
    EXPECT_EQ(restarted.GetTaskStatus(tag),
              QStringLiteral("Could not start its one run at 2030-01-05 10:00; not run again. ") + busy);
    EXPECT_EQ(restarted.GetNextRun(tag), std::nullopt);
}

TEST_F(DispatchTest, ExitEndsAnIdleDispatcherAndARunningWorkerAtOnce) {
    start();
    // The clock never moves: an exit that waited on it would run out of this (real-time) limit and say so.
    EXPECT_TRUE(scheduler->Shutdown(std::chrono::milliseconds(60000)));

    pollsPerRun = 1000;
    queue->Append(QStringLiteral("RUNNING"));
    start();
    ASSERT_TRUE(advanceUntil([&] { return started().size() == 1; }));
    EXPECT_TRUE(scheduler->Shutdown(std::chrono::milliseconds(5000)));
    EXPECT_EQ(shared->live.load(), 0);
    EXPECT_EQ(ended(), std::vector<QString>{QStringLiteral("RUNNING")});
}

namespace {

// A run that reports its start in the status and ends at once.
class StatusWorker : public CThread {
public:
    StatusWorker(std::shared_ptr<EventHub> hub, QString tag, SchedulerEngine& engine, std::atomic<int>& ended)
        : CThread(std::move(hub)), m_tag(std::move(tag)), m_engine(engine), m_ended(ended) {}
    ~StatusWorker() override { StopAndJoin(); }

protected:
    void Run() override {
        m_engine.SetTaskStatus(m_tag, QStringLiteral("Quazle in Progress"), 0);
        ++m_ended;
    }

private:
    QString m_tag;
    SchedulerEngine& m_engine;
    std::atomic<int>& m_ended;
};

}  // namespace

// A queued task shows it waits before the dispatcher can take it: written after the tag was queued, the waiting
// status could land on a run that had already begun and hide its progress for good.
TEST(EngineQueue, TheWaitingStatusNeverOverwritesARunThatBegan) {
    ScopedVirtualClock clock;
    const QString tag = QStringLiteral("FT-101");
    std::atomic<int> ended{0};
    std::mutex lock;
    std::vector<QString> seenAtStart;  // guarded by lock
    SchedulerEngine* engine = nullptr;
    SchedulerEngine::Services services;
    services.workerFactory = [&](const QString& t, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
        {
            std::lock_guard guard(lock);
            seenAtStart.push_back(engine->GetTaskStatus(t));
        }
        return std::make_unique<StatusWorker>(hub, t, *engine, ended);
    };
    SchedulerEngine owned(std::move(services));
    engine = &owned;
    TaskInfo task;
    task.tag = tag;
    task.scheduleValid = false;
    owned.AddOrUpdateTask(task);
    ASSERT_TRUE(owned.Start(false));
    const QString waiting = SchedulerString(287);
    const QString running = QStringLiteral("Quazle in Progress(0%).");
    constexpr int kRuns = 200;
    QElapsedTimer real;
    real.start();
    for (int i = 0; i < kRuns && real.elapsed() < 60000; ++i) {
        ASSERT_TRUE(owned.QueueTask(tag));
        while ((ended < i + 1 || !owned.GetRunningTag().isEmpty()) && real.elapsed() < 60000) std::this_thread::yield();
        ASSERT_EQ(owned.GetTaskStatus(tag), running) << "run " << i;
    }
    EXPECT_EQ(ended.load(), kRuns);
    EXPECT_TRUE(owned.Stop(std::chrono::milliseconds(10000)));
    std::lock_guard guard(lock);
    for (const QString& seen : seenAtStart) EXPECT_EQ(seen, waiting);
}
