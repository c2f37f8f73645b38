// The scheduler's connection to the host's OPC server is the shared ProxyServer: each worker makes one for its
// run, starts it on the device's plant server, hands GetOPCServer() to its groups and stops it at the end.
#pragma once

#include <QString>

#include "device/ProxyServer.h"

namespace qzsched {

using zlt::ProxyServer;

// The ProgID of the host's OPC server (string 247, "KRV.OPCServer.1").
QString OpcServerProgId();

}  // namespace qzsched
