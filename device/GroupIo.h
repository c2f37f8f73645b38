// What the test program's device group and the scheduler's have in common: the server group with its item
// management and synchronous interfaces, adding items and the HART frame item, reading the marked items, writing one
// item and the HART pass-through; and, as templates over either group, the reads that mark items and the typed
// getters. Each group keeps its own policy around these: which items, which retry, which log lines of its own.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/OpcDa.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace zlt {

class ClientSideItem;
class IDataItemLookup;

// Held while a caller tries an item's possible value types in turn (the core-processor revision comes as an integer
// in tenths, a float or a text): a value of another type is then an expected miss and is logged at DEBUG, not as
// an error. A failed read stays an error. Per thread; scopes nest.
class ScopedTypeProbe {
public:
    ScopedTypeProbe() : m_outer(active()) { active() = true; }
    ~ScopedTypeProbe() { active() = m_outer; }
    ScopedTypeProbe(const ScopedTypeProbe&) = delete;
    ScopedTypeProbe& operator=(const ScopedTypeProbe&) = delete;

    // The level of a value-type miss on this thread now.
    static int MissLevel() { return active() ? LOG_DEBUG : LOG_ERROR; }

private:
    static bool& active() {
        thread_local bool probing = false;
        return probing;
    }
    bool m_outer;
};

namespace groupio {

// Result codes as "%x" shows them: the 32 bits, not a sign-extended wider number.
inline std::uint32_t hx(HRESULT h) { return static_cast<std::uint32_t>(h); }

inline bool isNoResponseError(HRESULT error) {
    return error == KRV_E_DEVICE_COMM_ERROR || error == KRV_E_DEVICE_NO_RESPONSE;
}

// The local time of a server time stamp; a zero stamp stands for now.
QDateTime localTimeOf(const FILETIME& ft);

// The DataItems column that holds the server's item names of a protocol.
QString itemNameColumn(int protocol);

// Looks the server's name of an item var name up in DataItems (column as itemNameColumn); false when the lookup is
// missing or not open, has no such row, or the row's column is blank.
bool lookupServerItemName(IDataItemLookup* lookup, int protocol, const QString& itemVarName, QString* serverName);

// Client handles of one kind, counted process-wide and wrapping below 0x7FFFFFFF.
class HandleCounter {
public:
    explicit HandleCounter(OPCHANDLE last) : m_last(last) {}
    OPCHANDLE next();

private:
    std::atomic<OPCHANDLE> m_last;
};

// The client handles of the groups that exist on the server.
class GroupRegistry {
public:
    void add(OPCHANDLE clientGroupHandle);
    void remove(OPCHANDLE clientGroupHandle);
    bool contains(OPCHANDLE clientGroupHandle) const;

private:
    mutable std::mutex m_lock;  // guards m_handles
    std::vector<OPCHANDLE> m_handles;
};

// Runs body; an exception becomes the log line "Exception in ZltGroup::<method>" and E_FAIL (out of memory
// ZLTPRO_E_ALLOCATION when outOfMemoryCode).
template <typename F>
HRESULT guarded(const char* method, F&& body, bool outOfMemoryCode = false) {
    try {
        return body();
    } catch (const std::bad_alloc& e) {
        if (!outOfMemoryCode) {
            WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s: %s", method, e.what());
            return E_FAIL;
        }
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s: out of memory", method);
        return ZLTPRO_E_ALLOCATION;
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s: %s", method, e.what());
    } catch (...) {
        WriteLog(GetAppLog(), LOG_ERROR, "Exception in ZltGroup::%s", method);
    }
    return E_FAIL;
}

// Several failures become one result: a silent device wins (it drives the retry), else the first failure.
struct FailureSummary {
    HRESULT first = 0;
    bool noResponse = false;
    QStringList names;

    void add(const QString& name, HRESULT code) {
        if (code == ZLTPRO_S_NO_RESPONSE) noResponse = true;
        if (first == 0) first = code;
        names << name;
    }
    HRESULT result() const { return noResponse ? ZLTPRO_S_NO_RESPONSE : first; }
};

// Which item qualities count as a reading.
enum class ReadingQuality {
    GoodOrUncertain,  // an uncertain value is kept with its quality (the test program's pages show it)
    GoodOnly,         // only a good value is a reading (the scheduler judges runs by it)
};

// What a synchronous read of one item amounts to: 0 for a reading, else the item's failure code.
HRESULT itemReadResult(HRESULT error, std::uint16_t quality, const Variant& value, ReadingQuality rule);

// What happened in ReadMarked besides its result.
struct MarkedRead {
    std::size_t taken = 0;        // marked items the server holds, asked for
    bool refusedMarked = false;   // a marked item was one the server refused
    bool serverAnswered = false;  // the server's read came back whole
};

// The server side of one group.
class ServerGroup {
public:
    // Adds the group to server (kept), with its item management and synchronous interfaces, and its client handle
    // to the registry; a group the server made but whose interfaces did not come back is removed again. 0 or the
    // failure.
    HRESULT Create(ComPtr<IOPCServer> server, const QString& name, bool active, DWORD updateRate,
                   OPCHANDLE clientGroupHandle, GroupRegistry& registry);
    // Removes the group from the server, when it exists there, and lets go of the interfaces.
    void Remove();

    // Adds one item under its id and client handle: the server's handle, type and rights on success, else the item
    // is marked add-failed. The call's code (E_POINTER without a group).
    HRESULT AddItem(ClientSideItem* item, const QString& itemId, OPCHANDLE clientHandle);
    // Adds each item, its id and client handle given by prepare(item) as a pair: 0, or ZLTPRO_E_ALLOCATION when
    // memory ran out (the items not reached are not added).
    template <typename Item, typename Prepare>
    HRESULT AddItems(const std::vector<Item*>& items, Prepare prepare) {
        try {
            for (Item* item : items) {
                if (!item) continue;
                const auto [itemId, clientHandle] = prepare(item);
                AddItem(item, itemId, clientHandle);
            }
        } catch (const std::bad_alloc&) {
            WriteLog(GetAppLog(), LOG_ERROR, " Failed AddItems ZLTPRO_E_ALLOCATION ");
            return ZLTPRO_E_ALLOCATION;
        } catch (...) {
            WriteLog(GetAppLog(), LOG_ERROR, "AddItem Exception");
        }
        return 0;
    }
    // Adds the device's HART frame item (inactive, a byte array). 0 or the failure.
    HRESULT AddHARTFrameItem(const QString& deviceId);
    HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors);

    // Reads the marked items the server holds from the device: each read item stores its value, each failed one
    // holds no value and has its read error set; marks are cleared when clearMarks. 0 for no marked item the
    // server holds, else ZLTPRO_S_NO_RESPONSE when a device did not answer, else the first item's failure.
    HRESULT ReadMarked(const std::vector<ClientSideItem*>& items, bool clearMarks, ReadingQuality rule,
                       const QString& groupName, MarkedRead* facts);
    // Writes one value: 0, 1 when the call failed, or 2 with the item's error in *itemError.
    HRESULT WriteOne(OPCHANDLE serverHandle, const Variant& value, HRESULT* itemError);

    // The HART pass-through on the frame item: 0, 1 for a failure of ours or the call, or 2 with the item's error
    // in *itemError. The reply as lower-case hexadecimal text.
    HRESULT WriteHARTCommand(const QString& commandText, const QString& groupName, HRESULT* itemError);
    HRESULT ReadHARTReply(QString* reply, const QString& groupName, HRESULT* itemError);

    static constexpr HRESULT kItemFailed = 2;

    IOPCServer* Server() const { return m_server.get(); }
    IOPCItemMgt* ItemMgt() const { return m_itemMgt.get(); }
    const ComPtr<IOPCItemMgt>& ItemMgtPtr() const { return m_itemMgt; }
    IOPCSyncIO* SyncIO() const { return m_syncIO.get(); }
    OPCHANDLE ServerHandle() const { return m_serverHandle; }
    bool Exists() const { return m_exists; }
    OPCHANDLE HARTFrameHandle() const { return m_hartFrameHandle; }
    bool HARTFrameAdded() const { return m_hartFrameAdded; }

    // A pass-through failure repeated within this time (a silent device is asked twice a second) is counted, not
    // logged again; the next line logged for it says how many were left out.
    static constexpr auto kRepeatedFailureLogInterval = std::chrono::seconds(60);

private:
    // True when the failure is logged now; *leftOut: the repeats not logged since its last line.
    enum : int { kFailedWrite = 1, kFailedRead = 2 };
    bool logPassThroughFailure(int what, HRESULT error, int* leftOut);

    ComPtr<IOPCServer> m_server;
    ComPtr<IOPCItemMgt> m_itemMgt;
    ComPtr<IOPCSyncIO> m_syncIO;
    OPCHANDLE m_serverHandle = 0;
    bool m_exists = false;
    OPCHANDLE m_hartFrameHandle = 0;
    bool m_hartFrameAdded = false;
    int m_lastFailure = 0;  // kFailedWrite or kFailedRead; 0 after a pass-through that worked
    HRESULT m_lastFailureError = S_OK;
    Clock::time_point m_lastFailureLogged{};
    int m_failuresLeftOut = 0;
};

// Marks the items (all, or only those with controls) and runs read; with keepMarks the marks the items had are
// restored afterwards.
template <typename Item, typename Read>
HRESULT readAllItems(const std::vector<Item*>& items, bool keepMarks, bool onlyItemsWithControls, Read read) {
    std::vector<bool> marks;
    if (keepMarks)
        for (Item* item : items) marks.push_back(item->GetSyncIO());
    for (Item* item : items)
        if (!onlyItemsWithControls || item->GetHasControls()) item->SetSyncIO();
    const HRESULT result = read();
    if (keepMarks)
        for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetSyncFlag(marks[i]);
    return result;
}

// The reads by item mark that both groups offer, over the group's own GetAllItems, FindUsingItemVarName and
// OPCSyncRead. Not copyable: a group owns its server objects.
template <typename Group>
class MarkedReads {
public:
    MarkedReads() = default;
    MarkedReads(const MarkedReads&) = delete;
    MarkedReads& operator=(const MarkedReads&) = delete;

    // Marks every item (or only those with controls) and reads the marked items; with bKeepMarks the marks the
    // items had are restored afterwards.
    HRESULT SyncReadAllItems(bool bKeepMarks, bool bOnlyItemsWithControls) {
        return readAllItems(self().GetAllItems(), bKeepMarks, bOnlyItemsWithControls,
                            [this] { return self().OPCSyncRead(true); });
    }
    // Reads the named items; ZLTPRO_E_ITEM_NOT_FOUND, reading nothing, when the group lacks one of them.
    HRESULT SyncReadItems(const QStringList& itemVarNames) {
        std::vector<decltype(self().FindUsingItemVarName(QString()))> named;
        for (const QString& name : itemVarNames) {
            auto* item = self().FindUsingItemVarName(name);
            if (!item) return ZLTPRO_E_ITEM_NOT_FOUND;
            named.push_back(item);
        }
        for (auto* item : named) item->SetSyncIO();
        return self().OPCSyncRead(true);
    }
    HRESULT SyncReadItem(const QString& itemVarName) { return SyncReadItems(QStringList{itemVarName}); }

protected:
    ~MarkedReads() = default;

private:
    Group& self() { return static_cast<Group&>(*this); }
};

// Reads one item alone, leaving the other items' marks as they were; its value in *out on success.
template <typename Group, typename Item>
HRESULT readItemValue(Group& group, Item* item, Variant* out) {
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "ZLTPRO_E_ITEM_NOT_FOUND");
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    const auto items = group.GetAllItems();
    std::vector<bool> marks;
    for (auto* i : items) {
        marks.push_back(i->GetSyncIO());
        i->ClearSyncIO();
    }
    item->SetSyncIO();
    const HRESULT result = group.OPCSyncRead(false);
    if (result == 0) *out = item->GetValue();
    for (std::size_t i = 0; i < items.size(); ++i) items[i]->SetSyncFlag(marks[i]);
    return result;
}

// The typed getters: *out is the default unless the item (read first with the group's waiting read when asked)
// converts; a missing item is logged as missingItemLog + name and gives 0.
template <typename Group, typename T, typename Convert, typename LogValue>
HRESULT getTypedValue(Group& group, const QString& itemVarName, T* out, const T& defaultValue, bool readFirst,
                      const char* missingItemLog, Convert convert, LogValue logValue) {
    *out = defaultValue;
    auto* item = group.FindUsingItemVarName(itemVarName);
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, QLatin1String(missingItemLog) + itemVarName);
        return 0;
    }
    HRESULT result = readFirst ? group.MsgSyncReadItem(itemVarName) : 0;
    const bool read = result == 0;
    T value = defaultValue;
    if (read) result = convert(item, &value);
    if (result != 0) {
        WriteLog(GetAppLog(), read ? ScopedTypeProbe::MissLevel() : LOG_ERROR, "%s read failed", itemVarName);
        return result;
    }
    *out = value;
    logValue(value);
    return 0;
}

}  // namespace groupio
}  // namespace zlt
