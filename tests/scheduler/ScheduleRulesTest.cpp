// When tasks run: the next run after a run, the first run the task dialogs offer, and runs that were missed, in a
// zone without daylight saving, one with it (New York) and ones with a half-hour offset (Kolkata, St. John's).
#include <gtest/gtest.h>

#include <QTimeZone>

#include "scheduler/engine/ScheduleRules.h"

using namespace qzsched;

namespace {

// The enumerators are unscoped ints, so they go straight into the int frequency field of a
// TaskSchedule. Code 5 is expected to step by one day exactly as code 0 does.
enum : int { DAILY = 0, WEEKLY = 1, MONTHLY = 2, TWICE = 3, ONCE = 4, OLD_DAILY = 5 };
// Each weekday is one bit, so a set of days is an OR: MON | WED is 2 + 8 = 10. Sunday is the
// lowest bit, unlike Qt's dayOfWeek(), which numbers Monday 1 and Sunday 7.
enum : int { SUN = 1, MON = 2, TUE = 4, WED = 8, THU = 16, FRI = 32, SAT = 64 };

// ASSERT_ macros need a function returning void, so an unknown id is only recorded as a failure
// here and the invalid zone still goes back to the caller.
QTimeZone zoneOf(const char* id) {
    const QTimeZone zone(id);
    EXPECT_TRUE(zone.isValid()) << id;
    return zone;
}

// Only the wall-clock date and time of the parsed text are kept, then placed in the named zone;
// the machine's own zone drops out. For New York, "2026-03-08T09:00" becomes 13:00 UTC.
QDateTime local(const char* zone, const char* text) {
    return QDateTime(QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).date(),
                     QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).time(), zoneOf(zone));
}

// Gives the scheduled date, the instant in its own zone and the same instant in UTC, so a failure
// shows which of them is off. An empty run gives "none", which lets the refusal checks print it
// too.
std::string describe(const std::optional<ScheduledRun>& run) {
    if (!run) return "none";
    return (run->date.toString(Qt::ISODate) + QLatin1Char(' ') + run->when.toString(Qt::ISODate) + QLatin1Char(' ') +
            run->when.toUTC().toString(Qt::ISODate))
        .toStdString();
}

}  // namespace

// A run at its scheduled date and time has happened; which run follows.
TEST(ScheduleRules, RunAfterEachFrequency) {
    // A null next means that no run may follow. A null nextUtc only leaves out the check of the
    // exact instant, which matters for the rows where the zone's offset counts.
    struct Case {
        const char* name;
        const char* zone;
        int frequency;
        const char* run;  // date and time of the run that happened (wall clock)
        int mask;
        const char* next;  // expected wall-clock date and time of the next run, or nullptr
        const char* nextUtc;
    };
    // 5 January 2026 is a Monday, which fixes the weekly rows. Monthly rows pass over months
    // lacking the day: from 30 January the next is 30 March. Over the spring change two runs at
    // 09:00 lie 23 hours apart (14:00 UTC, then 13:00 UTC), over the autumn change 25, because the
    // wall-clock time is what stays.
    const Case cases[] = {
        {"daily", "UTC", DAILY, "2026-01-05T09:00", 0, "2026-01-06T09:00", "2026-01-06T09:00:00Z"},
        {"old daily code", "UTC", OLD_DAILY, "2026-01-05T09:00", 0, "2026-01-06T09:00", nullptr},
        {"daily keeps 09:00 over the spring change", "America/New_York", DAILY, "2026-03-07T09:00", 0,
         "2026-03-08T09:00", "2026-03-08T13:00:00Z"},
        {"daily keeps 09:00 over the autumn change", "America/New_York", DAILY, "2026-10-31T09:00", 0,
         "2026-11-01T09:00", "2026-11-01T14:00:00Z"},
        {"weekly Mon+Wed from Monday", "UTC", WEEKLY, "2026-01-05T09:00", MON | WED, "2026-01-07T09:00", nullptr},
        {"weekly Mon+Wed from Wednesday", "UTC", WEEKLY, "2026-01-07T09:00", MON | WED, "2026-01-12T09:00", nullptr},
        {"weekly Saturday wraps to Sunday", "UTC", WEEKLY, "2026-01-10T09:00", SUN | SAT, "2026-01-11T09:00", nullptr},
        {"weekly without days: a week on", "UTC", WEEKLY, "2026-01-05T09:00", 0, "2026-01-12T09:00", nullptr},
        {"monthly Jan 30 skips February", "UTC", MONTHLY, "2026-01-30T08:00", 0, "2026-03-30T08:00", nullptr},
        {"monthly Jan 31", "UTC", MONTHLY, "2026-01-31T08:00", 0, "2026-03-31T08:00", nullptr},
        {"monthly Mar 31 skips April", "UTC", MONTHLY, "2026-03-31T08:00", 0, "2026-05-31T08:00", nullptr},
        {"monthly Jan 29 in a leap year", "UTC", MONTHLY, "2028-01-29T08:00", 0, "2028-02-29T08:00", nullptr},
        {"monthly Feb 15", "UTC", MONTHLY, "2026-02-15T08:00", 0, "2026-03-15T08:00", nullptr},
        {"monthly December to January", "UTC", MONTHLY, "2026-12-15T08:00", 0, "2027-01-15T08:00", nullptr},
        {"twice monthly 1st to 15th", "UTC", TWICE, "2026-02-01T07:00", 0, "2026-02-15T07:00", nullptr},
        {"twice monthly Feb 15 to Mar 1", "UTC", TWICE, "2026-02-15T07:00", 0, "2026-03-01T07:00", nullptr},
        {"twice monthly Feb 15 leap year", "UTC", TWICE, "2028-02-15T07:00", 0, "2028-03-01T07:00", nullptr},
        {"twice monthly Dec 15 to Jan 1", "UTC", TWICE, "2026-12-15T07:00", 0, "2027-01-01T07:00", nullptr},
        {"twice monthly from the 3rd lands on the 15th", "UTC", TWICE, "2026-02-03T07:00", 0, "2026-02-15T07:00",
         nullptr},
        {"twice monthly from the 20th lands on the 1st", "UTC", TWICE, "2026-02-20T07:00", 0, "2026-03-01T07:00",
         nullptr},
        {"run once has no next run", "UTC", ONCE, "2026-01-05T09:00", 0, nullptr, nullptr},
        {"unknown frequency has no next run", "UTC", 9, "2026-01-05T09:00", 0, nullptr, nullptr},
        {"02:30 inside the spring gap runs at 03:00", "America/New_York", DAILY, "2026-03-07T02:30", 0,
         "2026-03-08T03:00", "2026-03-08T07:00:00Z"},
        {"half-hour offset", "Asia/Kolkata", DAILY, "2026-01-05T09:00", 0, "2026-01-06T09:00", "2026-01-06T03:30:00Z"},
        {"half-hour offset with daylight saving", "America/St_Johns", WEEKLY, "2026-03-02T09:00", MON,
         "2026-03-09T09:00", "2026-03-09T11:30:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTimeZone zone = zoneOf(c.zone);
        const QDateTime at = local(c.zone, c.run);
        TaskSchedule schedule{c.frequency, at.date(), at.time(), c.mask};
        // The run carries its scheduled date beside the resolved instant. Both are needed, since
        // resolving can move the clock time, as it does for 02:30 in the spring gap.
        const ScheduledRun done{at.date(), ResolveLocalTime(at.date(), at.time(), zone)};
        const std::optional<ScheduledRun> next = RunAfter(schedule, done, zone);
        if (!c.next) {
            EXPECT_FALSE(next.has_value()) << describe(next);
            continue;
        }
        // The optional is dereferenced below, so an empty one has to end the test here; the rows
        // after it are then not tried.
        ASSERT_TRUE(next.has_value());
        const QDateTime expected = local(c.zone, c.next);
        EXPECT_EQ(next->date, expected.date()) << describe(next);
        // The instant is turned back into the row's zone before its time is compared. For the gap
        // row that gives 03:00 although the schedule says 02:30.
        EXPECT_EQ(next->when.toTimeZone(zone).time(), expected.time()) << describe(next);
        if (c.nextUtc) {
            EXPECT_EQ(next->when.toUTC().toString(Qt::ISODate), QLatin1String(c.nextUtc));
        }
    }
}

// A time that exists twice runs once, at its first occurrence; the gap's run is followed by the normal time again.
TEST(ScheduleRules, RepeatedAndSkippedHours) {
    // New York leaves daylight saving on 1 November 2026, so 01:30 occurs at 05:30 UTC (offset -4)
    // and again at 06:30 UTC (offset -5).
    const QTimeZone ny = zoneOf("America/New_York");
    const TaskSchedule autumn{DAILY, QDate(2026, 11, 1), QTime(1, 30), 0};
    const std::optional<ScheduledRun> first =
        NextScheduledRun(autumn, local("America/New_York", "2026-11-01T00:00"), ny);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->when.toUTC(), QDateTime(QDate(2026, 11, 1), QTime(5, 30), Qt::UTC)) << describe(first);
    // The second 01:30 (an hour later) is not another run.
    const std::optional<ScheduledRun> next = RunAfter(autumn, *first, ny);
    ASSERT_TRUE(next);
    // The next day's 01:30 has offset -5 and so falls at 06:30 UTC, 25 hours after the first run.
    EXPECT_EQ(next->when.toUTC(), QDateTime(QDate(2026, 11, 2), QTime(6, 30), Qt::UTC)) << describe(next);
    // Here the search starts at the second 01:30 itself. That day's run belongs to 05:30 UTC,
    // which is already past, so the answer has to be 2 November.
    const std::optional<ScheduledRun> fromSecond =
        NextScheduledRun(autumn, QDateTime(QDate(2026, 11, 1), QTime(6, 30), Qt::UTC), ny);
    ASSERT_TRUE(fromSecond);
    EXPECT_EQ(fromSecond->date, QDate(2026, 11, 2));

    // On 8 March 2026 New York clocks jump from 02:00 to 03:00, so 02:30 does not exist that day
    // and the run moves to 03:00.
    const TaskSchedule spring{DAILY, QDate(2026, 3, 8), QTime(2, 30), 0};
    const std::optional<ScheduledRun> gap = NextScheduledRun(spring, local("America/New_York", "2026-03-08T00:00"), ny);
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->when.toTimeZone(ny).time(), QTime(3, 0));
    const std::optional<ScheduledRun> afterGap = RunAfter(spring, *gap, ny);
    ASSERT_TRUE(afterGap);
    // The time of the following run comes from the schedule's 02:30, not from the 03:00 at which
    // the gap's run took place; otherwise one spring change would shift the task for good.
    EXPECT_EQ(afterGap->when.toTimeZone(ny), local("America/New_York", "2026-03-09T02:30"));
}

// The first run the task dialogs compute at a given local time.
TEST(ScheduleRules, FirstRunOfANewTask) {
    // The field picked is the date chosen for a monthly task, null where the row has none; now and
    // first are wall-clock times in UTC.
    struct Case {
        const char* name;
        const char* now;
        int frequency;
        const char* time;
        const char* picked;
        int mask;
        const char* first;  // nullptr: refused
    };
    // Times count by the minute: at 10:30:20 a task for 10:30 still runs today, one for 10:29
    // tomorrow. A monthly date in the past keeps only its day: the 31st, opened on 5 April, gives
    // 31 May because April has no 31st, while the 20th gives 20 April.
    const Case cases[] = {
        {"daily later today", "2026-01-05T10:30:20", DAILY, "15:10", nullptr, 0, "2026-01-05T15:10"},
        {"daily passed: tomorrow", "2026-01-05T10:30:20", DAILY, "10:29", nullptr, 0, "2026-01-06T10:29"},
        {"daily this minute: today", "2026-01-05T10:30:20", DAILY, "10:30", nullptr, 0, "2026-01-05T10:30"},
        {"run once passed on the last day of the year", "2026-12-31T23:00", ONCE, "08:00", nullptr, 0,
         "2027-01-01T08:00"},
        {"daily passed on Feb 28 of a leap year", "2028-02-28T12:00", DAILY, "08:00", nullptr, 0, "2028-02-29T08:00"},
        {"weekly today ticked, time passed: next week", "2026-01-05T12:00", WEEKLY, "08:00", nullptr, MON,
         "2026-01-12T08:00"},
        {"weekly today ticked, time ahead: today", "2026-01-05T07:00", WEEKLY, "08:00", nullptr, MON | FRI,
         "2026-01-05T08:00"},
        {"weekly next ticked day", "2026-01-05T07:00", WEEKLY, "08:00", nullptr, THU | FRI, "2026-01-08T08:00"},
        {"weekly without a day is refused", "2026-01-05T07:00", WEEKLY, "08:00", nullptr, 0, nullptr},
        {"twice monthly on the 16th", "2026-01-16T07:00", TWICE, "08:00", nullptr, 0, "2026-02-01T08:00"},
        {"twice monthly on the 3rd", "2026-01-03T07:00", TWICE, "08:00", nullptr, 0, "2026-01-15T08:00"},
        {"twice monthly on the 15th, time ahead", "2026-01-15T07:00", TWICE, "08:00", nullptr, 0, "2026-01-15T08:00"},
        {"monthly 31st picked in the past, opened 5 April", "2026-04-05T07:00", MONTHLY, "08:00", "2026-01-31", 0,
         "2026-05-31T08:00"},
        {"monthly picked date ahead", "2026-04-05T07:00", MONTHLY, "08:00", "2026-06-10", 0, "2026-06-10T08:00"},
        {"monthly picked today, time passed", "2026-04-05T09:00", MONTHLY, "08:00", "2026-04-05", 0,
         "2026-05-05T08:00"},
        {"monthly picked day later this month", "2026-04-05T09:00", MONTHLY, "08:00", "2026-02-20", 0,
         "2026-04-20T08:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime now = local("UTC", c.now);
        // Rows without a picked date pass a null QDate, which the daily, weekly, twice monthly and
        // run once rows must cope with.
        const QDate picked = c.picked ? QDate::fromString(QString::fromLatin1(c.picked), Qt::ISODate) : QDate();
        const std::optional<ScheduledRun> first = FirstScheduledRun(
            c.frequency, QTime::fromString(QString::fromLatin1(c.time), QStringLiteral("HH:mm")), picked, c.mask, now);
        if (!c.first) {
            EXPECT_FALSE(first.has_value()) << describe(first);
            continue;
        }
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->when, local("UTC", c.first)) << describe(first);
    }
    // The dialogs' time zone is that of the local time they pass.
    const std::optional<ScheduledRun> gap =
        FirstScheduledRun(DAILY, QTime(2, 15), QDate(), 0, local("America/New_York", "2026-03-08T01:00"));
    // 02:15 lies in the spring gap of the zone carried by the passed time, so the first run lands
    // on 03:00 there. In UTC it would have stayed 02:15.
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->when.toTimeZone(zoneOf("America/New_York")).time(), QTime(3, 0));
}

// A task whose runs passed unseen comes back at its next future run; a Run Once task that passed has none.
TEST(ScheduleRules, MissedRunsMoveToTheNextFutureRun) {
    const QTimeZone utc = QTimeZone::utc();
    // The 30 seconds past noon matter: a daily task for 12:00 has to count as due on this day, not
    // tomorrow.
    const QDateTime now(QDate(2026, 2, 10), QTime(12, 0, 30), Qt::UTC);
    struct Case {
        TaskSchedule schedule;
        const char* next;
    };
    // 10 February 2026 is a Tuesday, so Monday and Thursday give the 12th. The monthly row starts
    // on 31 October: 31 December and 31 January are past, February has no 31st, and 31 March is
    // the first that fits.
    const Case cases[] = {
        {{DAILY, QDate(2026, 1, 1), QTime(9, 0), 0}, "2026-02-11T09:00"},
        {{DAILY, QDate(2026, 1, 1), QTime(12, 0), 0}, "2026-02-10T12:00"},  // the current minute is still due
        {{WEEKLY, QDate(2026, 1, 5), QTime(9, 0), MON | THU}, "2026-02-12T09:00"},
        {{MONTHLY, QDate(2025, 10, 31), QTime(9, 0), 0}, "2026-03-31T09:00"},
        {{TWICE, QDate(2025, 12, 15), QTime(9, 0), 0}, "2026-02-15T09:00"},
        {{ONCE, QDate(2026, 1, 1), QTime(9, 0), 0}, nullptr},
        {{ONCE, QDate(2026, 3, 1), QTime(9, 0), 0}, "2026-03-01T09:00"},
    };
    for (const Case& c : cases) {
        const std::optional<ScheduledRun> next = NextScheduledRun(c.schedule, now, utc);
        // The rows have no name, so the schedule's start date and frequency code tell them apart
        // in a failure.
        SCOPED_TRACE((c.schedule.date.toString(Qt::ISODate) + QLatin1Char(' ') + QString::number(c.schedule.frequency))
                         .toStdString());
        if (!c.next) {
            EXPECT_FALSE(next.has_value()) << describe(next);
            continue;
        }
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->when, local("UTC", c.next)) << describe(next);
    }
}

// Years divisible by 100 are leap years only when 400 divides them too: 2000 is one, 1900 and 2100
// are not.
TEST(ScheduleRules, LeapYears) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2028));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_FALSE(IsLeapYear(2026));
}
