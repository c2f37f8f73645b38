/*
 * Translates fault kinds to and from the names used in plant files, and supplies the code a fault
 * carries when its script gives none. Names, reverse look-up and the list of kinds come from one
 * table, so they cannot disagree; the default codes are a separate switch.
 */
#include "simulator/Faults.h"

#include <vector>

namespace plant {

namespace {
struct KindName {
    FaultKind kind;
    const char* name;
};
// A kind left out here would get an empty name, could not be named in a plant file and would be
// missing from the list of kinds. The order here is the order of that list.
const KindName kKindNames[] = {
    {FaultKind::SilentDevice, "silent-device"},    {FaultKind::TransmitterCommError, "transmitter-comm-error"},
    {FaultKind::AccessDenied, "access-denied"},    {FaultKind::CallFails, "call-fails"},
    {FaultKind::BadQuality, "bad-quality"},        {FaultKind::UnknownItem, "unknown-item"},
    {FaultKind::ItemError, "item-error"},          {FaultKind::ShortReply, "short-reply"},
    {FaultKind::GarbageReply, "garbage-reply"},    {FaultKind::ResponseCode, "response-code"},
    {FaultKind::ZeroTimestamp, "zero-timestamp"},  {FaultKind::StaleTimestamp, "stale-timestamp"},
    {FaultKind::SlowCallbacks, "slow-callbacks"},  {FaultKind::LateCallback, "late-callback"},
    {FaultKind::StartFailure, "start-failure"},    {FaultKind::StatusFails, "status-fails"},
    {FaultKind::AddGroupFails, "add-group-fails"},
};
}  // namespace

QString faultKindName(FaultKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return QString::fromLatin1(k.name);
    return {};
}

// The match is exact and case-sensitive, so "Silent-Device" gives no kind.
std::optional<FaultKind> faultKindFromName(const QString& name) {
    for (const auto& k : kKindNames)
        if (name == QLatin1String(k.name)) return k.kind;
    return std::nullopt;
}

const std::vector<FaultKind>& allFaultKinds() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<FaultKind> kinds = [] {
        std::vector<FaultKind> v;
        for (const auto& k : kKindNames) v.push_back(k.kind);
        return v;
    }();
    return kinds;
}

// What the number means depends on the kind: mostly an HRESULT, but a quality for BadQuality and a
// HART response code for ResponseCode.
zlt::HRESULT defaultFaultCode(FaultKind kind) {
    switch (kind) {
        case FaultKind::SilentDevice:
            return zlt::KRV_E_DEVICE_NO_RESPONSE;
        case FaultKind::TransmitterCommError:
            return zlt::KRV_E_TRANSMITTER_COMM;
        case FaultKind::AccessDenied:
            return zlt::E_ACCESSDENIED;
        case FaultKind::CallFails:
            return zlt::E_FAIL;
        case FaultKind::BadQuality:
            return 0x00;
        case FaultKind::UnknownItem:
            return zlt::OPC_E_UNKNOWNITEMID;
        case FaultKind::ItemError:
            return zlt::E_FAIL;
        case FaultKind::ResponseCode:
            return 6;
        case FaultKind::StartFailure:
            return zlt::CO_E_SERVER_EXEC_FAILURE;
        case FaultKind::StatusFails:
            return zlt::E_FAIL;
        case FaultKind::AddGroupFails:
            return zlt::E_OUTOFMEMORY;
        default:
            // These kinds take no code, for example ShortReply, which works with a byte count.
            // BadQuality also returns 0, but there it is a real value, so 0 alone does not tell
            // that a kind has no code.
            return 0;
    }
}

}  // namespace plant
