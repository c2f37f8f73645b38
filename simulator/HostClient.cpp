#include "simulator/HostClient.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/DeviceExport.h"
#include "platform/Messages.h"
#include "platform/ServerLink.h"
#include "simulator/HostProtocol.h"
#include "simulator/Plant.h"
#include "simulator/RemoteOpc.h"

namespace plant {

using namespace zlt;

// The sinks the host's callbacks go to, shared by the client and its receiver thread.
struct SinkTable {
    struct Entry {
        ComPtr<IOPCDataCallback> sink;
        std::uint32_t group = 0;
    };
    std::mutex sinksLock;  // guards everything below
    std::condition_variable deliveryDone;
    std::map<std::uint32_t, Entry> sinks;
    std::uint32_t nextId = 1;
    std::uint32_t delivering = 0;  // the sink a callback is being delivered to now
    QThread* deliveryThread = nullptr;

    // Waits until no callback is being delivered to a sink that pred selects (not when the caller is that
    // delivery). The lock is held.
    template <typename Pred>
    void waitForDelivery(std::unique_lock<std::mutex>& lock, Pred pred) {
        if (QThread::currentThread() == deliveryThread) return;
        deliveryDone.wait(lock, [&] { return delivering == 0 || !pred(delivering); });
    }
};

// Receives the host's callback signals on the client's own thread, one at a time, in the order they were sent.
class CallbackReceiver : public QObject {
    Q_OBJECT
public:
    explicit CallbackReceiver(std::shared_ptr<SinkTable> sinks) : m_sinks(std::move(sinks)) {}

public Q_SLOTS:
    void onCallback(const QByteArray& bytes) {
        wire::CallbackMessage m;
        wire::Reader reader(bytes);
        reader >> m;
        if (!reader.atEndOk()) {
            WriteLog(GetAppLog(), LOG_ERROR, "krv-host client: a damaged callback was dropped");
            return;
        }
        ComPtr<IOPCDataCallback> sink;
        {
            std::lock_guard lock(m_sinks->sinksLock);
            auto it = m_sinks->sinks.find(m.sink);
            if (it == m_sinks->sinks.end()) return;  // unadvised meanwhile: nothing reaches it any more
            sink = it->second.sink;
            m_sinks->delivering = m.sink;
        }
        switch (m.kind) {
            case wire::Callback::DataChange:
                sink->OnDataChange(m.transactionId, m.hGroup, m.masterQuality, m.masterError, m.clientHandles, m.values,
                                   m.qualities, m.timeStamps, m.errors);
                break;
            case wire::Callback::ReadComplete:
                sink->OnReadComplete(m.transactionId, m.hGroup, m.masterQuality, m.masterError, m.clientHandles,
                                     m.values, m.qualities, m.timeStamps, m.errors);
                break;
            case wire::Callback::WriteComplete:
                sink->OnWriteComplete(m.transactionId, m.hGroup, m.masterError, m.clientHandles, m.errors);
                break;
            case wire::Callback::CancelComplete:
                sink->OnCancelComplete(m.transactionId, m.hGroup);
                break;
        }
        {
            std::lock_guard lock(m_sinks->sinksLock);
            m_sinks->delivering = 0;
        }
        m_sinks->deliveryDone.notify_all();
    }

private:
    std::shared_ptr<SinkTable> m_sinks;
};

// ---------------------------------------------------------------------------------------------------------------

HostClient::HostClient(QDBusConnection bus, QString host)
    : m_bus(std::move(bus)), m_owner(std::move(host)), m_sinks(std::make_shared<SinkTable>()) {}

std::shared_ptr<HostClient> HostClient::connect(const QDBusConnection& bus, QString* error) {
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus");
        return nullptr;
    }
    const auto owner = bus.interface()->serviceOwner(wire::kHostBusName);
    if (!owner.isValid() || owner.value().isEmpty()) {
        if (error) *error = QStringLiteral("no krv-host serves this session bus");
        return nullptr;
    }
    std::shared_ptr<HostClient> client(new HostClient(bus, owner.value()), &HostClient::destroy);
    if (!client->startReceiver(error)) return nullptr;
    return client;
}

bool HostClient::startReceiver(QString* error) {
    m_thread = std::make_unique<MessageThread>();
    m_thread->setObjectName(QStringLiteral("krv-host callbacks"));
    m_receiver = new CallbackReceiver(m_sinks);
    m_receiver->moveToThread(m_thread.get());
    // The host's name is watched, not its answers: a host that went away is noticed while nobody calls it.
    auto* watcher = new QDBusServiceWatcher(wire::kHostBusName, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    // No reference of the client's own: the client's last one never goes on its thread here, and its destructor
    // waits for this thread before any member goes.
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, watcher,
                     [this](const QString&, const QString&, const QString&) { refreshOwner(); });
    watcher->moveToThread(m_thread.get());
    m_watcher = watcher;
    m_sinks->deliveryThread = m_thread.get();
    m_thread->start();
    // Callbacks come from whichever host owns the name.
    if (!m_bus.connect(wire::kHostBusName, wire::kHostPath, wire::kHostInterface, wire::kCallbackSignal, m_receiver,
                       SLOT(onCallback(QByteArray)))) {
        if (error)
            *error = QStringLiteral("the host's callbacks cannot be received: %1").arg(m_bus.lastError().message());
        return false;
    }
    // A host that went between the look-up and the watch is noticed too.
    refreshOwner();
    return true;
}

HostClient::~HostClient() {
    {
        std::lock_guard lock(m_ownerLock);
        if (m_owner.isEmpty()) serverlink::reportBack();  // a link that goes waits for no server any more
        m_closed = true;
    }
    if (m_receiver)
        m_bus.disconnect(wire::kHostBusName, wire::kHostPath, wire::kHostInterface, wire::kCallbackSignal, m_receiver,
                         SLOT(onCallback(QByteArray)));
    if (!m_thread) return;
    m_thread->quit();
    m_thread->wait();  // hands the thread's end over: the receiver goes after all it did there
    delete m_watcher;
    delete m_receiver;
}

void HostClient::destroy(HostClient* client) {
    // A sink may let go of the last reference inside a callback, on the thread the client must wait for: the
    // application's thread deletes it then (also when the application ends with the deletion still queued).
    auto* app = QCoreApplication::instance();
    if (app && client->m_thread && QThread::currentThread() == client->m_thread.get()) {
        QMetaObject::invokeMethod(
            app, [owned = std::unique_ptr<HostClient>(client)]() mutable { owned.reset(); }, Qt::QueuedConnection);
        return;
    }
    delete client;
}

QString HostClient::hostName() const {
    std::lock_guard lock(m_ownerLock);
    return m_owner;
}

std::uint64_t HostClient::generation() const {
    std::lock_guard lock(m_ownerLock);
    return m_generation;
}

void HostClient::ownerChanged(const QString& owner) {
    bool wasLost = false;
    {
        std::lock_guard lock(m_ownerLock);
        if (m_closed || owner == m_owner) return;
        wasLost = m_owner.isEmpty();
        m_owner = owner;
        ++m_generation;
    }
    if (owner.isEmpty()) {
        serverlink::reportLost();
        WriteLog(GetAppLog(), LOG_ERROR,
                 "krv-host left the session bus: its server is silent until a host serves the bus again");
    } else {
        // A change of owner without a gap is a loss too: the old host's objects and tests are gone.
        if (!wasLost) serverlink::reportLost();
        serverlink::reportBack();
        WriteLog(GetAppLog(), LOG_INFO, "krv-host serves the session bus again (%s); objects are made again on it",
                 owner);
    }
}

void HostClient::refreshOwner() {
    // Looked up and taken note of as one step, and the watcher does the same after every change: whichever look
    // comes last saw the last change, so a late look never undoes a newer one.
    std::lock_guard lock(m_refreshLock);
    const auto owner = m_bus.interface()->serviceOwner(wire::kHostBusName);
    ownerChanged(owner.isValid() ? owner.value() : QString());
}

bool HostClient::ownerFor(std::uint64_t generation, QString* owner) const {
    std::lock_guard lock(m_ownerLock);
    // An object of a host that is gone has nothing to talk to; nothing is sent, and nothing logged each time.
    if (generation != m_generation || m_owner.isEmpty()) return false;
    *owner = m_owner;
    return true;
}

bool HostClient::socketFor(std::uint64_t generation, const QString& owner) {
    if (m_socketGeneration == generation) return m_useSocket && m_socket.isOpen();
    m_socket.close();
    m_socketGeneration = generation;
    m_useSocket = false;
    // Asked of the owner itself, so the socket is that host's.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(owner, wire::kHostPath, wire::kHostInterface, wire::kOpcSocketMethod);
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, m_timeoutMs);
    const QString name = reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                             ? reply.arguments().constFirst().toString()
                             : QString();
    if (name.isEmpty()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "krv-host offers no socket; its OPC calls go over the bus");
        return false;
    }
    QString error;
    if (!m_socket.open(name, m_bus.baseService(), QDeadlineTimer(m_timeoutMs), &error)) {
        WriteLog(GetAppLog(), LOG_INFO, "krv-host's socket cannot be used (%s); its OPC calls go over the bus", error);
        return false;
    }
    m_useSocket = true;
    return true;
}

bool HostClient::direct() const {
    std::lock_guard lock(m_socketLock);
    return m_socketGeneration == generation() && m_useSocket && m_socket.isOpen();
}

bool HostClient::call(wire::Writer& request, QByteArray* answer, std::uint64_t generation) {
    QString owner;
    if (!ownerFor(generation, &owner)) return false;
    {
        std::unique_lock lock(m_socketLock);
        if (socketFor(generation, owner)) {
            if (m_socket.call(request.take(), answer, QDeadlineTimer(m_timeoutMs))) return true;
            m_socketGeneration = 0;  // the next request opens the socket again, if the host is still there
            lock.unlock();
            WriteLog(GetAppLog(), LOG_DEBUG, "krv-host did not answer on its socket");
            refreshOwner();
            return false;
        }
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(wire::kHostBusName, wire::kHostPath, wire::kHostInterface, "Opc");
    message << request.take();
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        WriteLog(GetAppLog(), LOG_DEBUG, "krv-host did not answer: %s", reply.errorMessage());
        refreshOwner();
        return false;
    }
    if (!reply.service().isEmpty() && reply.service() != owner) {
        // Another host took the name meanwhile: its answer is not about this object.
        refreshOwner();
        return false;
    }
    *answer = reply.arguments().constFirst().toByteArray();
    return true;
}

void HostClient::post(wire::Writer& request, std::uint64_t generation) {
    QString owner;
    if (!ownerFor(generation, &owner)) return;
    {
        std::lock_guard lock(m_socketLock);
        if (socketFor(generation, owner)) {
            if (!m_socket.post(request.take(), QDeadlineTimer(m_timeoutMs))) m_socketGeneration = 0;
            return;
        }
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(wire::kHostBusName, wire::kHostPath, wire::kHostInterface, "Opc");
    message << request.take();
    m_bus.send(message);
}

bool HostClient::callHost(const QString& method, const QVariantList& arguments, QDBusMessage* reply) {
    if (!hostPresent()) return false;
    QDBusMessage message =
        QDBusMessage::createMethodCall(wire::kHostBusName, wire::kHostPath, wire::kHostInterface, method);
    message.setArguments(arguments);
    *reply = m_bus.call(message, QDBus::Block, m_timeoutMs);
    if (reply->type() != QDBusMessage::ReplyMessage) {
        refreshOwner();
        return false;
    }
    return true;
}

HRESULT HostClient::createOpcServer(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    wire::Writer request;
    const std::uint64_t gen = generation();
    request << std::uint32_t(0) << wire::Op::CreateServer;
    QByteArray answer;
    if (!call(request, &answer, gen)) return CO_E_SERVER_EXEC_FAILURE;
    wire::Reader reader(answer);
    HRESULT h = E_FAIL;
    std::uint32_t id = 0;
    reader >> h >> id;
    if (!reader.atEndOk()) return CO_E_SERVER_EXEC_FAILURE;
    if (FAILED(h)) return h;
    return wrapRemoteServer(shared_from_this(), id, gen, out);
}

HRESULT HostClient::createAuditBroker(IUnknown** out) { return createRemoteAuditBroker(shared_from_this(), out); }

HRESULT HostClient::createDeviceExport(IUnknown** out) { return createRemoteDeviceExport(shared_from_this(), out); }

std::uint32_t HostClient::addSink(IOPCDataCallback* sink, std::uint32_t group) {
    std::lock_guard lock(m_sinks->sinksLock);
    const std::uint32_t id = m_sinks->nextId++;
    m_sinks->sinks[id] = SinkTable::Entry{ComPtr<IOPCDataCallback>::share(sink), group};
    return id;
}

void HostClient::removeSink(std::uint32_t id) {
    ComPtr<IOPCDataCallback> old;  // let go of outside the lock: its release may call back into us
    std::unique_lock lock(m_sinks->sinksLock);
    if (auto it = m_sinks->sinks.find(id); it != m_sinks->sinks.end()) {
        old = std::move(it->second.sink);
        m_sinks->sinks.erase(it);
    }
    m_sinks->waitForDelivery(lock, [id](std::uint32_t d) { return d == id; });
    lock.unlock();
}

void HostClient::removeGroupSinks(std::uint32_t group) {
    std::vector<ComPtr<IOPCDataCallback>> old;
    std::unique_lock lock(m_sinks->sinksLock);
    std::vector<std::uint32_t> removed;
    for (auto it = m_sinks->sinks.begin(); it != m_sinks->sinks.end();) {
        if (it->second.group == group) {
            removed.push_back(it->first);
            old.push_back(std::move(it->second.sink));
            it = m_sinks->sinks.erase(it);
        } else {
            ++it;
        }
    }
    m_sinks->waitForDelivery(
        lock, [&](std::uint32_t d) { return std::find(removed.begin(), removed.end(), d) != removed.end(); });
    lock.unlock();
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

// The client of the host that serves the session bus. Once made it stays: a host that goes away leaves a silent
// server behind, and a host that serves the bus again is reached through the same client.
std::shared_ptr<HostClient> sessionHost() {
    // Without a session bus address the library would try to start a bus of its own: no host then.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    // The bus library's connections are made before the client, so at exit the client goes first: its receiver is
    // deleted while the bus's thread still serves it, not touched by that thread as it closes the connection later.
    QDBusConnection bus = QDBusConnection::sessionBus();
    static std::mutex clientLock;  // guards client
    static std::shared_ptr<HostClient> client;
    std::lock_guard lock(clientLock);
    if (client) return client;
    if (!bus.isConnected()) return nullptr;
    const auto owner = bus.interface()->serviceOwner(wire::kHostBusName);
    if (!owner.isValid() || owner.value().isEmpty()) return nullptr;
    QString error;
    client = HostClient::connect(bus, &error);
    if (!client) WriteLog(GetAppLog(), LOG_ERROR, "krv-host cannot be reached: %s", error);
    return client;
}

HRESULT activateFromHost(const QString& progId, const QString&, IUnknown** out) {
    const bool server = progId == kServerProgId;
    const bool event = progId == QLatin1String(kAuditEventProgId);
    const bool broker = progId == QLatin1String(kAuditBrokerProgId);
    const bool exporter = progId == QLatin1String(kDeviceExportProgId);
    if (!server && !event && !broker && !exporter) return CO_E_CLASSSTRING;
    const auto host = sessionHost();
    if (!host) return CO_E_CLASSSTRING;
    if (server) return host->createOpcServer(out);
    if (broker) return host->createAuditBroker(out);
    if (exporter) return host->createDeviceExport(out);
    // The event object only collects properties; the broker carries them to the host.
    *out = createAuditEvent().detach();
    return S_OK;
}

}  // namespace

void installHostActivation() {
    static std::once_flag once;
    std::call_once(once, [] { ComRegistry::instance().setRemoteActivator(activateFromHost); });
}

}  // namespace plant

#include "HostClient.moc"
