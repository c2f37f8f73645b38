/*
 * Serves one simulated plant to client programs, over the session bus and over a local socket that
 * carries the same requests. start() moves the object to its own thread, opens the socket,
 * registers the object and takes the bus name last; stop() undoes this in reverse. A request from
 * either way passes through serve() to serveRequest(), which finds the object in the calling
 * client's table and calls its OPC interface. The tables are guarded by m_clientsLock, while the
 * connections belong to the service thread and have no lock. Callbacks go back as bus signals, and
 * clientGone() clears up after a client that left.
 */
#include "host/HostService.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/DeviceExport.h"
#include "platform/OpcDa.h"
#include "simulator/DeviceExport.h"
#include "simulator/HostSocket.h"
#include "simulator/Plant.h"

namespace plant {

using namespace zlt;

namespace {

// Sends a group's callbacks to the one client that advised the sink, without waiting for it: a slow or vanished
// client never holds up the plant.
class ForwardingSink final : public IOPCDataCallback {
public:
    // The sink number is the one the client sent with its Advise request. It goes back in each
    // callback, so that a client with several sinks can tell which of them is meant.
    ForwardingSink(QDBusConnection bus, QString client, std::uint32_t sink)
        : m_bus(std::move(bus)), m_client(std::move(client)), m_sink(sink) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return queryInterfaces<IOPCDataCallback>(this, iid, out);
    }

    HRESULT OnDataChange(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality, HRESULT masterError,
                         const std::vector<OPCHANDLE>& clientHandles, const std::vector<Variant>& values,
                         const std::vector<std::uint16_t>& qualities, const std::vector<FILETIME>& timeStamps,
                         const std::vector<HRESULT>& errors) override {
        // All four callbacks use the same message with the same fields in the same order. A
        // callback that lacks a field sends S_OK or an empty list in its place, so the order here
        // must match the message's declaration.
        return send({m_sink, wire::Callback::DataChange, transactionId, hGroup, masterQuality, masterError,
                     clientHandles, values, qualities, timeStamps, errors});
    }
    HRESULT OnReadComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality, HRESULT masterError,
                           const std::vector<OPCHANDLE>& clientHandles, const std::vector<Variant>& values,
                           const std::vector<std::uint16_t>& qualities, const std::vector<FILETIME>& timeStamps,
                           const std::vector<HRESULT>& errors) override {
        return send({m_sink, wire::Callback::ReadComplete, transactionId, hGroup, masterQuality, masterError,
                     clientHandles, values, qualities, timeStamps, errors});
    }
    HRESULT OnWriteComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterError,
                            const std::vector<OPCHANDLE>& clientHandles, const std::vector<HRESULT>& errors) override {
        // A write has no quality and no values to tell, so S_OK stands for the master quality and
        // three lists stay empty: values, qualities and time stamps. The client handles and their
        // errors are what the client gets.
        return send({m_sink,
                     wire::Callback::WriteComplete,
                     transactionId,
                     hGroup,
                     S_OK,
                     masterError,
                     clientHandles,
                     {},
                     {},
                     {},
                     errors});
    }
    HRESULT OnCancelComplete(DWORD transactionId, OPCHANDLE hGroup) override {
        return send({m_sink, wire::Callback::CancelComplete, transactionId, hGroup, S_OK, S_OK, {}, {}, {}, {}, {}});
    }

private:
    // Private, so that the sink can be neither made on the stack nor deleted directly. It ends
    // through Release() when its last reference goes, and the reference counter is a friend so
    // that it may delete it.
    ~ForwardingSink() = default;
    friend class zlt::RefCounted;

    // S_OK means that the signal was handed to the bus connection, not that the client received
    // it. The signal is addressed to one bus name, so other programs on the bus do not get it.
    HRESULT send(const wire::CallbackMessage& m) {
        wire::Writer w;
        w << m;
        QDBusMessage signal =
            QDBusMessage::createTargetedSignal(m_client, wire::kHostPath, wire::kHostInterface, wire::kCallbackSignal);
        signal << w.take();
        return m_bus.send(signal) ? S_OK : E_FAIL;
    }

    RefCounted m_refs;
    QDBusConnection m_bus;
    const QString m_client;
    const std::uint32_t m_sink;
};

// Asks an object for an interface and gives a null pointer when the object is null or lacks it.
// The serving methods rely on both: an unknown id and an id of the wrong kind of object take the
// same path and answer RPC_E_DISCONNECTED.
template <typename T>
ComPtr<T> as(IUnknown* object) {
    ComPtr<T> p;
    if (object) object->QueryInterface(T::iid, reinterpret_cast<void**>(p.put()));
    return p;
}

}  // namespace

HostService::HostService(std::shared_ptr<Plant> plant, QDBusConnection bus)
    : m_plant(std::move(plant)), m_bus(std::move(bus)) {}

// After a start() that failed there is nothing left to stop: start() has then already left the
// service thread itself, and stop() returns at once because m_serving is still false.
HostService::~HostService() { stop(); }

// On failure each step already taken is undone before the return, so the object is back on the
// caller's thread and start() may be called again. A call while already serving changes nothing
// and gives true.
bool HostService::start(QString* error) {
    if (m_serving) return true;
    if (!m_bus.isConnected()) {
        if (error)
            *error =
                QStringLiteral("There is no session bus to serve the plant on (%1).").arg(m_bus.lastError().message());
        return false;
    }
    // Made as a child of this object before the move below, so it goes to the service thread
    // together with its parent. Its signal then runs clientGone() on that thread, where the socket
    // connections may be touched.
    m_watcher = new QDBusServiceWatcher(this);
    m_watcher->setConnection(m_bus);
    m_watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &HostService::clientGone);
    m_thread = std::make_unique<MessageThread>();
    m_thread->setObjectName(QStringLiteral("krv-host service"));
    m_thread->start();
    // From here on bus calls, socket events and timers of this object are handled on the service
    // thread. Qt lets an object be moved only by the thread it lives on, which is why
    // leaveThread() has to do the way back over there.
    moveToThread(m_thread.get());
    // Before the name is taken: a client that finds the host can ask for the socket at once.
    callOnThread(m_thread.get(), [this] {
        openSocket();
        return LRESULT(0);
    });

    // Registered before the name is taken, so that a client which sees the name appear finds the
    // object behind it with its first call.
    if (!m_bus.registerObject(wire::kHostPath, this, QDBusConnection::ExportScriptableSlots)) {
        leaveThread();
        if (error) *error = QStringLiteral("The host's object cannot be registered on the session bus.");
        return false;
    }
    // Without queueing, a second host is told at once that the name is held, instead of waiting to
    // inherit it. Without replacement, no later program can take the name from a host that is
    // serving.
    const auto reply = m_bus.interface()->registerService(
        wire::kHostBusName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // Two different failures meet here. An invalid reply means that the bus itself refused or
    // failed; a valid reply other than ServiceRegistered means that another process owns the name,
    // and the message then gives its process number if the bus still knows it.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(wire::kHostPath);
        leaveThread();
        if (error) {
            const auto pid = m_bus.interface()->servicePid(wire::kHostBusName);
            *error = reply.isValid()
                         ? QStringLiteral(
                               "Another krv-host%1 already serves this session bus; only one "
                               "host can serve it.")
                               .arg(pid.isValid() ? QStringLiteral(" (process %1)").arg(pid.value()) : QString())
                         : QStringLiteral("The bus name %1 cannot be taken: %2")
                               .arg(wire::kHostBusName, reply.error().message());
        }
        return false;
    }
    m_serving = true;
    return true;
}

// The name goes first, so that no new client finds a host that is ending, then the object, then
// the thread. Only when the service thread has ended are the clients' objects let go, so no
// request can still be using the tables.
void HostService::stop() {
    if (!m_serving) return;
    m_serving = false;
    m_bus.unregisterService(wire::kHostBusName);
    m_bus.unregisterObject(wire::kHostPath);
    leaveThread();
    std::map<QString, Client> gone;
    {
        std::lock_guard lock(m_clientsLock);
        gone.swap(m_clients);
    }
    gone.clear();  // the objects go outside the lock: servers join their callback threads
}

// Must be called from a thread other than the service thread, with m_thread set: it waits for work
// done over there and then joins that thread. start() uses it to back out and stop() to end.
void HostService::leaveThread() {
    // Back to the caller's thread first: the service thread may only end with nothing of ours left on it. Sent
    // through the thread's inbox, whose locks a thread checker sees, rather than a blocking queued call, which
    // waits on Qt's own semaphore.
    QThread* const home = QThread::currentThread();
    callOnThread(m_thread.get(), [this, home] {
        // The notifiers and the timer were made on the service thread and Qt wants them ended
        // there, so the sockets are closed before the object moves away.
        closeSockets();
        // No timer of ours may run as we move: Qt would queue the running timers to the caller's thread in a list
        // that only that thread's loop frees. The counts of refusals not yet told are told now, as the service ends.
        m_auditRefusals.tellUntold();
        m_requestRefusals.tellUntold();
        // This has to run on the service thread, since a Qt object can be sent away by its own
        // thread but not fetched by another. The watcher, a child, comes along and can be deleted
        // by the caller below.
        moveToThread(home);
        return LRESULT(0);
    });
    m_thread.reset();  // ends the loop and joins the thread, its end handed over
    delete m_watcher;
    m_watcher = nullptr;
}

// Takes the lock, so it may be called from a thread other than the service thread. A server is
// counted twice, as an object and as a server: a client with one server and two groups adds 3 to
// objects and 1 to servers.
HostService::Counts HostService::counts() const {
    std::lock_guard lock(m_clientsLock);
    Counts c;
    c.clients = int(m_clients.size());
    for (const auto& [name, client] : m_clients) {
        c.objects += int(client.objects.size());
        c.servers += int(client.servers.size());
    }
    return c;
}

int HostService::ClientObjects() { return counts().objects; }

// ---------------------------------------------------------------------------------------------------------------

HRESULT HostService::roomFor(const QString& client, bool server) {
    QString why;
    {
        std::lock_guard lock(m_clientsLock);
        const auto it = m_clients.find(client);
        // A client without a table holds nothing yet, so a group cannot exceed its limit. For a
        // server the test goes on, since the other clients may already hold as many as the host
        // serves.
        if (it == m_clients.end() && !server) return S_OK;
        int servers = 0;
        for (const auto& [name, c] : m_clients) servers += int(c.servers.size());
        const Client* c = it == m_clients.end() ? nullptr : &it->second;
        if (c && int(c->objects.size()) >= kMaxObjectsPerClient) {
            why = QStringLiteral("it holds %1 objects, the most one client may hold").arg(kMaxObjectsPerClient);
        } else if (server && c && int(c->servers.size()) >= kMaxServersPerClient) {
            why = QStringLiteral("it holds %1 servers, the most one client may hold").arg(kMaxServersPerClient);
        } else if (server && servers >= kMaxServers) {
            why = QStringLiteral("the clients hold %1 servers, the most the host serves").arg(kMaxServers);
        } else {
            return S_OK;
        }
        // Said once, not at each call of a client that keeps trying.
        bool& told = c ? it->second.toldFull : m_toldServersFull;
        if (told) return E_OUTOFMEMORY;
        told = true;
    }
    WriteLog(GetAppLog(), LOG_ERROR, "krv-host: client %s may not make another %s: %s", client,
             server ? "server" : "group", why);
    return E_OUTOFMEMORY;
}

// Puts the object in the client's table and gives the id by which the client will name it. The ids
// count up for each client, so a released id is not given to a later object of the same table. A
// server's id also goes into the set that the server limits count.
std::uint32_t HostService::keep(const QString& client, ComPtr<IUnknown> object, bool server) {
    bool newClient = false;
    std::uint32_t id;
    {
        std::lock_guard lock(m_clientsLock);
        newClient = !m_clients.count(client);
        Client& c = m_clients[client];
        id = c.nextId++;
        c.objects.emplace(id, std::move(object));
        if (server) c.servers.insert(id);
    }
    // Done after the lock is let go, because watchClient() may call clientGone(), which takes the
    // same lock. The empty name is a call made inside the process: no bus name can leave, so its
    // objects stay until they are released or the service stops.
    if (newClient && !client.isEmpty()) watchClient(client);
    return id;
}

void HostService::watchClient(const QString& name) {
    if (m_watcher) m_watcher->addWatchedService(name);
    // A client that left before the watch began would never be cleaned up.
    if (!m_bus.interface()->isServiceRegistered(name)) clientGone(name);
}

// The pointer returned holds its own reference, so the object outlives the call that uses it even
// if its entry is taken from the table meanwhile.
ComPtr<IUnknown> HostService::find(const QString& client, std::uint32_t id) const {
    std::lock_guard lock(m_clientsLock);
    auto c = m_clients.find(client);
    if (c == m_clients.end()) return nullptr;
    auto it = c->second.objects.find(id);
    return it == c->second.objects.end() ? nullptr : it->second;
}

// Lets go one object only: a server's groups have ids of their own and stay in the table until
// they are released too. An unknown client or id is ignored, so a release sent twice does no harm.
void HostService::release(const QString& client, std::uint32_t id) {
    // Declared before the lock so that it is destroyed after it. The last reference may then go
    // here without the lock held, which matters because the end of a server waits for its callback
    // threads.
    ComPtr<IUnknown> old;
    std::lock_guard lock(m_clientsLock);
    auto c = m_clients.find(client);
    if (c == m_clients.end()) return;
    auto it = c->second.objects.find(id);
    if (it == c->second.objects.end()) return;
    old = std::move(it->second);
    c->second.objects.erase(it);
    // Erasing gives 1 only if the id was a server's. Just then has a place become free among all
    // servers, so the shared flag is cleared; the client's own flag is cleared by any release.
    if (c->second.servers.erase(id)) m_toldServersFull = false;
    c->second.toldFull = false;
}

void HostService::clientGone(const QString& name) {
    // Its socket connections go too; later, since this may be called while one of them is being served.
    for (const auto& [fd, connection] : m_connections) {
        if (connection->client != name) continue;
        QMetaObject::invokeMethod(
            this, [this, fd = fd] { closeConnection(fd); }, Qt::QueuedConnection);
    }
    // The whole table is taken out under the lock and emptied after it, so that counts() and
    // find() do not wait while servers end. A second call for the same name finds no table and
    // returns early.
    std::map<std::uint32_t, ComPtr<IUnknown>> objects;
    {
        std::lock_guard lock(m_clientsLock);
        auto c = m_clients.find(name);
        if (c == m_clients.end()) return;
        objects.swap(c->second.objects);
        m_clients.erase(c);
    }
    if (m_watcher) m_watcher->removeWatchedService(name);
    WriteLog(GetAppLog(), LOG_INFO, "krv-host: client %s left; its %d objects are let go", name, int(objects.size()));
    objects.clear();
}

// ---------------------------------------------------------------------------------------------------------------

HostService::Connection::~Connection() {
    reader.reset();  // the notifiers go before the descriptor they watch
    writer.reset();
    if (fd >= 0) ::close(fd);
}

// Empty when no socket could be opened, and again once the sockets are closed. A client then has
// to send its requests through Opc() on the bus.
QString HostService::OpcSocket() { return m_socketName; }

// Runs on the service thread, so the notifier and the timer belong to it. A failure is not fatal:
// it is logged and start() goes on. The members are set only once the socket listens, so nothing
// half made remains.
void HostService::openSocket() {
    // The process number and 16 hexadecimal digits of a random number, filled with zeros on the
    // left. Process 4321 with the random number 255 gives krv-host-4321-00000000000000ff.
    const QString name = QStringLiteral("krv-host-%1-%2")
                             .arg(::getpid())
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    sockaddr_un address;
    socklen_t length = 0;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || !wire::abstractAddress(name, &address, &length) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "krv-host: no socket for OPC calls (%s); clients call over the bus",
                 QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_socketName = name;
    m_listener = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_listener.get(), &QSocketNotifier::activated, this, &HostService::acceptConnections);
    m_acceptPause = std::make_unique<QTimer>();
    m_acceptPause->setSingleShot(true);
    // The listener may be gone by the time the pause ends, hence the test. A connection that
    // waited during the pause makes the notifier fire again as soon as it is enabled.
    connect(m_acceptPause.get(), &QTimer::timeout, this, [this] {
        if (m_listener) m_listener->setEnabled(true);
    });
}

void HostService::closeSockets() {
    m_connections.clear();
    m_acceptPause.reset();
    m_listener.reset();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    m_socketName.clear();
}

// Takes connections until none is waiting, since one event may stand for several. The listening
// socket does not block, so the last accept4() returns with an error instead of holding up the
// service thread.
void HostService::acceptConnections() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            // These two concern a single attempt: a signal came in between, or the client gave up
            // before it was accepted. Others may still be waiting behind it, so the loop goes on.
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) pauseAccepting(error);
            return;  // nothing more waiting (or the socket failed: the clients then call over the bus)
        }
        if (m_descriptorsOut) {
            m_descriptorsOut = false;
            WriteLog(GetAppLog(), LOG_INFO, "krv-host: new socket connections are taken again");
        }
        // An abstract name can be reached by anyone: only the host's own user is served, as on the session bus.
        ucred peer{};
        socklen_t peerLength = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        // The new connection is not in the map yet, so this counts the ones already served. Were
        // the limit 4, the fourth connection would find 3 and be taken, and the fifth would find 4
        // and be refused.
        const auto held = std::count_if(m_connections.begin(), m_connections.end(),
                                        [&](const auto& entry) { return entry.second->pid == peer.pid; });
        if (held >= kMaxConnectionsPerProcess) {
            // Told why, as far as the socket takes it at once; the host never waits for such a connection.
            const QByteArray refusal =
                wire::frame(std::uint8_t(wire::FrameStatus::Refused),
                            QByteArrayLiteral("the process holds as many connections as the host serves it"));
            [[maybe_unused]] const auto sent =
                ::send(fd, refusal.constData(), std::size_t(refusal.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->pid = peer.pid;
        // The kernel gives a closed descriptor's number to the next one opened, so the number
        // alone does not identify a connection over time. The serial does.
        c->serial = m_nextSerial++;
        c->reader = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        c->writer = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        // A socket with room to send is reported as writable without end. The notifier therefore
        // stays off until writeConnection() has bytes it could not send.
        c->writer->setEnabled(false);
        // The handlers get the descriptor and look the connection up again, rather than keeping a
        // pointer, because it may have been closed before the event is handled.
        connect(c->reader.get(), &QSocketNotifier::activated, this, [this, fd] { readConnection(fd); });
        connect(c->writer.get(), &QSocketNotifier::activated, this, [this, fd] { writeConnection(fd); });
        m_connections[fd] = std::move(c);
    }
}

// When descriptors or memory run out, the connection stays in the socket's queue and the notifier
// would fire again at once, keeping the thread busy for nothing. So listening rests for
// kAcceptPauseMs. The flag keeps the log to one line until a connection is taken again.
void HostService::pauseAccepting(int error) {
    if (!m_listener || !m_acceptPause) return;
    m_listener->setEnabled(false);
    m_acceptPause->start(kAcceptPauseMs);
    if (m_descriptorsOut) return;
    m_descriptorsOut = true;
    WriteLog(GetAppLog(), LOG_ERROR,
             "krv-host: a socket connection cannot be taken (%s); new connections wait and are tried again every "
             "%d ms",
             QString::fromLocal8Bit(std::strerror(error)), kAcceptPauseMs);
}

// A serial of 0 closes whatever connection has this descriptor now; any other serial closes it
// only if it is still the same one. Erasing the entry ends its notifiers and closes the
// descriptor. A descriptor that is not in the map is ignored.
void HostService::closeConnection(int fd, std::uint64_t serial) {
    const auto it = m_connections.find(fd);
    if (it == m_connections.end() || (serial != 0 && it->second->serial != serial)) return;
    m_connections.erase(it);
}

void HostService::readConnection(int fd) {
    const auto it = m_connections.find(fd);
    if (it == m_connections.end()) return;
    Connection& c = *it->second;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            c.in.append(chunk, qsizetype(n));
            // Never more than one frame's worth held before it is served (or refused as too long); the rest stays
            // in the socket until then.
            const std::uint32_t limit = c.client.isEmpty() ? wire::kMaxHelloFrame : wire::kMaxRequestFrame;
            // The limit is short until the client has said who it is, so a process that is not yet
            // known cannot make the host hold a large request. What remains in the socket makes
            // the reader fire again after the frames in hand are served.
            if (std::uint64_t(c.in.size()) >= std::uint64_t(limit) + 4) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        closeConnection(fd);  // the client closed its end or went away
        return;
    }
    const bool keepOpen = serveFrames(c);
    // This may close the connection when the send fails, and c then refers to nothing, so only the
    // descriptor is used from here on. The answer goes out before the close below, which is how a
    // refused client still learns why, as far as the socket takes it.
    writeConnection(fd);
    if (!keepOpen) closeConnection(fd);
}

void HostService::writeConnection(int fd) {
    const auto it = m_connections.find(fd);
    if (it == m_connections.end()) return;
    Connection& c = *it->second;
    while (!c.out.isEmpty()) {
        const ssize_t n = ::send(fd, c.out.constData(), std::size_t(c.out.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // The socket may take a part only. Of 200000 bytes it might take 150000; the other
            // 50000 stay at the front of the buffer, the next send finds the socket full, and the
            // writer notifier is switched on to go on later.
            c.out.remove(0, qsizetype(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            closeConnection(fd);
            return;
        }
    }
    c.writer->setEnabled(!c.out.isEmpty());
}

// Serves the whole frames received so far and leaves an unfinished one in c.in for the next read.
// Answers are appended to c.out in the order of the requests. False means that the connection must
// end once its answers have been written.
bool HostService::serveFrames(Connection& c) {
    std::uint8_t head = 0;
    QByteArray payload;
    bool damaged = false;
    // The limit is worked out anew for each frame, because the hello sets c.client: a hello and
    // the first call may arrive in one read, and the call then already has the larger limit.
    while (wire::takeFrame(c.in, &head, &payload, &damaged,
                           c.client.isEmpty() ? wire::kMaxHelloFrame : wire::kMaxRequestFrame)) {
        if (c.client.isEmpty()) {
            // The hello: the bus name whose calls these are. Its owner must be the process at the other end.
            const QString name = QString::fromUtf8(payload);
            ucred peer{};
            socklen_t peerLength = sizeof(peer);
            bool owned = false;
            if (head == std::uint8_t(wire::FrameKind::Hello) && !name.isEmpty() &&
                ::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0) {
                // The process at the socket is known from the kernel and the owner of the name
                // from the bus. Only if both give the same process number may the connection use
                // the objects kept under that name.
                const auto pid = m_bus.interface()->servicePid(name);
                owned = pid.isValid() && pid.value() == uint(peer.pid);
            }
            if (!owned) {
                c.out += wire::frame(std::uint8_t(wire::FrameStatus::Refused),
                                     QByteArrayLiteral("the bus name is not the connecting process's"));
                return false;
            }
            // This connection is not counted, since its name is set only below. So held is the
            // number of other connections under the name.
            const auto held = std::count_if(m_connections.begin(), m_connections.end(),
                                            [&](const auto& entry) { return entry.second->client == name; });
            if (held >= kMaxConnectionsPerClient) {
                c.out += wire::frame(std::uint8_t(wire::FrameStatus::Refused),
                                     QByteArrayLiteral("the bus name holds as many connections as the host serves it"));
                return false;
            }
            c.client = name;
            c.out += wire::frame(std::uint8_t(wire::FrameStatus::Ok), {});
            // Its connection ends when the client leaves the bus, as its objects do.
            watchClient(name);
            continue;
        }
        const bool answer = head == std::uint8_t(wire::FrameKind::Call);
        // A call gets an answer and a post gets none, not even when it is refused. Any other kind,
        // a second hello included, ends the connection.
        if (!answer && head != std::uint8_t(wire::FrameKind::Post)) return false;
        wire::Reader in(payload, wire::kMaxRequestList);
        wire::Writer out;
        if (serve(c.client, in, out)) {
            if (answer) c.out += wire::frame(std::uint8_t(wire::FrameStatus::Ok), out.take());
        } else {
            m_requestRefusals.refused(QStringLiteral("damaged, from %1 on the socket").arg(c.client));
            // A refused request does not end the connection: its frame was whole, so the start of
            // the next one is known. After a damaged frame, below, it is not, and the connection
            // ends.
            if (answer) c.out += wire::frame(std::uint8_t(wire::FrameStatus::Refused), {});
        }
    }
    if (damaged) {
        m_requestRefusals.refused(
            QStringLiteral("a damaged or too long frame, from %1 on the socket")
                .arg(c.client.isEmpty() ? QStringLiteral("a process before its hello") : c.client));
        c.out += wire::frame(std::uint8_t(wire::FrameStatus::Refused),
                             c.client.isEmpty() ? QByteArrayLiteral("the hello is damaged or too long")
                                                : QByteArrayLiteral("the request is damaged or too long"));
    }
    return !damaged;
}

// ---------------------------------------------------------------------------------------------------------------

QByteArray HostService::Opc(const QByteArray& request) {
    // The sender's own name on the bus, set by the bus and not by the client, decides whose table
    // is used. A call made inside the process has no sender and uses the table of the empty name.
    const QString client = calledFromDBus() ? message().service() : QString();
    // The longest request served is one byte shorter than the limit: were the limit 100, a request
    // of 99 bytes would pass and one of 100 would be refused.
    if (std::uint64_t(request.size()) + 1 > wire::kMaxRequestFrame) {
        // Once an error reply is sent, Qt does not send the slot's return value, so the empty
        // array returned below does not reach the caller.
        if (calledFromDBus()) sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("OPC request too long"));
        m_requestRefusals.refused(QStringLiteral("%1 bytes long, from %2 on the bus").arg(request.size()).arg(client));
        return {};
    }
    wire::Reader in(request, wire::kMaxRequestList);
    wire::Writer out;
    if (!serve(client, in, out)) {
        if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("damaged OPC request"));
        m_requestRefusals.refused(QStringLiteral("damaged, from %1 on the bus").arg(client));
        return {};
    }
    return out.take();
}

// False refuses the request. An answer may then be partly written in out, for instance when an
// exception came midway, so both callers drop out in that case.
bool HostService::serve(const QString& client, wire::Reader& in, wire::Writer& out) {
    // What the system cannot give (memory, a thread) refuses this request; the host and its other clients go on.
    try {
        return serveRequest(client, in, out);
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "krv-host: a request from %s could not be served: %s", client,
                 QString::fromLocal8Bit(e.what()));
        return false;
    }
}

// A request starts with an object id and an operation. False is for a request that cannot be
// understood; a failed operation gives true, with its result code in the answer. Each case reads
// its request to the end before it acts, so a damaged one changes nothing.
bool HostService::serveRequest(const QString& client, wire::Reader& in, wire::Writer& out) {
    std::uint32_t id = 0;
    wire::Op op{};
    in >> id >> op;
    if (!in.ok()) return false;
    // Id 0 names the host itself, and making a server is the one thing that can be asked of it. In
    // the answers 0 therefore also serves as the id when no object was made.
    if (id == 0) {
        if (op != wire::Op::CreateServer || !in.atEndOk()) return false;
        HRESULT h = roomFor(client, true);
        ComPtr<IUnknown> server;
        if (SUCCEEDED(h)) h = activatePlantServer(m_plant, server.put());
        out << h << (SUCCEEDED(h) ? keep(client, std::move(server), true) : 0u);
        return true;
    }
    if (op == wire::Op::Release) {
        if (!in.atEndOk()) return false;
        // Nothing is written to out, and an id that is not held is no error. The answer to a call
        // is thus an empty one.
        release(client, id);
        return true;
    }
    const ComPtr<IUnknown> object = find(client, id);
    switch (op) {
        case wire::Op::AddGroup:
        case wire::Op::GetErrorString:
        case wire::Op::GetStatus:
        case wire::Op::RemoveGroup:
            return serveServer(client, op, object.get(), in, out);
        default:
            return serveGroup(client, op, object.get(), in, out);
    }
}

// An object the client does not hold (any more) answers as a server that went away.
bool HostService::serveServer(const QString& client, wire::Op op, IUnknown* object, wire::Reader& in,
                              wire::Writer& out) {
    const auto server = as<IOPCServer>(object);
    switch (op) {
        case wire::Op::AddGroup: {
            QString name;
            bool active = false, hasBias = false, hasDeadband = false;
            DWORD rate = 0, lcid = 0;
            OPCHANDLE hClient = 0;
            // The time bias and the deadband are optional. Their values are in the request either
            // way, and the flag before each decides whether the server gets a pointer to the value
            // or null, as OPC expects for a setting left out.
            std::int32_t bias = 0;
            float deadband = 0;
            in >> name >> active >> rate >> hClient >> hasBias >> bias >> hasDeadband >> deadband >> lcid;
            if (!in.atEndOk()) return false;
            // The answer has its whole shape whatever the result: the caller reads it through before the result.
            if (!server) {
                out << RPC_E_DISCONNECTED << 0u << OPCHANDLE(0) << DWORD(0);
                return true;
            }
            if (const HRESULT full = roomFor(client, false); FAILED(full)) {
                out << full << 0u << OPCHANDLE(0) << DWORD(0);
                return true;
            }
            OPCHANDLE hServer = 0;
            DWORD revised = 0;
            ComPtr<IUnknown> group;
            const HRESULT h = server->AddGroup(name, active, rate, hClient, hasBias ? &bias : nullptr,
                                               hasDeadband ? &deadband : nullptr, lcid, &hServer, &revised,
                                               IUnknown::iid, group.put());
            // The group is put in the table only if it was made. The client gets two numbers for
            // it: the id, by which later requests name it here, and hServer, the server's own
            // handle, which RemoveGroup takes.
            out << h << (SUCCEEDED(h) ? keep(client, std::move(group)) : 0u) << hServer << revised;
            return true;
        }
        case wire::Op::GetErrorString: {
            HRESULT error = 0;
            DWORD locale = 0;
            in >> error >> locale;
            if (!in.atEndOk()) return false;
            QString text;
            // The left side of << is evaluated before the right one, so the call has filled text
            // by the time it is written. The answers of other cases below rely on the same order;
            // swapping the fields would send values not yet set.
            out << (server ? server->GetErrorString(error, locale, &text) : RPC_E_DISCONNECTED) << text;
            return true;
        }
        case wire::Op::GetStatus: {
            if (!in.atEndOk()) return false;
            OPCSERVERSTATUS status;
            out << (server ? server->GetStatus(&status) : RPC_E_DISCONNECTED) << status;
            return true;
        }
        case wire::Op::RemoveGroup: {
            OPCHANDLE hGroup = 0;
            bool force = false;
            in >> hGroup >> force;
            if (!in.atEndOk()) return false;
            out << (server ? server->RemoveGroup(hGroup, force) : RPC_E_DISCONNECTED);
            return true;
        }
        default:
            return false;
    }
}

bool HostService::serveGroup(const QString& client, wire::Op op, IUnknown* object, wire::Reader& in,
                             wire::Writer& out) {
    // Every case starts from this result, so that a missing group still gives an answer with all
    // its fields, the lists empty and the numbers 0.
    const HRESULT gone = RPC_E_DISCONNECTED;
    switch (op) {
        case wire::Op::AddItems:
        case wire::Op::ValidateItems: {
            std::vector<OPCITEMDEF> items;
            in >> items;
            if (!in.atEndOk()) return false;
            std::vector<OPCITEMRESULT> results;
            std::vector<HRESULT> errors;
            HRESULT h = gone;
            if (const auto group = as<IOPCItemMgt>(object))
                h = op == wire::Op::AddItems ? group->AddItems(items, &results, &errors)
                                             : group->ValidateItems(items, &results, &errors);
            out << h << results << errors;
            return true;
        }
        case wire::Op::RemoveItems:
        case wire::Op::SetActiveState:
        case wire::Op::SetClientHandles: {
            // The handles come first in all three requests. Removal sends nothing more, the active
            // state adds one flag and the client handles add a second list, and this order must
            // match what the client writes.
            std::vector<OPCHANDLE> handles, clientHandles;
            bool active = false;
            in >> handles;
            if (op == wire::Op::SetActiveState) in >> active;
            if (op == wire::Op::SetClientHandles) in >> clientHandles;
            if (!in.atEndOk()) return false;
            std::vector<HRESULT> errors;
            HRESULT h = gone;
            if (const auto group = as<IOPCItemMgt>(object)) {
                h = op == wire::Op::RemoveItems      ? group->RemoveItems(handles, &errors)
                    : op == wire::Op::SetActiveState ? group->SetActiveState(handles, active, &errors)
                                                     : group->SetClientHandles(handles, clientHandles, &errors);
            }
            out << h << errors;
            return true;
        }
        case wire::Op::GetState: {
            if (!in.atEndOk()) return false;
            DWORD rate = 0, lcid = 0;
            bool active = false;
            QString name;
            std::int32_t bias = 0;
            float deadband = 0;
            OPCHANDLE hClient = 0, hServer = 0;
            const auto group = as<IOPCGroupStateMgt>(object);
            const HRESULT h =
                group ? group->GetState(&rate, &active, &name, &bias, &deadband, &lcid, &hClient, &hServer) : gone;
            out << h << rate << active << name << bias << deadband << lcid << hClient << hServer;
            return true;
        }
        case wire::Op::SetState: {
            // Set by the reading below and not looked at before atEndOk() has told that the
            // request was whole. Each setting travels as a flag and a value, and a false flag
            // becomes a null pointer, which leaves that setting as it is. To change only the rate,
            // a client sends hasRate true and the other five flags false.
            bool hasRate, hasActive, hasBias, hasDeadband, hasLcid, hasClient;
            DWORD rate, lcid;
            bool active;
            std::int32_t bias;
            float deadband;
            OPCHANDLE hClient;
            in >> hasRate >> rate >> hasActive >> active >> hasBias >> bias >> hasDeadband >> deadband >> hasLcid >>
                lcid >> hasClient >> hClient;
            if (!in.atEndOk()) return false;
            DWORD revised = 0;
            const auto group = as<IOPCGroupStateMgt>(object);
            const HRESULT h = group
                                  ? group->SetState(hasRate ? &rate : nullptr, &revised, hasActive ? &active : nullptr,
                                                    hasBias ? &bias : nullptr, hasDeadband ? &deadband : nullptr,
                                                    hasLcid ? &lcid : nullptr, hasClient ? &hClient : nullptr)
                                  : gone;
            out << h << revised;
            return true;
        }
        case wire::Op::SetName: {
            QString name;
            in >> name;
            if (!in.atEndOk()) return false;
            const auto group = as<IOPCGroupStateMgt>(object);
            out << (group ? group->SetName(name) : gone);
            return true;
        }
        case wire::Op::SyncRead: {
            std::uint32_t source = 0;
            std::vector<OPCHANDLE> handles;
            in >> source >> handles;
            if (!in.atEndOk()) return false;
            std::vector<OPCITEMSTATE> values;
            std::vector<HRESULT> errors;
            const auto group = as<IOPCSyncIO>(object);
            const HRESULT h = group ? group->Read(OPCDATASOURCE(source), handles, &values, &errors) : gone;
            out << h << values << errors;
            return true;
        }
        case wire::Op::SyncWrite: {
            std::vector<OPCHANDLE> handles;
            std::vector<Variant> values;
            in >> handles >> values;
            if (!in.atEndOk()) return false;
            std::vector<HRESULT> errors;
            const auto group = as<IOPCSyncIO>(object);
            out << (group ? group->Write(handles, values, &errors) : gone) << errors;
            return true;
        }
        case wire::Op::AsyncRead:
        case wire::Op::AsyncWrite: {
            std::vector<OPCHANDLE> handles;
            std::vector<Variant> values;
            DWORD transactionId = 0;
            in >> handles;
            // Only a write carries values, and they stand between the handles and the transaction
            // id. The answer is the same for both: the result, the cancel id and an error for each
            // item. The values read come later as a callback.
            if (op == wire::Op::AsyncWrite) in >> values;
            in >> transactionId;
            if (!in.atEndOk()) return false;
            DWORD cancelId = 0;
            std::vector<HRESULT> errors;
            HRESULT h = gone;
            if (const auto group = as<IOPCAsyncIO2>(object))
                h = op == wire::Op::AsyncRead ? group->Read(handles, transactionId, &cancelId, &errors)
                                              : group->Write(handles, values, transactionId, &cancelId, &errors);
            out << h << cancelId << errors;
            return true;
        }
        case wire::Op::Refresh2: {
            std::uint32_t source = 0;
            DWORD transactionId = 0;
            in >> source >> transactionId;
            if (!in.atEndOk()) return false;
            DWORD cancelId = 0;
            const auto group = as<IOPCAsyncIO2>(object);
            out << (group ? group->Refresh2(OPCDATASOURCE(source), transactionId, &cancelId) : gone) << cancelId;
            return true;
        }
        case wire::Op::Cancel2:
        case wire::Op::SetEnable: {
            DWORD cancelId = 0;
            bool enable = false;
            if (op == wire::Op::Cancel2) {
                in >> cancelId;
            } else {
                in >> enable;
            }
            if (!in.atEndOk()) return false;
            const auto group = as<IOPCAsyncIO2>(object);
            // Both calls answer with a result alone. A missing group is tested first, since the
            // other two branches use the pointer.
            out << (!group ? gone : op == wire::Op::Cancel2 ? group->Cancel2(cancelId) : group->SetEnable(enable));
            return true;
        }
        case wire::Op::GetEnable: {
            if (!in.atEndOk()) return false;
            bool enable = false;
            const auto group = as<IOPCAsyncIO2>(object);
            out << (group ? group->GetEnable(&enable) : gone) << enable;
            return true;
        }
        case wire::Op::Advise:
        case wire::Op::Unadvise: {
            std::uint32_t value = 0;  // the client's sink id, or the cookie
            in >> value;
            if (!in.atEndOk()) return false;
            ComPtr<IConnectionPoint> point;
            // The result of the search is not looked at: when the container is missing or has no
            // such point, the pointer stays null, and that is tested below.
            if (const auto container = as<IConnectionPointContainer>(object))
                container->FindConnectionPoint(IOPCDataCallback::iid, point.put());
            // Each answer in the shape its call reads: Advise's result and cookie, Unadvise's result alone.
            if (!point) {
                out << gone;
                if (op == wire::Op::Advise) out << 0u;
                return true;
            }
            if (op == wire::Op::Unadvise) {
                out << point->Unadvise(value);
                return true;
            }
            // The local pointer takes over the reference the new sink starts with and gives it
            // back at the end of this case. From then on the sink lives by the reference its
            // connection point holds, and it goes at once if Advise failed.
            auto sink = ComPtr<IUnknown>::attach(new ForwardingSink(m_bus, client, value));
            DWORD cookie = 0;
            out << point->Advise(sink.get(), &cookie) << cookie;
            return true;
        }
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------------------------------------------

int HostService::WriteAuditEvent(const QStringList& names, const QStringList& values) {
    if (names.size() != values.size()) return 5013;  // "Invalid data entered"
    // Checked before anything is made of it: an event too large, or one that names the writer's own time stamp, is
    // refused whole.
    AuditProperties properties;
    qsizetype chars = 0;
    // Copying stops one past the limit. Were the limit 3, a list of 4 would be copied whole and
    // judged by auditPropertiesFault(), while of 10 only 4 would be copied, and the differing
    // sizes give TooLarge. In the same way, it stops after the property that takes the characters
    // over the line limit.
    for (qsizetype i = 0; i < names.size() && i <= kAuditMaxProperties && chars <= kAuditMaxLineBytes; ++i) {
        properties.emplace_back(names[i], values[i]);
        chars += names[i].size() + values[i].size();
    }
    const AuditPropertiesFault fault = properties.size() != std::size_t(names.size())
                                           ? AuditPropertiesFault::TooLarge
                                           : auditPropertiesFault(properties);
    if (fault != AuditPropertiesFault::None) {
        // A caller in a loop must not fill the log: counted, and told once a minute.
        QString why;
        switch (fault) {
            case AuditPropertiesFault::EmptyName:
                why = QStringLiteral("an event of %1 properties, one of them without a name").arg(names.size());
                break;
            case AuditPropertiesFault::DirectionControl:
                why = QStringLiteral(
                          "an event of %1 properties, one of them named with a control of the text's "
                          "direction, which can make a name show as another")
                          .arg(names.size());
                break;
            case AuditPropertiesFault::RepeatedName:
                why = QStringLiteral(
                          "an event of %1 properties, two of them named alike (the log would keep only "
                          "one value)")
                          .arg(names.size());
                break;
            default:
                why = QStringLiteral(
                          "an event of %1 properties (an event holds at most %2 properties in a line of %3 "
                          "bytes, none named \"%4\")")
                          .arg(names.size())
                          .arg(kAuditMaxProperties)
                          .arg(kAuditMaxLineBytes)
                          .arg(QLatin1String(kAuditTimeKey));
                break;
        }
        m_auditRefusals.refused(why);
        return 5013;
    }
    const ComPtr<IKrvAtEventWriter> event = createAuditEvent();
    for (const auto& [name, value] : properties) {
        std::int16_t status = 0;
        event->SetProperty(name, value, &status);
    }
    ComPtr<IKrvAtEvent> data;
    if (FAILED(event.queryInterface(&data))) return 5008;
    std::int16_t status = 0;
    if (FAILED(createAuditLogBroker()->WriteEvent(data.get(), &status))) return 5002;
    return status;
}

// The return value goes back to the client as a number, negative for a failure, and answer as a
// second value of the same reply. When no exporter can be had, answer is left as it came;
// otherwise it gets the text the export gave, whatever its result.
int HostService::ExportDeviceParams(const QString& request, QString& answer) {
    ComPtr<IUnknown> object;
    HRESULT h = createDeviceExport(m_plant, object.put());
    if (FAILED(h)) return h;
    const auto exporter = as<IKrvDeviceExport>(object.get());
    if (!exporter) return E_NOINTERFACE;
    Variant value;
    h = exporter->ExportDeviceParams(request, &value);
    answer = value.bstrVal();
    return h;
}

}  // namespace plant
