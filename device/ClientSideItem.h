// The client-side image of one OPC item of a device group: its names, the handles and type the server gave it, the
// value read last, the last value that was not empty, the value to write next, quality and time stamp, and the
// flags with which the group selects items for its reads and writes. The item does no input or output itself.
//
// The request thread applies asynchronous data to an item while its group's owner reads it, so every value, the
// quality, the time stamp and the flags that travel with them are guarded by the item's own lock; readers get
// copies.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "platform/HResult.h"
#include "platform/Variant.h"

namespace zlt {

class ZltGroup;
class ClientSideItem;

// The access callback of an item: a member of the owning group that the window updater calls with the item's
// index, the text to fill and the lists of items to add and to delete. It is also a lookup key, so it must be
// comparable: a member-function pointer (cast a derived group's member with static_cast).
using AccessCallback = long (ZltGroup::*)(int itemIndex, QString& text, std::vector<ClientSideItem*>& addList,
                                          std::vector<ClientSideItem*>& deleteList);

// Fixed-argument lists as the groups give them: a count n followed by n integers for list 1, the same for list 2
// and so on; a negative count (or the end) ends them. List 1 holds the control ids that show the item.
using ItemArgs = std::span<const int>;

class ClientSideItem {
public:
    static constexpr int kFixedArgLists = 5;
    static constexpr int kDefaultPrecision = 5;

    // Constructor 4: an item of no group.
    ClientSideItem();
    // Constructor 2, the one the group uses: owning group, protocol item name, access callback, argument list.
    ClientSideItem(ZltGroup* group, const QString& protocolItemName, AccessCallback callback, ItemArgs args);
    ClientSideItem(ZltGroup* group, const QString& protocolItemName, AccessCallback callback,
                   std::initializer_list<int> args)
        : ClientSideItem(group, protocolItemName, callback, ItemArgs(args.begin(), args.size())) {}
    // Constructor 3: the five lists copied from another item.
    ClientSideItem(ZltGroup* group, const QString& protocolItemName, AccessCallback callback,
                   const ClientSideItem& listsFrom);
    // Constructor 5: a copy (clone).
    ClientSideItem(const ClientSideItem& other);
    ClientSideItem& operator=(const ClientSideItem& other);
    virtual ~ClientSideItem();

    // --- conversions of the current value (m_varValue); each returns 0 or a result code ---
    // Text by type; VT_EMPTY/VT_NULL give "VT_EMPTY"/"VT_NULL" when showEmpty, else "". Floats with the item's
    // precision, localised when asked.
    virtual HRESULT toString(QString* out, bool showEmpty, bool localise) const;
    // As toString, but floats always with precision 8.
    virtual HRESULT toString8(QString* out, bool showEmpty, bool localise) const;
    HRESULT toBool(bool* out) const;
    // The first 32 bits of the value field, unconverted (an R4 gives its bit pattern); an R8 (one that did not fit
    // an unsigned 32-bit when it was stored) is converted, or refused with ZLTPRO_E_OUT_OF_RANGE.
    HRESULT toUint(std::uint32_t* out) const;
    // A VT_UI4 value's 32 bits taken as an IEEE single.
    HRESULT toFloatFromUlong(float* out) const;
    HRESULT toFloat(float* out) const;
    HRESULT toInt(int* out) const;
    HRESULT toLongInt(long* out) const;

    // --- the value to write next ---
    void SetNewWriteValue(const Variant& value);
    // Converts text by the type of model's last good value (the item itself when model is null): numbers strictly
    // as ParseUserNumber reads them, "NAN" for a float. 0, or nothing set and ZLTPRO_E_NOT_A_NUMBER (not a number
    // of the type, a fraction for an integer included), ZLTPRO_E_OUT_OF_RANGE (does not fit the type) or
    // ZLTPRO_E_UNKNOWN_DATATYPE (a type never written from text, or no value read yet).
    HRESULT SetNewWriteValue(const QString& text, const ClientSideItem* model = nullptr);
    Variant GetNewWriteValue() const;

    // --- values and what travels with them (copies, safe from any thread) ---
    Variant GetValue() const;
    Variant GetLastGoodValue() const;
    Variant GetPreviousValue() const;
    std::uint16_t GetQuality() const;
    std::uint16_t GetPreviousQuality() const;
    QDateTime GetTimeStamp() const;
    // Clears the current value to VT_EMPTY (so the server's next delivery counts as new).
    void ClearValue();
    // Sets the current value directly (tests and callers that stage a value).
    void SetValue(const Variant& value);

    // Stores a synchronous read's result: the current value moves to the previous value and the quality to the
    // previous quality; a VT_R8 value is stored as VT_UI4; a non-empty value also becomes the last good value;
    // the time stamp is taken when given (valid); the updated and last-read flags are set.
    void StoreSyncRead(const Variant& value, std::uint16_t quality, const QDateTime& localTimeStamp);
    // Applies a value the server delivered through the data callback (the request thread): stores the time stamp,
    // moves current to previous, stores the new value and quality (a non-empty value also as last good value) and
    // clears the last-read flag. Sets the changed flag when markChanged, or when the item was forced, or quality,
    // type or value changed (two R4 NaNs are equal; UI4 compared as integers). Returns the changed flag.
    bool ApplyServerData(const Variant& value, std::uint16_t quality, const QDateTime& localTimeStamp,
                         bool markChanged);
    bool IsChanged() const;
    void SetChanged(bool changed);
    bool IsUpdated() const;
    void SetUpdated(bool updated);

    // True when a data notification with this time stamp is older than the value the item holds, and the item
    // was not just read synchronously. A time stamp outside the calendar's range is logged and not stale.
    bool IsStaleUpdate(const FILETIME& timeStamp) const;
    bool IsLastRead() const;

    // Reorders the four bytes of a float in place by the connected transmitter's float byte-order code.
    void floatByteSwap(std::uint8_t bytes[4]) const;
    // The same with an explicit code: 0 gives b2 b3 b0 b1, 2 gives b3 b2 b1 b0, 3 gives b1 b0 b3 b2, any other
    // code leaves the bytes.
    static void floatByteSwap(std::uint8_t bytes[4], int swapOrderCode);

    // --- selection flags used by the group ---
    // Marks the item for the next synchronous read or write and clears its write and read errors.
    void SetSyncIO();
    void ClearSyncIO();
    // Sets or clears the mark alone, leaving the error flags (restoring a remembered mark).
    void SetSyncFlag(bool on);
    bool GetSyncIO() const;
    bool GetActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    bool GetHasControls() const { return m_hasControls; }
    void SetHasControls(bool has) { m_hasControls = has; }
    bool GetReadValid() const;
    void SetReadValid(bool valid);
    bool GetWriteError() const;
    void SetWriteError(bool error);
    bool GetReadError() const;
    void SetReadError(bool error);
    bool GetAddFailed() const { return m_addFailed; }
    void SetAddFailed(bool failed) { m_addFailed = failed; }

    void SetPrecision(int precision) { m_precision = precision; }
    int GetPrecision() const { return m_precision; }

    // --- names, handles, server facts ---
    const QString& GetProtocolItemName() const { return m_protocolItemName; }
    void SetProtocolItemName(const QString& name) { m_protocolItemName = name; }
    const QString& GetItemVarName() const { return m_itemVarName; }
    void SetItemVarName(const QString& name) { m_itemVarName = name; }
    std::uint32_t GetServerHandle() const { return m_serverHandle; }
    void SetServerHandle(std::uint32_t h) { m_serverHandle = h; }
    std::uint32_t GetClientHandle() const { return m_clientHandle; }
    void SetClientHandle(std::uint32_t h) { m_clientHandle = h; }
    VARTYPE GetCanonicalType() const { return m_canonicalType; }
    void SetCanonicalType(VARTYPE vt) { m_canonicalType = vt; }
    std::uint32_t GetAccessRights() const { return m_accessRights; }
    void SetAccessRights(std::uint32_t rights) { m_accessRights = rights; }
    AccessCallback GetAccessCallback() const { return m_accessCallback; }
    ZltGroup* GetGroup() const { return m_group; }
    void SetGroup(ZltGroup* group) { m_group = group; }

    // Fixed-argument list n (1..5); an empty list for any other n.
    const std::vector<int>& GetFixedArgList(int n) const;
    bool FixedArgListHolds(int n, int value) const;

    // The time stamp an item has before its first good read: 1970-01-03 01:01:01 in the clock's zone.
    static QDateTime NeverReadTime();

private:
    void InitMe();
    void InitFixedArgs(const QString& protocolItemName, AccessCallback callback);
    void ReadArgs(ItemArgs args);
    void CopyFrom(const ClientSideItem& other);
    HRESULT toStringImpl(const char* who, QString* out, bool showEmpty, bool localise, int precision) const;
    HRESULT toFloatOf(const Variant& v, float* out) const;

    QString m_protocolItemName;
    QString m_itemVarName;
    std::vector<int> m_fixedArgs[kFixedArgLists];

    // The values, qualities, time stamp and the flags that travel with them.
    struct GuardedState {
        Variant varValue;
        Variant lastGoodValue;
        Variant vNewWriteValue;
        Variant previousValue;
        std::uint16_t quality = 0;
        std::uint16_t previousQuality = 0;
        QDateTime timeStamp;
        bool updated = false;
        bool changed = false;
        bool lastRead = false;
        bool syncIO = false;
        bool readValid = true;
        bool writeError = false;
        bool readError = false;
    };
    mutable std::mutex m_valueLock;  // guards m_guarded
    GuardedState m_guarded;

    int m_precision = kDefaultPrecision;
    std::uint32_t m_serverHandle = 0;
    VARTYPE m_canonicalType = VT_EMPTY;
    std::uint32_t m_accessRights = 0;
    std::uint32_t m_clientHandle = 0;
    AccessCallback m_accessCallback = nullptr;
    ZltGroup* m_group = nullptr;
    bool m_hasControls = true;
    bool m_addFailed = false;
    bool m_active = true;
};

}  // namespace zlt
