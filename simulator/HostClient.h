// The programs' side of a running krv-host: its OPC server, audit-trail broker and device export reached over the
// session bus, with the same interfaces, results and callbacks as the in-process plant. A host that stops
// answering is a silent server: reads and writes answer "device did not respond" item errors, so the programs'
// retry rules apply, and nothing waits longer than the call timeout.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>

#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"

namespace zlt {
class MessageThread;
}

namespace plant {

namespace wire {
class Writer;
}

struct SinkTable;
class CallbackReceiver;

class HostClient : public std::enable_shared_from_this<HostClient> {
public:
    // How long one call waits for the host before the host counts as silent.
    static constexpr int kDefaultCallTimeoutMs = 10000;

    // A client of the host that owns the host's bus name on bus now; null, with the reason, when none does.
    static std::shared_ptr<HostClient> connect(const QDBusConnection& bus, QString* error = nullptr);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // The host's unique name on the bus: this client talks to that process only, never to a later host.
    const QString& hostName() const { return m_host; }
    void setCallTimeout(int ms) { m_timeoutMs = ms; }

    // A new server object on the host's plant (IOPCServer), as activating "KRV.OPCServer.1" gives it.
    zlt::HRESULT createOpcServer(zlt::IUnknown** out);
    // The audit-trail broker (IKrvAtEventBroker) and the device export (IKrvDeviceExport) of the host.
    zlt::HRESULT createAuditBroker(zlt::IUnknown** out);
    zlt::HRESULT createDeviceExport(zlt::IUnknown** out);

    // --- for the remote objects ---
    // Sends an OPC request and waits for its answer; false when the host did not answer.
    bool call(wire::Writer& request, QByteArray* answer);
    // Sends an OPC request without waiting (releases); it still arrives after every earlier call of this client.
    void post(wire::Writer& request);
    QDBusConnection& bus() { return m_bus; }
    int callTimeout() const { return m_timeoutMs; }

    // Callback sinks by the id the host knows them under. Removing one waits for a delivery to it in progress,
    // unless that delivery is the caller itself.
    std::uint32_t addSink(zlt::IOPCDataCallback* sink, std::uint32_t group);
    void removeSink(std::uint32_t id);
    void removeGroupSinks(std::uint32_t group);

private:
    HostClient(QDBusConnection bus, QString host);
    bool startReceiver(QString* error);

    QDBusConnection m_bus;
    const QString m_host;
    int m_timeoutMs = kDefaultCallTimeoutMs;
    std::shared_ptr<SinkTable> m_sinks;
    std::unique_ptr<zlt::MessageThread> m_thread;
    CallbackReceiver* m_receiver = nullptr;  // lives on m_thread
};

// Makes the host's classes ("KRV.OPCServer.1", the audit-trail classes, the device export) come from a krv-host
// that serves the session bus, whenever one does; without a host the in-process registrations answer. Takes
// effect for the whole process; calling it again changes nothing.
void installHostActivation();

}  // namespace plant
