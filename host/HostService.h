// The host's services on the session bus: the plant's OPC server for other processes, the audit-trail broker and
// the device export. One bus name ("KRV.Host") with one object; requests are served one at a time, in the order
// they arrive, on a thread of the service's own, so the host's window never waits for a client and no client's
// requests overtake each other. What a client made lives until it lets go of it or leaves the bus (a crashed
// program included); the other clients go on unaffected.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/RefusalLog.h"
#include "platform/ComRegistry.h"
#include "platform/Messages.h"
#include "simulator/HostProtocol.h"

class QDBusServiceWatcher;
class QSocketNotifier;
class QTimer;

namespace plant {

class Plant;

class HostService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "zlt.KrvHost")
public:
    HostService(std::shared_ptr<Plant> plant, QDBusConnection bus);
    ~HostService() override;

    // Takes the host's bus name and starts serving. False, with a message for the user, when another host owns
    // the name already or the bus cannot be used.
    bool start(QString* error);
    // Gives up the name and lets go of every client's objects.
    void stop();

    // What one client may hold at once: a program makes a server and a few groups for each device it works on.
    // Beyond that its requests to make more are answered E_OUTOFMEMORY; what it holds goes on working.
    static constexpr int kMaxServersPerClient = 32;
    static constexpr int kMaxObjectsPerClient = 512;
    // Servers of every client together: a server that delivers callbacks has a thread of its own.
    static constexpr int kMaxServers = 256;

    // Socket connections: a program holds one; a process (before its hello) and a bus client may hold a few more
    // while one ends and the next begins, never an unbounded number.
    static constexpr int kMaxConnectionsPerProcess = 16;
    static constexpr int kMaxConnectionsPerClient = 4;
    // When the process runs out of descriptors, new connections wait this long before the host tries again.
    static constexpr int kAcceptPauseMs = 500;

    struct Counts {
        int clients = 0;
        int objects = 0;
        int servers = 0;
    };
    Counts counts() const;
    const std::shared_ptr<Plant>& plant() const { return m_plant; }

public Q_SLOTS:
    // One OPC call of a client: the request and its answer as HostProtocol.h lays them out.
    Q_SCRIPTABLE QByteArray Opc(const QByteArray& request);
    // Sets the properties on a new event, in order, and hands it to the broker: the broker's status (5000 written).
    Q_SCRIPTABLE int WriteAuditEvent(const QStringList& names, const QStringList& values);
    // The device export: its result code, and the export text in answer.
    Q_SCRIPTABLE int ExportDeviceParams(const QString& request, QString& answer);
    // How many clients hold objects, and how many objects they hold.
    Q_SCRIPTABLE int ClientObjects();
    // The abstract name of the host's socket for OPC calls (HostSocket.h); empty when it has none.
    Q_SCRIPTABLE QString OpcSocket();

private Q_SLOTS:
    void clientGone(const QString& name);
    void acceptConnections();

private:
    struct Client {
        std::map<std::uint32_t, zlt::ComPtr<zlt::IUnknown>> objects;
        std::set<std::uint32_t> servers;  // which of the objects are servers
        std::uint32_t nextId = 1;
        bool toldFull = false;  // its refusal was logged (once, until it lets go of something)
    };

    // One connection to the host's socket; lives on the service thread.
    struct Connection {
        int fd = -1;
        std::uint64_t serial = 0;  // tells this connection from a later one on the same descriptor number
        QString client;            // the bus name it was introduced as; empty until then
        pid_t pid = 0;             // the process at the other end
        QByteArray in, out;        // read and not yet served; answered and not yet written
        std::unique_ptr<QSocketNotifier> reader, writer;
        ~Connection();
    };

    void openSocket();
    void closeSockets();
    // Stops accepting for a while: at the descriptor limit the waiting connection cannot be taken, and trying again
    // at once would spin.
    void pauseAccepting(int error);
    void readConnection(int fd);
    void writeConnection(int fd);
    // Closes the connection on fd; with a serial, only while fd is still that connection's.
    void closeConnection(int fd, std::uint64_t serial = 0);
    // Serves the whole frames read on a connection; false when it is to be closed.
    bool serveFrames(Connection& c);
    // False when the request is damaged (or could not be served at all).
    bool serve(const QString& client, wire::Reader& in, wire::Writer& out);
    bool serveRequest(const QString& client, wire::Reader& in, wire::Writer& out);
    // S_OK when the client may make one more object (a server, or a group), else E_OUTOFMEMORY (logged once).
    zlt::HRESULT roomFor(const QString& client, bool server);
    void leaveThread();
    std::uint32_t keep(const QString& client, zlt::ComPtr<zlt::IUnknown> object, bool server = false);
    // Lets go of what the client holds, and closes its connections, when it leaves the bus (or has left already).
    void watchClient(const QString& name);
    zlt::ComPtr<zlt::IUnknown> find(const QString& client, std::uint32_t id) const;
    void release(const QString& client, std::uint32_t id);
    bool serveServer(const QString& client, wire::Op op, zlt::IUnknown* object, wire::Reader& in, wire::Writer& out);
    bool serveGroup(const QString& client, wire::Op op, zlt::IUnknown* object, wire::Reader& in, wire::Writer& out);

    const std::shared_ptr<Plant> m_plant;
    QDBusConnection m_bus;
    std::unique_ptr<zlt::MessageThread> m_thread;
    QDBusServiceWatcher* m_watcher = nullptr;  // a child: lives on m_thread
    bool m_serving = false;
    // The socket and its connections (service thread only).
    int m_listenFd = -1;
    QString m_socketName;
    std::unique_ptr<QSocketNotifier> m_listener;
    std::unique_ptr<QTimer> m_acceptPause;
    bool m_descriptorsOut = false;  // accepting is paused for the descriptor limit (said once until it ends)
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextSerial = 1;
    // Refused audit events, logged at most once a minute with a count (a child: it goes with the service's thread).
    zlt::RefusalLog m_auditRefusals{QStringLiteral("krv-host: WriteAuditEvent"), this};
    // Damaged or oversized requests on the socket or the bus, counted the same way: a client sending junk in a loop
    // must not fill the log either.
    zlt::RefusalLog m_requestRefusals{QStringLiteral("krv-host: OPC request"), this};

    mutable std::mutex m_clientsLock;  // the map of clients; the objects themselves are used unlocked
    std::map<QString, Client> m_clients;
    bool m_toldServersFull = false;  // the refusal for the host's limit of servers was logged
};

}  // namespace plant
