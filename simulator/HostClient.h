// The programs' side of a running krv-host: its OPC server, audit-trail broker and device export reached over the
// session bus, with the same interfaces, results and callbacks as the in-process plant. The client addresses the
// host's well-known name and watches who owns it. A host that goes away is a silent server from the moment its name
// loses its owner: reads and writes answer "device did not respond" item errors at once, so the programs' retry
// rules apply. When a host serves the bus again, the objects made on the old one are made again on the new one as
// they are next used (server, groups, items, their states and callbacks), so a retry reaches the new host.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <memory>
#include <mutex>

#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "simulator/HostSocket.h"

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

    // The unique name of the host that owns the host's bus name now; empty while none does.
    QString hostName() const;
    // Counts the hosts this client has seen own the name; objects made under an earlier one must be made again.
    std::uint64_t generation() const;
    // Whether a host owns the name now.
    bool hostPresent() const { return !hostName().isEmpty(); }
    void setCallTimeout(int ms) { m_timeoutMs = ms; }

    // A new server object on the host's plant (IOPCServer), as activating "KRV.OPCServer.1" gives it.
    zlt::HRESULT createOpcServer(zlt::IUnknown** out);
    // The audit-trail broker (IKrvAtEventBroker) and the device export (IKrvDeviceExport) of the host.
    zlt::HRESULT createAuditBroker(zlt::IUnknown** out);
    zlt::HRESULT createDeviceExport(zlt::IUnknown** out);

    // --- for the remote objects ---
    // Sends an OPC request for an object made under generation and waits for its answer; false when the host did
    // not answer, or when the host it was meant for is gone (then nothing is sent). The requests take the host's
    // socket when it offers one, else the bus; all requests to one host take the same way, in the order made.
    bool call(wire::Writer& request, QByteArray* answer, std::uint64_t generation);
    // Sends an OPC request without waiting (releases); it still arrives after every earlier call of this client.
    // Nothing is sent for a host that is gone.
    void post(wire::Writer& request, std::uint64_t generation);
    // Whether the OPC requests to the present host take its socket (decided at the first request to a host).
    bool direct() const;
    // A call of another method of the host's interface (audit events, the device export); false when no host
    // answered.
    bool callHost(const QString& method, const QVariantList& arguments, QDBusMessage* reply);
    // Looks the name's owner up on the bus now (after a failed call) and takes note of a change.
    void refreshOwner();
    // Takes note of the name's owner (refreshOwner's way in).
    void ownerChanged(const QString& owner);
    QDBusConnection& bus() { return m_bus; }
    int callTimeout() const { return m_timeoutMs; }

    // Callback sinks by the id the host knows them under. Removing one waits for a delivery to it in progress,
    // unless that delivery is the caller itself.
    std::uint32_t addSink(zlt::IOPCDataCallback* sink, std::uint32_t group);
    void removeSink(std::uint32_t id);
    void removeGroupSinks(std::uint32_t group);

private:
    HostClient(QDBusConnection bus, QString host);
    // The deleter of connect's clients.
    static void destroy(HostClient* client);
    bool startReceiver(QString* error);
    // The owner of the host's name when it is still the host of generation; false once that host is gone.
    bool ownerFor(std::uint64_t generation, QString* owner) const;
    // Whether the requests to the host of generation go over its socket: opens it at the first request to a host.
    // m_socketLock is held.
    bool socketFor(std::uint64_t generation, const QString& owner);

    QDBusConnection m_bus;
    std::mutex m_refreshLock;        // one look-up of the owner at a time
    mutable std::mutex m_ownerLock;  // guards m_owner and m_generation
    QString m_owner;
    std::uint64_t m_generation = 1;
    bool m_closed = false;  // the client is going: changes are not noted any more
    int m_timeoutMs = kDefaultCallTimeoutMs;
    mutable std::mutex m_socketLock;  // one request on the socket at a time; guards the three below
    wire::OpcSocket m_socket;
    std::uint64_t m_socketGeneration = 0;  // the host the way was decided for; 0: decide at the next request
    bool m_useSocket = false;
    std::shared_ptr<SinkTable> m_sinks;
    std::unique_ptr<zlt::MessageThread> m_thread;
    CallbackReceiver* m_receiver = nullptr;  // lives on m_thread
    QObject* m_watcher = nullptr;            // lives on m_thread
};

// Makes the host's classes ("KRV.OPCServer.1", the audit-trail classes, the device export) come from a krv-host
// that serves the session bus, whenever one does; without a host the in-process registrations answer. Takes
// effect for the whole process; calling it again changes nothing.
void installHostActivation();

}  // namespace plant
