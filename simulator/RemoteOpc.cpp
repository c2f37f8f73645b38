/*
 * Lets a client process use the OPC server, the audit broker and the device export of a krv-host
 * as if they were local objects. A call on the server or a group writes the object's id, an
 * operation code and the arguments into a request, sends it through the shared HostClient and
 * unpacks the answer. When another host has taken over, which shows by the client's generation
 * number, the next call makes the object again there first. Groups therefore keep their settings,
 * items and sinks, and give the caller handles that stay the same while the host's own change. The
 * broker and the export call the host by method name instead and keep no state there.
 */
#include "simulator/RemoteOpc.h"

#include <QDBusMessage>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "common/AppLog.h"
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
// host's object. An object made on a host that has gone is made again on the host that serves the bus now, the
// first time it is used there; until a host serves again it is silent.
class RemoteObject {
public:
    RemoteObject(std::shared_ptr<HostClient> client, std::uint32_t id, std::uint64_t generation)
        : m_client(std::move(client)), m_id(id), m_gen(generation) {}
    // Works with the last known id and does not call ensure(), which might make an object on a new
    // host just to release it. The generation goes along because an id has a meaning only on the
    // host that gave it.
    virtual ~RemoteObject() {
        wire::Writer request;
        request << m_id.load() << wire::Op::Release;
        m_client->post(request, m_gen.load());
    }
    RemoteObject(const RemoteObject&) = delete;
    RemoteObject& operator=(const RemoteObject&) = delete;

    // True when the object exists on the host that serves the bus now (made again there when needed).
    bool ensure() {
        // Held while the object is made again, so that two threads using it at once make it only
        // once. A group's remake takes its server's lock in turn; the server's remake touches no
        // group, so the two locks are taken in one order.
        std::lock_guard lock(m_remakeLock);
        const std::uint64_t current = m_client->generation();
        if (m_gen.load() == current) return true;
        if (!m_client->hostPresent()) return false;
        // When this fails the old generation stays in place, and the next use tries again.
        return remake(current);
    }
    std::uint64_t generation() const { return m_gen.load(); }
    std::uint32_t id() const { return m_id.load(); }

protected:
    // Makes the object on the host of generation; on success it stores the new id and generation. Called with the
    // remake lock held.
    virtual bool remake(std::uint64_t generation) = 0;
    // The id is stored before the generation, so whoever sees the new generation finds the new id
    // too.
    void remade(std::uint32_t id, std::uint64_t generation) {
        m_id.store(id);
        m_gen.store(generation);
    }

    // Starts a request, having made the object again where that is needed and possible. The
    // outcome of ensure() is not looked at: without a new object the request carries the old id,
    // and send() tells whether an answer came. Must not be used inside remake(), as ensure() takes
    // the lock that is held there.
    wire::Writer& begin(wire::Writer& request, wire::Op op) {
        ensure();
        request << m_id.load() << op;
        return request;
    }
    // The answer's reader, or false when the host did not answer.
    bool send(wire::Writer& request, QByteArray* answer) const { return m_client->call(request, answer, m_gen.load()); }
    // A call whose answer is only a result code.
    HRESULT resultOf(wire::Writer& request) const {
        QByteArray answer;
        if (!send(request, &answer)) return kHostGone;
        wire::Reader reader(answer);
        // Stays in place if the reader gives nothing. An answer that is cut short or has bytes
        // left over counts as no answer at all, here and in the other calls.
        HRESULT h = E_FAIL;
        reader >> h;
        return reader.atEndOk() ? h : kHostGone;
    }

    std::shared_ptr<HostClient> m_client;
    RefCounted m_refs;

private:
    std::atomic<std::uint32_t> m_id;
    std::atomic<std::uint64_t> m_gen;
    std::mutex m_remakeLock;
};

// A group's properties as it was made and last set, to make it again on another host.
struct GroupParams {
    QString name;
    bool active = true;
    DWORD updateRate = 0;
    OPCHANDLE hClientGroup = 0;
    // Empty when the caller gave none, which the host is told apart from a given 0.
    std::optional<std::int32_t> timeBias;
    std::optional<float> deadband;
    DWORD lcid = 0;
};

// The server side a group needs to be made again: its server, made again first where needed.
class GroupMaker {
public:
    virtual ~GroupMaker() = default;
    // Adds the group on the host of generation; the host's result, with the new object id and group handle.
    virtual HRESULT addGroupOnHost(const GroupParams& params, std::uint64_t generation, std::uint32_t* id,
                                   OPCHANDLE* hServer) = 0;
};

// Tags the sinks of one group for the client, the same on every host.
std::atomic<std::uint32_t> g_groupKeys{1};

// A handle the caller knows (the first host's own, or one of ours where that is taken) to the host's handle now.
// The first host's handles are passed on unchanged, as they always were.
template <typename Record>
OPCHANDLE freshKey(const std::map<OPCHANDLE, Record>& taken, OPCHANDLE wanted) {
    // With 2 and 3 taken, a wanted 7 stays 7, while a wanted 3 becomes 4, one above the highest. A
    // wanted 0 is replaced in the same way, so that 0 does not serve as a key. The lock guarding
    // the map must be held from here until the key is stored, or two callers could get the same
    // one.
    if (wanted != 0 && !taken.count(wanted)) return wanted;
    return taken.empty() ? 1 : std::max<OPCHANDLE>(taken.rbegin()->first + 1, 1);
}

// The client's side of one group, which is also its own connection point. It keeps enough about
// itself to be built again on another host: the settings, the definition of each added item and
// the sinks. Handles and cookies come in pairs, the caller's as the map key and the host's in the
// record, and are translated on the way out.
class RemoteGroup final : public RemoteObject,
                          public IOPCItemMgt,
                          public IOPCGroupStateMgt,
                          public IOPCSyncIO,
                          public IOPCAsyncIO2,
                          public IConnectionPointContainer,
                          public IConnectionPoint {
public:
    RemoteGroup(std::shared_ptr<HostClient> client, std::uint32_t id, std::uint64_t generation,
                ComPtr<IOPCServer> server, GroupMaker* maker, GroupParams params, OPCHANDLE hServer,
                OPCHANDLE publicGroup)
        : RemoteObject(std::move(client), id, generation),
          m_server(std::move(server)),
          m_maker(maker),
          m_params(std::move(params)),
          m_hostGroup(hServer),
          m_publicGroup(publicGroup) {}

    // The group's handle on the host that serves now.
    OPCHANDLE hostGroupHandle() const {
        // The handle changes when the group is made again, possibly in another thread.
        std::lock_guard lock(m_recordsLock);
        return m_hostGroup;
    }
    std::uint32_t sinkKey() const { return m_sinkKey; }

    // AddGroup asks this before it makes a group on the host. The list must match the interfaces
    // QueryInterface offers.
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
        // AddItems and ValidateItems share their form on the wire; only the former leaves records
        // behind.
        return itemDefinitions(wire::Op::AddItems, items, results, errors);
    }
    HRESULT ValidateItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                          std::vector<HRESULT>* errors) override {
        return itemDefinitions(wire::Op::ValidateItems, items, results, errors);
    }
    // A silent host counts as success for each item here, unlike in the other calls. The records
    // are then dropped, so a host that takes over later is not given items the caller has removed.
    HRESULT RemoveItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        // The left side runs first: begin() may make the group again and so change the host's
        // handles, and toHost() has to look them up after that.
        begin(request, wire::Op::RemoveItems) << toHost(handles);
        const HRESULT h = handleCall(request, handles, errors, S_OK);
        std::lock_guard lock(m_recordsLock);
        for (std::size_t i = 0; i < handles.size() && i < errors->size(); ++i)
            if (SUCCEEDED((*errors)[i])) forgetItem(handles[i]);
        return h;
    }
    HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SetActiveState) << toHost(handles) << active;
        const HRESULT h = handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
        std::lock_guard lock(m_recordsLock);
        // The record follows what the host accepted, so that a new host gets the item with its
        // present active state. With a silent host the errors are all failures and nothing changes
        // here.
        for (std::size_t i = 0; i < handles.size() && i < errors->size(); ++i)
            if (SUCCEEDED((*errors)[i]))
                if (auto it = m_items.find(handles[i]); it != m_items.end()) it->second.def.bActive = active;
        return h;
    }
    HRESULT SetClientHandles(const std::vector<OPCHANDLE>& handles, const std::vector<OPCHANDLE>& clientHandles,
                             std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SetClientHandles) << toHost(handles) << clientHandles;
        const HRESULT h = handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
        std::lock_guard lock(m_recordsLock);
        // Besides being needed to add the item again, the client handle kept here is what
        // silentRead() puts into its answers.
        for (std::size_t i = 0; i < handles.size() && i < clientHandles.size() && i < errors->size(); ++i)
            if (SUCCEEDED((*errors)[i]))
                if (auto it = m_items.find(handles[i]); it != m_items.end()) it->second.def.hClient = clientHandles[i];
        return h;
    }

    // IOPCGroupStateMgt
    HRESULT GetState(DWORD* updateRate, bool* active, QString* name, std::int32_t* timeBias, float* deadband,
                     DWORD* lcid, OPCHANDLE* hClientGroup, OPCHANDLE* hServerGroup) override {
        // The host sends all properties whether or not they are wanted; they are read into locals
        // first, so that a damaged answer leaves the caller's variables alone. The server handle
        // comes from this side, as the host's may differ from the one the caller knows.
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
        if (hServerGroup) *hServerGroup = m_publicGroup;  // the handle the caller was given
        return h;
    }
    HRESULT SetState(const DWORD* requestedRate, DWORD* revisedRate, const bool* active, const std::int32_t* timeBias,
                     const float* deadband, const DWORD* lcid, const OPCHANDLE* hClientGroup) override {
        // Flag and value are both sent for each property, with a placeholder where none is given,
        // so the request has one fixed layout.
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
        if (SUCCEEDED(h)) {
            std::lock_guard lock(m_recordsLock);
            // The rate the caller asked for is kept, not the revised one; a new host gets the same
            // wish and revises it itself.
            if (requestedRate) m_params.updateRate = *requestedRate;
            if (active) m_params.active = *active;
            if (timeBias) m_params.timeBias = *timeBias;
            if (deadband) m_params.deadband = *deadband;
            if (lcid) m_params.lcid = *lcid;
            if (hClientGroup) m_params.hClientGroup = *hClientGroup;
        }
        return h;
    }
    HRESULT SetName(const QString& name) override {
        wire::Writer request;
        begin(request, wire::Op::SetName) << name;
        const HRESULT h = resultOf(request);
        if (SUCCEEDED(h)) {
            std::lock_guard lock(m_recordsLock);
            // Kept because the group is made again under this name.
            m_params.name = name;
        }
        return h;
    }

    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                 std::vector<HRESULT>* errors) override {
        if (!values || !errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::SyncRead) << std::uint32_t(source) << toHost(handles);
        QByteArray answer;
        // A host that does not answer looks to the caller like devices that do not respond: the
        // call gives S_FALSE and each item its own error and a bad quality, instead of the call
        // failing as a whole.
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
        // Values belong to handles by position, so toHost() must keep the order and number of the
        // handles, including those it does not know.
        begin(request, wire::Op::SyncWrite) << toHost(handles) << values;
        return handleCall(request, handles, errors, KRV_E_DEVICE_NO_RESPONSE);
    }

    // IOPCAsyncIO2
    HRESULT Read(const std::vector<OPCHANDLE>& handles, DWORD transactionId, DWORD* cancelId,
                 std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        // The answer tells only whether each item was accepted and how to cancel; the values come
        // later through the sinks. The transaction id passes through unchanged for the caller to
        // match them.
        begin(request, wire::Op::AsyncRead) << toHost(handles) << transactionId;
        return asyncCall(request, handles, cancelId, errors);
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values, DWORD transactionId,
                  DWORD* cancelId, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::AsyncWrite) << toHost(handles) << values << transactionId;
        return asyncCall(request, handles, cancelId, errors);
    }
    HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) override {
        wire::Writer request;
        begin(request, wire::Op::Refresh2) << std::uint32_t(source) << transactionId;
        QByteArray answer;
        // There is no list of items here that could carry an error each, so a silent host fails
        // the whole call.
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
        const HRESULT h = resultOf(request);
        // Remembered only when the host agreed. remake() reads it to switch callbacks off again on
        // a new host.
        if (SUCCEEDED(h)) m_enabled.store(enable);
        return h;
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
        // Data callbacks are the one kind of event a group offers.
        if (iid != IOPCDataCallback::iid) return CONNECT_E_NOCONNECTION;
        // The pointer handed out is a reference of its own, which the caller has to release.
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
        // Registered before the host hears of it, since callbacks may arrive as soon as the host
        // has accepted the sink, even before its answer is read here. If the host refuses, the
        // registration is taken back below.
        const std::uint32_t sinkId = m_client->addSink(callback.get(), m_sinkKey);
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
        std::lock_guard lock(m_recordsLock);
        // The cookie is the host's own unless an earlier connection already uses that number,
        // which can happen once a second host numbers its cookies afresh.
        const DWORD cookieKey = freshKey(m_cookies, hostCookie);
        m_cookies[cookieKey] = Connection{sinkId, hostCookie};
        *cookie = cookieKey;
        return h;
    }
    HRESULT Unadvise(DWORD cookie) override {
        std::uint32_t sinkId = 0;
        // A cookie this group does not know goes to the host as it is, and the host's answer
        // decides.
        DWORD hostCookie = cookie;
        {
            std::lock_guard lock(m_recordsLock);
            if (auto it = m_cookies.find(cookie); it != m_cookies.end()) {
                sinkId = it->second.sinkId;
                hostCookie = it->second.hostCookie;
            }
        }
        wire::Writer request;
        begin(request, wire::Op::Unadvise) << hostCookie;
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
                std::lock_guard lock(m_recordsLock);
                m_cookies.erase(cookie);
            }
            // Callbacks already on their way are dropped: after this returns none reaches the sink.
            m_client->removeSink(sinkId);
        }
        return h;
    }

private:
    // Private, like in the other classes here, so that an object goes only through its reference
    // count. Defined below RemoteServer, whose full type it needs.
    ~RemoteGroup() override;

    struct ItemRecord {
        OPCITEMDEF def;      // as added, with the client handle and active state it has now
        OPCHANDLE host = 0;  // its handle on the host that serves now; 0 when that host refused it
    };
    struct Connection {
        std::uint32_t sinkId = 0;
        DWORD hostCookie = 0;
    };

    // The caller's item handles as the host knows them now. The records lock is taken.
    std::vector<OPCHANDLE> toHost(const std::vector<OPCHANDLE>& handles) const {
        // Gives one handle for each one asked. With a record that has caller handle 5 and host
        // handle 12, 5 becomes 12. An unknown 7 stays 7 on the first host and becomes 0 after a
        // change. An item the new host refused is sent as 0 as well.
        std::lock_guard lock(m_recordsLock);
        std::vector<OPCHANDLE> out;
        out.reserve(handles.size());
        for (OPCHANDLE h : handles) {
            auto it = m_items.find(h);
            // A handle this group never gave is passed on for the host to refuse; after a change of host no
            // handle of the old one may reach another item.
            out.push_back(it != m_items.end() ? it->second.host : (m_remade ? 0 : h));
        }
        return out;
    }
    // The records lock is held.
    void forgetItem(OPCHANDLE handle) { m_items.erase(handle); }

    // Runs with the remake lock held and in a fixed order: the group, its items, the disabled
    // state, the sinks. Only a failure to make the group gives false. If items or sinks are
    // refused the group still counts as made, and the refused items keep handle 0.
    bool remake(std::uint64_t generation) override {
        GroupParams params;
        std::vector<OPCHANDLE> keys;
        std::vector<OPCITEMDEF> defs;
        std::vector<std::pair<DWORD, Connection>> connections;
        {
            // A copy is taken so that the records lock is free while the host is asked. Keys and
            // definitions are filled side by side, and index i means the same item in both.
            std::lock_guard lock(m_recordsLock);
            params = m_params;
            for (const auto& [key, record] : m_items) {
                keys.push_back(key);
                defs.push_back(record.def);
            }
            connections.assign(m_cookies.begin(), m_cookies.end());
        }
        std::uint32_t id = 0;
        OPCHANDLE hServer = 0;
        const HRESULT made = m_maker->addGroupOnHost(params, generation, &id, &hServer);
        if (FAILED(made)) return false;
        remade(id, generation);
        {
            std::lock_guard lock(m_recordsLock);
            m_hostGroup = hServer;
            m_remade = true;
            // The old host's numbers are void from here on: the new host may have given the same
            // number to another item. Each item stays at 0 until the answer below brings its new
            // handle.
            for (auto& [key, record] : m_items) record.host = 0;
        }
        int itemsMade = 0;
        if (!defs.empty()) {
            wire::Writer request;
            // Written with the new id and sent with the given generation directly, as begin()
            // would wait for the remake lock this thread already holds.
            request << id << wire::Op::AddItems << defs;
            QByteArray answer;
            if (m_client->call(request, &answer, generation)) {
                wire::Reader reader(answer);
                HRESULT h = E_FAIL;
                std::vector<OPCITEMRESULT> results;
                std::vector<HRESULT> errors;
                reader >> h >> results >> errors;
                if (reader.atEndOk()) {
                    std::lock_guard lock(m_recordsLock);
                    for (std::size_t i = 0; i < keys.size() && i < results.size() && i < errors.size(); ++i) {
                        // Looked up again by key, because the caller may have removed the item
                        // while the lock was free.
                        auto it = m_items.find(keys[i]);
                        if (it == m_items.end() || FAILED(errors[i])) continue;
                        it->second.host = results[i].hServer;
                        ++itemsMade;
                    }
                }
            }
        }
        // A new group starts enabled, so only the disabled state has to be sent. It goes out
        // before the sinks are connected, which leaves no moment in which a disabled group could
        // call them.
        if (!m_enabled.load()) {
            wire::Writer request;
            request << id << wire::Op::SetEnable << false;
            QByteArray answer;
            m_client->call(request, &answer, generation);
        }
        for (const auto& [key, connection] : connections) {
            wire::Writer request;
            // The sink keeps the id it has in this process; only the host's cookie for the
            // connection is new.
            request << id << wire::Op::Advise << connection.sinkId;
            QByteArray answer;
            HRESULT h = kHostGone;
            DWORD hostCookie = 0;
            if (m_client->call(request, &answer, generation)) {
                wire::Reader reader(answer);
                reader >> h >> hostCookie;
                if (!reader.atEndOk()) h = kHostGone;
            }
            std::lock_guard lock(m_recordsLock);
            // The connection may have been given up meanwhile; its record is not brought back
            // then.
            if (auto it = m_cookies.find(key); it != m_cookies.end() && SUCCEEDED(h))
                it->second.hostCookie = hostCookie;
        }
        WriteLog(GetAppLog(), LOG_INFO, "krv-host client: group %s made again on the new host with %d of %d items",
                 params.name, itemsMade, int(defs.size()));
        return true;
    }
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
            // With no items there is no place for an error each, so the silent host's answer is
            // the one for an empty request. Otherwise each item gets the error of a device that
            // does not respond, and nothing is recorded to be added later.
            if (items.empty()) return E_INVALIDARG;
            results->assign(items.size(), OPCITEMRESULT{});
            errors->assign(items.size(), KRV_E_DEVICE_NO_RESPONSE);
            return S_FALSE;
        }
        if (op == wire::Op::AddItems) {
            // Each added item is kept, to be added again on a host that takes over; the caller gets a handle that
            // stays its own on every host.
            std::lock_guard lock(m_recordsLock);
            for (std::size_t i = 0; i < items.size() && i < itemResults.size() && i < itemErrors.size(); ++i) {
                if (FAILED(itemErrors[i])) continue;
                // Suppose the caller holds 2 and 3, which a new host knows as 1 and 2. The next
                // item gets 3 from that host, but 3 is taken on this side, so the caller gets 4
                // and the record maps 4 to 3.
                const OPCHANDLE key = freshKey(m_items, itemResults[i].hServer);
                m_items[key] = ItemRecord{items[i], itemResults[i].hServer};
                // The answer is changed before it is handed over, so the caller sees the key and
                // not the host's number.
                itemResults[i].hServer = key;
            }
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
            // An answer that does not read to its exact end falls through to the treatment of a
            // silent host below.
            reader >> h >> itemErrors;
            if (reader.atEndOk()) {
                assignOut(errors, std::move(itemErrors), h);
                return h;
            }
        }
        if (handles.empty()) return E_INVALIDARG;
        errors->assign(handles.size(), silent);
        // S_OK when the silent value is itself a success, as for RemoveItems; S_FALSE tells the
        // caller to look at the errors of the items.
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
                // The cancel id is written only for a call the host accepted; with a silent host
                // the caller's variable stays as it was.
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
        // One time for the whole answer, taken from the program's clock, which may be a virtual
        // one.
        const FILETIME now = fileTimeFromDateTime(Clock::instance().currentDateTimeUtc());
        values->assign(handles.size(), OPCITEMSTATE{});
        errors->assign(handles.size(), KRV_E_DEVICE_NO_RESPONSE);
        std::lock_guard lock(m_recordsLock);
        for (std::size_t i = 0; i < handles.size(); ++i) {
            OPCITEMSTATE& state = (*values)[i];
            // The caller recognises items in the answer by its own client handle, so it is filled
            // in even though no value came. A handle without a record keeps the default.
            if (auto it = m_items.find(handles[i]); it != m_items.end()) state.hClient = it->second.def.hClient;
            state.ftTimeStamp = now;
            state.wQuality = OPC_QUALITY_COMM_FAILURE;
        }
        return S_FALSE;
    }

    // Also what keeps the plain pointer below valid: it names the same object.
    ComPtr<IOPCServer> m_server;  // the server lives as long as its groups
    GroupMaker* m_maker;          // the same server
    const std::uint32_t m_sinkKey = g_groupKeys.fetch_add(1);
    // Outside the records lock, hence atomic.
    std::atomic<bool> m_enabled{true};
    mutable std::mutex m_recordsLock;  // guards everything below
    GroupParams m_params;
    OPCHANDLE m_hostGroup = 0;
    // Stays true after the first change of host; from then on toHost() passes no unknown handle
    // through.
    bool m_remade = false;
    std::map<OPCHANDLE, ItemRecord> m_items;  // the caller's item handle -> the item
    std::map<DWORD, Connection> m_cookies;    // the caller's cookie -> the sink and the host's cookie
    const OPCHANDLE m_publicGroup;            // the group handle the caller was given
};

// The client's side of the server object. It makes groups, both for the caller and again on behalf
// of a group that has met a new host, and keeps a list of them by the caller's handle. It keeps
// the groups only as plain pointers: each group holds a reference to the server, and references
// both ways would keep both alive for good.
class RemoteServer final : public RemoteObject, public IOPCServer, public GroupMaker {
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
        // Asked first, so that no group is made on the host that could not be handed out
        // afterwards.
        if (!RemoteGroup::supports(riid)) return E_NOINTERFACE;
        GroupParams params;
        params.name = name;
        params.active = active;
        params.updateRate = requestedUpdateRate;
        params.hClientGroup = hClientGroup;
        if (timeBias) params.timeBias = *timeBias;
        if (percentDeadband) params.deadband = *percentDeadband;
        params.lcid = lcid;
        if (!ensure()) return kHostGone;
        // Read once and used for both the request and the new object, so the group is tied to the
        // host that really made it. Should the host change in between, the group's next use finds
        // a different generation.
        const std::uint64_t gen = generation();
        std::uint32_t id = 0;
        OPCHANDLE hServer = 0;
        DWORD revised = 0;
        const HRESULT h = addGroupOnHost(params, gen, &id, &hServer, &revised);
        if (FAILED(h)) return h;
        // What the host granted is the rate to ask for on another host: a wish of 100 revised to
        // 250 is kept as 250. When the host names none the wish itself is kept.
        params.updateRate = revised ? revised : requestedUpdateRate;
        // Held from the choice of the handle until the group is entered in the map, so that two
        // threads adding groups cannot get the same handle.
        std::lock_guard lock(m_groupsLock);
        const OPCHANDLE publicGroup = freshKey(m_groups, hServer);
        auto group = ComPtr<RemoteGroup>::attach(
            new RemoteGroup(m_client, id, gen, ComPtr<IOPCServer>::share(this), this, params, hServer, publicGroup));
        // Gives the caller a reference of its own. The local pointer lets go at the end, and from
        // then on the group lives as long as its users hold it.
        const HRESULT q = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (FAILED(q)) return q;
        m_groups[publicGroup] = group.get();
        *phServerGroup = publicGroup;
        if (revisedUpdateRate) *revisedUpdateRate = revised;
        return h;
    }

    // Called from a group's remake() while the group's lock is held. If yet another host has taken
    // over by the time the server is ready, the generations differ and the call fails; the group
    // then tries again at its next use.
    HRESULT addGroupOnHost(const GroupParams& params, std::uint64_t generation, std::uint32_t* id,
                           OPCHANDLE* hServer) override {
        // The server first, where it has to be made again too.
        if (!ensure() || this->generation() != generation) return kHostGone;
        DWORD revised = 0;
        return addGroupOnHost(params, generation, id, hServer, &revised);
    }

    HRESULT GetErrorString(HRESULT error, DWORD locale, QString* text) override {
        if (!text) return E_POINTER;
        wire::Writer request;
        begin(request, wire::Op::GetErrorString) << error << locale;
        QByteArray answer;
        // A silent host is reported as such and the caller's text is left alone; GetStatus does
        // the same with its structure.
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
        // Filled apart from the caller's structure, which changes only when the whole answer has
        // been read and the host reports success.
        OPCSERVERSTATUS value;
        reader >> h >> value;
        if (!reader.atEndOk()) return kHostGone;
        if (SUCCEEDED(h)) *status = value;
        return h;
    }

    HRESULT RemoveGroup(OPCHANDLE hServerGroup, bool force) override {
        wire::Writer request;
        // Comes before the lock, as it may have to make the server again and wait for the host. If
        // it does, the groups still carry the old generation and are recognised by that below.
        begin(request, wire::Op::RemoveGroup);
        bool known = false;
        bool onHost = false;
        OPCHANDLE hostHandle = hServerGroup;
        std::uint32_t sinkKey = 0;
        {
            std::lock_guard lock(m_groupsLock);
            if (auto it = m_groups.find(hServerGroup); it != m_groups.end()) {
                known = true;
                // A group not yet made again on a new host has nothing there to remove.
                onHost = it->second->generation() == generation() && generation() == m_client->generation();
                // Takes the group's records lock inside the groups lock. The reverse order must
                // not occur: a group frees its records lock before it turns to the server.
                hostHandle = it->second->hostGroupHandle();
                sinkKey = it->second->sinkKey();
            }
        }
        request << hostHandle << force;
        HRESULT h = E_FAIL;
        QByteArray answer;
        // Three cases: a group known and present on the host is removed there; a known one the
        // host does not have succeeds without a request; an unknown handle goes to the host, whose
        // answer counts, or is an invalid argument when none comes.
        if ((!known || onHost) && send(request, &answer)) {
            wire::Reader reader(answer);
            reader >> h;
            if (!reader.atEndOk()) h = kHostGone;
        } else {
            h = known ? S_OK : E_INVALIDARG;  // nothing more comes from a host that is gone
        }
        if (SUCCEEDED(h) && known) {
            {
                std::lock_guard lock(m_groupsLock);
                // Frees the handle for a later group. The group object itself stays until its
                // users release it.
                m_groups.erase(hServerGroup);
            }
            // Outside the groups lock, and by the key that marks this group's sinks, so those of
            // other groups are not touched.
            m_client->removeGroupSinks(sinkKey);
        }
        return h;
    }

    // A group that goes is forgotten, so a later group may get its handle.
    void groupGone(const RemoteGroup* group) {
        std::lock_guard lock(m_groupsLock);
        for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
            if (it->second == group) {
                m_groups.erase(it);
                return;
            }
    }

protected:
    bool remake(std::uint64_t generation) override {
        wire::Writer request;
        // Object 0 stands for no object yet: the new host is asked to create a server and answers
        // with its id. The groups are not made again here; each does that at its own next use.
        request << std::uint32_t(0) << wire::Op::CreateServer;
        QByteArray answer;
        if (!m_client->call(request, &answer, generation)) return false;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        std::uint32_t id = 0;
        reader >> h >> id;
        if (!reader.atEndOk() || FAILED(h)) return false;
        remade(id, generation);
        WriteLog(GetAppLog(), LOG_INFO, "krv-host client: the server is made again on the new host");
        return true;
    }

private:
    ~RemoteServer() override = default;
    friend class zlt::RefCounted;

    // Does the exchange for a first-time group and for one made again. The optional settings go as
    // a flag and a value, as in SetState.
    HRESULT addGroupOnHost(const GroupParams& params, std::uint64_t generation, std::uint32_t* id, OPCHANDLE* hServer,
                           DWORD* revised) {
        wire::Writer request;
        // The server's own id, spelled with this because the parameter of the same name is where
        // the group's new id goes.
        request << this->id() << wire::Op::AddGroup << params.name << params.active << params.updateRate
                << params.hClientGroup << params.timeBias.has_value() << params.timeBias.value_or(0)
                << params.deadband.has_value() << params.deadband.value_or(0.0f) << params.lcid;
        QByteArray answer;
        if (!m_client->call(request, &answer, generation)) return kHostGone;
        wire::Reader reader(answer);
        HRESULT h = E_FAIL;
        // The three results are written even when the host refused, so callers look at them only
        // after a success.
        reader >> h >> *id >> *hServer >> *revised;
        if (!reader.atEndOk()) return kHostGone;
        return h;
    }

    // Guards the map alone and is not held while the host is asked.
    std::mutex m_groupsLock;
    std::map<OPCHANDLE, RemoteGroup*> m_groups;  // the caller's group handle -> the group (not owned)
};

RemoteGroup::~RemoteGroup() {
    // The server is still alive at this point, as the reference held by m_server is given up only
    // after this body has run. The base class then sends the release of the group's object.
    static_cast<RemoteServer*>(m_maker)->groupGone(this);
    m_client->removeGroupSinks(m_sinkKey);
}

// Hands each event's properties to the host's broker in one call.
class RemoteAuditBroker final : public IKrvAtEventBroker {
public:
    // Making the broker does not call the host; the first event does.
    explicit RemoteAuditBroker(std::shared_ptr<HostClient> client) : m_client(std::move(client)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return queryInterfaces<IKrvAtEventBroker>(this, iid, out);
    }

    // Trouble on the way to the host shows in the status while the call itself succeeds. Only an
    // event that cannot give its properties, or a null argument, makes the call fail, and the
    // status is not written then.
    HRESULT WriteEvent(IKrvAtEvent* event, std::int16_t* status) override {
        if (!event || !status) return E_POINTER;
        AuditProperties properties;
        const HRESULT h = event->GetProperties(&properties);
        if (FAILED(h)) return h;
        // Names and values travel as two lists that belong together by position, so both must grow
        // in the same step.
        QStringList names, values;
        for (const auto& [name, value] : properties) {
            names << name;
            values << value;
        }
        QDBusMessage reply;
        if (!m_client->callHost(QStringLiteral("WriteAuditEvent"), {names, values}, &reply) ||
            reply.arguments().size() != 1) {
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

    // The answer is emptied first, so after a failure the caller does not find the text of an
    // earlier call. The host replies with exactly two arguments, a result code and the text; any
    // other number counts as no answer.
    HRESULT ExportDeviceParams(const QString& request, Variant* answer) override {
        if (!answer) return E_POINTER;
        *answer = Variant();
        QDBusMessage reply;
        if (!m_client->callHost(QStringLiteral("ExportDeviceParams"), {request}, &reply) ||
            reply.arguments().size() != 2)
            return kHostGone;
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

// The id must belong to a server object that exists on the host of this generation. The wrapper
// takes it over and sends its release when the last reference goes, so it must not be wrapped
// twice.
HRESULT wrapRemoteServer(std::shared_ptr<HostClient> client, std::uint32_t id, std::uint64_t generation,
                         IUnknown** out) {
    if (!out) return E_POINTER;
    *out = static_cast<IOPCServer*>(new RemoteServer(std::move(client), id, generation));
    return S_OK;
}

// The caller gets the first reference. The broker shares the client, which therefore lives at
// least as long as the broker does.
HRESULT createRemoteAuditBroker(std::shared_ptr<HostClient> client, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = new RemoteAuditBroker(std::move(client));
    return S_OK;
}

// Succeeds even while no host serves; that shows only in the result of ExportDeviceParams.
HRESULT createRemoteDeviceExport(std::shared_ptr<HostClient> client, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = new RemoteDeviceExport(std::move(client));
    return S_OK;
}

}  // namespace plant
