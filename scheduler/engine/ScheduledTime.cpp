#include "scheduler/engine/ScheduledTime.h"

#include <limits>

#include "platform/Clock.h"

namespace qzsched {

namespace {

std::pair<QString, QString> splitAtFirst(const QString& text, QChar separator) {
    const qsizetype at = text.indexOf(separator);
    if (at < 0) return {QString(), text};
    return {text.left(at), text.mid(at + 1)};
}

}  // namespace

int AtoiValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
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

bool ParseScheduledTime(const QString& text, SYSTEMTIME* result, QString* error) {
    const QDateTime now = zlt::Clock::instance().currentDateTimeLocal();
    int year = now.date().year();
    int month = now.date().month();
    int day = now.date().day();
    int hour = now.time().hour();
    int minute = now.time().minute();

    const ScheduledTimeFields fields = SplitScheduledTime(text);
    if (!fields.time.isEmpty()) {
        const qsizetype colon = fields.time.indexOf(u':');
        hour = AtoiValue(colon < 0 ? fields.time : fields.time.left(colon));
        minute = colon < 0 ? 0 : AtoiValue(fields.time.mid(colon + 1));
    }
    if (!fields.date.isEmpty()) {
        const QStringList parts = fields.date.split(u'/');
        month = AtoiValue(parts.value(0));
        day = AtoiValue(parts.value(1));
        year = parts.size() > 2 ? AtoiValue(fields.date.section(u'/', 2)) : 0;
    }
    const int mask = AtoiValue(fields.mask);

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
    if (error) *error = problem;
    return problem.isEmpty();
}

SYSTEMTIME ParseScheduledTime(const QString& text) {
    SYSTEMTIME result;
    ParseScheduledTime(text, &result);
    return result;
}

QString RescheduledTimeText(const QString& text, const QDate& nextRun) {
    const ScheduledTimeFields fields = SplitScheduledTime(text);
    return fields.time + u',' + QString::number(nextRun.month()) + u'/' +
           QStringLiteral("%1").arg(nextRun.day(), 2, 10, QLatin1Char('0')) + u'/' +
           QStringLiteral("%1").arg(nextRun.year(), 4, 10, QLatin1Char('0')) + u',' + fields.mask;
}

}  // namespace qzsched
