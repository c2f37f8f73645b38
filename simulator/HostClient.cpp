#include "simulator/HostClient.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>
#include <condition_variable>
#include <map>
#include <mutex>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/DeviceExport.h"
#include "platform/Messages.h"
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
    : m_bus(std::move(bus)), m_host(std::move(host)), m_sinks(std::make_shared<SinkTable>()) {}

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
    std::shared_ptr<HostClient> client(new HostClient(bus, owner.value()));
    if (!client->startReceiver(error)) return nullptr;
    return client;
}

bool HostClient::startReceiver(QString* error) {
    m_thread = std::make_unique<MessageThread>();
    m_thread->setObjectName(QStringLiteral("krv-host callbacks"));
    m_receiver = new CallbackReceiver(m_sinks);
    m_receiver->moveToThread(m_thread.get());
    m_sinks->deliveryThread = m_thread.get();
    m_thread->start();
    if (!m_bus.connect(m_host, wire::kHostPath, wire::kHostInterface, wire::kCallbackSignal, m_receiver,
                       SLOT(onCallback(QByteArray)))) {
        if (error)
            *error = QStringLiteral("the host's callbacks cannot be received: %1").arg(m_bus.lastError().message());
        return false;
    }
    return true;
}

HostClient::~HostClient() {
    if (m_receiver)
        m_bus.disconnect(m_host, wire::kHostPath, wire::kHostInterface, wire::kCallbackSignal, m_receiver,
                         SLOT(onCallback(QByteArray)));
    if (!m_thread) return;
    m_thread->quit();
    if (QThread::currentThread() == m_thread.get()) {
        // The last reference went inside a callback: the thread ends after it and cleans up after itself.
        QObject::connect(m_thread.get(), &QThread::finished, m_receiver, &QObject::deleteLater);
        MessageThread* thread = m_thread.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();  // hands the thread's end over: the receiver goes after all it did there
    delete m_receiver;
}

bool HostClient::call(wire::Writer& request, QByteArray* answer) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_host, wire::kHostPath, wire::kHostInterface, "Opc");
    message << request.take();
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, m_timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        WriteLog(GetAppLog(), LOG_DEBUG, "krv-host did not answer: %s", reply.errorMessage());
        return false;
    }
    *answer = reply.arguments().constFirst().toByteArray();
    return true;
}

void HostClient::post(wire::Writer& request) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_host, wire::kHostPath, wire::kHostInterface, "Opc");
    message << request.take();
    m_bus.send(message);
}

HRESULT HostClient::createOpcServer(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    wire::Writer request;
    request << std::uint32_t(0) << wire::Op::CreateServer;
    QByteArray answer;
    if (!call(request, &answer)) return CO_E_SERVER_EXEC_FAILURE;
    wire::Reader reader(answer);
    HRESULT h = E_FAIL;
    std::uint32_t id = 0;
    reader >> h >> id;
    if (!reader.atEndOk()) return CO_E_SERVER_EXEC_FAILURE;
    if (FAILED(h)) return h;
    return wrapRemoteServer(shared_from_this(), id, out);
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

// The client of the host that serves the session bus now; a new one when another host took over.
std::shared_ptr<HostClient> sessionHost() {
    // Without a session bus address the library would try to start a bus of its own: no host then.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    const auto owner = bus.interface()->serviceOwner(wire::kHostBusName);
    if (!owner.isValid() || owner.value().isEmpty()) return nullptr;

    static std::mutex clientLock;  // guards client
    static std::shared_ptr<HostClient> client;
    std::lock_guard lock(clientLock);
    if (client && client->hostName() == owner.value()) return client;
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
