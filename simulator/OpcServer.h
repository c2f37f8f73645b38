// The host's OPC DA server as the simulated plant offers it: groups with item management, group state, sync and
// async I/O and a connection point for IOPCDataCallback. Async completions and data changes are delivered on the
// server's own callback thread, which is stopped and joined when the server object goes away, and which sleeps
// on a condition variable while no group is subscribed. Update-rate deadlines are taken on Clock::instance(), so
// a server made under a virtual clock must be released before that clock is uninstalled.
//
// Guarantees to clients: no callback reaches a sink after Unadvise or RemoveGroup returned (unless the fault
// "late-callback" asks for exactly that); callbacks may call back into the server.
#pragma once

#include <memory>

#include "platform/ComRegistry.h"

namespace plant {

class Plant;

// Makes a new server object on the plant; *out receives its IUnknown (IOPCServer available).
zlt::HRESULT createOpcServer(std::shared_ptr<Plant> plant, zlt::IUnknown** out);

// Minimum update rate the server grants, in ms.
constexpr zlt::DWORD kMinUpdateRate = 50;

}  // namespace plant
