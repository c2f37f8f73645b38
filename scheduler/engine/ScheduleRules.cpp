#include "scheduler/engine/ScheduleRules.h"

#include <algorithm>

namespace qzsched {

namespace {

constexpr int kDaily = 0;
constexpr int kWeekly = 1;
constexpr int kMonthly = 2;
constexpr int kTwiceMonthly = 3;
constexpr int kRunOnce = 4;
constexpr int kOldDaily = 5;

constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * kMinuteMs;
// Enough candidate days for any rule: two years of daily candidates.
constexpr int kMaxCandidates = 800;

qint64 floorToMinute(qint64 ms) { return ms - ((ms % kMinuteMs) + kMinuteMs) % kMinuteMs; }

int weekdayBit(const QDate& day) { return 1 << (day.dayOfWeek() % 7); }

// The first day on or after `from` on which the schedule has a run.
std::optional<QDate> firstRunDayFrom(const TaskSchedule& s, const QDate& from) {
    switch (s.frequency) {
        case kDaily:
        case kOldDaily:
            return from;
        case kWeekly: {
            int mask = s.weekdayMask & 0x7F;
            if (mask == 0) mask = weekdayBit(s.date);
            for (int k = 0; k < 7; ++k) {
                const QDate day = from.addDays(k);
                if (mask & weekdayBit(day)) return day;
            }
            return std::nullopt;
        }
        case kMonthly: {
            const int wanted = s.date.day();
            QDate month(from.year(), from.month(), 1);
            if (from.day() > wanted) month = month.addMonths(1);
            for (int k = 0; k < 24; ++k, month = month.addMonths(1)) {
                if (month.daysInMonth() >= wanted) return QDate(month.year(), month.month(), wanted);
            }
            return std::nullopt;
        }
        case kTwiceMonthly:
            if (from.day() == 1) return from;
            if (from.day() <= 15) return QDate(from.year(), from.month(), 15);
            return QDate(from.year(), from.month(), 1).addMonths(1);
        case kRunOnce:
        default:
            // A Run Once task, and a task of a frequency nobody knows, runs on its date only.
            if (from == s.date) return from;
            return std::nullopt;
    }
}

}  // namespace

bool IsLeapYear(int year) { return QDate::isLeapYear(year); }

QDateTime ResolveLocalTime(const QDate& date, const QTime& time, const QTimeZone& zone) {
    const QTime minute(time.hour(), time.minute());
    const qint64 naive = QDateTime(date, minute, Qt::UTC).toMSecsSinceEpoch();
    // The offsets in force a day either side cover any one change of offset near this time.
    const int before = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(naive - kDayMs, Qt::UTC));
    const int after = zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(naive + kDayMs, Qt::UTC));
    std::optional<qint64> first;
    qint64 latest = naive - qint64(std::min(before, after)) * 1000;
    for (const int offset : {before, after}) {
        const qint64 utc = naive - qint64(offset) * 1000;
        latest = std::max(latest, utc);
        if (zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utc, Qt::UTC)) == offset)
            first = first ? std::min(*first, utc) : utc;
    }
    if (first) return QDateTime::fromMSecsSinceEpoch(*first, Qt::UTC).toTimeZone(zone);
    // Inside the gap: the clocks jump at the transition, whose local time is the first valid minute after it.
    const QTimeZone::OffsetData jump = zone.previousTransition(QDateTime::fromMSecsSinceEpoch(latest + 1, Qt::UTC));
    if (jump.atUtc.isValid()) return jump.atUtc.toTimeZone(zone);
    return QDateTime(date, minute, zone);
}

std::optional<ScheduledRun> NextScheduledRun(const TaskSchedule& schedule, const QDateTime& from,
                                             const QTimeZone& zone) {
    if (!schedule.date.isValid() || !schedule.time.isValid() || !from.isValid()) return std::nullopt;
    const qint64 fromMinute = floorToMinute(from.toMSecsSinceEpoch());
    // A run of the day before can still lie after `from` when its time falls into a gap.
    QDate day = std::max(schedule.date, from.toTimeZone(zone).date().addDays(-1));
    for (int i = 0; i < kMaxCandidates; ++i) {
        const std::optional<QDate> runDay = firstRunDayFrom(schedule, day);
        if (!runDay) return std::nullopt;
        QDateTime when = ResolveLocalTime(*runDay, schedule.time, zone);
        if (when.toMSecsSinceEpoch() >= fromMinute) return ScheduledRun{*runDay, std::move(when)};
        day = runDay->addDays(1);
    }
    return std::nullopt;
}

std::optional<ScheduledRun> RunAfter(const TaskSchedule& schedule, const ScheduledRun& done, const QTimeZone& zone) {
    TaskSchedule next = schedule;
    next.date = done.date;
    return NextScheduledRun(next, done.when.addSecs(60), zone);
}

std::optional<ScheduledRun> FirstScheduledRun(int frequency, const QTime& time, const QDate& picked, int weekdayMask,
                                              const QDateTime& now) {
    if (frequency == kWeekly && (weekdayMask & 0x7F) == 0) return std::nullopt;
    const QTimeZone zone = now.timeZone();
    TaskSchedule schedule;
    schedule.time = time;
    schedule.weekdayMask = weekdayMask;
    schedule.date = now.date();
    // A Run Once task's first run is found as a daily one's; it then stays on that date.
    schedule.frequency = frequency == kRunOnce ? kDaily : frequency;
    if (frequency == kMonthly) {
        if (!picked.isValid()) return std::nullopt;
        schedule.date = picked;
    }
    return NextScheduledRun(schedule, now, zone);
}

}  // namespace qzsched
