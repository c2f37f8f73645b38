// The data-callback sink of one device group. The server calls it on its own threads with data changes and
// completed asynchronous reads and writes; the sink only copies each call into a record, queues it for the request
// thread and wakes that thread. It never touches the group: the group may be gone by the time a call arrives, and
// the request thread checks that before it applies anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/OpcDa.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace zlt {
class ZltGroup;
}

namespace quazle {

using zlt::DWORD;
using zlt::HRESULT;
using zlt::HWND;
using zlt::OPCHANDLE;

// What a queued record reports; also the group's last completion.
enum ServerDataKind : int { SERVER_DATA_NONE = 0, DATA_CHANGE = 1, READ_COMPLETE = 2, WRITE_COMPLETE = 3 };

// Thread messages of the request thread.
inline constexpr zlt::UINT WM_PROCESS_SERVER_DATA = 0x401;  // a record waits in the queue
inline constexpr zlt::UINT WM_QUIT_SERVER_THREAD = 0x402;   // end the thread

class OPCDataCallback final : public zlt::IOPCDataCallback {
public:
    // One server notification, copied out of the callback. Owns its arrays.
    struct ServerData {
        bool markAllChanged = false;     // read completions: every item counts as changed
        zlt::ZltGroup* group = nullptr;  // only compared, never followed, until the group is known to be alive
        HWND ownerWindow = 0;
        DWORD transactionId = 0;
        OPCHANDLE groupHandle = 0;  // the client group handle the server passed
        HRESULT masterQuality = 0;
        HRESULT masterError = 0;
        DWORD count = 0;
        std::vector<OPCHANDLE> clientHandles;
        std::vector<zlt::Variant> values;
        std::vector<std::uint16_t> qualities;
        std::vector<zlt::FILETIME> timeStamps;
        std::vector<HRESULT> errors;
        ServerDataKind kind = SERVER_DATA_NONE;
        // Keeps the sink alive while the record waits; the request thread reaches the group through it.
        zlt::ComPtr<OPCDataCallback> sink;
    };

    // The new sink holds one reference, which belongs to the creator (the group).
    OPCDataCallback(zlt::ZltGroup* group, HWND ownerWindow);
    OPCDataCallback(const OPCDataCallback&) = delete;
    OPCDataCallback& operator=(const OPCDataCallback&) = delete;

    unsigned long AddRef() override;
    unsigned long Release() override;
    HRESULT QueryInterface(const zlt::IID& iid, void** out) override;

    HRESULT OnDataChange(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality, HRESULT masterError,
                         const std::vector<OPCHANDLE>& clientHandles, const std::vector<zlt::Variant>& values,
                         const std::vector<std::uint16_t>& qualities, const std::vector<zlt::FILETIME>& timeStamps,
                         const std::vector<HRESULT>& errors) override;
    HRESULT OnReadComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality, HRESULT masterError,
                           const std::vector<OPCHANDLE>& clientHandles, const std::vector<zlt::Variant>& values,
                           const std::vector<std::uint16_t>& qualities, const std::vector<zlt::FILETIME>& timeStamps,
                           const std::vector<HRESULT>& errors) override;
    HRESULT OnWriteComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterError,
                            const std::vector<OPCHANDLE>& clientHandles, const std::vector<HRESULT>& errors) override;
    HRESULT OnCancelComplete(DWORD transactionId, OPCHANDLE hGroup) override;

    // Points the sink at another owner window (0: none).
    void SetCallbackWindow(HWND ownerWindow) { m_hOwnerWindow.store(ownerWindow); }
    HWND GetCallbackWindow() const { return m_hOwnerWindow.load(); }
    // The group is going away: later calls are dropped, and a record being applied to the group is finished first
    // (the group's destructor calls this before it touches its items). The server may keep the sink a while longer.
    void DetachGroup();
    zlt::ZltGroup* GetGroup() const { return m_pGroup.load(); }
    // Runs fn with the group while it cannot be destroyed. False (fn not run) when the group has detached.
    bool WithGroup(const std::function<void(zlt::ZltGroup&)>& fn);

    // A value as the records carry it: VT_R8 becomes VT_UI4 (rounded to the nearest whole number); an R8 that does
    // not fit an unsigned 32-bit stays VT_R8 rather than wrapping into a value that looks valid.
    static zlt::Variant CoerceValue(const zlt::Variant& value);

private:
    friend class zlt::RefCounted;  // deletes the sink when the last reference goes
    ~OPCDataCallback() override;

    HRESULT queueData(ServerDataKind kind, DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality,
                      const std::vector<OPCHANDLE>& clientHandles, const std::vector<zlt::Variant>* values,
                      const std::vector<std::uint16_t>* qualities, const std::vector<zlt::FILETIME>* timeStamps,
                      const std::vector<HRESULT>& errors);

    zlt::RefCounted m_refs;
    std::atomic<HWND> m_hOwnerWindow;
    std::mutex m_groupLock;  // held while the request thread uses the group, and by DetachGroup
    std::atomic<zlt::ZltGroup*> m_pGroup;
};

// Hands a record to the application's request queue and wakes the request thread with one WM_PROCESS_SERVER_DATA.
// False (record freed) when the application has no queue or request thread.
bool QueueServerData(std::unique_ptr<OPCDataCallback::ServerData> record);

}  // namespace quazle
