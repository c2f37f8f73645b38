/*
 * Runs one OPC group of the scheduler: SetDevice gives the device, CreateItem makes items by name,
 * Init creates the group on the server and adds them, and reads and writes then go through
 * m_serverGroup. The Msg methods wrap these calls in RunMsgRequest, which repeats them while the
 * device is silent and heeds the user's answer and a stop of the thread. The result code steers
 * this: 0 is success, ZLTPRO_S_NO_RESPONSE means wait and repeat, and other codes end the request
 * at once. Items the server refused are flagged, left out of handle-based calls and offered again
 * later.
 */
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
#include "device/GroupIo.h"
#include "device/HartFrame.h"
#include "device/IDataItemLookup.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/ServerLink.h"
#include "scheduler/device/SchedulerContext.h"

namespace qzsched {

using namespace zlt;

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 500ms;
// Ten minutes of silence, counted anew each time the user chooses to retry.
constexpr auto kRetryPromptAfter = std::chrono::seconds(600);
// A server whose process went away will not answer by waiting: the user is asked this soon.
constexpr auto kLostServerPromptAfter = std::chrono::seconds(2);

// Shared by all groups of the process, so groups on different worker threads draw their handles
// from one sequence.
groupio::HandleCounter g_groupCounter{0};
groupio::HandleCounter g_itemCounter{0};

// The scheduler's groups that exist on the server.
groupio::GroupRegistry g_activeGroups;

using groupio::hx;

// The worker that runs the group is being stopped (the scheduler is closing or gave up on the run).
bool stopRequested() {
    // An interruption request only sets a flag on the thread and cuts nothing short, so a waiting
    // loop has to ask for it.
    QThread* thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

template <typename F>
HRESULT guarded(const char* method, F&& body) {
    return groupio::guarded(method, std::forward<F>(body), true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// construction and destruction

ZltGroup::ZltGroup(int /*kind*/, const QString& groupName, bool activateOnCreate, int updateRate)
    : m_groupName(groupName),
      m_bActivateOnCreate(activateOnCreate),
      m_updateRate(updateRate == -1 ? DWORD(kDefaultUpdateRate) : static_cast<DWORD>(updateRate)),
      m_clientGroupHandle(g_groupCounter.next()) {
    // An update rate of -1 has become kDefaultUpdateRate in the initialiser list; other values are
    // kept as given.
    WriteLog(GetAppLog(), LOG_INFO, " Group %s UpdateRate %d", m_groupName, m_updateRate);
}

ZltGroup::~ZltGroup() {
    // An exception leaving a destructor would end the program, so it is caught and logged here.
    try {
        // Init records the first active state, so a group never initialised has an empty list, on
        // which back() must not be called. The items are switched off while the server group still
        // exists, because that call goes through it.
        if (!m_activeStates.empty() && m_activeStates.back() && m_serverGroup.Exists()) ActivateAllItems(false);
        // Taken off the registry first, so that ClientGroupExists no longer reports the group
        // while it is being removed from the server.
        g_activeGroups.remove(m_clientGroupHandle);
        m_serverGroup.Remove();
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::~ZltGroup");
    }
}

bool ZltGroup::ClientGroupExists(OPCHANDLE clientGroupHandle) { return g_activeGroups.contains(clientGroupHandle); }

// The pointers are only lent: the group owns the items, and a pointer is good no longer than its
// item stays in m_items.
std::vector<ClientSideItem*> ZltGroup::GetAllItems() const {
    std::vector<ClientSideItem*> items;
    items.reserve(m_items.size());
    for (const auto& item : m_items) items.push_back(item.get());
    return items;
}

void ZltGroup::SetDeviceId(const QString& deviceId) {
    static const QString prefix = QStringLiteral("/DeviceID/");
    // "FT-101" becomes "/DeviceID/FT-101", and an id that already begins with the prefix stays as
    // it is, so setting it twice does not double it.
    m_deviceId = deviceId.startsWith(prefix) ? deviceId : prefix + deviceId;
}

QString ZltGroup::GetItemID(const ClientSideItem* item) const {
    return zlt::ZltGroup::BuildItemID(m_deviceId, m_protocol, item->GetProtocolItemName());
}

void ZltGroup::MapITKTransducerBlock(QString& serverItemName) { zlt::ZltGroup::MapITKTransducerBlock(serverItemName); }

// ---------------------------------------------------------------------------------------------------------------
// items and the server group

ClientSideItem* ZltGroup::CreateItem(const QString& itemVarName, int accessValue, ItemArgs args) {
    // Stays null when the database has no server name for the item under this protocol, so callers
    // must check the result.
    ClientSideItem* made = nullptr;
    guarded("CreateItem", [&]() -> HRESULT {
        QString serverName;
        const bool found = groupio::lookupServerItemName(m_database, m_protocol, itemVarName, &serverName);
        if (!found) {
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("client side item NULL for ") + itemVarName);
            // The null pointer tells the caller of the missing item; the body itself ends
            // normally.
            return 0;
        }
        // Has to come before the item is built, because the item takes the server's name in its
        // constructor.
        if (m_itk) MapITKTransducerBlock(serverName);
        auto item = std::make_unique<ClientSideItem>(this, serverName, accessValue, args);
        item->SetItemVarName(itemVarName);
        if (item->GetFixedArgList(1).empty()) item->SetHasControls(false);
        // Taken before the move, after which the unique_ptr no longer holds the item.
        made = item.get();
        m_items.push_back(std::move(item));
        return 0;
    });
    return made;
}

HRESULT ZltGroup::Init(int owner, UINT dataMessage, bool bSyncReadAllItems, IOPCServer* server) {
    // A repeated call reports success and creates no second group on the server.
    if (m_initialised) return 0;
    return guarded("Init", [&]() -> HRESULT {
        m_server = ComPtr<IOPCServer>::share(server);
        m_owner = owner;
        m_dataMessage = dataMessage;
        // Recorded before the group is created, so the destructor knows whether there are items to
        // switch off.
        m_activeStates.push_back(m_bActivateOnCreate);

        WriteLog(GetAppLog(), LOG_DEBUG, "Calling CreateServerGroup");
        const HRESULT created = CreateServerGroup();
        if (created != 0) return created;
        // Only a group that exists on the server counts as set up; a failed start may be tried again.
        m_initialised = true;

        WriteLog(GetAppLog(), LOG_DEBUG, "Adding all Group Items");
        const HRESULT added = AddAllGroupItems();
        // The raw command item is added whatever the ordinary items gave, and its own result does
        // not change the result of Init.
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
        // Only a group created inactive is read here. The result of the read becomes that of Init,
        // so Init can fail although the group and its items stand on the server.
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
    return guarded("CreateServerGroup", [&] {
        return m_serverGroup.Create(m_server, m_groupName, m_bActivateOnCreate, m_updateRate, m_clientGroupHandle,
                                    g_activeGroups);
    });
}

HRESULT ZltGroup::AddAllGroupItems() {
    // A group without items is complete as it is and needs no call to the server.
    if (m_items.empty()) return 0;
    return AddItems(GetAllItems());
}

HRESULT ZltGroup::AddItems(const std::vector<ClientSideItem*>& items) {
    WriteLog(GetAppLog(), LOG_DEBUG, "in AddItems");
    // Each call of the lambda draws a new client handle, so an item offered again after a refusal
    // goes under another number than before. The handle is set first because the returned pair
    // reads it back from the item.
    return m_serverGroup.AddItems(items, [this](ClientSideItem* item) {
        item->SetClientHandle(g_itemCounter.next());
        return std::pair{GetItemID(item), item->GetClientHandle()};
    });
}

HRESULT ZltGroup::ReAddFailedItems() {
    std::vector<ClientSideItem*> failed;
    for (ClientSideItem* item : GetAllItems())
        if (item->GetAddFailed()) failed.push_back(item);
    // Only the items the server refused go again: an item it took is never added twice.
    const HRESULT result = AddItems(failed);
    // A code other than 0 means the call itself failed, and m_reAdd stays as it was, so a later
    // try can offer the items again.
    if (result != 0) return result;
    // A call that went through may still have left single items refused, so their flags are read
    // again. With no failed items to begin with, none_of is true and the request for re-adding is
    // cleared.
    const bool allTaken =
        std::none_of(failed.begin(), failed.end(), [](const ClientSideItem* item) { return item->GetAddFailed(); });
    if (allTaken) m_reAdd = false;
    WriteLog(GetAppLog(), LOG_DEBUG, "%s - re-added %d items, %s", m_groupName, int(failed.size()),
             allTaken ? "all taken" : "some still refused");
    // Items still refused are no failure here: the read that follows can work with those the
    // server took.
    return 0;
}

HRESULT ZltGroup::AddHARTFrameItem() {
    // Other protocols report success without doing anything, so Init need not ask for the
    // protocol.
    if (m_protocol != PROTOCOL_HART) return 0;
    return guarded("AddHARTFrameItem", [&]() -> HRESULT { return m_serverGroup.AddHARTFrameItem(m_deviceId); });
}

HRESULT ZltGroup::ActivateAllItems(bool active) {
    return guarded("ActivateAllItems", [&]() -> HRESULT {
        // Refused items are left out, since the server gave them no handle to address them by.
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : GetAllItems())
            if (!item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (handles.empty()) return 0;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_serverGroup.SetActiveState(handles, active, &errors);
        // The call can succeed as a whole while single items fail, so the call's code and the code
        // of each item are both checked.
        const bool itemFailed = std::any_of(errors.begin(), errors.end(), [](HRESULT e) { return FAILED(e); });
        if (FAILED(hr) || itemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR, "Failed ActivateAllItems m_pIOPCItemMgt->SetActiveState ");
            // Only the first item's code is logged; it can be 0 when a later item is the one that
            // failed.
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
        // An item of another group, or null, is turned down before anything is switched off;
        // otherwise the whole group would go inactive.
        if (std::find(items.begin(), items.end(), except) == items.end()) return 1;
        std::vector<OPCHANDLE> handles;
        for (ClientSideItem* item : items)
            if (item != except && !item->GetAddFailed()) handles.push_back(item->GetServerHandle());
        if (handles.empty()) return 0;
        std::vector<HRESULT> errors;
        const HRESULT hr = m_serverGroup.SetActiveState(handles, false, &errors);
        const bool itemFailed = std::any_of(errors.begin(), errors.end(), [](HRESULT e) { return FAILED(e); });
        if (FAILED(hr) || itemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR, "DeactivateAllItemsExcept hr = %x *pErrors = %ld", hx(hr),
                     long(errors.empty() ? 0 : errors[0]));
            return 1;
        }
        return 0;
    });
}

// Compares exactly, case included, in the order of m_items, so of two items with the same name the
// first is found.
ClientSideItem* ZltGroup::FindUsingItemVarName(const QString& name) const {
    for (const auto& item : m_items)
        if (item->GetItemVarName() == name) return item.get();
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("FindUsingItemVarName returned NULL for ") + name);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous reads

HRESULT ZltGroup::OPCSyncRead(bool bClearMarks) {
    return guarded("OPCSyncRead", [&]() -> HRESULT {
        groupio::MarkedRead facts;
        const auto items = GetAllItems();
        // The shared read takes pointers to the base record, so the list is copied into a vector
        // of that type.
        const HRESULT result =
            m_serverGroup.ReadMarked(std::vector<zlt::ClientSideItem*>(items.begin(), items.end()), bClearMarks,
                                     groupio::ReadingQuality::GoodOnly, m_groupName, &facts);
        // Comes before the check below, which may set the flag again: an answering server can
        // still hold none of the items asked for.
        if (facts.serverAnswered) m_reAdd = false;
        // With three items marked and all refused, taken is 0 and the read fails; with two of the
        // three taken, the result of the read itself is returned. The flag makes the next try of
        // MsgSyncReadAllItems run ReAddFailedItems first.
        if (facts.taken == 0 && facts.refusedMarked) {
            m_reAdd = true;
            WriteLog(GetAppLog(), LOG_DEBUG,
                     m_groupName + QStringLiteral(" - Add item Failed - ZltGroup::OPCSyncRead"));
            // Items were asked for and the server holds none of them: nothing was read, and the caller must not
            // take the items' defaults for measured values.
            return ZLTPRO_E_ITEM_NOT_FOUND;
        }
        return result;
    });
}

HRESULT ZltGroup::SyncReadItemValue(ClientSideItem* item, Variant* out) {
    return groupio::readItemValue(*this, item, out);
}

// ---------------------------------------------------------------------------------------------------------------
// synchronous writes

HRESULT ZltGroup::OPCSyncItemWrite(ClientSideItem* item, const Variant& value) {
    if (!item) return 0;
    return guarded("OPCSyncItemWrite", [&]() -> HRESULT {
        // A refused item has no server handle to write to, so it is stopped before the call.
        if (item->GetAddFailed()) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     QStringLiteral("Failed to write ") + item->GetProtocolItemName() +
                         QStringLiteral(": the server refused the item"));
            return ZLTPRO_E_ITEM_NOT_FOUND;
        }
        HRESULT itemError = S_OK;
        const HRESULT result = m_serverGroup.WriteOne(item->GetServerHandle(), value, &itemError);
        // Here the call went through and the item failed, so the reason is in itemError and not in
        // result.
        if (result == groupio::ServerGroup::kItemFailed) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     QStringLiteral(" Failed Write Result for  ") + item->GetProtocolItemName());
            // An error that stands for silence becomes the code RunMsgRequest waits on; another
            // error becomes 1 and ends the request at once.
            return groupio::isNoResponseError(itemError) ? ZLTPRO_S_NO_RESPONSE : 1;
        }
        if (result != 0)
            WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed to write ") + item->GetProtocolItemName());
        return result;
    });
}

HRESULT ZltGroup::SyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    // A name the group does not have counts as nothing to write and gives 0; WriteRequiredItem is
    // the call that reports it.
    if (!item) return 0;
    return OPCSyncItemWrite(item, value);
}

// ---------------------------------------------------------------------------------------------------------------
// HART pass-through

HRESULT ZltGroup::SendHARTCommand(const QString& commandText) {
    return guarded("SendHARTCommand", [&]() -> HRESULT {
        HRESULT itemError = S_OK;
        const HRESULT result = m_serverGroup.WriteHARTCommand(commandText, m_groupName, &itemError);
        if (result != groupio::ServerGroup::kItemFailed) return result;
        // For the raw command item an unknown item id counts as silence too, so MsgSendHARTCommand
        // goes on trying.
        return groupio::isNoResponseError(itemError) || itemError == OPC_E_UNKNOWNITEMID ? ZLTPRO_S_NO_RESPONSE : 1;
    });
}

// The response pointer must not be null: "Error" is written to it before anything else, so the
// text never looks like a reply unless the read succeeded.
HRESULT ZltGroup::ReadHARTResponse(QString* response) {
    *response = QStringLiteral("Error");
    const HRESULT result = guarded("ReadHARTResponse", [&]() -> HRESULT {
        HRESULT itemError = S_OK;
        const HRESULT read = m_serverGroup.ReadHARTReply(response, m_groupName, &itemError);
        if (read != groupio::ServerGroup::kItemFailed) return read;
        return groupio::isNoResponseError(itemError) || itemError == OPC_E_UNKNOWNITEMID ? ZLTPRO_S_NO_RESPONSE : 1;
    });
    // The read was given the caller's string and may have changed it before failing, so the marker
    // is put back.
    if (result != 0) *response = QStringLiteral("Error");
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// waiting out a silent device

HRESULT ZltGroup::RunMsgRequest(const char* callName, const std::function<HRESULT()>& request) {
    // The first try is made before any notice, so a device that answers causes no messages, and a
    // failure other than silence goes straight back to the caller.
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
        // The notice goes out once per wait, however many tries follow.
        if (!warned) {
            PostReadFailureWarning(NOTICE_SHOW);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted Failed to read Message from ZltGroup::%s", callName);
            warned = true;
        }
        // Asked before and after the pause, so a stop that arrives during the sleep ends the wait
        // without one more request to the server.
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
        // Chosen anew after each try, because the link can go down during the wait. With 3 seconds
        // gone, a lost server brings up the prompt, while a silent device on a working server
        // still has 597 seconds to go.
        const auto promptAfter = serverlink::isLost() ? kLostServerPromptAfter : kRetryPromptAfter;
        // Posted once; only the Retry answer below makes it possible again.
        if (clock.now() - start > promptAfter && !prompted) {
            PostConnRetryMessage(NOTICE_SHOW);
            WriteLog(GetAppLog(), LOG_DEBUG, "Posted connection retry prompt from ZltGroup::%s", callName);
            prompted = true;
        }
        // The answer is process-wide and written by the prompt, so this loop learns of it by
        // asking after each try, not by a call.
        const int state = choice.load();
        if (state == RETRY_STATE_RETRY) {
            // Retry starts the time over and lets the prompt come up again after another full
            // period. Setting the answer back to normal keeps one click from counting twice.
            start = clock.now();
            choice.store(RETRY_STATE_NORMAL);
            prompted = false;
        } else if (state == RETRY_STATE_CLOSE) {
            const HWND dialog = app.GetMainDialog();
            // The Cancel button's handle can only be looked up on the dialog's own thread; elsewhere 0 stands in.
            LPARAM cancelButton = 0;
            if (QObject* object = windowObject(dialog); object && object->thread() == QThread::currentThread())
                cancelButton = windowHandle(GetDlgItem(dialog, IDCANCEL));
            // The answer stays for the dialog's close, which then closes without asking again; with no dialog to
            // read it, it is cleared so that it does not end the next wait.
            if (!PostMessage(dialog, WM_COMMAND, IDCANCEL, cancelButton)) choice.store(RETRY_STATE_NORMAL);
            WriteLog(GetAppLog(), LOG_ERROR, "ZltGroup::%s: the user closed the wait for the device", callName);
            return ZLTPRO_S_NO_RESPONSE;
        }
    }
    // Reached when the device answered, the request failed in another way or the thread is being
    // stopped. An answer left over is cleared so that it cannot act on the next wait, and the
    // notice and the prompt are taken down.
    choice.store(RETRY_STATE_NORMAL);
    PostReadFailureWarning(NOTICE_HIDE);
    PostConnRetryMessage(NOTICE_HIDE);
    // A stopped wait reports silence, so the caller does not take the missing answer for a
    // success.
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
            // The code goes through the same check as that of a read: silence while adding is
            // waited out, another failure ends the request.
            if (added != 0) return added;
        }
        return SyncReadAllItems(false, false);
    });
}

HRESULT ZltGroup::MsgSyncReadItem(const QString& itemVarName) {
    // Capturing by reference holds because RunMsgRequest runs the request before it returns, while
    // the arguments still exist.
    return RunMsgRequest("MsgSyncReadItem", [&] { return SyncReadItem(itemVarName); });
}

HRESULT ZltGroup::MsgSyncNameItemWrite(const QString& itemVarName, const Variant& value) {
    return RunMsgRequest("MsgSyncNameItemWrite", [&] { return SyncNameItemWrite(itemVarName, value); });
}

HRESULT ZltGroup::MsgSendHARTCommand(const QString& commandText) {
    return RunMsgRequest("MsgSendHARTCommand", [&] { return SendHARTCommand(commandText); });
}

HRESULT ZltGroup::MsgReadHARTResponse(QString* response) {
    // A repeat only reads again and does not send the command a second time; each try first sets
    // the response back to "Error".
    return RunMsgRequest("MsgReadHARTResponse", [&] { return ReadHARTResponse(response); });
}

HRESULT ZltGroup::SendAndReadHARTCommand(const QString& commandText, const char* label, QString* reply) {
    // Sending and reading wait separately, so the time until the prompt starts over for the reply.
    // When sending fails, nothing is read and reply keeps what the caller put in it.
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

// The support flag decides the form of the reply: when set, the pair parser fills paired,
// otherwise the other parser fills single. Only the pointer of the chosen form is used, so the
// caller must pass the one that fits the flag.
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

// Call it before CreateItem, which looks names up with the database and protocol and maps them by
// the ITK flag. The device id is needed by the time Init adds the items, as it is part of their
// item ids.
void ZltGroup::SetDevice(int protocol, const QString& deviceId, IDataItemLookup* database, int support, bool itk) {
    SetResultsDatabase(database);
    SetProtocol(protocol);
    SetDeviceId(deviceId);
    SetSupportFlag(support);
    SetITKFlag(itk);
}

HRESULT ZltGroup::WriteRequiredItem(const QString& itemVarName, const Variant& value) {
    // Checked here because the write by name gives 0 for an unknown item, and the caller would
    // believe the value had been written.
    if (!FindUsingItemVarName(itemVarName)) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: the group has no item %s, nothing written", m_groupName, itemVarName);
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    return MsgSyncNameItemWrite(itemVarName, value);
}

// ---------------------------------------------------------------------------------------------------------------
// typed getters

HRESULT ZltGroup::GetStringValue(const QString& itemVarName, QString* out, const QString& defaultValue,
                                 bool bReadFirst) {
    // The three typed getters share getTypedValue and differ in the conversion they pass and in
    // the last step, which does nothing for texts.
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bReadFirst, "Item NULL:",
        [](ClientSideItem* item, QString* v) {
            // An item never read has no text; like the other conversions it then gives the default.
            const VARTYPE vt = item->GetValue().vt();
            if (vt == VT_EMPTY || vt == VT_NULL) return ZLTPRO_E_EMPTY_VALUE;
            return item->toString(v, false, false);
        },
        [](const QString&) {});
}

HRESULT ZltGroup::GetFloatValue(const QString& itemVarName, float* out, float defaultValue, bool bReadFirst) {
    // The last step logs the value, so the lambda captures the item's name by reference.
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bReadFirst,
        "Item NULL:", [](ClientSideItem* item, float* v) { return item->toFloat(v); },
        [&](float v) { WriteLog(GetAppLog(), LOG_DEBUG, "%s value is %f", itemVarName, double(v)); });
}

HRESULT ZltGroup::GetIntValue(const QString& itemVarName, int* out, int defaultValue, bool bReadFirst) {
    return groupio::getTypedValue(
        *this, itemVarName, out, defaultValue, bReadFirst,
        "Item NULL:", [](ClientSideItem* item, int* v) { return item->toInt(v); }, [](int) {});
}

}  // namespace qzsched
