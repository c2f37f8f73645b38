#include "scheduler/device/ZltGroup.h"

#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "device/IDataItemLookup.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/device/SchedulerContext.h"

namespace qzsched {

using namespace zlt;

namespace {

using namespace std::chrono_literals;

constexpr OPCHANDLE kHandleModulus = 0x7FFFFFFF;
constexpr auto kRetryPause = 500ms;
constexpr auto kRetryPromptAfter = std::chrono::seconds(600);

std::atomic<OPCHANDLE> g_groupCounter{0};
std::atomic<OPCHANDLE> g_itemCounter{0};

std::mutex g_activeGroupsLock;  // guards g_activeGroups
std::vector<OPCHANDLE> g_activeGroups;

OPCHANDLE nextHandle(std::atomic<OPCHANDLE>& counter) {
    OPCHANDLE current = counter.load();
    OPCHANDLE next;
    do {
        next = (current + 1) % kHandleModulus;
    } while (!counter.compare_exchange_weak(current, next));
    return next;
}

std::uint32_t hx(HRESULT h) { return static_cast<std::uint32_t>(h); }

bool isNoResponseError(HRESULT error) { return error == KRV_E_DEVICE_COMM_ERROR || error == KRV_E_DEVICE_NO_RESPONSE; }

QDateTime localTimeOf(const FILETIME& ft) {
    if (ft.isZero()) return Clock::instance().currentDateTimeLocal();
    return dateTimeFromFileTime(ft).toTimeZone(Clock::instance().timeZone());
}

// The worker that runs the group is being stopped (the scheduler is closing or gave up on the run).
bool stopRequested() {
    QThread* thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

template <typename F>
HRESULT guarded(const char* method, F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s: out of memory", method);
        return ZLTPRO_E_ALLOCATION;
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s: %s", method, e.what());
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s", method);
    }
    return E_FAIL;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// construction and destruction

ZltGroup::ZltGroup(int /*kind*/, const QString& groupName, bool activateOnCreate, int updateRate)
    : m_groupName(groupName),
      m_bActivateOnCreate(activateOnCreate),
      m_updateRate(updateRate == -1 ? DWORD(kDefaultUpdateRate) : static_cast<DWORD>(updateRate)),
      m_clientGroupHandle(nextHandle(g_groupCounter)) {
    WriteLog(GetAppLog(), LOG_INFO, " Group %s UpdateRate %d", m_groupName, m_updateRate);
}

ZltGroup::~ZltGroup() {
    try {
        if (!m_activeStates.empty() && m_activeStates.back() && m_serverGroupExists) ActivateAllItems(false);
        {
            std::lock_guard lock(g_activeGroupsLock);
            auto it = std::find(g_activeGroups.begin(), g_activeGroups.end(), m_clientGroupHandle);
            if (it != g_activeGroups.end()) g_activeGroups.erase(it);
        }
        if (m_serverGroupExists && m_server) m_server->RemoveGroup(m_serverGroupHandle, false);
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::~ZltGroup");
    }
    m_pIOPCSyncIO.reset();
    m_pIOPCItemMgt.reset();
    m_server.reset();
}

bool ZltGroup::ClientGroupExists(OPCHANDLE clientGroupHandle) {
    std::lock_guard lock(g_activeGroupsLock);
    return std::find(g_activeGroups.begin(), g_activeGroups.end(), clientGroupHandle) != g_activeGroups.end();
}

std::vector<ClientSideItem*> ZltGroup::GetAllItems() const {
    std::vector<ClientSideItem*> items;
    items.reserve(m_items.size());
    for (const auto& item : m_items) items.push_back(item.get());
    return items;
}

void ZltGroup::SetDeviceId(const QString& deviceId) {
    static const QString prefix = QStringLiteral("/DeviceID/");
    m_deviceId = deviceId.startsWith(prefix) ? deviceId : prefix + deviceId;
}

QString ZltGroup::GetItemID(const ClientSideItem* item) const {
    return zlt::ZltGroup::BuildItemID(m_deviceId, m_protocol, item->GetProtocolItemName());
}

void ZltGroup::MapITKTransducerBlock(QString& serverItemName) { zlt::ZltGroup::MapITKTransducerBlock(serverItemName); }

// ---------------------------------------------------------------------------------------------------------------
// items and the server group

ClientSideItem* ZltGroup::CreateItem(const QString& itemVarName, int accessValue, ItemArgs args) {
    ClientSideItem* made = nullptr;
    guarded("CreateItem", [&]() -> HRESULT {
        const QString column =
            m_protocol == PROTOCOL_HART ? QStringLiteral("itemHARTName") : QStringLiteral("itemFFName");
        QString serverName;
        bool found = false;
        if (m_database && m_database->IsOpen())
            found = m_database->LookupDataItem(QStringLiteral("DataItems"), column, itemVarName, &serverName) != 0;
        // A blank column names no item on this protocol: asking the server for it would only fail.
        if (found && serverName.trimmed().isEmpty()) found = false;
        if (!found) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("client side item NULL for ") + itemVarName);
            return 0;
        }
        if (m_itk) MapITKTransducerBlock(serverName);
        auto item = std::make_unique<ClientSideItem>(this, serverName, accessValue, args);
        item->SetItemVarName(itemVarName);
        if (item->GetFixedArgList(1).empty()) item->SetHasControls(false);
        made = item.get();
        m_items.push_back(std::move(item));
        return 0;
    });
    return made;
}

HRESULT ZltGroup::Init(int owner, UINT dataMessage, bool bSyncReadAllItems, IOPCServer* server) {
    if (m_initialised) return 0;
    return guarded("Init", [&]() -> HRESULT {
        m_server = ComPtr<IOPCServer>::share(server);
        m_owner = owner;
        m_dataMessage = dataMessage;
        m_activeStates.push_back(m_bActivateOnCreate);

        WriteLog(GetAppLog(), LOG_DEBUG, "Calling CreateServerGroup");
        const HRESULT created = CreateServerGroup();
        if (created != 0) return created;
        // Only a group that exists on the server counts as set up; a failed start may be tried again.
        m_initialised = true;

        WriteLog(GetAppLog(), LOG_DEBUG, "Adding all Group Items");
        const HRESULT added = AddAllGroupItems();
        if (m_rawCommands) {
            WriteLog(GetAppLog(), LOG_DEBUG, "Adding Raw Command Items");
            AddHARTFrameItem();
        }
        if (added != 0) {
            WriteLog(GetAppLog(), LOG_ERROR, "FAILED AddAllGroupItems");
            return added;
        }
        WriteLog(GetAppLog(), LOG_DEBUG, "SUCCESS in adding all Group Items");
        m_itemCount = static_cast<int>(m_items.size());
        if (bSyncReadAllItems && !m_bActivateOnCreate) {
            const HRESULT read = SyncReadAllItems(false, false);
            WriteLog(GetAppLog(), LOG_DEBUG, "perform a synchrounous group read to read in all data");
            return read;
        }
        WriteLog(GetAppLog(), LOG_DEBUG, "else of dwRet == S_OK && bSyncReadAllItems && !m_bActivateOnCreate");
        return 0;
    });
}

HRESULT ZltGroup::CreateServerGroup() {
    return guarded("CreateServerGroup", [&]() -> HRESULT {
        if (!m_server) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed opcServer->AddGroup ") + m_groupName);
            WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(E_POINTER));
            return E_POINTER;
        }
        const float deadband = 0.0f;
        DWORD revisedRate = 0;
        ComPtr<IUnknown> unknown;
        const HRESULT hr =
            m_server->AddGroup(m_groupName, m_bActivateOnCreate, m_updateRate, m_clientGroupHandle, nullptr, &deadband,
                               0, &m_serverGroupHandle, &revisedRate, IOPCItemMgt::iid, unknown.put());
        if (SUCCEEDED(hr) && unknown) unknown.queryInterface(&m_pIOPCItemMgt);
        if (FAILED(hr) || !m_pIOPCItemMgt) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed opcServer->AddGroup ") + m_groupName);
            WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(FAILED(hr) ? hr : E_NOINTERFACE));
            if (SUCCEEDED(hr)) m_server->RemoveGroup(m_serverGroupHandle, false);
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        const HRESULT qi = m_pIOPCItemMgt.queryInterface(&m_pIOPCSyncIO);
        if (FAILED(qi)) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed m_pIOPCItemMgt->QueryInterface ");
            WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(qi));
            m_pIOPCItemMgt.reset();
            m_server->RemoveGroup(m_serverGroupHandle, false);
            return qi;
        }
        m_serverGroupExists = true;
        WriteLog(GetAppLog(), LOG_DEBUG, m_groupName + QStringLiteral(" Group has Added "));
        {
            std::lock_guard lock(g_activeGroupsLock);
            g_activeGroups.push_back(m_clientGroupHandle);
        }
        WriteLog(GetAppLog(), LOG_DEBUG, "Called AddToActiveClientList");
        return 0;
    });
}

HRESULT ZltGroup::AddAllGroupItems() {
    if (m_items.empty()) return 0;
    return AddItems(GetAllItems());
}

HRESULT ZltGroup::AddItems(const std::vector<ClientSideItem*>& items) {
    WriteLog(GetAppLog(), LOG_DEBUG, "in AddItems");
    try {
        for (ClientSideItem* item : items) {
            if (!item) continue;
            OPCITEMDEF def;
            def.szItemID = GetItemID(item);
            def.bActive = true;
            def.hClient = nextHandle(g_itemCounter);
            def.vtRequestedDataType = VT_EMPTY;
            item->SetClientHandle(def.hClient);
            WriteLog(GetAppLog(), LOG_INFO, QStringLiteral("item = ") + def.szItemID);
            std::vector<OPCITEMRESULT> results;
            std::vector<HRESULT> errors;
            const HRESULT hr = m_pIOPCItemMgt ? m_pIOPCItemMgt->AddItems({def}, &results, &errors) : E_POINTER;
            const HRESULT itemError = errors.empty() ? E_FAIL : errors[0];
            if (FAILED(hr) || FAILED(itemError) || results.empty()) {
                WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed to add item ") + item->GetProtocolItemName());
                WriteLog(GetAppLog(), LOG_ERROR, " AddItem hr = %x pErrors[0] = %ld ", hx(hr), long(itemError));
                item->SetAddFailed(true);
            } else {
                item->SetAddFailed(false);
                item->SetServerHandle(results[0].hServer);
                item->SetCanonicalType(results[0].vtCanonicalDataType);
                item->SetAccessRights(results[0].dwAccessRights);
            }
        }
    } catch (const std::bad_alloc&) {
        WriteLog(GetAppLog(), LOG_ERROR, " Failed AddItems ZLTPRO_E_ALLOCATION ");
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "AddItem Exception");
    }
    return 0;
}

HRESULT ZltGroup::ReAddFailedItems() {
    std::vector<ClientSideItem*> failed;
    for (ClientSideItem* item : GetAllItems())
        if (item->GetAddFailed()) failed.push_back(item);
    // Only the items the server refused go again: an item it took is never added twice.
    const HRESULT result = AddItems(failed);
    if (result != 0) return result;
    const bool allTaken =
        std::none_of(failed.begin(), failed.end(), [](const ClientSideItem* item) { return item->GetAddFailed(); });
    if (allTaken) m_reAdd = false;
    WriteLog(GetAppLog(), LOG_DEBUG, "%s - re-added %d items, %s", m_groupName, int(failed.size()),
             allTaken ? "all taken" : "some still refused");
    return 0;
}

HRESULT ZltGroup::AddHARTFrameItem() {
    if (m_protocol != PROTOCOL_HART) return 0;
    return guarded("AddHARTFrameItem", [&]() -> HRESULT {
        if (!m_pIOPCItemMgt) return E_POINTER;
        OPCITEMDEF def;
        def.szItemID = m_deviceId + QLatin1String(kHartFrameItemSuffix);
        def.bActive = false;
        def.hClient = kHartFrameClientHandle;
        def.vtRequestedDataType = VT_ARRAY | VT_UI1;
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCItemMgt->AddItems({def}, &results, &errors);
        if (FAILED(hr) || errors.empty() || FAILED(errors[0]) || results.empty()) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed to add item ") + def.szItemID);
            return FAILED(hr) ? hr : E_FAIL;
        }
        m_hartFrameHandle = results[0].hServer;
        m_hartFrameAdded = true;
        return 0;
    });
}

HRESULT ZltGroup::ActivateAllItems(bool active) {
    return guarded("ActivateAllItems", [&]() -> HRESULT {
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : GetAllItems())
            if (!item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (handles.empty()) return 0;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCItemMgt ? m_pIOPCItemMgt->SetActiveState(handles, active, &errors) : E_POINTER;
        const bool itemFailed = std::any_of(errors.begin(), errors.end(), [](HRESULT e) { return FAILED(e); });
        if (FAILED(hr) || itemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed ActivateAllItems m_pIOPCItemMgt->SetActiveState ");
            WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x pErrors = %ld", hx(hr),
                     long(errors.empty() ? 0 : errors[0]));
            WriteLog(GetAppLog(), LOG_ERROR, "Could not activate the p4_Data_collect group");
            return 1;
        }
        WriteLog(GetAppLog(), LOG_INFO, "Succeeded ActivateAllItems");
        return 0;
    });
}

HRESULT ZltGroup::DeactivateAllItemsExcept(ClientSideItem* except) {
    return guarded("DeactivateAllItemsExcept", [&]() -> HRESULT {
        const auto items = GetAllItems();
        if (std::find(items.begin(), items.end(), except) == items.end()) return 1;
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : items)
            if (item != except && !item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (handles.empty()) return 0;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCItemMgt ? m_pIOPCItemMgt->SetActiveState(handles, false, &errors) : E_POINTER;
        const bool itemFailed = std::any_of(errors.begin(), errors.end(), [](HRESULT e) { return FAILED(e); });
        if (FAILED(hr) || itemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR, "DeactivateAllItemsExcept hr = %x *pErrors = %ld", hx(hr),
                     long(errors.empty() ? 0 : errors[0]));
            return 1;
        }
        return 0;
    });
}

ClientSideItem* ZltGroup::FindUsingItemVarName(const QString& name) const {
    for (const auto& item : m_items)
        if (item->GetItemVarName() == name) return item.get();
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("FindUsingItemVarName returned NULL for ") + name);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous reads

HRESULT ZltGroup::OPCSyncRead(bool bClearMarks) {
    const auto items = GetAllItems();
    auto clearMarks = [&] {
        if (bClearMarks)
            for (ClientSideItem* item : items) item->ClearSyncIO();
    };
    const HRESULT result = guarded("OPCSyncRead", [&]() -> HRESULT {
        std::vector<ClientSideItem*> taken;
        std::vector<OPCHANDLE> handles;
        bool refusedMarked = false;
        for (ClientSideItem* item : items) {
            if (item->GetSyncIO() && !item->GetAddFailed()) {
                taken.push_back(item);
                handles.push_back(item->GetServerHandle());
            } else {
                if (item->GetSyncIO()) refusedMarked = true;
                item->SetReadError(true);
            }
        }
        if (taken.empty()) {
            if (!refusedMarked) return 0;
            m_reAdd = true;
            WriteLog(GetAppLog(), LOG_DEBUG,
                     m_groupName + QStringLiteral(" - Add item Failed - ZltGroup::OPCSyncRead"));
            // Items were asked for and the server holds none of them: nothing was read, and the caller must not
            // take the items' defaults for measured values.
            return ZLTPRO_E_ITEM_NOT_FOUND;
        }
        if (!m_pIOPCSyncIO) return E_POINTER;

        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCSyncIO->Read(OPC_DS_DEVICE, handles, &states, &errors);
        if (FAILED(hr) || states.size() != taken.size() || errors.size() != taken.size()) {
            WriteLog(GetAppLog(), LOG_ERROR, "%s - m_pIOPCSyncIO->Read failed hr = %x", m_groupName, hx(hr));
            for (ClientSideItem* item : taken) item->SetReadError(true);
            return FAILED(hr) ? hr : E_FAIL;
        }
        m_reAdd = false;

        HRESULT first = 0;
        bool noResponse = false;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            ClientSideItem* item = taken[i];
            const OPCITEMSTATE& state = states[i];
            if ((state.wQuality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD) {
                item->SetReadError(false);
                item->SetReadValid(true);
                item->StoreSyncRead(state.vDataValue, state.wQuality, localTimeOf(state.ftTimeStamp));
                continue;
            }
            HRESULT code = zlt::ZltGroup::CheckHR(errors[i]);
            if (isNoResponseError(errors[i]) && state.vDataValue.isEmpty()) code = ZLTPRO_S_NO_RESPONSE;
            // A value of bad quality is no reading even when the server names no error.
            if (code == 0) code = ZLTPRO_S_COMM_FAILURE;
            item->SetReadError(true);
            item->StoreSyncRead(Variant(), state.wQuality, QDateTime());
            WriteLog(GetAppLog(), LOG_ERROR, item->GetProtocolItemName() + QStringLiteral(" - Bad Sync Read"));
            if (code == ZLTPRO_S_NO_RESPONSE) noResponse = true;
            if (first == 0) first = code;
        }
        return noResponse ? ZLTPRO_S_NO_RESPONSE : first;
    });
    clearMarks();
    return result;
}

HRESULT ZltGroup::SyncReadAllItems(bool bKeepMarks, bool bOnlyItemsWithArguments) {
    const auto items = GetAllItems();
    std::vector<bool> marks;
    if (bKeepMarks)
        for (ClientSideItem* item : items) marks.push_back(item->GetSyncIO());
    for (ClientSideItem* item : items)
        if (!bOnlyItemsWithArguments || item->GetHasControls()) item->SetSyncIO();
    const HRESULT result = OPCSyncRead(true);
    if (bKeepMarks)
        for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetSyncFlag(marks[i]);
    return result;
}

HRESULT ZltGroup::SyncReadItems(const QStringList& itemVarNames) {
    std::vector<ClientSideItem*> named;
    for (const QString& name : itemVarNames) {
        ClientSideItem* item = FindUsingItemVarName(name);
        if (!item) return ZLTPRO_E_ITEM_NOT_FOUND;
        named.push_back(item);
    }
    for (ClientSideItem* item : named) item->SetSyncIO();
    return OPCSyncRead(true);
}

HRESULT ZltGroup::SyncReadItem(const QString& itemVarName) { return SyncReadItems(QStringList{itemVarName}); }

HRESULT ZltGroup::SyncReadItemValue(ClientSideItem* item, Variant* out) {
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "ZLTPRO_E_ITEM_NOT_FOUND");
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    const auto items = GetAllItems();
    std::vector<bool> marks;
    for (ClientSideItem* i : items) {
        marks.push_back(i->GetSyncIO());
        i->ClearSyncIO();
    }
    item->SetSyncIO();
    const HRESULT result = OPCSyncRead(false);
    if (result == 0) *out = item->GetValue();
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetSyncFlag(marks[i]);
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous writes

HRESULT ZltGroup::OPCSyncItemWrite(ClientSideItem* item, const Variant& value) {
    if (!item) return 0;
    return guarded("OPCSyncItemWrite", [&]() -> HRESULT {
        if (item->GetAddFailed()) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     QStringLiteral("Failed to write ") + item->GetProtocolItemName() +
                         QStringLiteral(": the server refused the item"));
            return ZLTPRO_E_ITEM_NOT_FOUND;
        }
        std::vector<HRESULT> errors;
        const HRESULT hr =
            m_pIOPCSyncIO ? m_pIOPCSyncIO->Write({item->GetServerHandle()}, {value}, &errors) : E_POINTER;
        if (FAILED(hr) || errors.empty()) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed to write ") + item->GetProtocolItemName());
            WriteLog(GetAppLog(), LOG_ERROR, " OPCSyncItemWrite hr = %x ", hx(hr));
            return 1;
        }
        if (FAILED(errors[0])) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     QStringLiteral(" Failed Write Result for  ") + item->GetProtocolItemName());
            WriteLog(GetAppLog(), LOG_ERROR, " hResults[0] = %ld ", long(errors[0]));
            return isNoResponseError(errors[0]) ? ZLTPRO_S_NO_RESPONSE : 1;
        }
        return 0;
    });
}

HRESULT ZltGroup::SyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    if (!item) return 0;
    return OPCSyncItemWrite(item, value);
}

// ---------------------------------------------------------------------------------------------------------------
// HART pass-through

HRESULT ZltGroup::SendHARTCommand(const QString& commandText) {
    if (commandText.isEmpty()) return 1;
    return guarded("SendHARTCommand", [&]() -> HRESULT {
        std::vector<std::uint8_t> bytes;
        if (!HartCommandBytes(commandText, &bytes)) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     QStringLiteral("Write HART Command Failed: not a command text: ") + commandText);
            return 1;
        }
        if (!m_hartFrameAdded || !m_pIOPCSyncIO) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     m_groupName + QStringLiteral(": Write HART Command Failed, no frame item"));
            return 1;
        }
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCSyncIO->Write({m_hartFrameHandle}, {Variant::fromBytes(std::move(bytes))}, &errors);
        if (FAILED(hr) || errors.empty()) {
            WriteLog(GetAppLog(), LOG_ERROR, "Write HART Command Failed hr = %x", hx(hr));
            return 1;
        }
        if (FAILED(errors[0])) {
            WriteLog(GetAppLog(), LOG_ERROR, "Write HART Command Unsuccessful hResults[0] = %x", hx(errors[0]));
            if (isNoResponseError(errors[0]) || errors[0] == OPC_E_UNKNOWNITEMID) return ZLTPRO_S_NO_RESPONSE;
            return 1;
        }
        WriteLog(GetAppLog(), LOG_DEBUG, "HART Command is Written");
        return 0;
    });
}

HRESULT ZltGroup::ReadHARTResponse(QString* response) {
    *response = QStringLiteral("Error");
    const HRESULT result = guarded("ReadHARTResponse", [&]() -> HRESULT {
        if (!m_hartFrameAdded || !m_pIOPCSyncIO) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     m_groupName + QStringLiteral(": Read Command Response FAILED, no frame item"));
            return 1;
        }
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_pIOPCSyncIO->Read(OPC_DS_CACHE, {m_hartFrameHandle}, &states, &errors);
        if (FAILED(hr) || errors.empty() || states.empty()) {
            WriteLog(GetAppLog(), LOG_ERROR, "Read Command Response FAILED hr = %x", hx(hr));
            return 1;
        }
        if (FAILED(errors[0])) {
            WriteLog(GetAppLog(), LOG_ERROR, "Read Command Response FAILED hResults[0] = %x", hx(errors[0]));
            if (isNoResponseError(errors[0]) || errors[0] == OPC_E_UNKNOWNITEMID) return ZLTPRO_S_NO_RESPONSE;
            return 1;
        }
        const Variant& value = states[0].vDataValue;
        if (value.vt() != (VT_ARRAY | VT_UI1)) {
            WriteLog(GetAppLog(), LOG_ERROR, "Read Command Response FAILED: reply of type %d", int(value.vt()));
            return 1;
        }
        *response = HartResponseText(value.bytes());
        WriteLog(GetAppLog(), LOG_DEBUG, "Command Response is Read");
        return 0;
    });
    if (result != 0) *response = QStringLiteral("Error");
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// waiting out a silent device

HRESULT ZltGroup::RunMsgRequest(const char* callName, const std::function<HRESULT()>& request) {
    HRESULT result = request();
    if (result != ZLTPRO_S_NO_RESPONSE) return result;

    ISchedulerContext& app = ISchedulerContext::instance();
    std::atomic<int>& choice = app.ConnRetryChoice();
    Clock& clock = Clock::instance();
    auto start = clock.now();
    bool warned = false;
    bool prompted = false;
    bool stopped = false;
    while (result == ZLTPRO_S_NO_RESPONSE) {
        if (!warned) {
            PostReadFailureWarning(NOTICE_SHOW);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted Failed to read Message from ZltGroup::%s", callName);
            warned = true;
        }
        if (stopRequested()) {
            stopped = true;
            break;
        }
        // A silent device answers at once with its error; the pause keeps the loop from hammering the server.
        clock.sleepFor(kRetryPause);
        if (stopRequested()) {
            stopped = true;
            break;
        }
        result = request();
        if (clock.now() - start > kRetryPromptAfter && !prompted) {
            PostConnRetryMessage(NOTICE_SHOW);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted connection retry prompt from ZltGroup::%s", callName);
            prompted = true;
        }
        const int state = choice.load();
        if (state == RETRY_STATE_RETRY) {
            start = clock.now();
            choice.store(RETRY_STATE_NORMAL);
            prompted = false;
        } else if (state == RETRY_STATE_CLOSE) {
            choice.store(RETRY_STATE_NORMAL);
            const HWND dialog = app.GetMainDialog();
            // The Cancel button's handle can only be looked up on the dialog's own thread; elsewhere 0 stands in.
            LPARAM cancelButton = 0;
            if (QObject* object = windowObject(dialog); object && object->thread() == QThread::currentThread())
                cancelButton = windowHandle(GetDlgItem(dialog, IDCANCEL));
            PostMessage(dialog, WM_COMMAND, IDCANCEL, cancelButton);
            WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::%s: the user closed the wait for the device", callName);
            return ZLTPRO_S_NO_RESPONSE;
        }
    }
    choice.store(RETRY_STATE_NORMAL);
    PostReadFailureWarning(NOTICE_HIDE);
    PostConnRetryMessage(NOTICE_HIDE);
    if (stopped) {
        WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::%s: stopped while the device did not answer", callName);
        return ZLTPRO_S_NO_RESPONSE;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "Cleared Failed to read Message from ZltGroup::%s", callName);
    return result;
}

HRESULT ZltGroup::MsgSyncReadAllItems() {
    return RunMsgRequest("MsgSyncReadAllItems", [this] {
        // Items the server refused are offered again before each try; once taken they are never added again.
        if (m_reAdd) {
            const HRESULT added = ReAddFailedItems();
            if (added != 0) return added;
        }
        return SyncReadAllItems(false, false);
    });
}

HRESULT ZltGroup::MsgSyncReadItem(const QString& itemVarName) {
    return RunMsgRequest("MsgSyncReadItem", [&] { return SyncReadItem(itemVarName); });
}

HRESULT ZltGroup::MsgSyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    return RunMsgRequest("MsgSyncNameItemWrite", [&] { return SyncNameItemWrite(itemVarName, value); });
}

HRESULT ZltGroup::MsgSendHARTCommand(const QString& commandText) {
    return RunMsgRequest("MsgSendHARTCommand", [&] { return SendHARTCommand(commandText); });
}

HRESULT ZltGroup::MsgReadHARTResponse(QString* response) {
    return RunMsgRequest("MsgReadHARTResponse", [&] { return ReadHARTResponse(response); });
}

HRESULT ZltGroup::SendAndReadHARTCommand(const QString& commandText, const char* label, QString* reply) {
    HRESULT result = MsgSendHARTCommand(commandText);
    if (result != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to send/write HART %s", label);
        return result;
    }
    WriteLog(GetAppLog(), LOG_INFO, "Written/sent HART %s ", label);
    result = MsgReadHARTResponse(reply);
    if (result != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to Read HART Response for %s", label);
        return result;
    }
    WriteLog(GetAppLog(), LOG_INFO, "Read the HART Response for %s ", label);
    return 0;
}

HRESULT ZltGroup::SendCommand166(int dataSet, HartCommand166Reply* single, HartCommand166PairReply* paired) {
    // A reply that shows another data set than the one asked for is not taken.
    if (m_support)
        return SendAndDecodeHARTCommand(
            HartCommand166Text(dataSet), "Command166",
            [dataSet](const QString& reply, HartCommand166PairReply* out) {
                return hart::ParseHARTCommand166PairResponse(reply, dataSet, out);
            },
            paired);
    return SendAndDecodeHARTCommand(
        HartCommand166Text(dataSet), "Command166",
        [dataSet](const QString& reply, HartCommand166Reply* out) {
            return hart::ParseHARTCommand166Response(reply, dataSet, out);
        },
        single);
}

void ZltGroup::SetDevice(int protocol, const QString& deviceId, IDataItemLookup* database, int support, bool itk) {
    SetResultsDatabase(database);
    SetProtocol(protocol);
    SetDeviceId(deviceId);
    SetSupportFlag(support);
    SetITKFlag(itk);
}

HRESULT ZltGroup::WriteRequiredItem(const QString& itemVarName, const Variant& value) {
    if (!FindUsingItemVarName(itemVarName)) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: the group has no item %s, nothing written", m_groupName, itemVarName);
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    return MsgSyncNameItemWrite(itemVarName, value);
}

// ---------------------------------------------------------------------------------------------------------------
// typed getters

template <typename T, typename Convert, typename LogValue>
HRESULT ZltGroup::GetValue(const QString& itemVarName, T* out, const T& defaultValue, bool bReadFirst, Convert convert,
                           LogValue logValue) {
    *out = defaultValue;
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Item NULL:") + itemVarName);
        return 0;
    }
    HRESULT result = bReadFirst ? MsgSyncReadItem(itemVarName) : 0;
    T value = defaultValue;
    if (result == 0) result = convert(item, &value);
    if (result != 0) {
        *out = defaultValue;
        WriteLog(GetAppLog(), LOG_ERROR, itemVarName + QStringLiteral(" read failed"));
        return result;
    }
    *out = value;
    logValue(value);
    return 0;
}

HRESULT ZltGroup::GetStringValue(const QString& itemVarName, QString* out, const QString& defaultValue,
                                 bool bReadFirst) {
    return GetValue(
        itemVarName, out, defaultValue, bReadFirst,
        [](ClientSideItem* item, QString* v) {
            // An item never read has no text; like the other conversions it then gives the default.
            const VARTYPE vt = item->GetValue().vt();
            if (vt == VT_EMPTY || vt == VT_NULL) return ZLTPRO_E_EMPTY_VALUE;
            return item->toString(v, false, false);
        },
        [](const QString&) {});
}

HRESULT ZltGroup::GetFloatValue(const QString& itemVarName, float* out, float defaultValue, bool bReadFirst) {
    return GetValue(
        itemVarName, out, defaultValue, bReadFirst, [](ClientSideItem* item, float* v) { return item->toFloat(v); },
        [&](float v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %f", itemVarName, double(v)); });
}

HRESULT ZltGroup::GetIntValue(const QString& itemVarName, int* out, int defaultValue, bool bReadFirst) {
    return GetValue(
        itemVarName, out, defaultValue, bReadFirst, [](ClientSideItem* item, int* v) { return item->toInt(v); },
        [](int) {});
}

}  // namespace qzsched
