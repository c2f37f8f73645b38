/*
 * Receives the OPC server's notifications and hands them to the request thread without working on
 * the group itself. The data, read and write callbacks pass their arrays to queueData, which
 * copies them into one ServerData record; QueueServerData pushes that record and posts a message
 * to wake the thread. The callbacks only test the group pointer, whereas WithGroup lends the group
 * out under the lock that DetachGroup also takes.
 */
#include "device/OPCDataCallback.h"

#include <new>

#include "common/AppLog.h"
#include "device/ServerRequestQueue.h"
#include "platform/AppContext.h"
#include "platform/Messages.h"

namespace quazle {

using namespace zlt;

OPCDataCallback::OPCDataCallback(ZltGroup* group, HWND ownerWindow) : m_hOwnerWindow(ownerWindow), m_pGroup(group) {}

OPCDataCallback::~OPCDataCallback() = default;

void OPCDataCallback::DetachGroup() {
    // Waits for a WithGroup call on another thread to finish, so once this returns no such call
    // still uses the group and later ones get false.
    std::lock_guard lock(m_groupLock);
    m_pGroup.store(nullptr);
}

// The function runs with the lock held, so the group cannot be detached under it; a slow function
// holds up DetachGroup.
bool OPCDataCallback::WithGroup(const std::function<void(ZltGroup&)>& fn) {
    std::lock_guard lock(m_groupLock);
    ZltGroup* group = m_pGroup.load();
    if (!group) return false;
    fn(*group);
    return true;
}

unsigned long OPCDataCallback::AddRef() { return m_refs.addRefImpl(); }

unsigned long OPCDataCallback::Release() { return m_refs.releaseImpl(this); }

HRESULT OPCDataCallback::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IUnknown::iid || iid == IOPCDataCallback::iid) {
        *out = static_cast<IOPCDataCallback*>(this);
        // This reference belongs to the caller, who must release it.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Only VT_R8 is converted, and it stays VT_R8 when changeType fails, so code that reads the record
// must accept both types.
Variant OPCDataCallback::CoerceValue(const Variant& value) {
    if (value.vt() != VT_R8) return value;
    Variant converted;
    if (value.changeType(VT_UI4, &converted)) return converted;
    WriteLog(GetAppLog(), LOG_ERROR, "VT_R8 value %f does not fit VT_UI4; kept as VT_R8", value.dblVal());
    return value;
}

bool QueueServerData(std::unique_ptr<OPCDataCallback::ServerData> record) {
    IAppContext& app = IAppContext::instance();
    ServerRequestQueue* queue = app.GetRequestQueue();
    QThread* thread = app.GetRequestThread();
    if (!queue || !thread) {
        WriteLog(GetAppLog(), LOG_ERROR, "OPCDataCallback: no request thread, notification dropped");
        return false;
    }
    // Pushed before posting, so the record is there when the message arrives. After a failed post
    // the result is false although the record is still queued, so pushing the same data again
    // would deliver it twice.
    queue->Push(std::move(record));
    // One record, one message; a message that cannot be posted leaves the record for the next one.
    return PostThreadMessage(thread, WM_PROCESS_SERVER_DATA, 0, 0);
}

HRESULT OPCDataCallback::queueData(ServerDataKind kind, DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality,
                                   const std::vector<OPCHANDLE>& clientHandles, const std::vector<Variant>* values,
                                   const std::vector<std::uint16_t>* qualities, const std::vector<FILETIME>* timeStamps,
                                   const std::vector<HRESULT>& errors) {
    try {
        auto record = std::make_unique<ServerData>();
        const std::size_t count = clientHandles.size();
        record->kind = kind;
        record->markAllChanged = kind == READ_COMPLETE;
        // This plain pointer may be out of date by the time the record is handled; WithGroup on
        // the sink tells whether the group is still attached.
        record->group = m_pGroup.load();
        record->ownerWindow = m_hOwnerWindow.load();
        record->transactionId = transactionId;
        record->groupHandle = hGroup;
        record->sink = ComPtr<OPCDataCallback>::share(this);
        record->masterQuality = masterQuality;
        record->count = static_cast<DWORD>(count);
        record->clientHandles = clientHandles;
        // Arrays shorter than the handle list are padded, so the request thread can index every item safely.
        record->errors.assign(count, S_OK);
        std::copy_n(errors.begin(), std::min(count, errors.size()), record->errors.begin());
        if (values) {
            // Null for a write, which has no values. When values are given, qualities and
            // timeStamps must be given too, as both are dereferenced here.
            record->values.resize(count);
            for (std::size_t i = 0; i < count && i < values->size(); ++i) record->values[i] = CoerceValue((*values)[i]);
            // A missing quality counts as bad: with three handles and two qualities, the third
            // item gets OPC_QUALITY_BAD and does not look like a good value.
            record->qualities.assign(count, OPC_QUALITY_BAD);
            std::copy_n(qualities->begin(), std::min(count, qualities->size()), record->qualities.begin());
            record->timeStamps.assign(count, FILETIME{});
            std::copy_n(timeStamps->begin(), std::min(count, timeStamps->size()), record->timeStamps.begin());
        }
        QueueServerData(std::move(record));
    } catch (const std::bad_alloc&) {
        // The notification is lost; the server's thread must not see a failure for it.
    }
    return S_OK;
}

HRESULT OPCDataCallback::OnDataChange(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality,
                                      HRESULT /*masterError*/, const std::vector<OPCHANDLE>& clientHandles,
                                      const std::vector<Variant>& values, const std::vector<std::uint16_t>& qualities,
                                      const std::vector<FILETIME>& timeStamps, const std::vector<HRESULT>& errors) {
    const HWND owner = m_hOwnerWindow.load();
    // An owner of 0 means there is no window to check; otherwise data for a window that is gone is
    // dropped.
    if (owner != 0 && !IsWindow(owner)) return S_OK;
    if (!m_pGroup.load()) return S_OK;
    return queueData(DATA_CHANGE, transactionId, hGroup, masterQuality, clientHandles, &values, &qualities, &timeStamps,
                     errors);
}

HRESULT OPCDataCallback::OnReadComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality,
                                        HRESULT /*masterError*/, const std::vector<OPCHANDLE>& clientHandles,
                                        const std::vector<Variant>& values, const std::vector<std::uint16_t>& qualities,
                                        const std::vector<FILETIME>& timeStamps, const std::vector<HRESULT>& errors) {
    // Unlike OnDataChange, this does not look at the owner window, so a read result is queued even
    // after the window is gone.
    if (!m_pGroup.load()) return S_OK;
    return queueData(READ_COMPLETE, transactionId, hGroup, masterQuality, clientHandles, &values, &qualities,
                     &timeStamps, errors);
}

HRESULT OPCDataCallback::OnWriteComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT /*masterError*/,
                                         const std::vector<OPCHANDLE>& clientHandles,
                                         const std::vector<HRESULT>& errors) {
    if (!m_pGroup.load()) return S_OK;
    // The null arrays leave the record's values, qualities and timeStamps empty, so a handler must
    // look at kind before indexing them.
    return queueData(WRITE_COMPLETE, transactionId, hGroup, 0, clientHandles, nullptr, nullptr, nullptr, errors);
}

// Acknowledges the cancel and queues nothing.
HRESULT OPCDataCallback::OnCancelComplete(DWORD /*transactionId*/, OPCHANDLE /*hGroup*/) { return S_OK; }

}  // namespace quazle
