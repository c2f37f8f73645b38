/*
 * Turns a ProgID into a held IOPCServer reference, reports that server's state and gives the
 * reference up again. StartServer fills the one smart pointer, GetStatus calls through it and
 * StopServer empties it. Exceptions during activation and status calls are caught here and become
 * plain return codes, with the detail left in the log.
 */
#include "device/ProxyServer.h"

#include <exception>

#include "common/AppLog.h"

namespace zlt {

namespace {
// Result codes as "%x" shows them: the 32 bits, not a sign-extended wider number.
std::uint32_t hx(HRESULT h) { return static_cast<std::uint32_t>(h); }
}  // namespace

ProxyServer::~ProxyServer() = default;

long ProxyServer::StartServer(const QString& plantServerName, const QString& progId) {
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("StartServer PlantServName = ") + plantServerName);
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("StartServer ProgId = ") + progId);
    // Failure is the starting value, so an unregistered ProgID, a failed activation or an object
    // without IOPCServer returns 1 without a branch of its own.
    long result = 1;
    try {
        ComRegistry& registry = ComRegistry::instance();
        if (registry.isRegistered(progId)) {
            WriteLog(GetAppLog(), LOG_DEBUG, " CLSIDFromProgID Success ");
            ComPtr<IUnknown> object;
            const HRESULT hr = registry.createInstance(progId, plantServerName, object.put());
            WriteLog(GetAppLog(), LOG_DEBUG, "CoGetClassObject returns hr = %x ", hx(hr));
            ComPtr<IOPCServer> server;
            if (SUCCEEDED(hr) && object && SUCCEEDED(object.queryInterface(&server)) && server) {
                // Assigned after the checks have passed, so a failed start leaves a server held
                // earlier in place.
                m_pIOPCServer = server;
                WriteLog(GetAppLog(), LOG_DEBUG, " Proxy Server creation Success");
                result = 0;
            }
        }
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ProxyServer::StartServer: %s", e.what());
        result = 1;
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ProxyServer::StartServer");
        result = 1;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "StartServer returning = %ld ", result);
    return result;
}

long ProxyServer::StopServer() {
    WriteLog(GetAppLog(), LOG_DEBUG, " inside StopServer ");
    if (!m_pIOPCServer) return 1;
    // Detaching empties the member first, so the destructor cannot release this reference again
    // and a second StopServer returns 1.
    IOPCServer* server = m_pIOPCServer.detach();
    const unsigned long left = server->Release();
    WriteLog(GetAppLog(), LOG_DEBUG, "StopServer returning = %ld ", static_cast<long>(left));
    return 0;
}

long ProxyServer::GetStatus() const {
    OPCSERVERSTATUS status;
    // Stands when no server is held, which then takes the same logged path to -1 as a failed call.
    HRESULT hr = E_POINTER;
    try {
        if (m_pIOPCServer) hr = m_pIOPCServer->GetStatus(&status);
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ProxyServer::GetStatus");
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        WriteLog(GetAppLog(), LOG_ERROR, "ProxyServer GetStatus FAILED hr = %x ", hx(hr));
        return -1;
    }
    return static_cast<long>(status.dwServerState);
}

}  // namespace zlt
