/*
 * Looks the OPC server's ProgID up in the scheduler's string table, with a built-in name as
 * fallback.
 */
#include "scheduler/device/ProxyServer.h"

#include "platform/Strings.h"

namespace qzsched {

QString OpcServerProgId() {
    const QString progId = zlt::LoadString(zlt::StringTableId::Scheduler, 247);
    return progId.isEmpty() ? QStringLiteral("KRV.OPCServer.1") : progId;
}

}  // namespace qzsched
