/*
 * Reads a task's stored time text into a SYSTEMTIME and writes that text back with a new date.
 * Parsing starts from a given local now, overwrites the parts the text supplies, then checks
 * ranges once everything is read. Numbers go through AtoiValue, which has no failure result, so a
 * field without digits counts as 0 and only the range checks can reject it. Parsing cuts the text
 * in place while rewriting uses SplitScheduledTime; the two must keep cutting alike, or a
 * rewritten text would read differently.
 */
#include "scheduler/engine/ScheduledTime.h"

#include <limits>

#include "platform/Clock.h"

namespace qzsched {

namespace {

// A missing separator leaves the first part empty, not the second, so "7:30,2" splits into time
// "7:30", no date and mask "2".
std::pair<QString, QString> splitAtFirst(const QString& text, QChar separator) {
    const qsizetype at = text.indexOf(separator);
    if (at < 0) return {QString(), text};
    return {text.left(at), text.mid(at + 1)};
}

}  // namespace

int AtoiValue(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // The cap sits one above the int maximum so that a negated value can still reach the int
        // minimum. Capping at each digit also keeps the next multiplication well inside long long,
        // however many digits follow.
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > std::numeric_limits<int>::max()) value = std::numeric_limits<int>::max() + 1LL;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return int(value);
}

ScheduledTimeFields SplitScheduledTime(const QString& text) {
    ScheduledTimeFields fields;
    QString rest;
    std::tie(fields.time, rest) = splitAtFirst(text, u',');
    std::tie(fields.date, fields.mask) = splitAtFirst(rest, u',');
    return fields;
}

// Reads the clock on each call.
bool ParseScheduledTime(const QString& text, SYSTEMTIME* result, QString* error) {
    return ParseScheduledTime(text, result, error, zlt::Clock::instance().currentDateTimeLocal());
}

bool ParseScheduledTime(const QString& text, SYSTEMTIME* result, QString* error, const QDateTime& now) {
    int year = now.date().year();
    int month = now.date().month();
    int day = now.date().day();
    int hour = now.time().hour();
    int minute = now.time().minute();

    // The fields as SplitScheduledTime cuts them, read in place (a store of many tasks reads every one).
    const QStringView all(text);
    const qsizetype firstComma = all.indexOf(u',');
    const QStringView timeField = firstComma < 0 ? QStringView() : all.left(firstComma);
    const QStringView rest = firstComma < 0 ? all : all.mid(firstComma + 1);
    const qsizetype secondComma = rest.indexOf(u',');
    const QStringView dateField = secondComma < 0 ? QStringView() : rest.left(secondComma);
    const QStringView maskField = secondComma < 0 ? rest : rest.mid(secondComma + 1);
    if (!timeField.isEmpty()) {
        const qsizetype colon = timeField.indexOf(u':');
        hour = AtoiValue(colon < 0 ? timeField : timeField.left(colon));
        // A time without a colon means the full hour, not the current minute: "7" gives 7:00.
        minute = colon < 0 ? 0 : AtoiValue(timeField.mid(colon + 1));
    }
    if (!dateField.isEmpty()) {
        const qsizetype slash1 = dateField.indexOf(u'/');
        month = AtoiValue(slash1 < 0 ? dateField : dateField.left(slash1));
        // A date that is present takes nothing from today. "3/5" leaves the year 0 and is rejected
        // below instead of meaning this year.
        day = 0;
        year = 0;
        if (slash1 >= 0) {
            const QStringView afterMonth = dateField.mid(slash1 + 1);
            const qsizetype slash2 = afterMonth.indexOf(u'/');
            day = AtoiValue(slash2 < 0 ? afterMonth : afterMonth.left(slash2));
            // The year is everything after the second slash, further slashes included.
            if (slash2 >= 0) year = AtoiValue(afterMonth.mid(slash2 + 1));
        }
    }
    // An empty mask reads as 0, which passes the check below.
    const int mask = AtoiValue(maskField);

    // Only the first problem found is reported.
    QString problem;
    if (hour < 0 || hour > 23)
        problem = QStringLiteral("hour %1 is out of range").arg(hour);
    else if (minute < 0 || minute > 59)
        problem = QStringLiteral("minute %1 is out of range").arg(minute);
    else if (year < 1601 || year > 9999)
        problem = QStringLiteral("year %1 is out of range").arg(year);
    else if (!QDate(year, month, day).isValid())
        problem = QStringLiteral("%1/%2/%3 is not a date").arg(month).arg(day).arg(year);
    else if (mask < 0 || mask > 127)
        problem = QStringLiteral("weekday mask %1 is out of range").arg(mask);

    // Filled even after a problem, and the cast to 16 bits wraps negatives: hour -1 is stored as
    // 65535.
    if (result) {
        auto word = [](int v) { return std::uint16_t(v); };
        result->wYear = word(year);
        result->wMonth = word(month);
        result->wDay = word(day);
        result->wHour = word(hour);
        result->wMinute = word(minute);
        result->wSecond = word(now.time().second());
        result->wMilliseconds = 0;
        result->wDayOfWeek = word(mask);
    }
    // Success clears the caller's old error text.
    if (error) *error = problem;
    return problem.isEmpty();
}

SYSTEMTIME ParseScheduledTime(const QString& text) {
    SYSTEMTIME result;
    ParseScheduledTime(text, &result);
    return result;
}

// Time and mask are copied as written, without validation: "7:5,3/04/2012,2" moved to 5 March
// becomes "7:5,3/05/2012,2".
QString RescheduledTimeText(const QString& text, const QDate& nextRun) {
    const ScheduledTimeFields fields = SplitScheduledTime(text);
    return fields.time + u',' + QString::number(nextRun.month()) + u'/' +
           QStringLiteral("%1").arg(nextRun.day(), 2, 10, QLatin1Char('0')) + u'/' +
           QStringLiteral("%1").arg(nextRun.year(), 4, 10, QLatin1Char('0')) + u',' + fields.mask;
}

}  // namespace qzsched
