// When a scheduled task runs: its first run for the task dialogs and its next run for the timer, from one rule.
//
// A task runs at a wall-clock time of the scheduler's time zone on the days its frequency names. Days are counted in
// the calendar, so the wall-clock time survives a change of daylight-saving time. A time that does not exist that
// day (inside the spring gap) runs at the first valid minute after the gap; a time that exists twice (the repeated
// autumn hour) runs once, at its first occurrence. Times compare to the minute, as the timer matches them.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <optional>

namespace qzsched {

// Frequency codes as the schedule store keeps them: 0 Daily, 1 Weekly, 2 Monthly, 3 Twice Monthly, 4 Run Once (5
// is an old code for Daily). Weekday mask bits: 1 Sunday, 2 Monday, 4 Tuesday, ... 64 Saturday.
struct TaskSchedule {
    int frequency = 4;
    // The first day the task may run. Monthly tasks run on this date's day of the month (skipping months without
    // it); a Run Once task runs on this date only.
    QDate date;
    // Wall-clock time of the run; seconds are ignored.
    QTime time;
    // Weekly only. An empty mask runs on the weekday of the date.
    int weekdayMask = 0;
};

// One run of a task: the calendar date it belongs to and the moment it happens.
struct ScheduledRun {
    QDate date;
    QDateTime when;  // in the zone it was computed for
};

// The first run of the schedule whose minute is not before the minute of `from` (and whose date is not before the
// schedule's date); std::nullopt when there is none (a Run Once task whose time has passed, an unknown frequency).
// `from` may be in any time zone; the runs are computed in `zone`.
std::optional<ScheduledRun> NextScheduledRun(const TaskSchedule& schedule, const QDateTime& from,
                                             const QTimeZone& zone);

// The run that follows one that happened: the next run at least a minute after it.
std::optional<ScheduledRun> RunAfter(const TaskSchedule& schedule, const ScheduledRun& done, const QTimeZone& zone);

// The first run of a task the dialogs create at `now` (a local time whose zone the runs use): Run Once and Daily
// today when the time has not passed (the current minute counts as not passed) else tomorrow; Weekly the first
// ticked day from today; Monthly the picked date, or the first later month with the picked day; Twice Monthly the
// next 1st or 15th. std::nullopt for Weekly without a ticked day. `picked` is the date picker's date (Monthly).
std::optional<ScheduledRun> FirstScheduledRun(int frequency, const QTime& time, const QDate& picked, int weekdayMask,
                                              const QDateTime& now);

// The moment a local date and time happens in the zone: the first occurrence of a repeated time, the first valid
// minute after the gap for a skipped one.
QDateTime ResolveLocalTime(const QDate& date, const QTime& time, const QTimeZone& zone);

bool IsLeapYear(int year);

}  // namespace qzsched
