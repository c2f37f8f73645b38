// The remote objects behind HostClient: the OPC server and its groups as proxies of the host's objects, the audit
// broker and the device export as forwarders of single calls.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ComRegistry.h"

namespace plant {

class HostClient;

// Wraps the host's server object `id`, made on the client's host of that generation (a reference the caller
// already holds on the host).
zlt::HRESULT wrapRemoteServer(std::shared_ptr<HostClient> client, std::uint32_t id, std::uint64_t generation,
                              zlt::IUnknown** out);
zlt::HRESULT createRemoteAuditBroker(std::shared_ptr<HostClient> client, zlt::IUnknown** out);
zlt::HRESULT createRemoteDeviceExport(std::shared_ptr<HostClient> client, zlt::IUnknown** out);

// The answer that stands for a host that does not answer, for calls with no item errors to carry it.
constexpr zlt::HRESULT kHostGone = zlt::RPC_E_DISCONNECTED;

}  // namespace plant
