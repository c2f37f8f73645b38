// The host's services on the session bus: the plant's OPC server for other processes, the audit-trail broker and
// the device export. One bus name ("KRV.Host") with one object; requests are served one at a time, in the order
// they arrive, on a thread of the service's own, so the host's window never waits for a client and no client's
// requests overtake each other. What a client made lives until it lets go of it or leaves the bus (a crashed
// program included); the other clients go on unaffected.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ComRegistry.h"
#include "platform/Messages.h"
#include "simulator/HostProtocol.h"

class QDBusServiceWatcher;
class QSocketNotifier;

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

    struct Counts {
        int clients = 0;
        int objects = 0;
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
        std::uint32_t nextId = 1;
    };

    // One connection to the host's socket; lives on the service thread.
    struct Connection {
        int fd = -1;
        std::uint64_t serial = 0;  // tells this connection from a later one on the same descriptor number
        QString client;            // the bus name it was introduced as; empty until then
        QByteArray in, out;        // read and not yet served; answered and not yet written
        std::unique_ptr<QSocketNotifier> reader, writer;
        ~Connection();
    };

    void openSocket();
    void closeSockets();
    void readConnection(int fd);
    void writeConnection(int fd);
    // Closes the connection on fd; with a serial, only while fd is still that connection's.
    void closeConnection(int fd, std::uint64_t serial = 0);
    // Serves the whole frames read on a connection; false when it is to be closed.
    bool serveFrames(Connection& c);
    // False when the request is damaged.
    bool serve(const QString& client, wire::Reader& in, wire::Writer& out);
    void leaveThread();
    std::uint32_t keep(const QString& client, zlt::ComPtr<zlt::IUnknown> object);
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
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextSerial = 1;

    mutable std::mutex m_clientsLock;  // the map of clients; the objects themselves are used unlocked
    std::map<QString, Client> m_clients;
};

}  // namespace plant
