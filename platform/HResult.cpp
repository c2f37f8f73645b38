#include "platform/HResult.h"

namespace zlt {

namespace {
// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;
}  // namespace

QString hrToHex(HRESULT h) { return QString::number(static_cast<std::uint32_t>(h), 16); }

FILETIME fileTimeFromDateTime(const QDateTime& utc) {
    if (!utc.isValid()) return {};
    const qint64 ms = utc.toMSecsSinceEpoch();
    const qint64 ticks = ms * 10000 + static_cast<qint64>(kEpochDelta);
    if (ticks < 0) return {};
    return FILETIME::fromTicks(static_cast<std::uint64_t>(ticks));
}

QDateTime dateTimeFromFileTime(const FILETIME& ft) {
    const std::uint64_t t = ft.ticks();
    const qint64 sinceEpoch = static_cast<qint64>(t) - static_cast<qint64>(kEpochDelta);
    // Floor, not truncation: a time before 1970 with a part of a millisecond belongs to the earlier millisecond.
    const qint64 ms = sinceEpoch >= 0 ? sinceEpoch / 10000 : -((-sinceEpoch + 9999) / 10000);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

}  // namespace zlt
