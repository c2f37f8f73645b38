#include "simulator/RemoteOpc.h"

#include <QDBusMessage>
#include <map>
#include <mutex>

#include "common/AuditTrail.h"
#include "common/DeviceExport.h"
#include "platform/Clock.h"
#include "platform/OpcDa.h"
#include "simulator/HostClient.h"
#include "simulator/HostProtocol.h"

namespace plant {

using namespace zlt;

namespace {

// Out-vectors are filled as the host filled them; a call the host refused before touching them leaves them as
// the caller had them, as the in-process server does.
template <typename T>
void assignOut(std::vector<T>* out, std::vector<T>&& value, HRESULT h) {
    if (out && (SUCCEEDED(h) || !value.empty())) *out = std::move(value);
}

// A host object of this client: its id on the host and the link. Letting go of the last reference lets go of the
// host's object.
class RemoteObject {
public:
    RemoteObject(std::shared_ptr<HostClient> client, std::uint32_t id) : m_client(std::move(client)), m_id(id) {}
    virtual ~RemoteObject() {
        wire::Writer request;
        request << m_id << wire::Op::Release;
        m_client->post(request);
    }
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

protected:
    wire::Writer& begin(wire::Writer& request, wire::Op op) const {
        request << m_id << op;
        return request;
    }
    // The answer's reader, or false when the host did not answer.
    bool send(wire::Writer& request, QByteArray* answer) const { return m_client->call(request, answer); }
    // A call whose answer is only a result code.
    HRESULT resultOf(wire::Writer& request) const {
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        reader >> h;
        return reader.atEndOk() ? h : kHostGone;
    }

    std::shared_ptr<HostClient> m_client;
    const std::uint32_t m_id;
    RefCounted m_refs;
};

class RemoteGroup final : public RemoteObject,
                          public IOPCItemMgt,
                          public IOPCGroupStateMgt,
                          public IOPCSyncIO,
                          public IOPCAsyncIO2,
                          public IConnectionPointContainer,
                          public IConnectionPoint {
public:
    RemoteGroup(std::shared_ptr<HostClient> client, std::uint32_t id, ComPtr<IOPCServer> server)
        : RemoteObject(std::move(client), id), m_server(std::move(server)) {}

    static bool supports(const IID& iid) {
        return iid == IUnknown::iid || iid == IOPCItemMgt::iid || iid == IOPCGroupStateMgt::iid ||
               iid == IOPCSyncIO::iid || iid == IOPCAsyncIO2::iid || iid == IConnectionPointContainer::iid ||
               iid == IConnectionPoint::iid;
    }

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return queryInterfaces<IOPCItemMgt, IOPCGroupStateMgt, IOPCSyncIO, IOPCAsyncIO2, IConnectionPointContainer,
                               IConnectionPoint>(this, iid, out);
    }

    // IOPCItemMgt
    HRESULT AddItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                     std::vector<HRESULT>* errors) override {
        return itemDefinitions(wire::Op::AddItems, items, results, errors);
    }
    HRESULT ValidateItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                          std::vector<HRESULT>* errors) override {
        return itemDefinitions(wire::Op::ValidateItems, items, results, errors);
    }
    HRESULT RemoveItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::RemoveItems) << handles;
        const HRESULT h = handleCall(request, handles, errors, S_OK);
        std::lock_guard lock(m_clientHandlesLock);
        for (std::size_t i = 0; i < handles.size() && i < errors->size(); ++i)
            if (SUCCEEDED((*errors)[i])) m_clientHandles.erase(handles[i]);
        return h;
    }
    HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SetActiveState) << handles << active;
        return handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
    }
    HRESULT SetClientHandles(const std::vector<OPCHANDLE>& handles, const std::vector<OPCHANDLE>& clientHandles,
                             std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SetClientHandles) << handles << clientHandles;
        const HRESULT h = handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
        std::lock_guard lock(m_clientHandlesLock);
        for (std::size_t i = 0; i < handles.size() && i < clientHandles.size() && i < errors->size(); ++i)
            if (SUCCEEDED((*errors)[i])) m_clientHandles[handles[i]] = clientHandles[i];
        return h;
    }

    // IOPCGroupStateMgt
    HRESULT GetState(DWORD* updateRate, bool* active, QString* name, std::int32_t* timeBias, float* deadband,
                     DWORD* lcid, OPCHANDLE* hClientGroup, OPCHANDLE* hServerGroup) override {
        wire::Writer request;
        begin(request, wire::Op::GetState);
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        DWORD rate = 0, locale = 0;
        bool isActive = false;
        QString groupName;
        std::int32_t bias = 0;
        float band = 0;
        OPCHANDLE client = 0, server = 0;
        reader >> h >> rate >> isActive >> groupName >> bias >> band >> locale >> client >> server;
        if (!reader.atEndOk()) return kHostGone;
        if (FAILED(h)) return h;
        if (updateRate) *updateRate = rate;
        if (active) *active = isActive;
        if (name) *name = groupName;
        if (timeBias) *timeBias = bias;
        if (deadband) *deadband = band;
        if (lcid) *lcid = locale;
        if (hClientGroup) *hClientGroup = client;
        if (hServerGroup) *hServerGroup = server;
        return h;
    }
    HRESULT SetState(const DWORD* requestedRate, DWORD* revisedRate, const bool* active, const std::int32_t* timeBias,
                     const float* deadband, const DWORD* lcid, const OPCHANDLE* hClientGroup) override {
        wire::Writer request;
        begin(request, wire::Op::SetState);
        // Each property: whether it is given, then its value.
        request << (requestedRate != nullptr) << (requestedRate ? *requestedRate : 0u) << (active != nullptr)
                << (active ? *active : false) << (timeBias != nullptr) << (timeBias ? *timeBias : 0)
                << (deadband != nullptr) << (deadband ? *deadband : 0.0f) << (lcid != nullptr) << (lcid ? *lcid : 0u)
                << (hClientGroup != nullptr) << (hClientGroup ? *hClientGroup : 0u);
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        DWORD revised = 0;
        reader >> h >> revised;
        if (!reader.atEndOk()) return kHostGone;
        if (revisedRate && SUCCEEDED(h)) *revisedRate = revised;
        return h;
    }
    HRESULT SetName(const QString& name) override {
        wire::Writer request;
        begin(request, wire::Op::SetName) << name;
        return resultOf(request);
    }

    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                 std::vector<HRESULT>* errors) override {
        if (!values || !errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SyncRead) << std::uint32_t(source) << handles;
        QByteArray answer;
        if (!send(request, &answer)) return silentRead(handles, values, errors);
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> itemErrors;
        reader >> h >> states >> itemErrors;
        if (!reader.atEndOk()) return silentRead(handles, values, errors);
        assignOut(values, std::move(states), h);
        assignOut(errors, std::move(itemErrors), h);
        return h;
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                  std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SyncWrite) << handles << values;
        return handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
    }

    // IOPCAsyncIO2
    HRESULT Read(const std::vector<OPCHANDLE>& handles, DWORD transactionId, DWORD* cancelId,
                 std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::AsyncRead) << handles << transactionId;
        return asyncCall(request, handles, cancelId, errors);
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values, DWORD transactionId,
                  DWORD* cancelId, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::AsyncWrite) << handles << values << transactionId;
        return asyncCall(request, handles, cancelId, errors);
    }
    HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) override {
        wire::Writer request;
        begin(request, wire::Op::Refresh2) << std::uint32_t(source) << transactionId;
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        DWORD id = 0;
        reader >> h >> id;
        if (!reader.atEndOk()) return kHostGone;
        if (cancelId && SUCCEEDED(h)) *cancelId = id;
        return h;
    }
    HRESULT Cancel2(DWORD cancelId) override {
        wire::Writer request;
        begin(request, wire::Op::Cancel2) << cancelId;
        return resultOf(request);
    }
    HRESULT SetEnable(bool enable) override {
        wire::Writer request;
        begin(request, wire::Op::SetEnable) << enable;
        return resultOf(request);
    }
    HRESULT GetEnable(bool* enable) override {
        if (!enable) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::GetEnable);
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        bool value = false;
        reader >> h >> value;
        if (!reader.atEndOk()) return kHostGone;
        if (SUCCEEDED(h)) *enable = value;
        return h;
    }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        *point = nullptr;
        if (iid != IOPCDataCallback::iid) return CONNECT_E_NOCONNECTION;
        AddRef();
        *point = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }

    // IConnectionPoint: the sink stays here; the host knows it by an id and sends its callbacks to this process.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        ComPtr<IOPCDataCallback> callback;
        if (FAILED(sink->QueryInterface(IOPCDataCallback::iid, reinterpret_cast<void**>(callback.put()))) || !callback)
            return E_NOINTERFACE;
        const std::uint32_t sinkId = m_client->addSink(callback.get(), m_id);
        wire::Writer request;
        begin(request, wire::Op::Advise) << sinkId;
        QByteArray answer;
        HRESULT h = kHostGone;
        DWORD hostCookie = 0;
        if (send(request, &answer)) {
            wire::Reader reader(answer);
            reader >> h >> hostCookie;
            if (!reader.atEndOk()) h = kHostGone;
        }
        if (FAILED(h)) {
            m_client->removeSink(sinkId);
            return h;
        }
        *cookie = hostCookie;
        std::lock_guard lock(m_cookiesLock);
        m_cookies[hostCookie] = sinkId;
        return h;
    }
    HRESULT Unadvise(DWORD cookie) override {
        std::uint32_t sinkId = 0;
        {
            std::lock_guard lock(m_cookiesLock);
            if (auto it = m_cookies.find(cookie); it != m_cookies.end()) sinkId = it->second;
        }
        wire::Writer request;
        begin(request, wire::Op::Unadvise) << cookie;
        QByteArray answer;
        HRESULT h = E_FAIL;
        if (send(request, &answer)) {
            wire::Reader reader(answer);
            reader >> h;
            if (!reader.atEndOk()) h = kHostGone;
        } else {
            // A host that is gone sends nothing more: letting go of a known sink succeeds.
            h = sinkId ? S_OK : CONNECT_E_NOCONNECTION;
        }
        if (SUCCEEDED(h) && sinkId) {
            {
                std::lock_guard lock(m_cookiesLock);
                m_cookies.erase(cookie);
            }
            // Callbacks already on their way are dropped: after this returns none reaches the sink.
            m_client->removeSink(sinkId);
        }
        return h;
    }

private:
    ~RemoteGroup() override { m_client->removeGroupSinks(m_id); }
    friend class zlt::RefCounted;

    HRESULT itemDefinitions(wire::Op op, const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                            std::vector<HRESULT>* errors) {
        if (!results || !errors) return E_POINTER;
        wire::Writer request;
        begin(request, op) << items;
        QByteArray answer;
        HRESULT h = E_FAIL;
        std::vector<OPCITEMRESULT> itemResults;
        std::vector<HRESULT> itemErrors;
        bool answered = send(request, &answer);
        if (answered) {
            wire::Reader reader(answer);
            reader >> h >> itemResults >> itemErrors;
            answered = reader.atEndOk();
        }
        if (!answered) {
            if (items.empty()) return E_INVALIDARG;
            results->assign(items.size(), OPCITEMRESULT{});
            errors->assign(items.size(), KRV_E_DEVICE_NO_RESPONSE);
            return S_FALSE;
        }
        if (op == wire::Op::AddItems) {
            std::lock_guard lock(m_clientHandlesLock);
            for (std::size_t i = 0; i < items.size() && i < itemResults.size() && i < itemErrors.size(); ++i)
                if (SUCCEEDED(itemErrors[i])) m_clientHandles[itemResults[i].hServer] = items[i].hClient;
        }
        assignOut(results, std::move(itemResults), h);
        assignOut(errors, std::move(itemErrors), h);
        return h;
    }

    // A call answered with per-item errors; a silent host gives every item `silent`.
    HRESULT handleCall(wire::Writer& request, const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors,
                       HRESULT silent) {
        QByteArray answer;
        if (send(request, &answer)) {
            wire::Reader reader(answer);
            HRESULT h = E_FAIL;
            std::vector<HRESULT> itemErrors;
            reader >> h >> itemErrors;
            if (reader.atEndOk()) {
                assignOut(errors, std::move(itemErrors), h);
                return h;
            }
        }
        if (handles.empty()) return E_INVALIDARG;
        errors->assign(handles.size(), silent);
        return FAILED(silent) ? S_FALSE : S_OK;
    }

    HRESULT asyncCall(wire::Writer& request, const std::vector<OPCHANDLE>& handles, DWORD* cancelId,
                      std::vector<HRESULT>* errors) {
        QByteArray answer;
        if (send(request, &answer)) {
            wire::Reader reader(answer);
            HRESULT h = E_FAIL;
            DWORD id = 0;
            std::vector<HRESULT> itemErrors;
            reader >> h >> id >> itemErrors;
            if (reader.atEndOk()) {
                if (cancelId && SUCCEEDED(h)) *cancelId = id;
                assignOut(errors, std::move(itemErrors), h);
                return h;
            }
        }
        // No callback follows for items that carry an error.
        if (handles.empty()) return E_INVALIDARG;
        errors->assign(handles.size(), KRV_E_DEVICE_NO_RESPONSE);
        return S_FALSE;
    }

    // The answer of a device that does not respond, for every item.
    HRESULT silentRead(const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                       std::vector<HRESULT>* errors) {
        if (handles.empty()) return E_INVALIDARG;
        const FILETIME now = fileTimeFromDateTime(Clock::instance().currentDateTimeUtc());
        values->assign(handles.size(), OPCITEMSTATE{});
        errors->assign(handles.size(), KRV_E_DEVICE_NO_RESPONSE);
        std::lock_guard lock(m_clientHandlesLock);
        for (std::size_t i = 0; i < handles.size(); ++i) {
            OPCITEMSTATE& state = (*values)[i];
            if (auto it = m_clientHandles.find(handles[i]); it != m_clientHandles.end()) state.hClient = it->second;
            state.ftTimeStamp = now;
            state.wQuality = OPC_QUALITY_COMM_FAILURE;
        }
        return S_FALSE;
    }

    ComPtr<IOPCServer> m_server;  // the server lives as long as its groups
    std::mutex m_clientHandlesLock;
    std::map<OPCHANDLE, OPCHANDLE> m_clientHandles;  // server handle -> client handle, for a silent host's answers
    std::mutex m_cookiesLock;
    std::map<DWORD, std::uint32_t> m_cookies;  // the host's cookie -> our sink id
};

class RemoteServer final : public RemoteObject, public IOPCServer {
public:
    using RemoteObject::RemoteObject;

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override { return queryInterfaces<IOPCServer>(this, iid, out); }

    HRESULT AddGroup(const QString& name, bool active, DWORD requestedUpdateRate, OPCHANDLE hClientGroup,
                     const std::int32_t* timeBias, const float* percentDeadband, DWORD lcid, OPCHANDLE* phServerGroup,
                     DWORD* revisedUpdateRate, const IID& riid, IUnknown** ppUnk) override {
        if (!phServerGroup || !ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        if (!RemoteGroup::supports(riid)) return E_NOINTERFACE;
        wire::Writer request;
        begin(request, wire::Op::AddGroup)
            << name << active << requestedUpdateRate << hClientGroup << (timeBias != nullptr)
            << (timeBias ? *timeBias : 0) << (percentDeadband != nullptr) << (percentDeadband ? *percentDeadband : 0.0f)
            << lcid;
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        std::uint32_t id = 0;
        OPCHANDLE hServer = 0;
        DWORD revised = 0;
        reader >> h >> id >> hServer >> revised;
        if (!reader.atEndOk()) return kHostGone;
        if (FAILED(h)) return h;
        auto group = ComPtr<RemoteGroup>::attach(new RemoteGroup(m_client, id, ComPtr<IOPCServer>::share(this)));
        const HRESULT q = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (FAILED(q)) return q;
        {
            std::lock_guard lock(m_groupsLock);
            m_groups[hServer] = id;
        }
        *phServerGroup = hServer;
        if (revisedUpdateRate) *revisedUpdateRate = revised;
        return h;
    }

    HRESULT GetErrorString(HRESULT error, DWORD locale, QString* text) override {
        if (!text) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::GetErrorString) << error << locale;
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        QString value;
        reader >> h >> value;
        if (!reader.atEndOk()) return kHostGone;
        if (SUCCEEDED(h)) *text = value;
        return h;
    }

    HRESULT GetStatus(OPCSERVERSTATUS* status) override {
        if (!status) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::GetStatus);
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        OPCSERVERSTATUS value;
        reader >> h >> value;
        if (!reader.atEndOk()) return kHostGone;
        if (SUCCEEDED(h)) *status = value;
        return h;
    }

    HRESULT RemoveGroup(OPCHANDLE hServerGroup, bool force) override {
        wire::Writer request;
        begin(request, wire::Op::RemoveGroup) << hServerGroup << force;
        QByteArray answer;
        HRESULT h = E_FAIL;
        std::uint32_t group = 0;
        {
            std::lock_guard lock(m_groupsLock);
            if (auto it = m_groups.find(hServerGroup); it != m_groups.end()) group = it->second;
        }
        if (send(request, &answer)) {
            wire::Reader reader(answer);
            reader >> h;
            if (!reader.atEndOk()) h = kHostGone;
        } else {
            h = group ? S_OK : E_INVALIDARG;  // nothing more comes from a host that is gone
        }
        if (SUCCEEDED(h) && group) {
            {
                std::lock_guard lock(m_groupsLock);
                m_groups.erase(hServerGroup);
            }
            m_client->removeGroupSinks(group);
        }
        return h;
    }

private:
    ~RemoteServer() override = default;
    friend class zlt::RefCounted;

    std::mutex m_groupsLock;
    std::map<OPCHANDLE, std::uint32_t> m_groups;  // the host's group handle -> object id
};

// Hands each event's properties to the host's broker in one call.
class RemoteAuditBroker final : public IKrvAtEventBroker {
public:
    explicit RemoteAuditBroker(std::shared_ptr<HostClient> client) : m_client(std::move(client)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return queryInterfaces<IKrvAtEventBroker>(this, iid, out);
    }

    HRESULT WriteEvent(IKrvAtEvent* event, std::int16_t* status) override {
        if (!event || !status) return E_POINTER;
        AuditProperties properties;
        const HRESULT h = event->GetProperties(&properties);
        if (FAILED(h)) return h;
        QStringList names, values;
        for (const auto& [name, value] : properties) {
            names << name;
            values << value;
        }
        QDBusMessage message = QDBusMessage::createMethodCall(m_client->hostName(), wire::kHostPath,
                                                              wire::kHostInterface, "WriteAuditEvent");
        message << names << values;
        const QDBusMessage reply = m_client->bus().call(message, QDBus::Block, m_client->callTimeout());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            *status = 5002;  // "Sending event to KRV server Failure"
            return S_OK;
        }
        *status = static_cast<std::int16_t>(reply.arguments().constFirst().toInt());
        return S_OK;
    }

private:
    ~RemoteAuditBroker() = default;
    friend class zlt::RefCounted;

    RefCounted m_refs;
    std::shared_ptr<HostClient> m_client;
};

class RemoteDeviceExport final : public IKrvDeviceExport {
public:
    explicit RemoteDeviceExport(std::shared_ptr<HostClient> client) : m_client(std::move(client)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return queryInterfaces<IKrvDeviceExport>(this, iid, out);
    }

    HRESULT ExportDeviceParams(const QString& request, Variant* answer) override {
        if (!answer) return E_POINTER;
        *answer = Variant();
        QDBusMessage message = QDBusMessage::createMethodCall(m_client->hostName(), wire::kHostPath,
                                                              wire::kHostInterface, "ExportDeviceParams");
        message << request;
        const QDBusMessage reply = m_client->bus().call(message, QDBus::Block, m_client->callTimeout());
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return kHostGone;
        const HRESULT h = reply.arguments().at(0).toInt();
        if (SUCCEEDED(h)) *answer = Variant::fromBstr(reply.arguments().at(1).toString());
        return h;
    }

private:
    ~RemoteDeviceExport() = default;
    friend class zlt::RefCounted;

    RefCounted m_refs;
    std::shared_ptr<HostClient> m_client;
};

}  // namespace

HRESULT wrapRemoteServer(std::shared_ptr<HostClient> client, std::uint32_t id, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = static_cast<IOPCServer*>(new RemoteServer(std::move(client), id));
    return S_OK;
}

HRESULT createRemoteAuditBroker(std::shared_ptr<HostClient> client, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = new RemoteAuditBroker(std::move(client));
    return S_OK;
}

HRESULT createRemoteDeviceExport(std::shared_ptr<HostClient> client, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = new RemoteDeviceExport(std::move(client));
    return S_OK;
}

}  // namespace plant
