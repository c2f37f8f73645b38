// The OPC DA 2.0 custom interfaces that the programs call on the host's server, in C++ form: arrays become
// vectors, strings QString, VARIANT our Variant. Methods return S_OK, S_FALSE when some item failed (see the
// per-item errors), or a failure code.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/Variant.h"

namespace zlt {

// Passed to the synchronous Read and to Refresh2. A cache read returns what the server last
// collected; a device read goes out to the hardware, so it can take much longer.
enum OPCDATASOURCE : std::uint32_t { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };

// The values start at 1, so a zero in this field names no state.
enum OPCSERVERSTATE : std::uint32_t {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
};

// Bits combined in OPCITEMRESULT::dwAccessRights: 3 means both, so test with & instead of
// comparing.
constexpr std::uint32_t OPC_READABLE = 1;
constexpr std::uint32_t OPC_WRITEABLE = 2;

// The mask keeps the two bits that tell bad, uncertain and good apart; the bits outside it carry
// detail. Mask before comparing: 0xD8 & 0xC0 is 0xC0, still good, though 0xD8 itself differs from
// OPC_QUALITY_GOOD.
constexpr std::uint16_t OPC_QUALITY_MASK = 0xC0;
constexpr std::uint16_t OPC_QUALITY_BAD = 0x00;
constexpr std::uint16_t OPC_QUALITY_UNCERTAIN = 0x40;
constexpr std::uint16_t OPC_QUALITY_GOOD = 0xC0;
// This and the next are bad qualities with a reason: 0x18 & 0xC0 and 0x14 & 0xC0 both give 0x00.
// To recognise the reason, compare before the mask removes it.
constexpr std::uint16_t OPC_QUALITY_COMM_FAILURE = 0x18;
constexpr std::uint16_t OPC_QUALITY_LAST_KNOWN = 0x14;

// The state starts as running, so an untouched struct looks like a healthy server: check the
// result of GetStatus before reading it.
struct OPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState = OPC_STATUS_RUNNING;
    DWORD dwGroupCount = 0;
    DWORD dwBandWidth = 0;
    std::uint16_t wMajorVersion = 0;
    std::uint16_t wMinorVersion = 0;
    std::uint16_t wBuildNumber = 0;
    QString szVendorInfo;
};

// hClient is the caller's own number for the item and comes back with its values, so it should
// lead straight to the caller's record. VT_EMPTY asks for values in the item's canonical type.
struct OPCITEMDEF {
    QString szAccessPath;
    QString szItemID;
    bool bActive = true;
    OPCHANDLE hClient = 0;
    VARTYPE vtRequestedDataType = VT_EMPTY;
};

// hServer is the handle that later calls on this item take. Use it only when the item's entry in
// errors reports success.
struct OPCITEMRESULT {
    OPCHANDLE hServer = 0;
    VARTYPE vtCanonicalDataType = VT_EMPTY;
    DWORD dwAccessRights = 0;
};

// Match a state to its item by hClient. The quality starts as bad, so a state that was never
// filled does not pass for a good value.
struct OPCITEMSTATE {
    OPCHANDLE hClient = 0;
    FILETIME ftTimeStamp;
    std::uint16_t wQuality = OPC_QUALITY_BAD;
    Variant vDataValue;
};

// Entry point to the server: groups are made here, and everything else is done through the
// interfaces of a group. The handle from AddGroup is the one RemoveGroup takes; hClientGroup is
// the caller's own and comes back in callbacks.
class IOPCServer : public IUnknown {
public:
    // Being inline, the id can be defined in a header that many sources include. AddGroup takes
    // such an id as riid to choose the group interface it returns.
    static inline const IID iid{"{39C13A4D-011E-11D0-9675-0020AFD8ADB3}"};
    // Creates a group; *ppUnk receives the group's interface riid.
    virtual HRESULT AddGroup(const QString& name, bool active, DWORD requestedUpdateRate, OPCHANDLE hClientGroup,
                             const std::int32_t* timeBias, const float* percentDeadband, DWORD lcid,
                             OPCHANDLE* phServerGroup, DWORD* revisedUpdateRate, const IID& riid,
                             IUnknown** ppUnk) = 0;
    virtual HRESULT GetErrorString(HRESULT error, DWORD locale, QString* text) = 0;
    virtual HRESULT GetStatus(OPCSERVERSTATUS* status) = 0;
    // With force the group goes even while references to it are still held.
    virtual HRESULT RemoveGroup(OPCHANDLE hServerGroup, bool force) = 0;
};

// Manages the items of one group. Results and errors run parallel to the input: entry i answers
// item i, so on S_FALSE the caller must go through errors to find which items failed.
class IOPCItemMgt : public IUnknown {
public:
    static inline const IID iid{"{39C13A54-011E-11D0-9675-0020AFD8ADB3}"};
    virtual HRESULT AddItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                             std::vector<HRESULT>* errors) = 0;
    // Checks definitions as AddItems would but adds nothing, so the results serve for their types
    // and access rights, not for their handles.
    virtual HRESULT ValidateItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                                  std::vector<HRESULT>* errors) = 0;
    virtual HRESULT RemoveItems(const std::vector<OPCHANDLE>& serverHandles, std::vector<HRESULT>* errors) = 0;
    // An inactive item stays in the group with its handles but no longer causes data change
    // callbacks.
    virtual HRESULT SetActiveState(const std::vector<OPCHANDLE>& serverHandles, bool active,
                                   std::vector<HRESULT>* errors) = 0;
    // The two vectors are paired by index: clientHandles[i] replaces the client handle of
    // serverHandles[i], so they must have equal length.
    virtual HRESULT SetClientHandles(const std::vector<OPCHANDLE>& serverHandles,
                                     const std::vector<OPCHANDLE>& clientHandles, std::vector<HRESULT>* errors) = 0;
};

// Reads and changes the settings of one group. The server may not support the requested update
// rate; revisedUpdateRate tells the one it really uses, so timing should rely on that.
class IOPCGroupStateMgt : public IUnknown {
public:
    static inline const IID iid{"{39C13A50-011E-11D0-9675-0020AFD8ADB3}"};
    virtual HRESULT GetState(DWORD* updateRate, bool* active, QString* name, std::int32_t* timeBias,
                             float* percentDeadband, DWORD* lcid, OPCHANDLE* hClientGroup,
                             OPCHANDLE* hServerGroup) = 0;
    // Null pointers leave that property as it is.
    virtual HRESULT SetState(const DWORD* requestedUpdateRate, DWORD* revisedUpdateRate, const bool* active,
                             const std::int32_t* timeBias, const float* percentDeadband, const DWORD* lcid,
                             const OPCHANDLE* hClientGroup) = 0;
    virtual HRESULT SetName(const QString& name) = 0;
};

// Blocking reads and writes: the results are complete when the call returns, so a slow device
// holds up the calling thread.
class IOPCSyncIO : public IUnknown {
public:
    static inline const IID iid{"{39C13A52-011E-11D0-9675-0020AFD8ADB3}"};
    virtual HRESULT Read(OPCDATASOURCE source, const std::vector<OPCHANDLE>& serverHandles,
                         std::vector<OPCITEMSTATE>* values, std::vector<HRESULT>* errors) = 0;
    // values[i] is written to serverHandles[i]. Some writes may succeed while others fail, with
    // S_FALSE as the overall result.
    virtual HRESULT Write(const std::vector<OPCHANDLE>& serverHandles, const std::vector<Variant>& values,
                          std::vector<HRESULT>* errors) = 0;
};

// Completions arrive through the group's IOPCDataCallback connection, on the server's own thread.
class IOPCAsyncIO2 : public IUnknown {
public:
    static inline const IID iid{"{39C13A71-011E-11D0-9675-0020AFD8ADB3}"};
    // Only starts the read. transactionId is chosen by the caller and returned in OnReadComplete
    // to match the answer to the request; cancelId is chosen by the server and serves only for
    // Cancel2.
    virtual HRESULT Read(const std::vector<OPCHANDLE>& serverHandles, DWORD transactionId, DWORD* cancelId,
                         std::vector<HRESULT>* errors) = 0;
    virtual HRESULT Write(const std::vector<OPCHANDLE>& serverHandles, const std::vector<Variant>& values,
                          DWORD transactionId, DWORD* cancelId, std::vector<HRESULT>* errors) = 0;
    // Asks for all active items of the group at once. The answer arrives through OnDataChange, not
    // OnReadComplete, and carries this transactionId.
    virtual HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) = 0;
    // Takes the server's cancelId, not the transactionId. The operation may already be too far
    // along to stop, so its normal completion can still arrive.
    virtual HRESULT Cancel2(DWORD cancelId) = 0;
    // Switches subscription updates off or on while the connection stays advised; answers to
    // explicit reads, writes and refreshes still come.
    virtual HRESULT SetEnable(bool enable) = 0;
    virtual HRESULT GetEnable(bool* enable) = 0;
};

// Implemented by the client and called by the server. The vectors of one call are parallel: entry
// i of each belongs to clientHandles[i], and errors[i] decides whether its value counts. hGroup is
// the client's group handle.
class IOPCDataCallback : public IUnknown {
public:
    static inline const IID iid{"{39C13A70-011E-11D0-9675-0020AFD8ADB3}"};
    // A transactionId of 0 marks an ordinary subscription update; otherwise it is the id given to
    // Refresh2.
    virtual HRESULT OnDataChange(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality, HRESULT masterError,
                                 const std::vector<OPCHANDLE>& clientHandles, const std::vector<Variant>& values,
                                 const std::vector<std::uint16_t>& qualities, const std::vector<FILETIME>& timeStamps,
                                 const std::vector<HRESULT>& errors) = 0;
    virtual HRESULT OnReadComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterQuality,
                                   HRESULT masterError, const std::vector<OPCHANDLE>& clientHandles,
                                   const std::vector<Variant>& values, const std::vector<std::uint16_t>& qualities,
                                   const std::vector<FILETIME>& timeStamps, const std::vector<HRESULT>& errors) = 0;
    virtual HRESULT OnWriteComplete(DWORD transactionId, OPCHANDLE hGroup, HRESULT masterError,
                                    const std::vector<OPCHANDLE>& clientHandles,
                                    const std::vector<HRESULT>& errors) = 0;
    virtual HRESULT OnCancelComplete(DWORD transactionId, OPCHANDLE hGroup) = 0;
};

// Where a client hooks up its callback object. Keep the cookie from Advise: it is the only way to
// name this connection to Unadvise.
class IConnectionPoint : public IUnknown {
public:
    static inline const IID iid{"{B196B286-BAB4-101A-B69C-00AA00341D07}"};
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};

// Implemented by the object that sends callbacks. To subscribe to a group, pass
// IOPCDataCallback::iid to FindConnectionPoint, then Advise the point it returns.
class IConnectionPointContainer : public IUnknown {
public:
    static inline const IID iid{"{B196B284-BAB4-101A-B69C-00AA00341D07}"};
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;
};

}  // namespace zlt
