/*
 * Keeps a list of client-side items in step with an OPC server group and moves their values both
 * ways. Init creates the server group, connects the callback sink and adds the items; group reads
 * and writes then act on the items marked with SetSyncIO and leave error flags on them.
 * m_itemsLock guards the list shared with the request thread, while g_serverCallLock serialises
 * advising and the asynchronous calls of all groups. The Msg calls wrap the plain ones in
 * RunMsgRequest, which repeats a request while the result is no response. The destructor detaches
 * the sink before it takes anything else apart.
 */
#include "device/ZltGroup.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/AppLog.h"
#include "device/GroupIo.h"
#include "device/HartFrame.h"
#include "device/IDataItemLookup.h"
#include "device/OPCDataCallback.h"
#include "device/ZltEdit.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/ServerLink.h"
#include "platform/Strings.h"

namespace zlt {

namespace {

using namespace std::chrono_literals;

// The silent-server retry waits this long between tries, and prompts after this long without an answer.
constexpr auto kRetryPause = 500ms;
constexpr auto kRetryPromptAfter = std::chrono::seconds(600);
// A server whose process went away will not answer by waiting: the user is asked this soon.
constexpr auto kLostServerPromptAfter = std::chrono::seconds(2);

// Ids in the string table. Each is loaded through stringOr with an English text beside it, so a
// missing resource still gives the user words to read.
constexpr unsigned kStringAppName = 57344;
constexpr unsigned kStringWriteDenied = 64261;
constexpr unsigned kStringRetryPrompt = 64259;
constexpr unsigned kStringUnits = 64114;

groupio::HandleCounter g_groupCounter{1};
// One counter serves the items of every group. It starts at 1 because a client handle of 0 is what
// AddItems and AddClientItems take to mean that an item has no handle yet.
groupio::HandleCounter g_itemCounter{1};

// The test program's groups that exist on the server.
groupio::GroupRegistry g_activeClients;

// Serialises advising and the asynchronous calls of every group.
std::mutex g_serverCallLock;

// Falls back when the loaded text is empty, so callers need no check of their own. The fallback is
// read as UTF-8.
QString stringOr(unsigned id, const char* fallback) {
    const QString text = LoadString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// What a synchronous write of one item amounts to: CheckHR's code, access denied, or 1 for any other failure.
HRESULT itemWriteResult(HRESULT error) {
    // These two codes are tested by name before CheckHR, so they count as no response whatever
    // their bits would make of them there. That result is what sends a Msg call into its retry
    // loop.
    if (error == KRV_E_DEVICE_COMM_ERROR || error == KRV_E_DEVICE_NO_RESPONSE) return ZLTPRO_S_NO_RESPONSE;
    const HRESULT checked = ZltGroup::CheckHR(error);
    if (checked != 0) return checked;
    // Still undecided at this point: E_ACCESSDENIED is 0x80070005, with bit 30 clear and bits 8 to
    // 14 zero, so CheckHR returned 0 for it. It needs its own code because RunMsgRequest shows a
    // box for it.
    if (error == E_ACCESSDENIED) return ZLTPRO_E_ACCESS_DENIED;
    return FAILED(error) ? 1 : 0;
}

using groupio::FailureSummary;
using groupio::guarded;
using groupio::hx;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// construction and destruction

ZltGroup::ZltGroup(int /*kind*/, const QString& groupName, bool activateOnCreate, int updateRate)
    : m_groupName(groupName),
      m_bActivateOnCreate(activateOnCreate),
      m_updateRate(updateRate < 0 ? kDefaultUpdateRate : static_cast<DWORD>(updateRate)),
      m_clientGroupHandle(g_groupCounter.next()) {
    // Device and protocol are copied once. Item ids, name lookups and the lock for HART exchanges
    // use these copies, so a later change in the application context does not reach a group that
    // already exists.
    const IAppContext& app = IAppContext::instance();
    m_deviceId = app.GetDeviceID();
    m_protocol = app.getProtocol();
    // Stands for no discard time being set. IsStaleUpdate puts the same value back once a set time
    // has passed.
    m_discardUntil = ClientSideItem::NeverReadTime();
    WriteLog(GetAppLog(), LOG_INFO, " Group %s UpdateRate %d", m_groupName, m_updateRate);
}

ZltGroup::~ZltGroup() {
    // First the request thread is cut off: it finishes what it is doing with this group and gets no further.
    if (m_callbackSink) m_callbackSink->DetachGroup();
    // Taken out of the registry before the server group goes, so ClientGroupExists already answers
    // false for a notification that arrives during the teardown.
    g_activeClients.remove(m_clientGroupHandle);
    // An exception must not leave a destructor, since that ends the program. If one comes up here,
    // the rest of this block is skipped, but the sink is still released and the items are still
    // freed below.
    try {
        if (m_connectionPoint) {
            m_connectionPoint->Unadvise(m_adviseCookie);
            m_connectionPoint.reset();
        }
        m_serverGroup.Remove();
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::~ZltGroup");
    }
    // Given up through Release and not deleted, because the server can hold a reference of its own
    // from Advise. The sink may therefore outlive the group, which is why DetachGroup has to come
    // first.
    if (m_callbackSink) {
        m_callbackSink->Release();
        m_callbackSink = nullptr;
    }
    std::lock_guard lock(m_itemsLock);
    m_items.clear();
}

OPCHANDLE ZltGroup::NextItemClientHandle() { return g_itemCounter.next(); }

bool ZltGroup::ClientGroupExists(OPCHANDLE clientGroupHandle) {
    // Looks up a number and touches no group object, so a handle from a late notification can be
    // tested even after its group has been destroyed.
    if (g_activeClients.contains(clientGroupHandle)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "ClientGroupExists returns False ");
    return false;
}

// Returns a snapshot taken under the lock, so callers can loop over it and make slow server calls
// without blocking the request thread. The group keeps ownership: the pointers do not keep items
// alive, and one that DeleteClientAndServerItems removes meanwhile is left dangling in the
// snapshot.
std::vector<ClientSideItem*> ZltGroup::GetAllItems() const {
    std::lock_guard lock(m_itemsLock);
    std::vector<ClientSideItem*> items;
    items.reserve(m_items.size());
    for (const auto& item : m_items) items.push_back(item.get());
    return items;
}

// Unlike GetAllItems, this holds m_itemsLock for the whole of fn, so no item can be added or
// deleted while fn looks at them. Keep fn short: handle lookups by the request thread wait for it.
void ZltGroup::WithItemsLocked(const std::function<void(const std::vector<ClientSideItem*>&)>& fn) const {
    std::lock_guard lock(m_itemsLock);
    std::vector<ClientSideItem*> items;
    items.reserve(m_items.size());
    for (const auto& item : m_items) items.push_back(item.get());
    fn(items);
}

// m_itemCount is a stored copy of the list's size and does not follow m_items by itself. Init and
// DeleteClientAndServerItems call this after their changes; AddClientItems sets the count itself.
void ZltGroup::RefreshItemCount() {
    std::lock_guard lock(m_itemsLock);
    m_itemCount = static_cast<int>(m_items.size());
}

// ---------------------------------------------------------------------------------------------------------------
// Init and the server group

HRESULT ZltGroup::Init(HWND ownerWindow, UINT dataMessage, UINT writeCompleteMessage, bool bSyncReadAllItems) {
    if (m_initialised) return 0;
    // A call after a failed one carries on from the step that failed: only success makes later calls no-ops.
    return guarded("Init", [&]() -> HRESULT {
        // The sink also marks that this first step was done. A repeated Init after a failure
        // therefore keeps the messages and window of the first call and does not push a second
        // starting state into the history.
        if (!m_callbackSink) {
            m_dataMessage = dataMessage;
            m_writeCompleteMessage = writeCompleteMessage;
            m_activeStateHistory.push_back(m_bActivateOnCreate ? 1 : 0);
            m_hOwnerWindow.store(ownerWindow);
            m_callbackSink = new (std::nothrow) quazle::OPCDataCallback(this, ownerWindow);
            if (!m_callbackSink) return ZLTPRO_E_ALLOCATION;
        }

        // The callback is connected before any item is added, so the first data changes of an
        // active group already find their sink. When the group exists from an earlier call, both
        // steps are passed over.
        if (!m_serverGroup.Exists()) {
            WriteLog(GetAppLog(), LOG_DEBUG, "Calling CreateServerGroup");
            const HRESULT created = CreateServerGroup();
            if (created != 0) return created;
            AdviseCallback();
        }

        if (!m_itemsAddedByInit) {
            WriteLog(GetAppLog(), LOG_DEBUG, "Adding all Group Items");
            const HRESULT added = AddAllGroupItems();
            // Tried before the result of the item add is judged, so a failed item does not also
            // cost the group its HART commands. HARTFrameAdded keeps a repeated Init from adding
            // the frame item twice.
            if (m_rawHARTFrame && !m_serverGroup.HARTFrameAdded()) {
                WriteLog(GetAppLog(), LOG_DEBUG, "Adding Raw Command Items");
                AddHARTFrameItem();
            }
            if (added != 0) {
                WriteLog(GetAppLog(), LOG_ERROR, "FAILED AddAllGroupItems");
                return added;
            }
            m_itemsAddedByInit = true;
            WriteLog(GetAppLog(), LOG_DEBUG, "SUCCESS in adding all Group Items");
            RefreshItemCount();
        }
        // Meant for a group created inactive, which gets no data changes from the server by
        // itself. If this read fails, m_initialised stays false and the next Init repeats just the
        // read, since the earlier steps are marked as done.
        if (bSyncReadAllItems && !m_bActivateOnCreate) {
            WriteLog(GetAppLog(), LOG_DEBUG, "perform a synchrounous group read to read in all data");
            const HRESULT read = SyncReadAllItems(false, false);
            if (read != 0) return read;
        } else {
            WriteLog(GetAppLog(), LOG_DEBUG, "else of dwRet == S_OK && bSyncReadAllItems && !m_bActivateOnCreate");
        }
        m_initialised = true;
        return 0;
    });
}

HRESULT ZltGroup::CreateServerGroup() {
    return guarded("CreateServerGroup", [&] {
        return m_serverGroup.Create(IAppContext::instance().GetOPCServer(), m_groupName, m_bActivateOnCreate,
                                    m_updateRate, m_clientGroupHandle, g_activeClients);
    });
}

// Asks the server group for its connection point for IOPCDataCallback and registers the sink
// there. The cookie from Advise is kept for Unadvise in the destructor. After a failure
// m_connectionPoint is left empty, which tells the destructor that there is nothing to disconnect.
HRESULT ZltGroup::AdviseCallback() {
    return guarded("AdviseCallback", [&]() -> HRESULT {
        std::lock_guard serverCall(g_serverCallLock);
        if (!m_serverGroup.ItemMgt() || !m_callbackSink) return E_POINTER;
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = m_serverGroup.ItemMgtPtr().queryInterface(&container);
        if (FAILED(hr)) return hr;
        hr = container->FindConnectionPoint(IOPCDataCallback::iid, m_connectionPoint.put());
        container.reset();
        if (FAILED(hr) || !m_connectionPoint) {
            m_connectionPoint.reset();
            // A success code that came without a connection point is turned into E_NOINTERFACE, so
            // the caller cannot take the group for connected.
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        hr = m_connectionPoint->Advise(static_cast<IOPCDataCallback*>(m_callbackSink), &m_adviseCookie);
        if (FAILED(hr)) {
            m_connectionPoint.reset();
            m_adviseCookie = 0;
        }
        return hr;
    });
}

// The window is held twice: AnyControlModified searches for controls under the group's copy, and
// the sink has its own. Before the first Init there is no sink, and a window set then is replaced
// by the one Init is given.
void ZltGroup::SetCallbackWindow(HWND window) {
    m_hOwnerWindow.store(window);
    if (m_callbackSink) m_callbackSink->SetCallbackWindow(window);
}

void ZltGroup::SetLastCompletion(int kind) {
    // Counted apart: a data change right after a read completion must not hide it from WaitForReadComplete.
    if (kind == LAST_COMPLETION_READ) m_readCompletions.fetch_add(1);
    // Stored after the count was raised, so a thread that sees LAST_COMPLETION_READ here also
    // finds the read already counted.
    m_lastCompletion.store(kind);
}

// ---------------------------------------------------------------------------------------------------------------
// items: ids, creation, adding and removing

QString ZltGroup::BuildItemID(const QString& deviceId, int protocol, const QString& protocolItemName) {
    // For device D and item name X the id is D/Param/X/Value under HART and D/BLOCK/X under FF.
    // Any other protocol gives an empty id.
    if (protocol == PROTOCOL_HART)
        return deviceId + QStringLiteral("/Param/") + protocolItemName + QStringLiteral("/Value");
    if (protocol == PROTOCOL_FF) return deviceId + QStringLiteral("/BLOCK/") + protocolItemName;
    return QString();
}

QString ZltGroup::GetItemID(const ClientSideItem* item) const {
    return BuildItemID(m_deviceId, m_protocol, item->GetProtocolItemName());
}

// Replaces everything before the first slash with the new block name and keeps the path:
// TRANSDUCER400/X becomes TRANSDUCER1200/X. Names that contain none of the listed blocks stay
// unchanged. The first match ends the search, so a name is mapped once at most.
void ZltGroup::MapITKTransducerBlock(QString& protocolItemName) {
    static const char* const kBlocks[][2] = {{"TRANSDUCER400", "TRANSDUCER1200"},
                                             {"TRANSDUCER500", "TRANSDUCER1400"},
                                             {"TRANSDUCER600", "TRANSDUCER1600"},
                                             {"TRANSDUCER700", "TRANSDUCER1800"}};
    for (const auto& block : kBlocks) {
        if (!protocolItemName.contains(QLatin1String(block[0]))) continue;
        const qsizetype slash = protocolItemName.indexOf(u'/');
        // A name without a path keeps just the new block name.
        protocolItemName = QLatin1String(block[1]) + (slash >= 0 ? protocolItemName.mid(slash) : QString());
        return;
    }
}

// Shared by CreateItem, CreateDbSyncItem and AddItem. The variable name is translated to the
// server's name for the group's protocol, and an item is made if that lookup succeeds. The group
// owns the item and the caller gets a plain pointer; null means the name was not found or memory
// ran out. The item is then in the client's list, but the server learns of it through AddItems.
ClientSideItem* ZltGroup::MakeItem(const QString& itemVarName, const QString& suffix, AccessCallback callback,
                                   ItemArgs args, bool mapITK, bool quiet) {
    const QString column = groupio::itemNameColumn(m_protocol);
    QString protocolItemName;
    const bool found =
        groupio::lookupServerItemName(IDataItemLookup::instance(), m_protocol, itemVarName, &protocolItemName);
    if (found && mapITK && IAppContext::instance().IsITKMode()) MapITKTransducerBlock(protocolItemName);
    // Appended after the mapping, because MapITKTransducerBlock drops whatever follows the block
    // in a name without a slash. The lookup above is also made without the suffix.
    if (found) protocolItemName += suffix;
    if (!quiet)
        WriteLog(GetAppLog(), LOG_INFO, "In strFieldName = %s name= %s strProtocolItemName = %s", column,
                 itemVarName + suffix, protocolItemName);

    ClientSideItem* made = nullptr;
    if (found) {
        if (!quiet) WriteLog(GetAppLog(), LOG_INFO, "strProtocolItemName = %s", protocolItemName);
        auto item =
            std::unique_ptr<ClientSideItem>(new (std::nothrow) ClientSideItem(this, protocolItemName, callback, args));
        if (item) {
            item->SetItemVarName(itemVarName + suffix);
            // An empty first argument group means that no control shows the item, so
            // ReadEmptyItems and AnyEmptyItemWithControls pass it over. A quiet call leaves the
            // flag as the item's constructor set it.
            if (!quiet && item->GetFixedArgList(1).empty()) item->SetHasControls(false);
            made = item.get();
            // The handle is the item's before the request thread can see it: a notification finds it at once.
            item->SetClientHandle(NextItemClientHandle());
            std::lock_guard lock(m_itemsLock);
            m_items.push_back(std::move(item));
        } else {
            WriteLog(GetAppLog(), LOG_ERROR, quiet ? "AddItem side item NULL for %s" : "client side item NULL for %s",
                     protocolItemName);
        }
    }
    if (!made && !quiet) {
        // The controls that would have shown the item; the first argument group holds them.
        if (!args.empty() && args[0] > 0) {
            // args[0] is the length of the first group: for {2, 1001, 1002, 7} the ids 1001 and
            // 1002 are noted and 7 is not. The size test stops the loop at the end of args when
            // the count is larger, and zeros are skipped. IsControlIdWithoutItem answers from this
            // list.
            for (int i = 1; i <= args[0] && static_cast<std::size_t>(i) < args.size(); ++i)
                if (args[i] != 0) m_itemList2.push_back(args[i]);
        }
    }
    return made;
}

// Maps ITK blocks, logs each step and notes the controls of a name that was not found. The code
// from guarded is dropped, because a null pointer already tells the caller of a failure.
ClientSideItem* ZltGroup::CreateItem(const QString& itemVarName, AccessCallback callback, ItemArgs args) {
    ClientSideItem* item = nullptr;
    guarded("CreateItem", [&]() -> HRESULT {
        item = MakeItem(itemVarName, QString(), callback, args, true, false);
        return 0;
    });
    return item;
}

// The suffix goes onto both names of the item, while the lookup uses the plain one: for A with
// suffix _1 the table is asked for A, and the item is later found under A_1. ITK blocks are not
// mapped here.
ClientSideItem* ZltGroup::CreateDbSyncItem(const QString& itemVarName, const QString& indexSuffix,
                                           AccessCallback callback, ItemArgs args) {
    ClientSideItem* item = nullptr;
    guarded("CreateDbSyncItem", [&]() -> HRESULT {
        item = MakeItem(itemVarName, indexSuffix, callback, args, false, false);
        return 0;
    });
    if (!item) WriteLog(GetAppLog(), LOG_ERROR, "Failed to add %s", itemVarName + indexSuffix);
    return item;
}

// The quiet variant of CreateItem: it maps ITK blocks too, but a name that is not found leaves no
// entry for IsControlIdWithoutItem, and the item's controls flag is not touched.
ClientSideItem* ZltGroup::AddItem(const QString& itemVarName, AccessCallback callback, ItemArgs args) {
    ClientSideItem* item = nullptr;
    guarded("AddItem", [&]() -> HRESULT {
        item = MakeItem(itemVarName, QString(), callback, args, true, true);
        return 0;
    });
    return item;
}

HRESULT ZltGroup::AddItems(const std::vector<ClientSideItem*>& items) {
    // The lambda gives the server group the id and the client handle for an item. It takes the
    // lock per call, so this method does not hold it across the server's work, and a notification
    // arriving meanwhile can still look up its item.
    return m_serverGroup.AddItems(items, [this](ClientSideItem* item) {
        // Items made by the group have their handle; one handed in without gets it here, under the lock through
        // which the request thread reads handles.
        std::lock_guard lock(m_itemsLock);
        if (item->GetClientHandle() == 0) item->SetClientHandle(NextItemClientHandle());
        return std::pair{GetItemID(item), item->GetClientHandle()};
    });
}

HRESULT ZltGroup::AddAllGroupItems() {
    const auto items = GetAllItems();
    // A group without items counts as a success, so Init can complete for a group that gets its
    // items later.
    if (items.empty()) return 0;
    return AddItems(items);
}

// Takes ownership of the items before the server is asked, and keeps it when the server call
// fails: the items then stay in the list. Null entries are skipped, and an item that brings its
// own client handle keeps it.
HRESULT ZltGroup::AddClientItems(std::vector<std::unique_ptr<ClientSideItem>> items) {
    std::vector<ClientSideItem*> raw;
    {
        // In the list, with their handles, before the server can report on them.
        std::lock_guard lock(m_itemsLock);
        for (auto& item : items) {
            if (!item) continue;
            item->SetGroup(this);
            if (item->GetClientHandle() == 0) item->SetClientHandle(NextItemClientHandle());
            raw.push_back(item.get());
            m_items.push_back(std::move(item));
        }
        m_itemCount = static_cast<int>(m_items.size());
    }
    return AddItems(raw);
}

// The server is asked first, in one call. If RemoveItems fails, no item is deleted and the result
// is 1. Items whose add failed are left out of that call and just leave the list. A null or
// foreign pointer ends the loop with ZLTPRO_E_ITEM_NOT_FOUND, after the items before it have
// already been freed.
HRESULT ZltGroup::DeleteClientAndServerItems(const std::vector<ClientSideItem*>& items) {
    HRESULT result = 0;
    try {
        if (items.empty()) throw std::invalid_argument("no items");
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : items)
            if (item && !item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (!handles.empty()) {
            std::vector<HRESULT> errors;
            const HRESULT hr =
                m_serverGroup.ItemMgt() ? m_serverGroup.ItemMgt()->RemoveItems(handles, &errors) : E_POINTER;
            if (FAILED(hr)) {
                WriteLog(GetAppLog(), LOG_ERROR, "Failed m_pIOPCItemMgt->RemoveItems hr = %x pErrors = %ld", hx(hr),
                         errors.empty() ? 0 : errors[0]);
                result = 1;
                throw std::runtime_error("RemoveItems");
            }
        }
        for (ClientSideItem* item : items) {
            // Lives outside the locked block, so the item is destroyed at the end of the pass,
            // when m_itemsLock is free again.
            std::unique_ptr<ClientSideItem> doomed;
            {
                std::lock_guard lock(m_itemsLock);
                auto it = std::find_if(m_items.begin(), m_items.end(),
                                       [item](const auto& owned) { return owned.get() == item; });
                if (it != m_items.end()) {
                    doomed = std::move(*it);
                    m_items.erase(it);
                }
            }
            if (!doomed) {
                WriteLog(GetAppLog(), LOG_ERROR, "ZLTPRO_E_ITEM_NOT_FOUND");
                result = ZLTPRO_E_ITEM_NOT_FOUND;
                throw std::runtime_error("item not in group");
            }
        }
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "EXception caught in DeleteClientAndServerItems");
        // The result is still 0 when the exception came from a place that set no code, such as the
        // check for an empty list. It must not be returned as a success.
        if (result == 0) result = 1;
    }
    RefreshItemCount();
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// lookups

ClientSideItem* ZltGroup::FindUsingItemVarName(const QString& name) const {
    {
        // Locked in an inner block, so the failure message below is written without holding the
        // lock. If two items share a name, the one added first is returned. The pointer is used
        // after the lock is gone, so the caller must not delete that item meanwhile.
        std::lock_guard lock(m_itemsLock);
        for (const auto& item : m_items) {
            if (item->GetItemVarName() == name) {
                WriteLog(GetAppLog(), LOG_DEBUG, "Returning ClientSideItem for %s", name);
                return item.get();
            }
        }
    }
    WriteLog(GetAppLog(), LOG_ERROR, "FindUsingItemVarName returned NULL for %s", name);
    return nullptr;
}

ClientSideItem* ZltGroup::FindItemUsingClientHandle(OPCHANDLE clientHandle) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (const auto& item : m_items)
            if (item->GetClientHandle() == clientHandle) return item.get();
    }
    WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::FindItemUsingClientHandle returned NULL");
    return nullptr;
}

// Returns the first item whose first argument group holds the value. MakeItem treats the entries
// of that group as control ids, so this leads from a control to its item.
ClientSideItem* ZltGroup::FindUsingCat1(int value) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (const auto& item : m_items)
            if (item->FixedArgListHolds(1, value)) return item.get();
    }
    WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::FindUsingCat1 returned NULL");
    return nullptr;
}

// Compares addresses, so it also answers whether an item belongs to this group, which is how
// ReadItemsOfList uses it. A non-null pointer that is not found is still read for its name in the
// log, so it has to point to a live item.
int ZltGroup::FindIndex(const ClientSideItem* item) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item) return static_cast<int>(i);
    }
    WriteLog(GetAppLog(), LOG_ERROR, "FindIndex returned False for %s", item ? item->GetItemVarName() : QString());
    return -1;
}

ClientSideItem* ZltGroup::FindUsingName(const QString& protocolItemName) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (const auto& item : m_items)
            if (item->GetProtocolItemName() == protocolItemName) return item.get();
    }
    WriteLog(GetAppLog(), LOG_ERROR, "Find Using Name returned NULL for %s", protocolItemName);
    return nullptr;
}

int ZltGroup::FindItemIndexUsingName(const QString& protocolItemName) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i]->GetProtocolItemName() == protocolItemName) return static_cast<int>(i);
    }
    WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::FindItemIndexUsingName FAILES %s", protocolItemName);
    return -1;
}

ClientSideItem* ZltGroup::FindUsingCat1AndPP(AccessCallback key, const std::vector<int>& list) const {
    {
        std::lock_guard lock(m_itemsLock);
        for (const auto& item : m_items) {
            if (item->GetAccessCallback() != key) continue;
            const auto& cat1 = item->GetFixedArgList(1);
            if (cat1.size() != list.size()) continue;
            for (std::size_t i = 0; i < cat1.size(); ++i)
                if (cat1[i] == list[i]) return item.get();
        }
    }
    WriteLog(GetAppLog(), LOG_ERROR, "FindUsingCat1AndPP returns NULL");
    return nullptr;
}

const QString& ZltGroup::AddOwnedText(const QString& text) { return m_ownedTexts.emplace_back(text); }

bool ZltGroup::IsControlIdWithoutItem(int controlId) const {
    return std::find(m_itemList2.begin(), m_itemList2.end(), controlId) != m_itemList2.end();
}

// ---------------------------------------------------------------------------------------------------------------
// activation

HRESULT ZltGroup::ActivateAllItems(bool active) {
    return guarded("ActivateAllItems", [&]() -> HRESULT {
        std::vector<OPCHANDLE> handles;
        std::vector<ClientSideItem*> added;
        for (ClientSideItem* item : GetAllItems()) {
            // An item whose add failed is left out of the server call, and its active flag stays
            // as it was. With no other items, no call is made and hr keeps its S_OK.
            if (item->GetAddFailed()) continue;
            handles.push_back(item->GetServerHandle());
            added.push_back(item);
        }
        std::vector<HRESULT> errors;
        HRESULT hr = S_OK;
        if (!handles.empty()) hr = m_serverGroup.SetActiveState(handles, active, &errors);
        // Compared with S_OK and not tested with FAILED: OPC returns S_FALSE when some items of a
        // call failed, and that counts as a failure here too. The items' own flags are then left
        // unchanged.
        if (hr != S_OK) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed ActivateAllItems m_pIOPCItemMgt->SetActiveState ");
            if (errors.empty())
                WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(hr));
            else
                WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x pErrors = %ld", hx(hr), errors[0]);
            WriteLog(GetAppLog(), LOG_ERROR, "Could not activate the p4_Data_collect group");
            return 1;
        }
        for (ClientSideItem* item : added) item->SetActive(active);
        WriteLog(GetAppLog(), LOG_INFO, "Succeeded ActivateAllItems");
        return 0;
    });
}

// Switches the other items off on the server but does not change their client-side active flags. A
// null argument excludes nothing. A group with no other usable item is a success without a server
// call.
HRESULT ZltGroup::DeactivateAllItemsExcept(ClientSideItem* except) {
    return guarded("DeactivateAllItemsExcept", [&]() -> HRESULT {
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : GetAllItems())
            if (item != except && !item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (handles.empty()) return 0;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_serverGroup.SetActiveState(handles, false, &errors);
        if (hr != S_OK) {
            WriteLog(GetAppLog(), LOG_ERROR, "DeactivateAllItemsExcept hr = %x *pErrors = %ld", hx(hr),
                     errors.empty() ? 0 : errors[0]);
            return 1;
        }
        return 0;
    });
}

HRESULT ZltGroup::ActivateItems(const std::vector<ClientSideItem*>& items, bool active) {
    return guarded("ActivateItems", [&]() -> HRESULT {
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : items) {
            // Checked while the handles are collected, so a null anywhere in the list ends the
            // call before the server has changed any item.
            if (!item) return ZLTPRO_E_ITEM_NOT_FOUND;
            handles.push_back(item->GetServerHandle());
        }
        std::vector<HRESULT> errors;
        const HRESULT hr = m_serverGroup.SetActiveState(handles, active, &errors);
        if (hr != S_OK) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed m_pIOPCItemMgt->SetActiveState ");
            WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x pErrors = %ld", hx(hr),
                     errors.empty() ? 0 : errors[0]);
            return 1;
        }
        for (ClientSideItem* item : items) item->SetActive(active);
        WriteLog(GetAppLog(), LOG_DEBUG, "Succeeded m_pIOPCItemMgt->SetActiveState ");
        return 0;
    });
}

bool ZltGroup::IsGroupActive() const {
    // The last entry of the history is the present state. Until Init has pushed the first entry,
    // the flag given to the constructor stands in for it.
    return m_activeStateHistory.empty() ? m_bActivateOnCreate : m_activeStateHistory.back() != 0;
}

HRESULT ZltGroup::RefreshItem(ClientSideItem* item) {
    if (!item || !IsGroupActive()) return 1;
    item->ClearValue();
    // Activation follows whatever this returned, so a failure here does not leave the other items
    // switched off. The caller gets the code of the deactivation.
    const HRESULT result = DeactivateAllItemsExcept(item);
    ActivateAllItems(true);
    return result;
}

// A code that no item holds gives a null pointer, which RefreshItem answers with 1.
HRESULT ZltGroup::RefreshItemByCat1(int code) { return RefreshItem(FindUsingCat1(code)); }

HRESULT ZltGroup::SetGroupActiveState(bool active) {
    return guarded("SetGroupActiveState", [&]() -> HRESULT {
        ComPtr<IOPCGroupStateMgt> state;
        if (!m_serverGroup.ItemMgt() || FAILED(m_serverGroup.ItemMgtPtr().queryInterface(&state))) return 1;
        DWORD rate = 0, lcid = 0;
        bool serverActive = false;
        QString name;
        std::int32_t bias = 0;
        float deadband = 0;
        OPCHANDLE client = 0, server = 0;
        HRESULT hr = state->GetState(&rate, &serverActive, &name, &bias, &deadband, &lcid, &client, &server);
        // The server's own state decides, not the history, so no call is made when the group is
        // already as wanted.
        if (SUCCEEDED(hr) && serverActive != active) {
            DWORD revised = 0;
            // Null pointers leave the rate, time bias, deadband, locale and client handle as they
            // are; only the active state is passed.
            hr = state->SetState(nullptr, &revised, &active, nullptr, nullptr, nullptr, nullptr);
        }
        if (FAILED(hr)) {
            WriteLog(GetAppLog(), LOG_ERROR, "SetGroupActiveState %s hr = %x", m_groupName, hx(hr));
            return 1;
        }
        // Pushed even when the server needed no change, so IsGroupActive agrees with the server
        // after each success. A failure returns above and leaves the last known state in place.
        m_activeStateHistory.push_back(active ? 1 : 0);
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous reads

HRESULT ZltGroup::SyncReadItemValue(ClientSideItem* item, Variant* out) {
    // The value is read into a local, so *out keeps what it had when the read fails.
    Variant value;
    const HRESULT result = groupio::readItemValue(*this, item, &value);
    if (result != 0) return result;
    if (value.vt() == VT_R4) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Calling floatByteSwap");
        std::uint32_t bits = static_cast<std::uint32_t>(value.rawBits());
        // floatByteSwap puts the four bytes in order according to the item. They are moved with
        // memcpy because reading a float's bits through a pointer of another type is undefined in
        // C++. Values that are not VT_R4 skip this block and go out as they were read.
        std::uint8_t bytes[4];
        std::memcpy(bytes, &bits, sizeof bits);
        item->floatByteSwap(bytes);
        std::memcpy(&bits, bytes, sizeof bits);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        value = Variant::fromR4(f);
    }
    *out = value;
    return 0;
}

// Reads the items that carry a SetSyncIO mark, so callers mark first and then call this. Quality
// good or uncertain is accepted for a reading.
HRESULT ZltGroup::OPCSyncRead(bool bClearMarks) {
    return guarded("OPCSyncRead", [&]() -> HRESULT {
        groupio::MarkedRead facts;
        const HRESULT result = m_serverGroup.ReadMarked(GetAllItems(), bClearMarks,
                                                        groupio::ReadingQuality::GoodOrUncertain, m_groupName, &facts);
        // Remembered beyond this call: RunMsgRequest looks at it between tries and adds the items
        // to the server again when nothing could be read.
        m_noReadableItems = facts.taken == 0;
        if (m_noReadableItems)
            WriteLog(GetAppLog(), LOG_DEBUG, "%s - Add item Failed - ZltGroup::OPCSyncRead", m_groupName);
        return result;
    });
}

bool ZltGroup::AnyEmptyItemWithControls() const {
    for (ClientSideItem* item : GetAllItems())
        if (item->GetHasControls() && item->GetValue().isEmpty()) return true;
    return false;
}

// Adds its marks to those already set, so an item marked earlier is read along with the empty
// ones.
HRESULT ZltGroup::ReadEmptyItems() {
    for (ClientSideItem* item : GetAllItems())
        if (item->GetHasControls() && item->GetValue().isEmpty()) item->SetSyncIO();
    return OPCSyncRead(true);
}

// The whole list is checked before the first mark is set. A null or foreign item therefore ends
// the call without leaving marks that a later read or write would pick up.
HRESULT ZltGroup::ReadItemsOfList(const std::vector<ClientSideItem*>& items) {
    for (ClientSideItem* item : items)
        if (!item || FindIndex(item) < 0) return ZLTPRO_E_ITEM_NOT_FOUND;
    for (ClientSideItem* item : items) item->SetSyncIO();
    return OPCSyncRead(true);
}

HRESULT ZltGroup::ReadItemsByCategory(int listNumber, int code) {
    bool any = false;
    for (ClientSideItem* item : GetAllItems()) {
        if (item->FixedArgListHolds(listNumber, code)) {
            item->SetSyncIO();
            any = true;
        }
    }
    // Without a match no read is started and the call is a success; m_noReadableItems then keeps
    // its value from the last read.
    return any ? OPCSyncRead(true) : 0;
}

// Sets the flag on every item, not just on the matching ones: with hasControls true, items that
// hold the code get true and the others false; with hasControls false it is the other way round.
void ZltGroup::SetHasControlsByCategory(int listNumber, int code, bool hasControls) {
    for (ClientSideItem* item : GetAllItems())
        item->SetHasControls(item->FixedArgListHolds(listNumber, code) ? hasControls : !hasControls);
}

// Sorts an item's error by bit 30 and bits 8 to 14. 0xC0040100 has bit 30 set and 1 in those bits,
// which gives no response; 0xC0040001 has 0 there, which gives a communication failure. With bit
// 30 clear, a code other than 0 and 8 is a device response. Bit 31 is not looked at, so a result
// of 0 does not prove success, and itemWriteResult still tests FAILED afterwards.
HRESULT ZltGroup::CheckHR(HRESULT itemError) {
    const auto bits = static_cast<std::uint32_t>(itemError);
    const std::uint32_t facilityCode = (bits >> 8) & 0x7F;  // bits 8-14
    if (bits & 0x40000000u) return facilityCode != 0 ? ZLTPRO_S_NO_RESPONSE : ZLTPRO_S_COMM_FAILURE;
    if (facilityCode != 0 && facilityCode != 8) return ZLTPRO_S_DEVICE_RESPONSE;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous writes

HRESULT ZltGroup::WriteChangedItems(bool bClearMarks, int delayMs) {
    // Without a delay the marked items go out in one server call. With one, each gets a call of
    // its own and a pause after it.
    return delayMs <= 0 ? OPCSyncWrite(bClearMarks) : OPCSyncWriteEach(bClearMarks, delayMs);
}

HRESULT ZltGroup::OPCSyncWrite(bool bClearMarks) {
    // Taken once, so the marks cleared at the end belong to the same items that were looked at for
    // writing.
    const auto items = GetAllItems();
    auto clearMarks = [&] {
        if (bClearMarks)
            for (ClientSideItem* item : items) item->ClearSyncIO();
    };
    return guarded("OPCSyncWrite", [&]() -> HRESULT {
        // Three parallel lists: entry i of taken, handles and values belongs to one item, and
        // errors[i] from the server does too. Anything skipped must be skipped in all three.
        std::vector<ClientSideItem*> taken;
        std::vector<OPCHANDLE> handles;
        std::vector<Variant> values;
        for (ClientSideItem* item : items) {
            if (!item->GetSyncIO() || item->GetAddFailed()) continue;
            item->SetWriteError(false);
            taken.push_back(item);
            handles.push_back(item->GetServerHandle());
            values.push_back(item->GetNewWriteValue());
        }
        if (taken.empty()) {
            clearMarks();
            return 0;
        }
        std::vector<HRESULT> errors;
        const HRESULT hr = m_serverGroup.SyncIO() ? m_serverGroup.SyncIO()->Write(handles, values, &errors) : E_POINTER;
        HRESULT result = 0;
        // With a different number of codes than items, the errors cannot be matched to them, so
        // this is handled like a failed call: each item taken gets its write error.
        if (FAILED(hr) || errors.size() != taken.size()) {
            WriteLog(GetAppLog(), LOG_ERROR, " Write Failed HR = %x ", hx(hr));
            for (ClientSideItem* item : taken) item->SetWriteError(true);
            result = 1;
        } else {
            FailureSummary failures;
            for (std::size_t i = 0; i < taken.size(); ++i) {
                const HRESULT code = itemWriteResult(errors[i]);
                if (code != 0) {
                    taken[i]->SetWriteError(true);
                    WriteLog(GetAppLog(), LOG_ERROR, "%s Write Failed ", taken[i]->GetProtocolItemName());
                    failures.add(taken[i]->GetItemVarName(), code);
                } else {
                    WriteLog(GetAppLog(), LOG_DEBUG, "%s written to the device", taken[i]->GetProtocolItemName());
                }
            }
            result = failures.result();
        }
        // Marks are cleared after a failure as well, including those on items whose add had
        // failed. After that, a failed write shows in the item's write error and the result, not
        // in its mark.
        clearMarks();
        return result;
    });
}

// Writes the marked items one by one. A call that fails as a whole ends the loop, so the items
// after it are not written. An error of a single item is collected and the loop goes on.
HRESULT ZltGroup::OPCSyncWriteEach(bool bClearMarks, int delayMs) {
    const auto items = GetAllItems();
    auto clearMarks = [&] {
        if (bClearMarks)
            for (ClientSideItem* item : items) item->ClearSyncIO();
    };
    return guarded("OPCSyncWriteEach", [&]() -> HRESULT {
        FailureSummary failures;
        HRESULT result = 0;
        for (ClientSideItem* item : items) {
            if (!item->GetSyncIO() || item->GetAddFailed()) continue;
            item->SetWriteError(false);
            std::vector<HRESULT> errors;
            const HRESULT hr =
                m_serverGroup.SyncIO()
                    ? m_serverGroup.SyncIO()->Write({item->GetServerHandle()}, {item->GetNewWriteValue()}, &errors)
                    : E_POINTER;
            if (FAILED(hr) || errors.empty()) {
                WriteLog(GetAppLog(), LOG_ERROR, "m_pIOPCSyncIO->Write Failed HR = %x ", hx(hr));
                item->SetWriteError(true);
                result = 1;
                break;
            }
            const HRESULT code = itemWriteResult(errors[0]);
            if (code != 0) {
                item->SetWriteError(true);
                WriteLog(GetAppLog(), LOG_ERROR, "OPCSYNCWRITE FAILED: CheckHR returns %ld ", code);
                failures.add(item->GetItemVarName(), code);
            }
            // The pause follows the last item too: three items at 200 ms take at least 600 ms.
            Clock::instance().sleepFor(std::chrono::milliseconds(delayMs));
        }
        clearMarks();
        // A failed call outranks the collected item errors, since it also means that items were
        // left out.
        return result != 0 ? result : failures.result();
    });
}

HRESULT ZltGroup::SyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    // An unknown name is answered with 0 and a log entry from the lookup, whereas
    // AsyncNameItemWrite returns ZLTPRO_E_ITEM_NOT_FOUND for it. RunMsgRequest therefore neither
    // repeats nor reports such a write.
    if (!item) return 0;
    return OPCSyncItemWrite(item, value);
}

HRESULT ZltGroup::OPCSyncItemWrite(ClientSideItem* item, const Variant& value) {
    if (!item) return 0;
    return guarded("OPCSyncItemWrite", [&]() -> HRESULT {
        item->SetWriteError(false);
        // The item is marked only for this write: a mark left behind would make a later write of the group's
        // marked items send this item's (unrelated) new write value.
        const bool wasMarked = item->GetSyncIO();
        item->SetSyncIO();
        HRESULT itemError = S_OK;
        // Stays 1 unless WriteOne is called, so an item that was not added to the server is
        // reported as failed without a server call.
        HRESULT result = 1;
        if (item->GetAddFailed()) {
            WriteLog(GetAppLog(), LOG_ERROR, " OPCSyncItemWrite hr = %x ", hx(E_FAIL));
        } else {
            result = m_serverGroup.WriteOne(item->GetServerHandle(), value, &itemError);
        }
        // Here the item's own code decides. No response lets a Msg call try again, access denied
        // lets it show its box, and the rest becomes 1. Other results that are not 0 come from the
        // call itself and are returned as they are.
        if (result == groupio::ServerGroup::kItemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR, " Failed Write Result for  %s", item->GetProtocolItemName());
            if (groupio::isNoResponseError(itemError))
                result = ZLTPRO_S_NO_RESPONSE;
            else if (itemError == E_ACCESSDENIED)
                result = ZLTPRO_E_ACCESS_DENIED;
            else
                result = 1;
        } else if (result != 0) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed to write %s", item->GetProtocolItemName());
        }
        if (result != 0) item->SetWriteError(true);
        // Put back to what it was and not simply cleared: an item already waiting for a group
        // write stays marked for it.
        item->SetSyncFlag(wasMarked);
        return result;
    });
}

// ---------------------------------------------------------------------------------------------------------------
// asynchronous I/O

HRESULT ZltGroup::AsyncReadAllItems(bool bKeepMarks, bool bOnlyItemsWithControls) {
    return groupio::readAllItems(GetAllItems(), bKeepMarks, bOnlyItemsWithControls,
                                 [this] { return OPCAsyncRead(true); });
}

// Starts a read of the marked items and returns once the server has taken the request. The values
// arrive later through the callback sink, so a 0 here does not mean that they are in the items.
HRESULT ZltGroup::OPCAsyncRead(bool bClearMarks) {
    const auto items = GetAllItems();
    const HRESULT result = guarded("OPCAsyncRead", [&]() -> HRESULT {
        std::lock_guard serverCall(g_serverCallLock);
        ComPtr<IOPCAsyncIO2> async;
        if (!m_serverGroup.ItemMgt()) return E_POINTER;
        HRESULT hr = m_serverGroup.ItemMgtPtr().queryInterface(&async);
        if (FAILED(hr)) return hr;
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : items) {
            if (item->GetSyncIO() && !item->GetAddFailed()) {
                item->SetReadError(false);
                handles.push_back(item->GetServerHandle());
            } else {
                item->SetReadError(true);
            }
        }
        // No request goes to the server when there is nothing to read, so no completion follows
        // for this call either.
        if (handles.empty()) return 0;
        DWORD cancelId = 0;
        std::vector<HRESULT> errors;
        // The transaction number is raised under g_serverCallLock and shared with
        // AsyncNameItemWrite, so reads and writes of one group get different numbers.
        hr = async->Read(handles, ++m_transactionCounter, &cancelId, &errors);
        if (FAILED(hr)) WriteLog(GetAppLog(), LOG_ERROR, "%s - IOPCAsyncIO2::Read failed hr = %x", m_groupName, hx(hr));
        return FAILED(hr) ? hr : 0;
    });
    // Done outside guarded, so the early returns above clear the marks as well. Otherwise a failed
    // read would leave them for the next one.
    if (bClearMarks)
        for (ClientSideItem* item : items) item->ClearSyncIO();
    return result;
}

// Returns once the server has accepted the write; whether the device took the value is reported
// later through the callback. The value goes straight into the request, so neither the item's mark
// nor its new write value is used.
HRESULT ZltGroup::AsyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    if (!item || item->GetAddFailed()) return ZLTPRO_E_ITEM_NOT_FOUND;
    return guarded("AsyncNameItemWrite", [&]() -> HRESULT {
        std::lock_guard serverCall(g_serverCallLock);
        ComPtr<IOPCAsyncIO2> async;
        if (!m_serverGroup.ItemMgt()) return E_POINTER;
        HRESULT hr = m_serverGroup.ItemMgtPtr().queryInterface(&async);
        if (FAILED(hr)) return hr;
        DWORD cancelId = 0;
        std::vector<HRESULT> errors;
        hr = async->Write({item->GetServerHandle()}, {value}, ++m_transactionCounter, &cancelId, &errors);
        return FAILED(hr) ? hr : 0;
    });
}

// ---------------------------------------------------------------------------------------------------------------
// the Msg calls and the silent-server retry

HRESULT ZltGroup::RunMsgRequest(const char* callName, bool logCleared, bool readCall, bool accessDeniedBox,
                                const std::function<HRESULT()>& request) {
    // The first try runs without notices, and a success returns before the retry state or the
    // sheet is touched. The loop below is entered for ZLTPRO_S_NO_RESPONSE alone; any other
    // failure goes past it and is not repeated.
    HRESULT result = request();
    if (result == 0) return 0;

    IAppContext& app = IAppContext::instance();
    if (accessDeniedBox && result == ZLTPRO_E_ACCESS_DENIED) {
        // Posted: this may be a worker that the GUI thread is waiting for, so it must not wait for the box.
        postPrompt(stringOr(kStringWriteDenied,
                            "Write failed error has occured. Ensure that the system login name is part of the KRV "
                            "active user group with write permissions."),
                   stringOr(kStringAppName, "Quazle"), MB_ICONWARNING | MB_SETFOREGROUND, app.GetMainWindow());
        return ZLTPRO_E_ACCESS_DENIED;
    }

    // Shared by the whole application. The user's answer to the sheet's prompt is read from it,
    // and this loop may be on another thread than the sheet, hence the atomic.
    std::atomic<int>& retryState = app.ConnectionRetryState();
    const HWND sheet = app.GetSheetWindow();
    QObject* sheetObject = windowObject(sheet);
    // The sheet's notices reach it only through its thread's queue: waiting on that thread, the loop delivers them.
    const bool onSheetThread = sheetObject && sheetObject->thread() == QThread::currentThread();
    Clock& clock = Clock::instance();
    // Both flags keep a message from being posted on each pass, which would be about twice a
    // second. warned holds for the whole call, while prompted is taken back when the user chooses
    // to retry.
    bool warned = false;
    bool prompted = false;
    auto start = clock.now();
    while (result == ZLTPRO_S_NO_RESPONSE) {
        if (!warned) {
            PostMessage(sheet, WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW, 0);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted Failed to read Message from ZltGroup::%s", callName);
            warned = true;
        }
        // A silent device answers at once with its error; pausing keeps the loop from hammering the server.
        clock.sleepFor(kRetryPause);
        if (onSheetThread) PumpWaitingMessages();
        if (readCall && m_noReadableItems) {
            // Nothing was readable: the items are added again, and only a successful add leads to a read.
            result = AddAllGroupItems();
            // A failed add leaves its own code in result. If that is not a no response, the loop
            // ends with it.
            if (result == 0) result = request();
        } else {
            result = request();
        }
        // Counted in whole seconds and compared with greater than, so the limit of 600 s is passed
        // once 601 s are counted, and the limit of 2 s at 3 s.
        const auto elapsedSeconds = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
        // Chosen anew on each pass, so a server that is lost in the middle of the long wait brings
        // the prompt forward at once.
        const auto promptAfter = serverlink::isLost() ? kLostServerPromptAfter : kRetryPromptAfter;
        if (elapsedSeconds > promptAfter && !prompted) {
            if (!IsWindow(sheet)) {
                // The try made in this pass may have been answered, in which case there is nothing
                // left to ask.
                if (result != ZLTPRO_S_NO_RESPONSE) break;
                // Nobody sees the sheet's prompt (none is open yet, at launch). On the GUI thread the question is
                // asked directly; a worker cannot wait for the GUI thread safely, so it gives up.
                const bool guiThread =
                    QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread();
                const int answer = guiThread ? showPrompt(stringOr(kStringRetryPrompt,
                                                                   "Could not establish the connection. Plivon is "
                                                                   "trying to retry the connection. \nClick YES to "
                                                                   "continue.  \nClick NO to close the application."),
                                                          stringOr(kStringAppName, "Quazle"),
                                                          MB_YESNO | MB_ICONQUESTION, app.GetMainWindow())
                                             : IDNO;
                WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::%s: no answer for %d s and no sheet; %s", callName,
                         int(elapsedSeconds.count()), answer == IDYES ? "trying again" : "given up");
                if (answer != IDYES) return ZLTPRO_S_NO_RESPONSE;
                // The wait starts again in full. prompted is still false, so the question comes
                // again after the next limit, and the retry state is passed over because no sheet
                // exists to set it.
                start = clock.now();
                continue;
            }
            PostMessage(sheet, WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW, 0);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted connection retry prompt from ZltGroup::%s", callName);
            prompted = true;
            // Lets the sheet handle the prompt message now. An answer given during this call is
            // seen by the load just below.
            if (onSheetThread) PumpWaitingMessages();
        }
        const int state = retryState.load();
        if (state == RETRY_STATE_RETRY) {
            start = clock.now();
            // Reset so that one answer is used once. With prompted cleared as well, a server that
            // stays silent leads to a new prompt after the next full wait.
            retryState.store(RETRY_STATE_NORMAL);
            prompted = false;
            WriteLog(GetAppLog(), LOG_DEBUG, "Retry chosen: ZltGroup::%s waits another 600 s", callName);
        } else if (state == RETRY_STATE_CLOSE) {
            // The Cancel button's handle is only looked up on the sheet's own thread; elsewhere 0 stands for it.
            const LPARAM cancelButton = onSheetThread ? windowHandle(GetDlgItem(sheet, IDCANCEL)) : 0;
            // Closes the sheet the way its Cancel button would. It is posted, so a worker does not
            // wait for the sheet's thread.
            PostMessage(sheet, WM_COMMAND, IDCANCEL, cancelButton);
            break;
        }
    }
    // The state is left at close, so a later Msg call that gets no answer at first ends in the
    // same way and does not prompt again. The caller gets no response even if the last try had
    // succeeded.
    if (retryState.load() == RETRY_STATE_CLOSE) return ZLTPRO_S_NO_RESPONSE;

    retryState.store(RETRY_STATE_NORMAL);
    // Takes down the warning and the prompt. A first failure of another kind also gets here,
    // without either having been shown by this call.
    PostMessage(sheet, WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE, 0);
    PostMessage(sheet, WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_CLOSE, 0);
    if (logCleared) WriteLog(GetAppLog(), LOG_DEBUG, "Cleared Failed to read Message from ZltGroup::%s", callName);
    return result;
}

HRESULT ZltGroup::MsgSyncReadAllItems() {
    // Reads pass true for readCall, which lets the loop add the items again when none was
    // readable. They pass false for the access-denied box, which belongs to writes.
    return RunMsgRequest("MsgSyncReadAllItems", true, true, false, [this] { return SyncReadAllItems(false, false); });
}

HRESULT ZltGroup::MsgSyncReadItem(const QString& itemVarName) {
    return RunMsgRequest("MsgSyncReadItem", false, true, false, [&] { return SyncReadItem(itemVarName); });
}

HRESULT ZltGroup::MsgSyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    return RunMsgRequest("MsgSyncNameItemWrite", true, false, true,
                         [&] { return SyncNameItemWrite(itemVarName, value); });
}

HRESULT ZltGroup::MsgSendHARTCommand(const QString& commandText) {
    return RunMsgRequest("MsgSendHARTCommand", true, false, true, [&] { return SendHARTCommand(commandText); });
}

HRESULT ZltGroup::MsgReadHARTResponse(QString* response) {
    // Not marked as a read call: the reply comes from the HART frame item, so adding the group's
    // own items again would not help it.
    return RunMsgRequest("MsgReadHARTResponse", true, false, false, [&] { return ReadHARTResponse(response); });
}

HRESULT ZltGroup::MsgExchangeHARTCommand(const QString& commandText, QString* response,
                                         const std::function<void(HRESULT)>& onSent) {
    // Each try repeats the whole exchange, so onSent can be called several times. A send without
    // response is tried again, while a failed read of the reply comes back as 1 and ends the loop,
    // so a command that was sent is not sent again for it.
    return RunMsgRequest("MsgExchangeHARTCommand", true, false, true,
                         [&] { return ExchangeHARTCommand(commandText, response, onSent); });
}

// ---------------------------------------------------------------------------------------------------------------
// typed getters

HRESULT ZltGroup::GetIntValue(const QString& itemVarName, int* out, int defaultValue, bool bSyncReadFirst) {
    // The typed getters differ in the conversion they pass and in the format of the log line.
    // Lookup, optional read and default value are left to getTypedValue.
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bSyncReadFirst,
        "Item NULL : ", [](ClientSideItem* item, int* v) { return item->toInt(v); },
        [&](int v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %d", itemVarName, v); });
}

HRESULT ZltGroup::GetUintValue(const QString& itemVarName, std::uint32_t* out, std::uint32_t defaultValue,
                               bool bSyncReadFirst) {
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bSyncReadFirst,
        "Item NULL : ", [](ClientSideItem* item, std::uint32_t* v) { return item->toUint(v); },
        [&](std::uint32_t v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %d", itemVarName, v); });
}

HRESULT ZltGroup::GetLongValue(const QString& itemVarName, long* out, long defaultValue, bool bSyncReadFirst) {
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bSyncReadFirst,
        "Item NULL : ", [](ClientSideItem* item, long* v) { return item->toLongInt(v); },
        [&](long v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %d", itemVarName, v); });
}

HRESULT ZltGroup::GetFloatValue(const QString& itemVarName, float* out, float defaultValue, bool bSyncReadFirst) {
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bSyncReadFirst,
        "Item NULL : ", [](ClientSideItem* item, float* v) { return item->toFloat(v); },
        [&](float v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %f", itemVarName, v); });
}

HRESULT ZltGroup::GetStringValue(const QString& itemVarName, QString* out, const QString& defaultValue,
                                 bool bSyncReadFirst) {
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bSyncReadFirst,
        "Item NULL : ", [](ClientSideItem* item, QString* v) { return item->toString(v, false, true); },
        [&](const QString& v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %s", itemVarName, v); });
}

HRESULT ZltGroup::WaitForReadComplete(int timeoutMs) {
    SetLastCompletion(LAST_COMPLETION_NONE);
    Clock& clock = Clock::instance();
    const auto start = clock.now();
    // Noted before the read is started. A completion that arrives while AsyncReadAllItems is still
    // returning then already differs from this number and is not missed.
    const unsigned completionsBefore = m_readCompletions.load();
    const HRESULT started = AsyncReadAllItems(false, false);
    if (started != 0) return started;
    const auto readCompleted = [&] { return m_readCompletions.load() != completionsBefore; };
    for (;;) {
        clock.sleepFor(std::chrono::milliseconds(5));
        if (readCompleted()) return 0;
        // The owner's thread keeps answering the request thread's questions while it waits.
        PumpWaitingMessages();
        // Checked again because pumping can take a while. A completion that came in meanwhile
        // counts, even if the time has run out by now.
        if (readCompleted()) return 0;
        if (clock.now() - start > std::chrono::milliseconds(timeoutMs)) return 1;
        // A reported communication error ends the wait early with the same 1 as a timeout.
        // ReadHARTResponse clears the flag after a good reply.
        if (m_transmitterCommError.load()) return 1;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// HART pass-through

HRESULT ZltGroup::AddHARTFrameItem() {
    // A group without its frame item fails each HART command it is asked to send, so the failure ends here.
    guarded("AddHARTFrameItem", [&]() -> HRESULT { return m_serverGroup.AddHARTFrameItem(m_deviceId); });
    return 0;
}

HRESULT ZltGroup::SendHARTCommand(const QString& commandText) {
    if (commandText.isEmpty()) return 1;
    return guarded("SendHARTCommand", [&]() -> HRESULT {
        HRESULT itemError = S_OK;
        const HRESULT result = m_serverGroup.WriteHARTCommand(commandText, m_groupName, &itemError);
        if (result != groupio::ServerGroup::kItemFailed) return result;
        // An unknown frame item is treated as no response, so the Msg calls keep trying and do not
        // give up at the first answer.
        if (groupio::isNoResponseError(itemError) || itemError == OPC_E_UNKNOWNITEMID) return ZLTPRO_S_NO_RESPONSE;
        if (itemError == E_ACCESSDENIED) return ZLTPRO_E_ACCESS_DENIED;
        return 1;
    });
}

HRESULT ZltGroup::ReadHARTResponse(QString* response) {
    *response = QStringLiteral("Error");
    const HRESULT result = guarded("ReadHARTResponse", [&]() -> HRESULT {
        HRESULT itemError = S_OK;
        const HRESULT read = m_serverGroup.ReadHARTReply(response, m_groupName, &itemError);
        if (read != 0) return 1;
        // A reply that arrived shows that the transmitter can be reached again, so
        // WaitForReadComplete no longer ends early because of an older error.
        m_transmitterCommError.store(false);
        return 0;
    });
    // Written again because ReadHARTReply was given the same string and may have changed it before
    // it failed. Callers can rely on the text being Error whenever the result is not 0.
    if (result != 0) *response = QStringLiteral("Error");
    return result;
}

namespace {

// One lock a device for its frame item, shared by every group of the program: the frame item's cache holds the
// reply to the last command sent by anyone, so a send and its read-back must not be split by another send.
std::mutex& hartFrameLock(const QString& deviceId) {
    static std::mutex registryLock;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    // Guards just the lookup and is released before the caller locks the mutex it gets, so an
    // exchange with one device does not hold up another. Entries are not removed from the map,
    // which keeps the returned reference valid.
    std::lock_guard lock(registryLock);
    std::unique_ptr<std::mutex>& entry = locks[deviceId];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

}  // namespace

// Sends a command and reads its reply under the device's lock. SendHARTCommand and
// ReadHARTResponse do not take that lock themselves, so a caller who needs the reply to its own
// command has to come through here.
HRESULT ZltGroup::ExchangeHARTCommand(const QString& commandText, QString* response,
                                      const std::function<void(HRESULT)>& onSent) {
    std::lock_guard exchange(hartFrameLock(m_deviceId));
    const HRESULT sent = SendHARTCommand(commandText);
    // Called after a failed send too, before the reply is read, and with the device's lock still
    // held. onSent must not start another exchange with the same device, as it would wait for this
    // lock forever.
    if (onSent) onSent(sent);
    if (sent != 0) {
        *response = QStringLiteral("Error");
        return sent;
    }
    return ReadHARTResponse(response);
}

// ---------------------------------------------------------------------------------------------------------------
// stale updates

bool ZltGroup::IsStaleUpdate(FILETIME* timeStamp) {
    // A time stamp with either half zero counts as missing. The current time replaces it in the
    // caller's structure as well, so an update without a time is judged by when it arrived.
    if (timeStamp->dwLowDateTime == 0 || timeStamp->dwHighDateTime == 0)
        *timeStamp = fileTimeFromDateTime(Clock::instance().currentDateTimeUtc());
    return IsStaleUpdate(dateTimeFromFileTime(*timeStamp).toTimeZone(Clock::instance().timeZone()));
}

bool ZltGroup::IsStaleUpdate(const QDateTime& localTime) {
    std::lock_guard lock(m_discardLock);
    // Year 1970 means that no discard time is set, and every update passes.
    if (m_discardUntil.date().year() == 1970) return false;
    if (localTime < m_discardUntil) return true;
    // The first update at or after the limit ends the discarding. With a limit of 10:00:00, one
    // from 09:59:59 is dropped, one from 10:00:00 passes, and after that even an older one is
    // accepted until a new limit is set.
    m_discardUntil = ClientSideItem::NeverReadTime();
    return false;
}

void ZltGroup::SetDiscardUntilTime(const QDateTime& localTime) {
    std::lock_guard lock(m_discardLock);
    m_discardUntil = localTime;
}

QDateTime ZltGroup::GetDiscardUntilTime() const {
    std::lock_guard lock(m_discardLock);
    return m_discardUntil;
}

// ---------------------------------------------------------------------------------------------------------------
// owner window controls

bool ZltGroup::AnyControlModified() const {
    QObject* owner = windowObject(m_hOwnerWindow.load());
    // Without an owner window there are no controls to ask, so nothing counts as modified.
    if (!owner) return false;
    for (ClientSideItem* item : GetAllItems()) {
        for (int id : item->GetFixedArgList(1)) {
            if (id <= 0) continue;  // names no control
            // A cross-cast from the widget to the ZltControl mix-in. It gives null for a control
            // that does not carry the mix-in and for an id without a widget, and both are passed
            // over.
            auto* control = dynamic_cast<quazle::ZltControl*>(findChildById(owner, id));
            if (control && control->IsModified()) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// special texts and unit names

HRESULT ZltGroup::ToSpecialStringItem(ClientSideItem* item, QString* out, bool wordOrder) {
    WriteLog(GetAppLog(), LOG_DEBUG, "inside ToSpecialStringItem");
    out->clear();
    if (!item) return ZLTPRO_E_ITEM_NOT_FOUND;
    if (!wordOrder) return item->toString(out, false, true);
    WriteLog(GetAppLog(), LOG_DEBUG, "inside HandleWordOrder");
    std::uint32_t value = 0;
    const HRESULT r = item->toUint(&value);
    if (r != 0) return r;
    // Exchanges the two 16-bit halves: 65538, which is 0x00010002, becomes 0x00020001, which is
    // 131073. The value is unsigned, so the right shift brings in zeros.
    value = (value << 16) | (value >> 16);
    *out = QString::number(value);
    WriteLog(GetAppLog(), LOG_DEBUG, "item value after HandleWordOrder %s", *out);
    return 0;
}

// Turns an item's integer value into a name from the given table. itemIndex is the position in the
// group's list, as FindIndex returns it. The result is 0 in every case, so callers have to look at
// the text: it is empty when the index is out of range or the value cannot be read as an integer.
long ZltGroup::UnitNameCallback(const char* function, const char* table, const char* unitKind, int itemIndex,
                                QString& text) {
    const auto items = GetAllItems();
    ClientSideItem* item = itemIndex >= 0 && itemIndex < static_cast<int>(items.size()) ? items[itemIndex] : nullptr;
    int code = 0;
    if (!item || item->toInt(&code) != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s NULL EMPTY", function);
        text.clear();
        return 0;
    }
    IDataItemLookup* lookup = IDataItemLookup::instance();
    QString name;
    // A lookup that is absent or not open is treated like a code that the table does not hold.
    const bool found = lookup && lookup->IsOpen() &&
                       lookup->LookupCodeText(QLatin1String(table), QStringLiteral("Name"), code, &name) != 0;
    if (!found) {
        // unitKind also chooses what happens to an unknown code: a unit gets the general word for
        // units, so the display still shows something, while a null unitKind puts in no
        // substitute.
        if (unitKind) {
            name = stringOr(kStringUnits, "Units");
            WriteLog(GetAppLog(), LOG_ERROR, "Unit not found for %s code = %d ", unitKind, code);
        } else {
            WriteLog(GetAppLog(), LOG_ERROR, "FCFVAlgorithmState not found code = %d ", code);
        }
    }
    text = name;
    return 0;
}

// This and the conversions after it differ in the table and in the words for the log. The two item
// lists belong to the shared signature and are not needed here.
long ZltGroup::ToMassUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                                std::vector<ClientSideItem*>&) {
    return UnitNameCallback("ToMassUnitString", "tlkpMassFlowUnits", "MFLOW", itemIndex, text);
}

long ZltGroup::ToVolUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                               std::vector<ClientSideItem*>&) {
    return UnitNameCallback("ToVolUnitString", "tlkpVolFlowUnits", "VolFLOW", itemIndex, text);
}

long ZltGroup::ToDensityUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                                   std::vector<ClientSideItem*>&) {
    return UnitNameCallback("ToDensityUnitString", "tlkpDensityUnits", "DENSITY", itemIndex, text);
}

long ZltGroup::ToTempUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                                std::vector<ClientSideItem*>&) {
    return UnitNameCallback("ToTempUnitString", "tlkpTempUnits", "TEMP", itemIndex, text);
}

long ZltGroup::ToPressureUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                                    std::vector<ClientSideItem*>&) {
    return UnitNameCallback("ToPressureUnitString", "tlkpPressureUnits", "PRESSURE", itemIndex, text);
}

long ZltGroup::ToAlgorithmStateString(int itemIndex, QString& text, std::vector<ClientSideItem*>&,
                                      std::vector<ClientSideItem*>&) {
    // Passes null for the unit kind, because a state without a name must not be shown as a unit.
    return UnitNameCallback("ToAlgorithmStateString", "FCFVAlgorithmState", nullptr, itemIndex, text);
}

}  // namespace zlt
