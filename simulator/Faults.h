// Faults the simulated plant can play, scriptable per device, item and time window. Every fault the server and
// the transmitters know is one entry of FaultKind, described where it is declared; the plant file names them by
// the text in faultKindName().
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/Clock.h"
#include "platform/HResult.h"

namespace plant {

enum class FaultKind {
    // The transmitter does not answer: reads and writes of its items give the item error 0x8004F002 (or the
    // code in `code`, e.g. 0x8004F003) with an empty value and bad quality; a frame write gives the same error.
    // Limit it with a duration to have the device come back.
    SilentDevice,
    // The server cannot talk to the transmitter: reads and data-change callbacks give 0x8004F001 (or `code`,
    // e.g. 0x8004F003) with an empty value and quality "bad, communication failure".
    TransmitterCommError,
    // Writes (items and frames) are refused with E_ACCESSDENIED, as for a user without write permission.
    AccessDenied,
    // A whole Read or Write call (sync or async) that touches a matching item fails with `code` (default E_FAIL).
    CallFails,
    // Values arrive with the quality in `code` (default 0x00, bad) and no item error.
    BadQuality,
    // AddItems and ValidateItems refuse matching items with OPC_E_UNKNOWNITEMID, although the device has them.
    UnknownItem,
    // Any item error in `code` on reads (for example a code with bit 30 or bits 8-14 set), value kept.
    ItemError,
    // HART replies are cut to `bytes` bytes (default 3: not even a full header).
    ShortReply,
    // HART replies are replaced by the same number of seeded random bytes.
    GarbageReply,
    // HART replies carry the response code in `code` and the command is not carried out. `command` limits it
    // to one command number (for example 245).
    ResponseCode,
    // Time stamps of values are zero.
    ZeroTimestamp,
    // Time stamps lag the clock by `seconds` (default one hour).
    StaleTimestamp,
    // Callbacks of matching items are delivered `seconds` late (on the clock).
    SlowCallbacks,
    // Removing a group or unadvising its sink delivers one more OnDataChange afterwards, to the still-alive sink.
    LateCallback,
    // Server activation fails with `code` (default CO_E_SERVER_EXEC_FAILURE). Device and item are ignored.
    StartFailure,
    // IOPCServer::GetStatus fails with `code` (default E_FAIL). Device and item are ignored.
    StatusFails,
    // IOPCServer::AddGroup fails with `code` (default E_OUTOFMEMORY). Device and item are ignored.
    AddGroupFails,
};

// Name of a kind in plant files ("silent-device", ...), and back.
QString faultKindName(FaultKind kind);
std::optional<FaultKind> faultKindFromName(const QString& name);
// The list of all kinds, for documentation and tests.
const std::vector<FaultKind>& allFaultKinds();

// One scripted fault. Empty device or item match everything; item is a catalogue item name or "HART_Frame".
struct FaultSpec {
    FaultKind kind = FaultKind::SilentDevice;
    QString device;
    QString item;
    // Active from `start` for `duration` (zero: without end), both on the plant's clock.
    zlt::Clock::time_point start{};
    zlt::Clock::duration duration{};
    // The fault ends after it struck this many times (0: no limit).
    int count = 0;
    std::optional<zlt::HRESULT> code;
    int command = 0;
    int bytes = 3;
    double seconds = 0;
};

// Default parameter values of a kind, used when a fault script leaves them open.
zlt::HRESULT defaultFaultCode(FaultKind kind);

}  // namespace plant
