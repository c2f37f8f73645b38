// The system's time zones, read once at start-up from the time-zone data, so that the task properties can name
// the zone the run times are local to. Nothing converts times between zones.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

namespace qzsched {

struct CRegTimeZoneInfo {
    // "(UTC+05:30) Asia/Kolkata": the offset of standard time now, and the zone's id.
    QString Display;
    // Names of daylight and standard time (the system's abbreviations, "NDT" and "NST").
    QString Dlt;
    QString Std;
    // The zone's id ("America/St_Johns").
    QString MapID;
    quint32 Index = 0;
    // Minutes, UTC = local + bias; the standard and daylight biases add to it.
    qint32 Bias = 0;
    qint32 StandardBias = 0;
    qint32 DaylightBias = 0;
};

using TimeZoneList = std::vector<std::unique_ptr<CRegTimeZoneInfo>>;

// Fills list with every zone of the time-zone data, in the order of their ids; returns how many.
int LoadTimeZones(TimeZoneList& list);
void FreeTimeZones(TimeZoneList& list);

// The Display text of the clock's time zone: the list's entry of the same id (universal time under any of its names
// is "UTC"), else one made for the zone itself; empty only when the zone is unknown.
QString GetCurrentTimeZoneName(const TimeZoneList& list);

}  // namespace qzsched
