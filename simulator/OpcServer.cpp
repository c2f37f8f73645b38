/*
 * Implements an OPC DA server over a simulated plant as two layers: thin COM objects that check
 * pointers and forward, and shared cores that hold the state. A synchronous call runs on the
 * caller's thread against a copy of the items it names. An asynchronous request becomes a Task in
 * the server core's queue, which one callback thread per server empties before it polls the groups
 * whose update is due. What that thread reads goes to the group's sink through deliver, under the
 * delivery lock. Locks are taken in the order delivery, pump, group, so a change made under the
 * group lock wakes the thread only after that lock is released.
 */
#include "simulator/OpcServer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/Clock.h"
#include "platform/OpcDa.h"
#include "simulator/Plant.h"

namespace plant {

using namespace zlt;

namespace {

// GroupCore points back to its server, so the group methods that call into ServerCore are defined
// after that class, where it is complete.
class ServerCore;

// Each server object is a master of its own to the devices (1, 2, ...); 0 stays for callers that are none.
std::uint64_t nextMaster() {
    // Atomic, so server objects made on different threads at once still get different numbers. The
    // increment comes before the value is returned, which keeps 0 out of use.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// One item of a group on the server.
struct ServerItem {
    OPCHANDLE hServer = 0;
    // The client's own number for the item. Callbacks and read results carry this one, while
    // requests name the item by hServer.
    OPCHANDLE hClient = 0;
    ResolvedItem res;
    bool active = true;
    // The type the client asked for; VT_EMPTY leaves the value in the item's canonical type.
    // CallbackData::add does the conversion at delivery.
    VARTYPE requested = VT_EMPTY;
    // What the last data change delivered, to tell changes from repeats.
    bool sent = false;
    // Kept as read from the plant, before conversion to the requested type, so that pollDataChange
    // compares like with like.
    Variant lastValue;
    std::uint16_t lastQuality = 0;
    HRESULT lastError = S_OK;
    // A frame item's cache: the reply to the last command this group sent. Each client reads back the answer to
    // its own command, whatever other clients send to the same device meanwhile.
    std::optional<std::vector<std::uint8_t>> frameReply;
};

// Values of one callback, prepared before it is delivered.
struct CallbackData {
    OPCHANDLE hClientGroup = 0;
    // The lists run in parallel: index i is the same item in each. A write completion fills only
    // the client handles and the errors, since it carries no values.
    std::vector<OPCHANDLE> clientHandles;
    std::vector<Variant> values;
    std::vector<std::uint16_t> qualities;
    std::vector<FILETIME> timeStamps;
    std::vector<HRESULT> errors;
    std::vector<const ResolvedItem*> items;  // valid while the snapshot that filled it lives

    // Converts a value to the requested type only when there is a value and its type differs. When
    // the conversion fails the value goes out in the type it was read in. One entry is added to
    // each of the five lists, so they stay the same length.
    void add(OPCHANDLE hClient, const ItemValue& v, VARTYPE requested) {
        clientHandles.push_back(hClient);
        Variant value = v.value;
        if (requested != VT_EMPTY && !value.isEmpty() && value.vt() != requested) {
            Variant converted;
            if (value.changeType(requested, &converted)) value = converted;
        }
        values.push_back(value);
        qualities.push_back(v.quality);
        timeStamps.push_back(v.timeStamp);
        errors.push_back(v.error);
    }
    // S_OK says that each quality is good, which lets a client skip the check item by item; one
    // that is not good makes it S_FALSE. Only the masked bits count, so a good quality with
    // further bits set is still good. An empty list gives S_OK.
    HRESULT masterQuality() const {
        for (auto q : qualities)
            if ((q & OPC_QUALITY_MASK) != OPC_QUALITY_GOOD) return S_FALSE;
        return S_OK;
    }
    // Compares with S_OK itself and not with FAILED, so a success code other than S_OK also sends
    // the client to the single errors.
    HRESULT masterError() const {
        for (auto e : errors)
            if (e != S_OK) return S_FALSE;
        return S_OK;
    }
};

// A copy of one item, made under the group lock, so that the plant can be read or written without
// holding that lock. The item may be removed or changed meanwhile; code that stores a result back
// has to look it up again by its server handle.
struct ItemSnapshot {
    OPCHANDLE hServer;
    OPCHANDLE hClient;
    ResolvedItem res;
    VARTYPE requested;
    std::optional<std::vector<std::uint8_t>> frameReply;
};

// Work for the callback thread.
struct Task {
    enum Kind { Read, Write, Refresh, Run } kind = Run;
    // Set for Read, Write and Refresh, and keeps the group's core alive until the task has run. A
    // Run task leaves it empty and holds what it needs in its function.
    std::shared_ptr<class GroupCore> group;
    DWORD transactionId = 0;
    DWORD cancelId = 0;
    // Used by Read and Write only. In a Write, values[i] belongs to handles[i]; a Refresh picks
    // its items when it runs.
    std::vector<OPCHANDLE> handles;
    std::vector<Variant> values;
    std::function<void()> run;  // Kind Run: a prepared delivery
};

// The state and behaviour of one group; the COM object OpcGroup is its client-facing shell.
class GroupCore : public std::enable_shared_from_this<GroupCore> {
public:
    GroupCore(std::weak_ptr<ServerCore> server, std::uint64_t master, std::shared_ptr<Plant> plant, OPCHANDLE hServer,
              QString name, bool active, DWORD rate, OPCHANDLE hClient, std::int32_t timeBias, float deadband,
              DWORD lcid)
        : m_server(std::move(server)),
          m_master(master),
          m_plant(std::move(plant)),
          m_hServer(hServer),
          m_name(std::move(name)),
          m_active(active),
          m_rate(rate),
          m_hClient(hClient),
          m_timeBias(timeBias),
          m_deadband(deadband),
          m_lcid(lcid) {}

    OPCHANDLE serverHandle() const { return m_hServer; }

    // What the callback thread needs to know of a group to plan its next update.
    struct Schedule {
        bool subscribed = false;
        DWORD rate = 0;
    };
    // Called by ServerCore::run with the pump lock held, so it takes the group lock second and
    // must stay short. A group counts as subscribed only when it is active, enabled, not removed,
    // has a sink and has at least one active item; otherwise it costs no polling.
    Schedule schedule() const {
        std::lock_guard lock(m_groupLock);
        const bool anyActive =
            std::any_of(m_items.begin(), m_items.end(), [](const auto& kv) { return kv.second.active; });
        return {m_active && !m_removed && m_enabled && m_hasSink.load() && anyActive, m_rate};
    }

    // A quick test at the start of a call. The lock is released on return, so the group can still
    // be removed right after the answer.
    bool removed() const {
        std::lock_guard lock(m_groupLock);
        return m_removed;
    }

    // Stops every further callback; returns the sink that was advised, if any.
    ComPtr<IOPCDataCallback> shutdown() {
        {
            // The flag is set before waiting for the delivery lock: an advise that is waiting for
            // the same lock then finds the group removed and fails, and cannot leave a new sink
            // behind. The two locks are taken one after the other, not nested.
            std::lock_guard lock(m_groupLock);
            m_removed = true;
        }
        // Waits for a callback that runs on another thread. Called from inside a callback, the
        // recursive lock lets it through at once.
        std::lock_guard delivery(m_deliveryLock);
        m_hasSink = false;
        ComPtr<IOPCDataCallback> old = m_sink;
        m_sink.reset();
        return old;
    }

    // --- item management ---
    HRESULT validate(const OPCITEMDEF& def, OPCITEMRESULT* result, ResolvedItem* res) {
        // Fills res on success; the later steps and the caller rely on its device and types, so a
        // failure has to return before they are used.
        HRESULT h = m_plant->resolve(def.szItemID, res);
        if (FAILED(h)) return h;
        if (m_plant->takeFault(FaultKind::UnknownItem, res->device->id(), res->itemName)) return OPC_E_UNKNOWNITEMID;
        const bool canonicalArray = (res->canonicalType & VT_ARRAY) != 0;
        const VARTYPE req = def.vtRequestedDataType;
        // An array can be had only in its canonical type, and a plain value cannot be asked for as
        // an array. So VT_BSTR is accepted for a VT_R4 item here, whereas VT_ARRAY | VT_R4 gives
        // OPC_E_BADTYPE. Whether a single value converts shows only when it is read.
        if (req != VT_EMPTY && req != res->canonicalType && (canonicalArray || (req & VT_ARRAY))) return OPC_E_BADTYPE;
        result->hServer = 0;
        result->vtCanonicalDataType = res->canonicalType;
        result->dwAccessRights = res->accessRights;
        return S_OK;
    }

    HRESULT addItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                     std::vector<HRESULT>* errors, bool add) {
        // Serves both AddItems and ValidateItems; with add false, the items are checked and
        // described but the group is not touched. In a new group, three items of which the second
        // is unknown give handles 1, 0 and 2, an error for the second alone and S_FALSE. S_FALSE
        // is also the result when not one item could be taken.
        if (items.empty()) return E_INVALIDARG;
        if (removed()) return E_FAIL;
        results->assign(items.size(), OPCITEMRESULT{});
        errors->assign(items.size(), S_OK);
        bool anyFailed = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            ResolvedItem res;
            const HRESULT h = validate(items[i], &(*results)[i], &res);
            (*errors)[i] = h;
            if (FAILED(h)) {
                (*results)[i] = OPCITEMRESULT{};
                anyFailed = true;
                continue;
            }
            if (!add) continue;
            // Taken for each item and after validate, so that the plant's lookup runs without the
            // group lock.
            std::lock_guard lock(m_groupLock);
            ServerItem item;
            // Handles count up from 1 within the group, and a removed item's handle is not given
            // out again by this counter, so a stale handle is reported as invalid and does not
            // reach another item.
            item.hServer = m_nextItemHandle++;
            item.hClient = items[i].hClient;
            item.res = std::move(res);
            item.active = items[i].bActive;
            item.requested = items[i].vtRequestedDataType;
            (*results)[i].hServer = item.hServer;
            m_items.emplace(item.hServer, std::move(item));
        }
        // Wakes the thread after the lock is gone: it takes the pump lock, and run asks for the
        // group lock while holding that one. The first active item can turn a waiting group into a
        // subscribed one.
        if (add) wakeServer();
        return anyFailed ? S_FALSE : S_OK;
    }

    // Runs fn for each known handle under the group lock, so fn must not call anything that takes
    // this lock or wakes the server. Each handle is looked up anew and the iterator is not used
    // after fn, which lets fn erase the item. For removal with the handles {4, 4} the first erases
    // the item and the second gets OPC_E_INVALIDHANDLE.
    template <typename Fn>
    HRESULT forHandles(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors, Fn fn) {
        if (handles.empty()) return E_INVALIDARG;
        bool anyFailed = false;
        {
            std::lock_guard lock(m_groupLock);
            if (m_removed) return E_FAIL;
            errors->assign(handles.size(), S_OK);
            for (std::size_t i = 0; i < handles.size(); ++i) {
                auto it = m_items.find(handles[i]);
                if (it == m_items.end()) {
                    (*errors)[i] = OPC_E_INVALIDHANDLE;
                    anyFailed = true;
                    continue;
                }
                fn(i, it);
            }
        }
        wakeServer();
        return anyFailed ? S_FALSE : S_OK;
    }

    HRESULT removeItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors) {
        return forHandles(handles, errors, [&](std::size_t, auto it) { m_items.erase(it); });
    }

    HRESULT setActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) {
        return forHandles(handles, errors, [&](std::size_t, auto it) {
            // An item that becomes active is reported at the next update even when its value stayed.
            if (active && !it->second.active) it->second.sent = false;
            it->second.active = active;
        });
    }

    HRESULT setClientHandles(const std::vector<OPCHANDLE>& handles, const std::vector<OPCHANDLE>& clientHandles,
                             std::vector<HRESULT>* errors) {
        // Checked first because the lambda indexes clientHandles with the position of the handle.
        if (handles.size() != clientHandles.size()) return E_INVALIDARG;
        return forHandles(handles, errors, [&](std::size_t i, auto it) { it->second.hClient = clientHandles[i]; });
    }

    // --- group state ---
    HRESULT getState(DWORD* updateRate, bool* active, QString* name, std::int32_t* timeBias, float* deadband,
                     DWORD* lcid, OPCHANDLE* hClientGroup, OPCHANDLE* hServerGroup) const {
        // Each output may be null when the caller does not want it. One lock covers the whole
        // answer, so the values belong to the same moment.
        std::lock_guard lock(m_groupLock);
        if (m_removed) return E_FAIL;
        if (updateRate) *updateRate = m_rate;
        if (active) *active = m_active;
        if (name) *name = m_name;
        if (timeBias) *timeBias = m_timeBias;
        if (deadband) *deadband = m_deadband;
        if (lcid) *lcid = m_lcid;
        if (hClientGroup) *hClientGroup = m_hClient;
        if (hServerGroup) *hServerGroup = m_hServer;
        return S_OK;
    }

    HRESULT setState(const DWORD* requestedRate, DWORD* revisedRate, const bool* active, const std::int32_t* timeBias,
                     const float* deadband, const DWORD* lcid, const OPCHANDLE* hClientGroup) {
        // Tested before anything is stored, so a refused call leaves the group as it was. A null
        // argument means that the setting stays.
        if (deadband && (*deadband < 0 || *deadband > 100)) return E_INVALIDARG;
        HRESULT result = S_OK;
        {
            std::lock_guard lock(m_groupLock);
            if (m_removed) return E_FAIL;
            if (requestedRate) {
                m_rate = reviseRate(*requestedRate);
                if (m_rate != *requestedRate) result = OPC_S_UNSUPPORTEDRATE;
            }
            // Written even when no rate was requested, and then tells the rate in force.
            if (revisedRate) *revisedRate = m_rate;
            if (active) {
                // A group that becomes active reports every active item at its first update.
                if (*active && !m_active)
                    for (auto& kv : m_items) kv.second.sent = false;
                m_active = *active;
            }
            if (timeBias) m_timeBias = *timeBias;
            if (deadband) m_deadband = *deadband;
            if (lcid) m_lcid = *lcid;
            if (hClientGroup) m_hClient = *hClientGroup;
        }
        // The rate or the active flag may have changed when the next update is due, and a sleeping
        // thread would not notice by itself.
        wakeServer();
        return result;
    }

    HRESULT setName(const QString& name) {
        if (name.isEmpty()) return E_INVALIDARG;
        // No wake here: the name plays no part in the update schedule.
        std::lock_guard lock(m_groupLock);
        if (m_removed) return E_FAIL;
        m_name = name;
        return S_OK;
    }

    // Raises a rate below the minimum to it and leaves a larger one alone, so a request of 0
    // becomes kMinUpdateRate. AddGroup uses the same rule before the group exists, hence static.
    static DWORD reviseRate(DWORD requested) { return std::max(requested, kMinUpdateRate); }

    // --- I/O ---
    // Copies of the items named by handles; errors for unknown handles.
    std::vector<std::optional<ItemSnapshot>> snapshot(const std::vector<OPCHANDLE>& handles,
                                                      std::vector<HRESULT>* errors, bool* anyFailed) const {
        // The result keeps the positions of the handles: an unknown handle leaves an empty entry
        // and its error at the same index. anyFailed is only ever set to true here, so the caller
        // has to start it at false.
        std::vector<std::optional<ItemSnapshot>> snap(handles.size());
        errors->assign(handles.size(), S_OK);
        std::lock_guard lock(m_groupLock);
        for (std::size_t i = 0; i < handles.size(); ++i) {
            auto it = m_items.find(handles[i]);
            if (it == m_items.end()) {
                (*errors)[i] = OPC_E_INVALIDHANDLE;
                *anyFailed = true;
                continue;
            }
            snap[i] = ItemSnapshot{it->first, it->second.hClient, it->second.res, it->second.requested,
                                   it->second.frameReply};
        }
        return snap;
    }

    // Looks for a fault that makes the whole call fail, before any item is read or written. The
    // first item that has one decides, with the fault's own code or else the default for its kind,
    // and later items are not asked.
    std::optional<HRESULT> callFailure(const std::vector<std::optional<ItemSnapshot>>& snap) {
        for (const auto& s : snap)
            if (s)
                if (auto f = m_plant->takeFault(FaultKind::CallFails, s->res.device->id(), s->res.itemName))
                    return f->code.value_or(defaultFaultCode(f->kind));
        return std::nullopt;
    }

    HRESULT syncRead(OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                     std::vector<HRESULT>* errors) {
        // Both sources are accepted and lead to the same read; any other value is an argument
        // error.
        if (handles.empty() || (source != OPC_DS_CACHE && source != OPC_DS_DEVICE)) return E_INVALIDARG;
        if (removed()) return E_FAIL;
        bool anyFailed = false;
        auto snap = snapshot(handles, errors, &anyFailed);
        if (auto f = callFailure(snap)) {
            // The call failed as a whole, so there are no errors for single items to report.
            errors->clear();
            return *f;
        }
        values->assign(handles.size(), OPCITEMSTATE{});
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // An unknown handle already has its error from snapshot; its state stays as assigned
            // above.
            if (!snap[i]) continue;
            // The frame item's cache holds the reply to this group's last command; every other read goes to the
            // transmitter.
            ItemValue v = m_plant->readItem(snap[i]->res);
            if (snap[i]->frameReply && SUCCEEDED(v.error)) v.value = Variant::fromBytes(*snap[i]->frameReply);
            // A callback of one item, used only for the type conversion, so that a synchronous
            // read gives the same type as a callback would.
            CallbackData one;
            one.add(snap[i]->hClient, v, snap[i]->requested);
            OPCITEMSTATE& state = (*values)[i];
            state.hClient = snap[i]->hClient;
            state.ftTimeStamp = v.timeStamp;
            state.wQuality = v.quality;
            state.vDataValue = one.values.front();
            (*errors)[i] = v.error;
            if (FAILED(v.error)) anyFailed = true;
        }
        return anyFailed ? S_FALSE : S_OK;
    }

    HRESULT syncWrite(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                      std::vector<HRESULT>* errors) {
        // Values are matched to handles by position, so the counts have to agree before anything
        // is written.
        if (handles.empty() || handles.size() != values.size()) return E_INVALIDARG;
        if (removed()) return E_FAIL;
        bool anyFailed = false;
        auto snap = snapshot(handles, errors, &anyFailed);
        if (auto f = callFailure(snap)) {
            errors->clear();
            return *f;
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (!snap[i]) continue;
            std::vector<std::uint8_t> reply;
            (*errors)[i] = m_plant->writeItem(snap[i]->res, values[i], &reply, m_master);
            if (FAILED((*errors)[i])) anyFailed = true;
            if (snap[i]->res.ref.isFrame() && SUCCEEDED((*errors)[i])) {
                std::lock_guard lock(m_groupLock);
                // Looked up again because the item may have been removed while the plant was
                // writing; its reply is then dropped.
                if (auto it = m_items.find(handles[i]); it != m_items.end()) it->second.frameReply = std::move(reply);
            }
        }
        return anyFailed ? S_FALSE : S_OK;
    }

    HRESULT asyncRequest(Task::Kind kind, const std::vector<OPCHANDLE>& handles, const std::vector<Variant>* values,
                         DWORD transactionId, DWORD* cancelId, std::vector<HRESULT>* errors);
    HRESULT refresh(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId);

    // Only the updates that come from polling stop. A Read, Write or Refresh asked for while the
    // group is disabled still gets its callback, since execute does not look at this flag.
    HRESULT setEnable(bool enable) {
        {
            std::lock_guard lock(m_groupLock);
            if (m_removed) return E_FAIL;
            m_enabled = enable;
        }
        wakeServer();
        return S_OK;
    }
    HRESULT getEnable(bool* enable) const {
        std::lock_guard lock(m_groupLock);
        if (m_removed) return E_FAIL;
        *enable = m_enabled;
        return S_OK;
    }

    // --- connection point ---
    HRESULT advise(IUnknown* sink, DWORD* cookie) {
        if (!sink || !cookie) return E_POINTER;
        // The sink's QueryInterface is client code and is called before any lock is taken here.
        // The reference it yields is the one the group keeps.
        ComPtr<IOPCDataCallback> callback;
        if (FAILED(sink->QueryInterface(IOPCDataCallback::iid, reinterpret_cast<void**>(callback.put()))) || !callback)
            return E_NOINTERFACE;
        // Callbacks are delivered on the server's thread: without one a sink would wait in vain.
        if (!serverThreadRuns()) return E_OUTOFMEMORY;
        {
            // The delivery lock comes before the group lock, as in unadvise. A group takes one
            // sink at a time, and a second one is refused until the first is unadvised.
            std::lock_guard delivery(m_deliveryLock);
            if (m_sink) return CONNECT_E_ADVISELIMIT;
            std::lock_guard lock(m_groupLock);
            if (m_removed) return E_FAIL;
            m_sink = callback;
            m_hasSink = true;
            *cookie = m_cookie = ++s_cookies;
            // A new sink has seen nothing yet, so the first update reports each active item even
            // if its value was sent to an earlier sink.
            for (auto& kv : m_items) kv.second.sent = false;
        }
        wakeServer();
        return S_OK;
    }

    HRESULT unadvise(DWORD cookie) {
        // Declared outside the block so that the last reference to the sink may go after the locks
        // are released; a sink's end can run client code.
        ComPtr<IOPCDataCallback> old;
        {
            // Waits for a callback in flight on the server's thread: after this no callback reaches the sink.
            std::lock_guard delivery(m_deliveryLock);
            std::lock_guard lock(m_groupLock);
            if (!m_sink || cookie != m_cookie) return CONNECT_E_NOCONNECTION;
            old = m_sink;
            m_sink.reset();
            m_hasSink = false;
            m_cookie = 0;
        }
        scheduleLateCallback(old);
        return S_OK;
    }

    // The fault "late-callback": one more data change, after the sink was let go, to the still-alive sink.
    void scheduleLateCallback(const ComPtr<IOPCDataCallback>& sink);

    // --- on the server's thread ---
    void pollDataChange();
    void execute(const Task& task);
    void cancelled(DWORD transactionId) {
        // Carries no items, so deliver finds no slow-callback fault to wait for and uses the sink
        // at once, if there still is one.
        CallbackData none;
        OPCHANDLE hClientGroup;
        {
            std::lock_guard lock(m_groupLock);
            hClientGroup = m_hClient;
        }
        deliver(none, [&](IOPCDataCallback* sink) { sink->OnCancelComplete(transactionId, hClientGroup); });
    }

private:
    void wakeServer();
    // Starts the server's callback thread if it is not running yet; false when it cannot be had.
    bool serverThreadRuns();
    void deliver(const CallbackData& data, const std::function<void(IOPCDataCallback*)>& call);
    QString firstDevice() const {
        std::lock_guard lock(m_groupLock);
        // The map is ordered by handle, so this is the item that was added first among those still
        // there. A group without items gives an empty name.
        return m_items.empty() ? QString() : m_items.begin()->second.res.device->id();
    }

    static inline std::atomic<DWORD> s_cookies{0};

    // Weak because the server's map owns the groups; a strong pointer back would keep both alive
    // for good. Each use locks it and has to cope with a server that is gone.
    const std::weak_ptr<ServerCore> m_server;
    const std::uint64_t m_master;
    const std::shared_ptr<Plant> m_plant;
    const OPCHANDLE m_hServer;

    // The innermost of the locks: hold it for state only, and do not call the plant, the sink or
    // the server under it. ServerCore::run takes it while holding the pump lock, so waking the
    // server from inside it could deadlock.
    mutable std::mutex m_groupLock;  // items and group state
    std::map<OPCHANDLE, ServerItem> m_items;
    OPCHANDLE m_nextItemHandle = 1;
    QString m_name;
    bool m_active;
    DWORD m_rate;
    OPCHANDLE m_hClient;
    std::int32_t m_timeBias;
    float m_deadband;
    DWORD m_lcid;
    bool m_enabled = true;
    bool m_removed = false;
    DWORD m_cookie = 0;

    // Recursive because a sink may unadvise or remove its own group from inside a callback, on the
    // thread that already holds the lock.
    std::recursive_mutex m_deliveryLock;  // the sink; held while a callback runs
    ComPtr<IOPCDataCallback> m_sink;
    // Follows m_sink, but can be read without the delivery lock. schedule and asyncRequest need
    // that: a callback may hold the delivery lock for as long as the client takes.
    std::atomic<bool> m_hasSink{false};
};

// The part of the server that the callback thread shares; it outlives the COM object when the last reference
// goes on the callback thread itself.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
    explicit ServerCore(std::shared_ptr<Plant> plant) : m_plant(std::move(plant)), m_master(nextMaster()) {}

    const std::shared_ptr<Plant>& plant() const { return m_plant; }
    // The master this server object is to the devices: a run it starts answers only to it.
    std::uint64_t master() const { return m_master; }

    OPCHANDLE nextGroupHandle() {
        std::lock_guard lock(m_pumpLock);
        return m_nextGroup++;
    }

    void addGroup(std::shared_ptr<GroupCore> group) {
        {
            std::lock_guard lock(m_pumpLock);
            // Read before the pointer is moved: the right side of an assignment is evaluated
            // first, so a call through group inside the brackets would meet an empty pointer.
            const OPCHANDLE handle = group->serverHandle();
            m_groups[handle] = Entry{std::move(group), std::nullopt};
        }
        wake();
    }

    // Finding and erasing happen under one lock, so only one caller gets the group and shuts it
    // down. RemoveGroup and the destructor of OpcGroup rely on this; the later one gets null.
    std::shared_ptr<GroupCore> takeGroup(OPCHANDLE hServer) {
        std::lock_guard lock(m_pumpLock);
        auto it = m_groups.find(hServer);
        if (it == m_groups.end()) return nullptr;
        auto group = it->second.core;
        m_groups.erase(it);
        return group;
    }

    DWORD groupCount() {
        std::lock_guard lock(m_pumpLock);
        return DWORD(m_groups.size());
    }

    DWORD enqueue(Task task) {
        DWORD id;
        {
            // The id is given and the task queued under one lock, so ids rise in queue order. Run
            // tasks use up ids as well, though cancel passes over them.
            std::lock_guard lock(m_pumpLock);
            id = task.cancelId = m_nextCancel++;
            m_tasks.push_back(std::move(task));
            m_woken = true;
        }
        m_pumpWake.notify_all();
        return id;
    }

    // Takes a queued request out before it ran; false when it ran already or never was.
    bool cancel(DWORD cancelId, Task* out) {
        // Only a task still in the queue can be found. The thread takes a task out before it runs
        // it, so a request is either cancelled or carried out, not both.
        std::lock_guard lock(m_pumpLock);
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
            if (it->kind != Task::Run && it->cancelId == cancelId) {
                *out = std::move(*it);
                m_tasks.erase(it);
                return true;
            }
        }
        return false;
    }

    void wake() {
        {
            // The flag is set under the lock that the thread holds from planning to waiting. A
            // change made in between is therefore seen by the wait and cannot be lost.
            std::lock_guard lock(m_pumpLock);
            m_woken = true;
        }
        m_pumpWake.notify_all();
    }

    void stop() {
        {
            // The flag is not cleared again: a stopped core stays stopped.
            std::lock_guard lock(m_pumpLock);
            m_stop = true;
        }
        m_pumpWake.notify_all();
    }

    // Starts the callback thread when a group first takes a sink: a server nobody subscribes to costs no thread,
    // so a client that makes many servers does not make as many threads. False when no thread can be had (the
    // system's limit), or when the server is ending.
    bool ensureThread() {
        std::lock_guard lock(m_threadLock);
        // A handle that can be joined means the thread was started and end has not yet taken it.
        // After end the handle is empty as well, so m_ended is needed to prevent a second start.
        if (m_thread.joinable()) return true;
        if (m_ended) return false;
        try {
            // The thread holds a reference to the core, which keeps it valid when the thread is
            // detached and ends after the server object.
            m_thread = std::thread([self = shared_from_this()] { self->run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Stops the callback thread and waits for it; the last reference may go inside a callback, on the callback
    // thread itself, which then ends on its own.
    void end() {
        stop();
        std::thread thread;
        {
            // The handle is moved out under the lock and joined without it. A callback still
            // running may call advise and so ensureThread, which would otherwise wait for this
            // lock while end waits for the callback.
            std::lock_guard lock(m_threadLock);
            m_ended = true;
            thread = std::move(m_thread);
        }
        if (!thread.joinable()) return;
        // A thread cannot join itself. When the server's end was set off by a callback, the thread
        // is let go and leaves run by the stop flag once the callback returns.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    // Waits on the clock on the callback thread; false when the server stops meanwhile.
    bool delay(double seconds) {
        // The wait ends early for m_stop alone; new tasks and wakes do not shorten it. As the
        // server has one callback thread, its other groups and requests wait too.
        std::unique_lock lock(m_pumpLock);
        Clock& clock = Clock::instance();
        const auto until =
            clock.now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        clock.waitUntil(lock, m_pumpWake, until, [this] { return m_stop; });
        return !m_stop;
    }

    std::vector<std::shared_ptr<GroupCore>> groups() {
        // Returns copies of the pointers so that the caller can shut groups down without holding
        // the pump lock.
        std::lock_guard lock(m_pumpLock);
        std::vector<std::shared_ptr<GroupCore>> list;
        for (auto& kv : m_groups) list.push_back(kv.second.core);
        return list;
    }

    // The callback thread: queued requests first, then groups whose update is due; sleeps while there is
    // neither, on the clock when a group waits for its next update, without a deadline otherwise.
    void run() {
        std::unique_lock lock(m_pumpLock);
        while (!m_stop) {
            // One task per round, taken in the order of arrival. The lock is released while it
            // runs, because it reads the plant and calls the client, which may call back into the
            // server.
            if (!m_tasks.empty()) {
                Task task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                if (task.kind == Task::Run) {
                    task.run();
                } else if (task.group) {
                    task.group->execute(task);
                }
                // Dropping the last reference to a sink or a group can run client code that calls
                // this server, and the pump lock cannot be taken twice by one thread.
                task = Task();  // the task's references go before the lock is taken again
                lock.lock();
                continue;
            }
            Clock& clock = Clock::instance();
            const auto now = clock.now();
            std::vector<std::shared_ptr<GroupCore>> due;
            std::optional<Clock::time_point> next;
            // Plans each group in one pass: which are due now and when the earliest of the others
            // is. Handles and entries stay valid because the pump lock is held throughout.
            for (auto& [handle, entry] : m_groups) {
                const auto s = entry.core->schedule();
                if (!s.subscribed) {
                    // Forgets the old time, so that a group that is subscribed again later reports
                    // at once.
                    entry.nextDue.reset();
                    continue;
                }
                if (!entry.nextDue) entry.nextDue = now;  // newly subscribed: report at once
                if (*entry.nextDue <= now) {
                    due.push_back(entry.core);
                    // Counted from now and not from the time that was due, so a late thread does
                    // not run several updates to catch up. With a rate of 100 ms, an update due at
                    // 1000 ms but seen at 1030 ms is followed by one at 1130 ms. A changed rate
                    // counts from the next update on.
                    entry.nextDue = now + std::chrono::milliseconds(s.rate);
                }
                if (!next || *entry.nextDue < *next) next = *entry.nextDue;
            }
            if (!due.empty()) {
                lock.unlock();
                // The polls run unlocked on the copied pointers, so a group removed meanwhile
                // still exists; pollDataChange then finds it removed and returns.
                for (auto& g : due) g->pollDataChange();
                due.clear();
                lock.lock();
                // Starts over without sleeping: tasks may have arrived during the polls, and the
                // times have to be worked out anew.
                continue;
            }
            // Cleared under the lock just before the wait. What was signalled up to here has been
            // taken into account by the pass above.
            m_woken = false;
            const auto woken = [this] { return m_stop || m_woken; };
            if (next) {
                clock.waitUntil(lock, m_pumpWake, *next, woken);
            } else {
                m_pumpWake.wait(lock, woken);
            }
        }
        // Requests still queued are dropped with the server; their groups' sinks get nothing more.
        m_tasks.clear();
        m_groups.clear();
    }

private:
    struct Entry {
        // The map's share in the group's core; OpcGroup and queued tasks hold further ones.
        std::shared_ptr<GroupCore> core;
        // Empty while the group is not subscribed.
        std::optional<Clock::time_point> nextDue;
    };

    const std::shared_ptr<Plant> m_plant;
    const std::uint64_t m_master;
    std::mutex m_pumpLock;  // tasks, groups, stop and wake flags
    std::condition_variable m_pumpWake;
    bool m_stop = false;
    bool m_woken = false;
    std::map<OPCHANDLE, Entry> m_groups;
    std::deque<Task> m_tasks;
    OPCHANDLE m_nextGroup = 1;
    DWORD m_nextCancel = 1;
    std::mutex m_threadLock;  // the callback thread and whether the server ended
    std::thread m_thread;
    bool m_ended = false;
};

void GroupCore::wakeServer() {
    // Does nothing once the server is gone. The caller must not hold the group lock.
    if (auto server = m_server.lock()) server->wake();
}

bool GroupCore::serverThreadRuns() {
    const auto server = m_server.lock();
    return server && server->ensureThread();
}

void GroupCore::deliver(const CallbackData& data, const std::function<void(IOPCDataCallback*)>& call) {
    // Several faults do not add up, the longest delay counts: delays of 2 and 8 seconds make one
    // of 8. A fault without a positive time stands for 5 seconds.
    double slow = 0;
    for (const auto* item : data.items)
        if (auto f = m_plant->takeFault(FaultKind::SlowCallbacks, item->device->id(), item->itemName))
            slow = std::max(slow, f->seconds > 0 ? f->seconds : 5.0);
    // The delay comes before the delivery lock is taken, so an unadvise meanwhile does not have to
    // wait for it. The sink is looked up only afterwards, and one that was let go in the meantime
    // gets nothing.
    if (slow > 0) {
        auto server = m_server.lock();
        if (!server || !server->delay(slow)) return;
    }
    // Held until the client's callback returns; this is what makes unadvise and shutdown wait for
    // it.
    std::lock_guard delivery(m_deliveryLock);
    // A copy: the callback may unadvise, and the sink must outlive its own call.
    const ComPtr<IOPCDataCallback> sink = m_sink;
    if (sink) call(sink.get());
}

HRESULT GroupCore::asyncRequest(Task::Kind kind, const std::vector<OPCHANDLE>& handles,
                                const std::vector<Variant>* values, DWORD transactionId, DWORD* cancelId,
                                std::vector<HRESULT>* errors) {
    // Handles both Read and Write; values is null for a read. Errors that are known now, such as
    // an unknown handle, go back at once in errors, while the outcome for the items follows in the
    // callback.
    if (handles.empty() || (values && values->size() != handles.size())) return E_INVALIDARG;
    if (removed()) return E_FAIL;
    if (!m_hasSink) return CONNECT_E_NOCONNECTION;
    bool anyFailed = false;
    auto snap = snapshot(handles, errors, &anyFailed);
    if (auto f = callFailure(snap)) {
        errors->clear();
        return *f;
    }
    Task task;
    task.kind = kind;
    task.group = shared_from_this();
    task.transactionId = transactionId;
    // Only known handles are queued, with their values beside them so that the positions still
    // agree. A write to {1, 9, 3} where 9 is unknown queues the handles {1, 3} with the first and
    // third value and returns S_FALSE.
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (!snap[i]) continue;
        task.handles.push_back(handles[i]);
        if (values) task.values.push_back((*values)[i]);
    }
    if (task.handles.empty()) return S_FALSE;  // nothing valid: no callback follows
    auto server = m_server.lock();
    if (!server) return E_FAIL;
    const DWORD id = server->enqueue(std::move(task));
    if (cancelId) *cancelId = id;
    return anyFailed ? S_FALSE : S_OK;
}

HRESULT GroupCore::refresh(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) {
    if (source != OPC_DS_CACHE && source != OPC_DS_DEVICE) return E_INVALIDARG;
    {
        std::lock_guard lock(m_groupLock);
        // A refresh reports active items only, so an inactive group or one without an active item
        // is refused here and gets no callback.
        if (m_removed || !m_active) return E_FAIL;
        if (std::none_of(m_items.begin(), m_items.end(), [](const auto& kv) { return kv.second.active; }))
            return E_FAIL;
    }
    if (!m_hasSink) return CONNECT_E_NOCONNECTION;
    Task task;
    task.kind = Task::Refresh;
    task.group = shared_from_this();
    // No handles are stored: execute takes the items that are active when the task runs, which may
    // differ from those active now.
    task.transactionId = transactionId;
    auto server = m_server.lock();
    if (!server) return E_FAIL;
    const DWORD id = server->enqueue(std::move(task));
    if (cancelId) *cancelId = id;
    return S_OK;
}

void GroupCore::scheduleLateCallback(const ComPtr<IOPCDataCallback>& sink) {
    if (!sink) return;
    // The sink is passed in because the group has already dropped it. The fault is looked up by
    // the first item's device, as the group itself belongs to none.
    if (!m_plant->takeFault(FaultKind::LateCallback, firstDevice(), QString())) return;
    auto server = m_server.lock();
    if (!server) return;
    CallbackData data;
    {
        std::lock_guard lock(m_groupLock);
        data.hClientGroup = m_hClient;
        for (const auto& kv : m_items) {
            // An item that was not sent since its flag was last reset has no last value to repeat.
            // The values go out unconverted, as VT_EMPTY says.
            if (!kv.second.sent) continue;
            ItemValue v;
            v.value = kv.second.lastValue;
            v.quality = kv.second.lastQuality;
            v.error = kv.second.lastError;
            data.add(kv.second.hClient, v, VT_EMPTY);
        }
    }
    Task task;
    task.kind = Task::Run;
    // Calls the sink directly and not through deliver, which would find no sink any more. The
    // captured reference keeps the sink alive until the task has run or is dropped.
    task.run = [sink, data] {
        sink->OnDataChange(0, data.hClientGroup, data.masterQuality(), data.masterError(), data.clientHandles,
                           data.values, data.qualities, data.timeStamps, data.errors);
    };
    server->enqueue(std::move(task));
}

void GroupCore::pollDataChange() {
    // Works in three steps: copy the active items under the lock, read the plant without it, then
    // compare and record under it again. A slow read thus does not hold up the client's other
    // calls.
    std::vector<ItemSnapshot> snap;
    {
        std::lock_guard lock(m_groupLock);
        if (!m_active || m_removed || !m_enabled) return;
        for (const auto& [h, item] : m_items)
            if (item.active) snap.push_back(ItemSnapshot{h, item.hClient, item.res, item.requested, item.frameReply});
    }
    std::vector<ItemValue> values;
    values.reserve(snap.size());
    for (const auto& s : snap) values.push_back(m_plant->readItem(s.res));
    CallbackData data;
    {
        std::lock_guard lock(m_groupLock);
        data.hClientGroup = m_hClient;
        for (std::size_t i = 0; i < snap.size(); ++i) {
            // The group may have changed during the read; an item removed or made inactive since
            // then is left out.
            auto it = m_items.find(snap[i].hServer);
            if (it == m_items.end() || !it->second.active) continue;
            ServerItem& item = it->second;
            const ItemValue& v = values[i];
            // The time stamp is not compared, so a value read again with only a newer time is no
            // change. A good 4.0 read twice is sent once; if its quality then turns bad, it is
            // sent again with the same value.
            if (item.sent && item.lastValue == v.value && item.lastQuality == v.quality && item.lastError == v.error)
                continue;
            item.sent = true;
            item.lastValue = v.value;
            item.lastQuality = v.quality;
            item.lastError = v.error;
            data.add(item.hClient, v, item.requested);
            // Points into snap, which must not grow from here on and lives until deliver has
            // returned.
            data.items.push_back(&snap[i].res);
        }
    }
    // No change means no callback at all.
    if (data.clientHandles.empty()) return;
    deliver(data, [&](IOPCDataCallback* sink) {
        sink->OnDataChange(0, data.hClientGroup, data.masterQuality(), data.masterError(), data.clientHandles,
                           data.values, data.qualities, data.timeStamps, data.errors);
    });
}

void GroupCore::execute(const Task& task) {
    // The group may have been removed while the request was queued; its sink then gets no
    // completion.
    if (removed()) return;
    if (task.kind == Task::Refresh) {
        // Unlike pollDataChange, this reports each active item whether it changed or not, and
        // delivers even an empty list, so that the client gets an answer to its transaction.
        std::vector<ItemSnapshot> snap;
        {
            std::lock_guard lock(m_groupLock);
            for (const auto& [h, item] : m_items)
                if (item.active)
                    snap.push_back(ItemSnapshot{h, item.hClient, item.res, item.requested, item.frameReply});
        }
        CallbackData data;
        std::vector<ItemValue> values;
        for (const auto& s : snap) values.push_back(m_plant->readItem(s.res));
        {
            std::lock_guard lock(m_groupLock);
            data.hClientGroup = m_hClient;
            for (std::size_t i = 0; i < snap.size(); ++i) {
                auto it = m_items.find(snap[i].hServer);
                if (it == m_items.end()) continue;
                // Recorded as sent, so the next regular update does not repeat the same values.
                it->second.sent = true;
                it->second.lastValue = values[i].value;
                it->second.lastQuality = values[i].quality;
                it->second.lastError = values[i].error;
                data.add(snap[i].hClient, values[i], snap[i].requested);
                data.items.push_back(&snap[i].res);
            }
        }
        deliver(data, [&](IOPCDataCallback* sink) {
            sink->OnDataChange(task.transactionId, data.hClientGroup, data.masterQuality(), data.masterError(),
                               data.clientHandles, data.values, data.qualities, data.timeStamps, data.errors);
        });
        return;
    }

    std::vector<HRESULT> handleErrors;
    bool anyFailed = false;
    // Copied afresh and not at the time of the request, so client handles changed since then are
    // the ones reported. The errors found here are not sent; an item that has gone is simply
    // missing from the callback.
    const auto snap = snapshot(task.handles, &handleErrors, &anyFailed);
    CallbackData data;
    {
        std::lock_guard lock(m_groupLock);
        data.hClientGroup = m_hClient;
    }
    for (std::size_t i = 0; i < snap.size(); ++i) {
        if (!snap[i]) continue;  // removed since the request
        data.items.push_back(&snap[i]->res);
        if (task.kind == Task::Read) {
            // Positions in snap are those of task.handles, so the value for a write is still
            // task.values[i] even after entries were skipped.
            data.add(snap[i]->hClient, m_plant->readItem(snap[i]->res), snap[i]->requested);
        } else {
            // Filled by hand, since add would also put in values and qualities that a write
            // completion does not have.
            data.clientHandles.push_back(snap[i]->hClient);
            data.errors.push_back(m_plant->writeItem(snap[i]->res, task.values[i], nullptr, m_master));
        }
    }
    if (task.kind == Task::Read) {
        deliver(data, [&](IOPCDataCallback* sink) {
            sink->OnReadComplete(task.transactionId, data.hClientGroup, data.masterQuality(), data.masterError(),
                                 data.clientHandles, data.values, data.qualities, data.timeStamps, data.errors);
        });
    } else {
        deliver(data, [&](IOPCDataCallback* sink) {
            sink->OnWriteComplete(task.transactionId, data.hClientGroup, data.masterError(), data.clientHandles,
                                  data.errors);
        });
    }
}

// ---------------------------------------------------------------------------------------------------------------

class OpcServer;

// The COM object a client holds for one group. It checks output pointers and forwards to the
// GroupCore, which can outlive it in a queued task. After the group is removed the object stays
// usable, but the core refuses most calls with E_FAIL.
class OpcGroup final : public IOPCItemMgt,
                       public IOPCGroupStateMgt,
                       public IOPCSyncIO,
                       public IOPCAsyncIO2,
                       public IConnectionPointContainer,
                       public IConnectionPoint {
public:
    OpcGroup(ComPtr<IOPCServer> server, std::shared_ptr<ServerCore> serverCore, std::shared_ptr<GroupCore> core)
        : m_server(std::move(server)), m_serverCore(std::move(serverCore)), m_core(std::move(core)) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered through the same base each time, as COM requires: clients compare
        // these pointers to tell whether two interfaces belong to one object. The casts matter
        // because each base has its own address within the object.
        if (iid == IUnknown::iid || iid == IOPCItemMgt::iid) {
            *out = static_cast<IOPCItemMgt*>(this);
        } else if (iid == IOPCGroupStateMgt::iid) {
            *out = static_cast<IOPCGroupStateMgt*>(this);
        } else if (iid == IOPCSyncIO::iid) {
            *out = static_cast<IOPCSyncIO*>(this);
        } else if (iid == IOPCAsyncIO2::iid) {
            *out = static_cast<IOPCAsyncIO2*>(this);
        } else if (iid == IConnectionPointContainer::iid) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else if (iid == IConnectionPoint::iid) {
            *out = static_cast<IConnectionPoint*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // The reference belongs to the caller, who has to release it.
        AddRef();
        return S_OK;
    }

    // IOPCItemMgt
    HRESULT AddItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                     std::vector<HRESULT>* errors) override {
        if (!results || !errors) return E_POINTER;
        return m_core->addItems(items, results, errors, true);
    }
    HRESULT ValidateItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                          std::vector<HRESULT>* errors) override {
        if (!results || !errors) return E_POINTER;
        return m_core->addItems(items, results, errors, false);
    }
    HRESULT RemoveItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->removeItems(handles, errors);
    }
    HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->setActiveState(handles, active, errors);
    }
    HRESULT SetClientHandles(const std::vector<OPCHANDLE>& handles, const std::vector<OPCHANDLE>& clientHandles,
                             std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->setClientHandles(handles, clientHandles, errors);
    }

    // IOPCGroupStateMgt
    HRESULT GetState(DWORD* updateRate, bool* active, QString* name, std::int32_t* timeBias, float* deadband,
                     DWORD* lcid, OPCHANDLE* hClientGroup, OPCHANDLE* hServerGroup) override {
        return m_core->getState(updateRate, active, name, timeBias, deadband, lcid, hClientGroup, hServerGroup);
    }
    HRESULT SetState(const DWORD* requestedRate, DWORD* revisedRate, const bool* active, const std::int32_t* timeBias,
                     const float* deadband, const DWORD* lcid, const OPCHANDLE* hClientGroup) override {
        return m_core->setState(requestedRate, revisedRate, active, timeBias, deadband, lcid, hClientGroup);
    }
    HRESULT SetName(const QString& name) override { return m_core->setName(name); }

    // IOPCSyncIO
    HRESULT Read(OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                 std::vector<HRESULT>* errors) override {
        if (!values || !errors) return E_POINTER;
        return m_core->syncRead(source, handles, values, errors);
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                  std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->syncWrite(handles, values, errors);
    }

    // IOPCAsyncIO2
    HRESULT Read(const std::vector<OPCHANDLE>& handles, DWORD transactionId, DWORD* cancelId,
                 std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->asyncRequest(Task::Read, handles, nullptr, transactionId, cancelId, errors);
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values, DWORD transactionId,
                  DWORD* cancelId, std::vector<HRESULT>* errors) override {
        if (!errors) return E_POINTER;
        return m_core->asyncRequest(Task::Write, handles, &values, transactionId, cancelId, errors);
    }
    HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) override {
        return m_core->refresh(source, transactionId, cancelId);
    }
    HRESULT Cancel2(DWORD cancelId) override {
        Task cancelled;
        // Fails when the request has already been taken off the queue; its normal callback then
        // comes, or has come.
        if (!m_serverCore->cancel(cancelId, &cancelled)) return E_FAIL;
        Task note;
        // The confirmation is queued as well, so that the sink is called on the server's thread
        // like any other callback and not from inside Cancel2.
        note.kind = Task::Run;
        note.run = [core = m_core, transactionId = cancelled.transactionId] { core->cancelled(transactionId); };
        m_serverCore->enqueue(std::move(note));
        return S_OK;
    }
    HRESULT SetEnable(bool enable) override { return m_core->setEnable(enable); }
    HRESULT GetEnable(bool* enable) override {
        if (!enable) return E_POINTER;
        return m_core->getEnable(enable);
    }

    // IConnectionPointContainer
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
        if (!point) return E_POINTER;
        *point = nullptr;
        // The group is its own connection point and offers just this one callback interface.
        if (iid != IOPCDataCallback::iid) return CONNECT_E_NOCONNECTION;
        AddRef();
        *point = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }

    // IConnectionPoint
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override { return m_core->advise(sink, cookie); }
    HRESULT Unadvise(DWORD cookie) override { return m_core->unadvise(cookie); }

private:
    ~OpcGroup() override {
        // A group the client lets go of without removing it leaves the server too.
        if (m_serverCore->takeGroup(m_core->serverHandle())) m_core->shutdown();
    }
    // The destructor is private, so the object ends through its reference count and cannot be
    // deleted directly or placed on the stack.
    friend class zlt::RefCounted;

    RefCounted m_refs;
    // Declared before the cores, so it is released after them; this may be the last reference to
    // the server and start its end.
    ComPtr<IOPCServer> m_server;  // the server lives as long as its groups
    std::shared_ptr<ServerCore> m_serverCore;
    std::shared_ptr<GroupCore> m_core;
};

// ---------------------------------------------------------------------------------------------------------------

const char* errorText(HRESULT h) {
    // The cast to an unsigned type lets the labels with the top bit set match. A code without a
    // text gives null, which GetErrorString turns into E_INVALIDARG.
    switch (std::uint32_t(h)) {
        case 0x00000000u:
            return "The operation succeeded.";
        case 0x00000001u:
            return "The operation succeeded for some items only.";
        case 0x80004005u:
            return "Unspecified error.";
        case 0x80070057u:
            return "The argument is invalid.";
        case 0x80004002u:
            return "The interface is not supported.";
        case 0x80070005u:
            return "Access is denied.";
        case 0x80040200u:
            return "There is no connection for this connection point.";
        case 0x80040201u:
            return "The connection point has a sink already.";
        case 0xC0040001u:
            return "The value of the handle is invalid.";
        case 0xC0040004u:
            return "The server cannot convert the data between the requested and the canonical type.";
        case 0xC0040006u:
            return "The item's access rights do not allow the operation.";
        case 0xC0040007u:
            return "The item is not in the server's address space.";
        case 0xC0040008u:
            return "The item id does not conform to the server's syntax.";
        case 0xC004000Bu:
            return "The value was out of range.";
        case 0x0004000Du:
            return "The server does not support the requested rate but will use the closest one.";
        case 0x8004F001u:
            return "The server could not communicate with the transmitter.";
        case 0x8004F002u:
            return "The device did not respond.";
        case 0x8004F003u:
            return "Communication with the device failed.";
        default:
            return nullptr;
    }
}

// The COM object for the server. Its state sits in a ServerCore, because the callback thread may
// still need that after the object is gone.
class OpcServer final : public IOPCServer {
public:
    explicit OpcServer(std::shared_ptr<Plant> plant)
        : m_core(std::make_shared<ServerCore>(std::move(plant))),
          m_startTime(fileTimeFromDateTime(Clock::instance().currentDateTimeUtc())) {}

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IUnknown::iid && iid != IOPCServer::iid) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IOPCServer*>(this);
        return S_OK;
    }

    HRESULT AddGroup(const QString& name, bool active, DWORD requestedUpdateRate, OPCHANDLE hClientGroup,
                     const std::int32_t* timeBias, const float* percentDeadband, DWORD lcid, OPCHANDLE* phServerGroup,
                     DWORD* revisedUpdateRate, const IID& riid, IUnknown** ppUnk) override {
        // Both outputs are needed: the handle is what RemoveGroup takes, and the interface is the
        // client's hold on the group.
        if (!phServerGroup || !ppUnk) return E_POINTER;
        *ppUnk = nullptr;
        if (auto f = m_core->plant()->takeFault(FaultKind::AddGroupFails, QString(), QString()))
            return f->code.value_or(defaultFaultCode(f->kind));
        const float deadband = percentDeadband ? *percentDeadband : 0.0f;
        // Null stands for no deadband; the range is the same as in GroupCore::setState.
        if (deadband < 0 || deadband > 100) return E_INVALIDARG;
        const OPCHANDLE hServer = m_core->nextGroupHandle();
        // Names need not be unique: the programs may hold two groups of one name at once.
        const QString groupName = name.isEmpty() ? QStringLiteral("Group%1").arg(hServer) : name;
        const DWORD rate = GroupCore::reviseRate(requestedUpdateRate);
        auto core = std::make_shared<GroupCore>(m_core, m_core->master(), m_core->plant(), hServer, groupName, active,
                                                rate, hClientGroup, timeBias ? *timeBias : 0, deadband, lcid);
        ComPtr<OpcGroup> group = ComPtr<OpcGroup>::attach(new OpcGroup(ComPtr<IOPCServer>::share(this), m_core, core));
        // Registered before the interface is asked for, so the destructor can undo it in the same
        // way whether the call fails or the client lets go later.
        m_core->addGroup(core);
        const HRESULT h = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (FAILED(h)) return h;  // releasing the group below takes it off the server again
        *phServerGroup = hServer;
        if (revisedUpdateRate) *revisedUpdateRate = rate;
        return rate == requestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
    }

    HRESULT GetErrorString(HRESULT error, DWORD, QString* text) override {
        if (!text) return E_POINTER;
        const char* t = errorText(error);
        if (!t) return E_INVALIDARG;
        *text = QString::fromLatin1(t);
        return S_OK;
    }

    HRESULT GetStatus(OPCSERVERSTATUS* status) override {
        if (!status) return E_POINTER;
        if (auto f = m_core->plant()->takeFault(FaultKind::StatusFails, QString(), QString()))
            return f->code.value_or(defaultFaultCode(f->kind));
        *status = OPCSERVERSTATUS{};
        status->ftStartTime = m_startTime;
        // Start and current time come from the same clock, so they agree also when that clock does
        // not follow the system's time.
        status->ftCurrentTime = fileTimeFromDateTime(Clock::instance().currentDateTimeUtc());
        status->ftLastUpdateTime = status->ftCurrentTime;
        status->dwServerState = OPC_STATUS_RUNNING;
        status->dwGroupCount = m_core->groupCount();
        status->wMajorVersion = 2;
        status->wMinorVersion = 5;
        status->wBuildNumber = 1;
        status->szVendorInfo = QStringLiteral("Simulated plant OPC DA server");
        return S_OK;
    }

    HRESULT RemoveGroup(OPCHANDLE hServerGroup, bool) override {
        // Taking the group out first decides who shuts it down. An unknown handle, or one removed
        // before, gives E_INVALIDARG. The unnamed flag has no effect.
        auto core = m_core->takeGroup(hServerGroup);
        if (!core) return E_INVALIDARG;
        // After this returns no callback of the group reaches its sink.
        core->scheduleLateCallback(core->shutdown());
        return S_OK;
    }

private:
    ~OpcServer() override {
        // The thread is stopped before the groups are shut down, so that no new poll or request
        // starts for them. The groups hold the server, so this runs only after their COM objects
        // have gone.
        m_core->end();
        for (auto& group : m_core->groups()) group->shutdown();
    }
    friend class zlt::RefCounted;

    RefCounted m_refs;
    std::shared_ptr<ServerCore> m_core;
    FILETIME m_startTime;
};

}  // namespace

HRESULT createOpcServer(std::shared_ptr<Plant> plant, IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A new object starts with one reference, which goes to the caller; there is no AddRef here,
    // and the caller's Release ends the server when no group holds it.
    auto* server = new OpcServer(std::move(plant));
    *out = static_cast<IOPCServer*>(server);  // takes over the first reference
    return S_OK;
}

}  // namespace plant
