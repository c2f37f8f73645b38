#include "scheduler/engine/TimeZones.h"

#include <QLocale>
#include <QTimeZone>

#include "platform/Clock.h"

namespace qzsched {

namespace {

QString offsetText(int seconds) {
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(QChar(seconds < 0 ? u'-' : u'+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// name: the id the zone is shown by; empty: its own.
CRegTimeZoneInfo describe(const QTimeZone& zone, const QDateTime& now, const QString& name = QString()) {
    CRegTimeZoneInfo info;
    const int standard = zone.standardTimeOffset(now);
    info.MapID = name.isEmpty() ? QString::fromUtf8(zone.id()) : name;
    info.Display = QStringLiteral("(%1) %2").arg(offsetText(standard), info.MapID);
    info.Std = zone.displayName(QTimeZone::StandardTime, QTimeZone::ShortName, QLocale::c());
    info.Dlt = zone.displayName(QTimeZone::DaylightTime, QTimeZone::ShortName, QLocale::c());
    info.Bias = -standard / 60;
    // The daylight saving now, or at the next change when it is winter.
    int daylight = zone.daylightTimeOffset(now);
    if (daylight == 0 && zone.hasTransitions()) {
        const QTimeZone::OffsetData next = zone.nextTransition(now);
        if (next.atUtc.isValid()) daylight = next.daylightTimeOffset;
    }
    info.DaylightBias = -daylight / 60;
    return info;
}

}  // namespace

int LoadTimeZones(TimeZoneList& list) {
    const QDateTime now = zlt::Clock::instance().currentDateTimeUtc();
    const QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
    for (const QByteArray& id : ids) {
        const QTimeZone zone(id);
        if (!zone.isValid()) continue;
        auto info = std::make_unique<CRegTimeZoneInfo>(describe(zone, now));
        info->Index = quint32(list.size());
        list.push_back(std::move(info));
    }
    return int(ids.size());
}

void FreeTimeZones(TimeZoneList& list) { list.clear(); }

QString GetCurrentTimeZoneName(const TimeZoneList& list) {
    const QTimeZone zone = zlt::Clock::instance().timeZone();
    if (!zone.isValid()) return {};
    QString id = QString::fromUtf8(zone.id());
    // Universal time goes by several names; the data lists it only as "UTC".
    static const QStringList kUtcNames = {QStringLiteral("Etc/UTC"),       QStringLiteral("Etc/UCT"),
                                          QStringLiteral("Etc/Universal"), QStringLiteral("Etc/Zulu"),
                                          QStringLiteral("UCT"),           QStringLiteral("Universal"),
                                          QStringLiteral("Zulu")};
    if (kUtcNames.contains(id)) id = QStringLiteral("UTC");
    for (const auto& info : list)
        if (info->MapID == id) return info->Display;
    // A zone the data does not list by its id is named for itself, never for another zone that merely shares its
    // offset and abbreviations today.
    return describe(zone, zlt::Clock::instance().currentDateTimeUtc(), id).Display;
}

}  // namespace qzsched
