#include "database/RecordColumns.h"

#include <QTimeZone>

#include "platform/Clock.h"

namespace zlt {

// Both directions work on the fields directly: the text parsers of QDateTime consult the C library's time zone
// (a file check per call), which a list of a few hundred tests would pay for every row.
QString dateToDbText(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    const QTimeZone zone = Clock::instance().timeZone();
    // A run of stores writes dates of the same second: the last text is kept per thread. A local date is known by
    // its wall second and daylight flag (without the flag an hour set back would read as the earlier one), any other
    // by its instant: neither needs the C library's time zone, which converting does.
    struct Last {
        bool local = false;
        qint64 second = 0;
        bool daylight = false;
        QTimeZone zone;
        QString text;
    };
    thread_local Last last;
    Last key;
    key.local = dt.timeSpec() == Qt::LocalTime;
    if (key.local) {
        key.second = dt.date().toJulianDay() * 86400 + dt.time().msecsSinceStartOfDay() / 1000;
        key.daylight = dt.isDaylightTime();
    } else {
        const qint64 ms = dt.toMSecsSinceEpoch();
        key.second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    }
    if (!last.text.isEmpty() && last.local == key.local && last.second == key.second && last.daylight == key.daylight &&
        last.zone == zone)
        return last.text;
    const QDateTime local = dt.toTimeZone(zone);
    const QDate d = local.date();
    const QTime t = local.time();
    key.text = QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                 t.second());
    key.zone = zone;
    last = key;
    return last.text;
}

QDateTime dateFromDbText(const QString& text) {
    // "yyyy-MM-dd HH:mm:ss"; a date alone stands for its midnight.
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-') return {};
    auto number = [&](int from, int len, bool* ok) { return QStringView(text).mid(from, len).toInt(ok); };
    bool ok[6] = {true, true, true, true, true, true};
    const int year = number(0, 4, &ok[0]), month = number(5, 2, &ok[1]), day = number(8, 2, &ok[2]);
    int hour = 0, minute = 0, second = 0;
    if (text.size() >= 19) {
        hour = number(11, 2, &ok[3]);
        minute = number(14, 2, &ok[4]);
        second = number(17, 2, &ok[5]);
    }
    for (bool b : ok)
        if (!b) return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Clock::instance().timeZone());
}

QDateTime dateFromDbUtf8(const char* bytes, qsizetype size) {
    // The usual form, plain digits in ASCII, read in place; anything else as its text, by the same rules.
    const auto text = [&] { return dateFromDbText(QString::fromUtf8(bytes, size)); };
    if (size < 10) return text();
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return text();
    if (bytes[4] != '-' || bytes[7] != '-') return {};
    bool digits = true;
    const auto number = [&](int from, int len) {
        int n = 0;
        for (int i = from; i < from + len; ++i) {
            if (bytes[i] < '0' || bytes[i] > '9') digits = false;
            n = n * 10 + (bytes[i] - '0');
        }
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    int hour = 0, minute = 0, second = 0;
    if (size >= 19) {
        hour = number(11, 2);
        minute = number(14, 2);
        second = number(17, 2);
    }
    if (!digits) return text();
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Clock::instance().timeZone());
}

QVariant toColumnValue(ColumnType type, const QVariant& stored) {
    const bool null = stored.isNull();
    switch (type) {
        case ColumnType::Long:
            return null ? 0 : static_cast<std::int32_t>(stored.toLongLong());
        case ColumnType::Double:
            return null ? 0.0 : stored.toDouble();
        case ColumnType::Text:
            return null ? QString() : stored.toString();
        case ColumnType::Bool:
            // Files written by other tools keep true as -1; any non-zero value is true.
            return null ? false : stored.toLongLong() != 0;
        case ColumnType::DateTime:
            return null ? QDateTime() : dateFromDbText(stored.toString());
    }
    return {};
}

QVariant toStoredValue(ColumnType type, const QVariant& v) {
    if (v.isNull() && type != ColumnType::Text) return QVariant();
    switch (type) {
        case ColumnType::Long:
            return static_cast<qlonglong>(v.toLongLong());
        case ColumnType::Double:
            return v.toDouble();
        case ColumnType::Text:
            return v.isNull() ? QVariant(QString()) : QVariant(v.toString());
        case ColumnType::Bool:
            return v.toBool() ? 1 : 0;
        case ColumnType::DateTime: {
            const QString text = v.typeId() == QMetaType::QDateTime ? dateToDbText(v.toDateTime()) : v.toString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
    }
    return {};
}

}  // namespace zlt
