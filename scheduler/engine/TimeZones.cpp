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

CRegTimeZoneInfo describe(const QTimeZone& zone, const QDateTime& now) {
    CRegTimeZoneInfo info;
    const int standard = zone.standardTimeOffset(now);
    info.MapID = QString::fromUtf8(zone.id());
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
    const QString id = QString::fromUtf8(zone.id());
    for (const auto& info : list)
        if (info->MapID == id) return info->Display;
    // An alias the data does not list by that id: a zone of the same offset whose time names match.
    const CRegTimeZoneInfo current = describe(zone, zlt::Clock::instance().currentDateTimeUtc());
    for (const auto& info : list)
        if (info->Bias == current.Bias && (info->Std == current.Std || info->Dlt == current.Dlt)) return info->Display;
    return current.Display;
}

}  // namespace qzsched
