// The test program's one connection to the host's OPC DA server. Created unconnected at start-up, connected by the
// launch to the server on the plant server it names, handed to the application, from which every device group
// takes it, and released at exit.
#pragma once

#include <QString>

#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"

namespace zlt {

class ProxyServer {
public:
    ProxyServer() = default;
    // Releases a connection that StopServer did not.
    virtual ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Activates the server class of progId on the plant server (empty: this machine). 0 on success, 1 on failure.
    long StartServer(const QString& plantServerName, const QString& progId);
    // 0 when a server was held and has been released, 1 when none was held.
    long StopServer();

    // The server, or null before StartServer succeeded (no new reference).
    IOPCServer* GetOPCServer() const { return m_pIOPCServer.get(); }
    ComPtr<IOPCServer> GetOPCServerPtr() const { return m_pIOPCServer; }
    // Holds the given server (a reference of its own).
    void SetOPCServer(IOPCServer* server) { m_pIOPCServer = ComPtr<IOPCServer>::share(server); }

    // The server's state (OPC_STATUS_RUNNING ...), or -1 when the status cannot be had.
    long GetStatus() const;

private:
    ComPtr<IOPCServer> m_pIOPCServer;
};

}  // namespace zlt
