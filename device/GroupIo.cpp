/*
 * Carries out a device group's synchronous traffic with an OPC server: making the group, adding
 * items, reading the marked ones, writing one value and passing HART frames through. Create must
 * succeed before anything else works, because it fetches the two interfaces that the other calls
 * go through; without them those calls return an error instead of reaching the server. AddItem
 * stores the server's handle in the item, and ReadMarked later sends that handle and writes value,
 * quality and time back into the same item. The pass-through also needs AddHARTFrameItem first,
 * then a write of the command and a read of the reply. The group and pass-through state has no
 * lock here; only the handle counter and the registry guard themselves against concurrent use.
 */
#include "device/GroupIo.h"

#include <algorithm>

#include "device/ClientSideItem.h"
#include "device/HartFrame.h"
#include "device/IDataItemLookup.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"

namespace zlt::groupio {

namespace {

constexpr OPCHANDLE kHandleModulus = 0x7FFFFFFF;

// The mask keeps just the two main quality bits, so substatus and limit bits do not matter: 0x18 &
// 0xC0 is 0x00 and counts as bad, while 0x44 gives 0x40, which is uncertain and not bad.
bool isBadQuality(std::uint16_t quality) { return (quality & OPC_QUALITY_MASK) == OPC_QUALITY_BAD; }

}  // namespace

QDateTime localTimeOf(const FILETIME& ft) {
    if (ft.isZero()) return Clock::instance().currentDateTimeLocal();
    return dateTimeFromFileTime(ft).toTimeZone(Clock::instance().timeZone());
}

QString itemNameColumn(int protocol) {
    // Every protocol other than PROTOCOL_HART falls to the itemFFName column; a further protocol
    // with its own column needs a case here.
    return protocol == PROTOCOL_HART ? QStringLiteral("itemHARTName") : QStringLiteral("itemFFName");
}

// *serverName may be relied on only when the result is true: a blank name has already been written
// to it by the time the row is rejected.
bool lookupServerItemName(IDataItemLookup* lookup, int protocol, const QString& itemVarName, QString* serverName) {
    if (!lookup || !lookup->IsOpen()) return false;
    if (lookup->LookupDataItem(QStringLiteral("DataItems"), itemNameColumn(protocol), itemVarName, serverName) == 0)
        return false;
    // A row whose column is blank names no item on this protocol: asking the server for it would only fail.
    return !serverName->trimmed().isEmpty();
}

OPCHANDLE HandleCounter::next() {
    OPCHANDLE current = m_last.load();
    OPCHANDLE next;
    do {
        // The result stays in 0 to 0x7FFFFFFE: after 0x7FFFFFFD comes 0x7FFFFFFE, then 0. When
        // another thread got in first, the failed exchange reloads current, so the sum is done
        // again from the newer value and no two callers take the same step.
        next = (current + 1) % kHandleModulus;
    } while (!m_last.compare_exchange_weak(current, next));
    return next;
}

void GroupRegistry::add(OPCHANDLE clientGroupHandle) {
    std::lock_guard lock(m_lock);
    // Duplicates are not filtered, and remove erases a single entry, so a handle added twice needs
    // two removals before contains says false.
    m_handles.push_back(clientGroupHandle);
}

void GroupRegistry::remove(OPCHANDLE clientGroupHandle) {
    std::lock_guard lock(m_lock);
    auto it = std::find(m_handles.begin(), m_handles.end(), clientGroupHandle);
    if (it != m_handles.end()) m_handles.erase(it);
}

bool GroupRegistry::contains(OPCHANDLE clientGroupHandle) const {
    std::lock_guard lock(m_lock);
    // The answer holds only while the lock does: another thread may add or remove the handle as
    // soon as this returns.
    return std::find(m_handles.begin(), m_handles.end(), clientGroupHandle) != m_handles.end();
}

// Callers must compare the result with 0 and not use FAILED, since a code without the severity bit
// is also a failure here. The no-response test comes first and under both rules, but only for an
// empty value; a no-response error that arrives with a value is judged by its quality below.
HRESULT itemReadResult(HRESULT error, std::uint16_t quality, const Variant& value, ReadingQuality rule) {
    if (isNoResponseError(error) && value.isEmpty()) return ZLTPRO_S_NO_RESPONSE;
    if (rule == ReadingQuality::GoodOnly) {
        // Under GoodOnly the quality alone decides success, and the error merely picks the failure
        // code. An uncertain value with S_OK is therefore refused here, although GoodOrUncertain
        // would keep it.
        if ((quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD) return 0;
        // A value of bad quality is no reading even when the server names no error.
        const HRESULT code = ZltGroup::CheckHR(error);
        // CheckHR gives 0 for an error it does not classify; passing that on would report the
        // refused value as a reading.
        return code != 0 ? code : ZLTPRO_S_COMM_FAILURE;
    }
    // A value that is not good and comes with an error CheckHR classifies is no reading, whatever the error's
    // severity bit says: an uncertain value with a no-response code means the device was not heard. Beyond that, a
    // failed item error fails whatever the quality says (the server disowns the value then), a read refused for
    // access fails, and a value of bad quality without an error fails: none of them is a reading.
    const bool bad = isBadQuality(quality);
    const bool good = (quality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
    const HRESULT checked = ZltGroup::CheckHR(error);
    // With good quality, a classified code that lacks the severity bit is let through and the
    // value stands; with uncertain or bad quality the same code is returned as the failure.
    if (checked != 0 && (!good || FAILED(error))) return checked;
    // E_ACCESSDENIED is itself a failure code, so it gets this far only when CheckHR left it
    // unclassified.
    if (error == E_ACCESSDENIED) return ZLTPRO_E_ACCESS_DENIED;
    if (bad && error == S_OK) return ZLTPRO_S_COMM_FAILURE;
    return 0;
}

// ---------------------------------------------------------------------------------------------------------------
// ServerGroup

HRESULT ServerGroup::Create(ComPtr<IOPCServer> server, const QString& name, bool active, DWORD updateRate,
                            OPCHANDLE clientGroupHandle, GroupRegistry& registry) {
    // The server is kept even when a later step fails; Remove lets go of it.
    m_server = std::move(server);
    if (!m_server) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed opcServer->AddGroup %s", name);
        WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(E_POINTER));
        return E_POINTER;
    }
    const float deadband = 0.0f;
    DWORD revisedRate = 0;
    ComPtr<IUnknown> unknown;
    // AddGroup can succeed with a code other than S_OK, for instance when the server revises the
    // update rate, hence the FAILED and SUCCEEDED tests below. The revised rate is not kept.
    const HRESULT hr = m_server->AddGroup(name, active, updateRate, clientGroupHandle, nullptr, &deadband, 0,
                                          &m_serverHandle, &revisedRate, IOPCItemMgt::iid, unknown.put());
    if (unknown) unknown.queryInterface(&m_itemMgt);
    if (!m_itemMgt) WriteLog(GetAppLog(), LOG_ERROR, "Failed to create object for m_pIOPCItemMgt");
    if (FAILED(hr) || !m_itemMgt) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed opcServer->AddGroup %s", name);
        WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(hr));
        // A group the server made but whose interface did not come back is given up at once.
        if (SUCCEEDED(hr)) m_server->RemoveGroup(m_serverHandle, false);
        // When the call succeeded but the interface is missing, hr would read as success, so
        // E_NOINTERFACE takes its place.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    const HRESULT qi = m_itemMgt.queryInterface(&m_syncIO);
    if (FAILED(qi)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed m_pIOPCItemMgt->QueryInterface ");
        WriteLog(GetAppLog(), LOG_ERROR, "Error Code hr = %x", hx(qi));
        // Dropping the interface makes the later AddItem and SetActiveState calls answer E_POINTER
        // instead of working on a group that is being removed.
        m_itemMgt.reset();
        m_server->RemoveGroup(m_serverHandle, false);
        return qi;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "%s Group has Added ", name);
    // Set only once both interfaces are held. The failure paths above have already removed their
    // group, so Remove must not do it a second time.
    m_exists = true;
    registry.add(clientGroupHandle);
    WriteLog(GetAppLog(), LOG_DEBUG, "Called AddToActiveClientList");
    return 0;
}

void ServerGroup::Remove() {
    // The server call needs m_server and so precedes the resets. Clearing m_exists makes a second
    // Remove harmless. The registry is not touched: the handle that Create added stays there until
    // GroupRegistry::remove is called for it.
    if (m_exists && m_server) m_server->RemoveGroup(m_serverHandle, false);
    m_exists = false;
    m_syncIO.reset();
    m_itemMgt.reset();
    m_server.reset();
}

HRESULT ServerGroup::AddItem(ClientSideItem* item, const QString& itemId, OPCHANDLE clientHandle) {
    WriteLog(GetAppLog(), LOG_INFO, "item = %s", itemId);
    OPCITEMDEF def;
    def.szAccessPath = QString();
    def.szItemID = itemId;
    def.bActive = true;
    def.hClient = clientHandle;
    // VT_EMPTY asks for the item's own canonical type, which comes back in the result and is
    // stored below.
    def.vtRequestedDataType = VT_EMPTY;
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    const HRESULT hr = m_itemMgt ? m_itemMgt->AddItems({def}, &results, &errors) : E_POINTER;
    // A server that returns no error entry is treated as having refused the item.
    const HRESULT itemError = errors.empty() ? E_FAIL : errors[0];
    if (FAILED(hr) || FAILED(itemError) || results.empty()) {
        item->SetAddFailed(true);
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to add %s into server group, hr = %x pErrors[0] = %ld ",
                 item->GetProtocolItemName(), hx(hr), itemError);
        // This is the code of the call, not of the item: when the call succeeds but the server
        // refuses the item, a success code is returned. GetAddFailed tells the two apart, and
        // ReadMarked leaves such items out.
        return hr;
    }
    item->SetAddFailed(false);
    item->SetServerHandle(results[0].hServer);
    item->SetCanonicalType(results[0].vtCanonicalDataType);
    item->SetAccessRights(results[0].dwAccessRights);
    return hr;
}

HRESULT ServerGroup::AddHARTFrameItem(const QString& deviceId) {
    if (!m_itemMgt) return E_POINTER;
    OPCITEMDEF def;
    def.szAccessPath = QString();
    def.szItemID = deviceId + QLatin1String(kHartFrameItemSuffix);
    def.bActive = false;
    def.hClient = kHartFrameClientHandle;
    def.vtRequestedDataType = VT_ARRAY | VT_UI1;
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    const HRESULT hr = m_itemMgt->AddItems({def}, &results, &errors);
    if (FAILED(hr) || errors.empty() || FAILED(errors[0]) || results.empty()) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to add %s, hr = %x", def.szItemID, hx(hr));
        // Unlike AddItem, a refused item is a failure here even when the call itself succeeded.
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_hartFrameHandle = results[0].hServer;
    m_hartFrameAdded = true;
    return 0;
}

HRESULT ServerGroup::SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) {
    return m_itemMgt ? m_itemMgt->SetActiveState(handles, active, errors) : E_POINTER;
}

HRESULT ServerGroup::ReadMarked(const std::vector<ClientSideItem*>& items, bool clearMarks, ReadingQuality rule,
                                const QString& groupName, MarkedRead* facts) {
    *facts = MarkedRead{};
    // Every return below goes through finish, so the marks are cleared after failures too, and on
    // all items, not just those that were read.
    auto finish = [&](HRESULT result) {
        if (clearMarks)
            for (ClientSideItem* item : items) item->ClearSyncIO();
        return result;
    };
    std::vector<OPCHANDLE> handles;
    std::vector<ClientSideItem*> taken;
    // handles and taken grow together, so index i of the server's answer belongs to taken[i].
    // Items that are unmarked or were refused get their read error set, so after the call only an
    // item read this time is without one.
    for (ClientSideItem* item : items) {
        if (item->GetSyncIO() && !item->GetAddFailed()) {
            item->SetReadError(false);
            handles.push_back(item->GetServerHandle());
            taken.push_back(item);
        } else {
            if (item->GetSyncIO()) facts->refusedMarked = true;
            item->SetReadError(true);
        }
    }
    facts->taken = taken.size();
    // With nothing to ask for, the result is 0 as for a good read; facts->taken and
    // facts->refusedMarked let the caller tell these cases apart.
    if (taken.empty()) return finish(0);
    if (!m_syncIO) {
        for (ClientSideItem* item : taken) item->SetReadError(true);
        return finish(E_POINTER);
    }

    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    WriteLog(GetAppLog(), LOG_DEBUG, "Begin m_pIOPCSyncIO->Read()");
    const HRESULT hr = m_syncIO->Read(OPC_DS_DEVICE, handles, &states, &errors);
    WriteLog(GetAppLog(), LOG_DEBUG, "Ended m_pIOPCSyncIO->Read()");
    // The call can succeed while single items fail, so item errors are judged one by one below.
    // The sizes must match because the loop indexes states and errors by the position in taken.
    if (FAILED(hr) || states.size() != taken.size() || errors.size() != taken.size()) {
        // No item was read: none of them may look freshly read.
        WriteLog(GetAppLog(), LOG_ERROR, "%s - m_pIOPCSyncIO->Read failed hr = %x", groupName, hx(hr));
        for (ClientSideItem* item : taken) item->SetReadError(true);
        return finish(FAILED(hr) ? hr : E_FAIL);
    }
    // Means only that the answer was complete; every item in it may still have failed.
    facts->serverAnswered = true;

    // Gathers the failures so that one bad item does not stop the rest from being stored. If the
    // first item fails with ZLTPRO_S_COMM_FAILURE and the third with ZLTPRO_S_NO_RESPONSE, the
    // result is ZLTPRO_S_NO_RESPONSE.
    FailureSummary failures;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        ClientSideItem* item = taken[i];
        const OPCITEMSTATE& state = states[i];
        const HRESULT code = itemReadResult(errors[i], state.wQuality, state.vDataValue, rule);
        WriteLog(GetAppLog(), LOG_DEBUG, "%s Item Read", item->GetProtocolItemName());
        if (code != 0) {
            item->SetReadError(true);
            WriteLog(GetAppLog(), LOG_ERROR, "%s - Bad Sync Read", item->GetProtocolItemName());
            failures.add(item->GetItemVarName(), code);
            // What came with a failed read is not a reading: the item holds no current value.
            item->StoreSyncRead(Variant(), state.wQuality, QDateTime());
        } else {
            item->SetReadValid(true);
            item->SetReadError(false);
            if (!state.vDataValue.isEmpty()) WriteLog(GetAppLog(), LOG_DEBUG, "item value is not empty ");
            item->StoreSyncRead(state.vDataValue, state.wQuality, localTimeOf(state.ftTimeStamp));
        }
    }
    if (!failures.names.isEmpty())
        WriteLog(GetAppLog(), LOG_ERROR, "%s - synchronous read: %d of %d items failed (%s), result %x", groupName,
                 int(failures.names.size()), int(taken.size()), failures.names.join(u','), hx(failures.result()));
    return finish(failures.result());
}

HRESULT ServerGroup::WriteOne(OPCHANDLE serverHandle, const Variant& value, HRESULT* itemError) {
    std::vector<HRESULT> errors;
    const HRESULT hr = m_syncIO ? m_syncIO->Write({serverHandle}, {value}, &errors) : E_POINTER;
    if (FAILED(hr) || errors.empty()) {
        WriteLog(GetAppLog(), LOG_ERROR, " OPCSyncItemWrite hr = %x ", hx(hr));
        // A missing interface, a failed call and an empty error list all give 1, with *itemError
        // left unwritten. Both 1 and kItemFailed lack the severity bit, so FAILED does not catch
        // them: test against 0.
        return 1;
    }
    if (FAILED(errors[0])) {
        WriteLog(GetAppLog(), LOG_ERROR, " hResults[0] = %ld ", errors[0]);
        *itemError = errors[0];
        return kItemFailed;
    }
    return 0;
}

bool ServerGroup::logPassThroughFailure(int what, HRESULT error, int* leftOut) {
    const Clock::time_point now = Clock::instance().now();
    // A repeat means the same direction and the same error; a change in either is logged at once
    // and starts a new count. For one failure recurring every half second, the first is logged,
    // the next 119 are counted, and the one at 60 seconds is logged with *leftOut at 119.
    if (m_lastFailure == what && m_lastFailureError == error &&
        now - m_lastFailureLogged < kRepeatedFailureLogInterval) {
        ++m_failuresLeftOut;
        return false;
    }
    *leftOut = m_lastFailure == what && m_lastFailureError == error ? m_failuresLeftOut : 0;
    m_lastFailure = what;
    m_lastFailureError = error;
    m_lastFailureLogged = now;
    m_failuresLeftOut = 0;
    return true;
}

HRESULT ServerGroup::WriteHARTCommand(const QString& commandText, const QString& groupName, HRESULT* itemError) {
    if (commandText.isEmpty()) return 1;
    std::vector<std::uint8_t> bytes;
    // The text is converted before the frame item is checked, so malformed text is reported as
    // such even on a group without that item.
    if (!HartCommandBytes(commandText, &bytes)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Write HART Command Failed: not a command text: %s", commandText);
        return 1;
    }
    if (!m_hartFrameAdded || !m_syncIO) {
        WriteLog(GetAppLog(), LOG_ERROR, "Write HART Command Failed: group %s has no HART frame item", groupName);
        return 1;
    }
    // The exchange is repeated while a device is silent: its failures are detail, the caller logs the one it gives
    // up on.
    std::vector<HRESULT> errors;
    const HRESULT hr = m_syncIO->Write({m_hartFrameHandle}, {Variant::fromBytes(std::move(bytes))}, &errors);
    if (FAILED(hr) || errors.empty()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Write HART Command Failed hr = %x", hx(hr));
        return 1;
    }
    if (FAILED(errors[0])) {
        if (int leftOut = 0; logPassThroughFailure(kFailedWrite, errors[0], &leftOut))
            WriteLog(GetAppLog(), LOG_DEBUG, "Write HART Command Unsuccessful hResults[0] = %x%s", hx(errors[0]),
                     leftOut > 0 ? QStringLiteral(" (also %1 times since its last line)").arg(leftOut) : QString());
        *itemError = errors[0];
        return kItemFailed;
    }
    m_lastFailure = 0;
    WriteLog(GetAppLog(), LOG_DEBUG, "HART Command is Written");
    return 0;
}

HRESULT ServerGroup::ReadHARTReply(QString* reply, const QString& groupName, HRESULT* itemError) {
    if (!m_hartFrameAdded || !m_syncIO) {
        WriteLog(GetAppLog(), LOG_ERROR, "Read Command Response FAILED: group %s has no HART frame item", groupName);
        return 1;
    }
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    // Reads the value the server holds, where ReadMarked goes to the device. Quality and time
    // stamp are not looked at; the item's error and the value's type decide.
    const HRESULT hr = m_syncIO->Read(OPC_DS_CACHE, {m_hartFrameHandle}, &states, &errors);
    if (FAILED(hr) || errors.empty() || states.empty()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Read Command Response FAILED hr = %x", hx(hr));
        return 1;
    }
    if (FAILED(errors[0])) {
        if (int leftOut = 0; logPassThroughFailure(kFailedRead, errors[0], &leftOut))
            WriteLog(GetAppLog(), LOG_DEBUG, "Read Command Response FAILED hResults[0] = %x%s", hx(errors[0]),
                     leftOut > 0 ? QStringLiteral(" (also %1 times since its last line)").arg(leftOut) : QString());
        *itemError = errors[0];
        return kItemFailed;
    }
    const Variant& value = states[0].vDataValue;
    // The type must be exactly a byte array before bytes() is used; anything else, an empty value
    // included, gives 1 and leaves *reply as it was.
    if (value.vt() != (VT_ARRAY | VT_UI1)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Read Command Response FAILED: reply of type %d", int(value.vt()));
        return 1;
    }
    *reply = HartResponseText(value.bytes());
    WriteLog(GetAppLog(), LOG_DEBUG, "Command Response is Read ");
    return 0;
}

}  // namespace zlt::groupio
