// The "ScheduledTime" text of a stored task, "H:M,M/D/YYYY,mask", and its reading into a next run time.
#pragma once

#include <QDateTime>
#include <QString>

#include "scheduler/engine/TaskInfo.h"

namespace qzsched {

// The three fields of a "ScheduledTime" text. Each field is split off at the first comma; without a comma the
// field is empty and the whole text goes on to the next one.
struct ScheduledTimeFields {
    QString time;
    QString date;
    QString mask;
};
ScheduledTimeFields SplitScheduledTime(const QString& text);

// The next run time that text describes, starting from the clock's local now: an empty time keeps the current
// hour and minute, an empty date the current day; wDayOfWeek receives the weekday mask. Numbers are read as
// C's atoi reads them. When a field is out of range (hour 25, minute 99, 31 February, a negative mask) the result
// is still filled as read, *error (when given) says which field is wrong, and the function returns false.
bool ParseScheduledTime(const QString& text, SYSTEMTIME* result, QString* error = nullptr);
// The same with the clock's local time given (a caller reading many tasks reads the clock once).
bool ParseScheduledTime(const QString& text, SYSTEMTIME* result, QString* error, const QDateTime& now);
// The same, for callers that only want the time (the fields as read, even when out of range).
SYSTEMTIME ParseScheduledTime(const QString& text);

// The text after a run: time and mask kept, the date replaced by that of nextRun, written month without a
// leading zero, two-digit day and four-digit year ("3/05/2012").
QString RescheduledTimeText(const QString& text, const QDate& nextRun);

// Integer value of a text as atoi reads it: blanks, an optional sign and the leading decimal digits; 0 when none.
int AtoiValue(QStringView text);

}  // namespace qzsched
