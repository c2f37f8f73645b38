// One OPC DA group on the host's server holding the items of one device that one page or thread needs; the base of
// every device group. It turns the program's item names into the server's item ids through the DataItems lookup,
// adds the group and its items, connects the data callback, and offers synchronous reads and writes, asynchronous
// reads, activation, lookups, raw HART frames, and the Msg calls that wait out a silent device.
//
// Threads: a group is used by the thread that owns it (a page's window thread or a worker). The request thread
// applies server data to its items (each item guards its own values) and sets its last completion; the item list
// is guarded for the moments the owner changes it. Process-wide: the group and item handle counters, the list of
// groups that exist on the server, and ServerCallLock around advising and asynchronous calls.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "device/ClientSideItem.h"
#include "device/GroupIo.h"
#include "device/HartResponse.h"
#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/OpcDa.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace quazle {
class OPCDataCallback;
}

namespace zlt {

// Messages the Msg calls post to the wizard sheet.
inline constexpr UINT WM_READ_FAILURE_WARNING = 0x4A3;  // wParam 1 show the notice, 0 hide it
inline constexpr UINT WM_CONN_RETRY_PROMPT = 0x4A4;     // wParam 3 show the retry prompt, 4 close it
inline constexpr WPARAM READ_FAILURE_SHOW = 1;
inline constexpr WPARAM READ_FAILURE_HIDE = 0;
inline constexpr WPARAM CONN_RETRY_PROMPT_SHOW = 3;
inline constexpr WPARAM CONN_RETRY_PROMPT_CLOSE = 4;

// The group's last completion as the request thread records it (DATA_CHANGE 1, READ_COMPLETE 2, WRITE_COMPLETE 3).
inline constexpr int LAST_COMPLETION_NONE = 0;
inline constexpr int LAST_COMPLETION_READ = 2;

class ZltGroup : public groupio::MarkedReads<ZltGroup> {
public:
    // Update rate -1 means the default, 5000 ms. The kind number is not kept.
    ZltGroup(int kind, const QString& groupName, bool activateOnCreate, int updateRate);
    virtual ~ZltGroup();

    static constexpr int kDefaultUpdateRate = 5000;

    // --- the five virtual slots ---
    // Every item, in creation order (a copy of the list; the group owns the items).
    virtual std::vector<ClientSideItem*> GetAllItems() const;
    // Creates the server group, connects the callback, adds the items (and the HART frame item when asked), and,
    // with bSyncReadAllItems on a group that is not active on creation, reads them once. 0 or a code; a later call
    // after a failure carries on from the step that failed, a call after success does nothing and returns 0.
    virtual HRESULT Init(HWND ownerWindow, UINT dataMessage, UINT writeCompleteMessage, bool bSyncReadAllItems);
    // Control ids of items that CreateItem could not create.
    virtual const std::vector<int>& GetItemList2() const { return m_itemList2; }
    // A third list that the subclasses own.
    virtual std::vector<ClientSideItem*>& GetItemList3() { return m_itemList3; }

    // --- set-up ---
    HRESULT CreateServerGroup();
    HRESULT AdviseCallback();
    // Looks the item var name up in DataItems (column itemHARTName for HART, itemFFName otherwise), maps the
    // transducer block in ITK mode, and makes the item. Null when the database is not open or has no row; the
    // control ids of the first argument group then go to list 2.
    ClientSideItem* CreateItem(const QString& itemVarName, AccessCallback callback = nullptr, ItemArgs args = {});
    ClientSideItem* CreateItem(const QString& itemVarName, AccessCallback callback, std::initializer_list<int> args) {
        return CreateItem(itemVarName, callback, ItemArgs(args.begin(), args.size()));
    }
    // As CreateItem, with the suffix appended to the item var name and to the protocol item name, and no
    // transducer block mapping (the items of one record of the device's result log).
    ClientSideItem* CreateDbSyncItem(const QString& itemVarName, const QString& indexSuffix,
                                     AccessCallback callback = nullptr, ItemArgs args = {});
    // The quiet form of CreateItem: same lookup and mapping, no INFO lines, no list-2 bookkeeping.
    ClientSideItem* AddItem(const QString& itemVarName, AccessCallback callback = nullptr, ItemArgs args = {});

    HRESULT AddItems(const std::vector<ClientSideItem*>& items);
    HRESULT AddAllGroupItems();
    // AddItems, then the items join the group's list (the group takes ownership).
    HRESULT AddClientItems(std::vector<std::unique_ptr<ClientSideItem>> items);
    // Removes the items from the server group and deletes them.
    HRESULT DeleteClientAndServerItems(const std::vector<ClientSideItem*>& items);

    // --- lookups ---
    ClientSideItem* FindUsingItemVarName(const QString& name) const;
    ClientSideItem* FindItemUsingClientHandle(OPCHANDLE clientHandle) const;
    ClientSideItem* FindUsingCat1(int value) const;
    int FindIndex(const ClientSideItem* item) const;
    ClientSideItem* FindUsingName(const QString& protocolItemName) const;
    int FindItemIndexUsingName(const QString& protocolItemName) const;
    ClientSideItem* FindUsingCat1AndPP(AccessCallback key, const std::vector<int>& list) const;
    // Runs fn with the item list locked against changes by the owner (the request thread's way in).
    void WithItemsLocked(const std::function<void(const std::vector<ClientSideItem*>&)>& fn) const;

    // --- activation ---
    HRESULT ActivateAllItems(bool active);
    HRESULT DeactivateAllItemsExcept(ClientSideItem* item);
    HRESULT RefreshItem(ClientSideItem* item);
    HRESULT RefreshItemByCat1(int code);
    HRESULT SetGroupActiveState(bool active);
    HRESULT ActivateItems(const std::vector<ClientSideItem*>& items, bool active);
    bool IsGroupActive() const;

    // --- synchronous reads (SyncReadAllItems, SyncReadItems and SyncReadItem come with MarkedReads) ---
    HRESULT SyncReadItemValue(ClientSideItem* item, Variant* out);
    // Reads the marked items from the device. Returns ZLTPRO_S_NO_RESPONSE when any item's device did not answer,
    // else the first item's failure, else 0; a failed call returns its code.
    HRESULT OPCSyncRead(bool bClearMarks);
    bool AnyEmptyItemWithControls() const;
    HRESULT ReadEmptyItems();
    HRESULT ReadItemsOfList(const std::vector<ClientSideItem*>& items);
    HRESULT ReadItemsByCategory(int listNumber, int code);
    void SetHasControlsByCategory(int listNumber, int code, bool hasControls);
    bool IsControlIdWithoutItem(int controlId) const;

    // Keeps a copy of the text until the group is destroyed and returns it; the copy stays where it is while
    // further texts are added, so callers may hold on to it.
    const QString& AddOwnedText(const QString& text);
    const std::deque<QString>& GetOwnedTexts() const { return m_ownedTexts; }

    // Maps an item error to a result: bit 30 with bits 8-14 not zero ZLTPRO_S_NO_RESPONSE, bit 30 alone
    // ZLTPRO_S_COMM_FAILURE, bits 8-14 other than 0 and 8 ZLTPRO_S_DEVICE_RESPONSE, otherwise 0.
    static HRESULT CheckHR(HRESULT itemError);

    // --- synchronous writes ---
    HRESULT WriteChangedItems(bool bClearMarks, int delayMs);
    HRESULT OPCSyncWrite(bool bClearMarks);
    HRESULT OPCSyncWriteEach(bool bClearMarks, int delayMs);
    // 0 when there is no such item.
    HRESULT SyncNameItemWrite(const QString& itemVarName, const Variant& value);
    HRESULT OPCSyncItemWrite(ClientSideItem* item, const Variant& value);

    // --- asynchronous I/O (completions arrive through the data callback) ---
    HRESULT AsyncReadAllItems(bool bKeepMarks, bool bOnlyItemsWithControls);
    HRESULT OPCAsyncRead(bool bClearMarks);
    HRESULT AsyncNameItemWrite(const QString& itemVarName, const Variant& value);

    // --- the Msg calls: the request, repeated while the device is silent (see ZltGroup.cpp) ---
    HRESULT MsgSyncReadAllItems();
    HRESULT MsgSyncReadItem(const QString& itemVarName);
    HRESULT MsgSyncNameItemWrite(const QString& itemVarName, const Variant& value);
    HRESULT MsgSendHARTCommand(const QString& commandText);
    HRESULT MsgReadHARTResponse(QString* response);
    HRESULT MsgExchangeHARTCommand(const QString& commandText, QString* response,
                                   const std::function<void(HRESULT)>& onSent = {});
    // Any request, repeated the same way while it answers ZLTPRO_S_NO_RESPONSE.
    HRESULT MsgRepeat(const char* callName, const std::function<HRESULT()>& request) {
        return RunMsgRequest(callName, true, false, false, request);
    }

    // --- typed getters: (item var name, out, default, read first); a missing item gives 0 and the default ---
    HRESULT GetIntValue(const QString& itemVarName, int* out, int defaultValue, bool bSyncReadFirst);
    HRESULT GetUintValue(const QString& itemVarName, std::uint32_t* out, std::uint32_t defaultValue,
                         bool bSyncReadFirst);
    HRESULT GetLongValue(const QString& itemVarName, long* out, long defaultValue, bool bSyncReadFirst);
    HRESULT GetFloatValue(const QString& itemVarName, float* out, float defaultValue, bool bSyncReadFirst);
    HRESULT GetStringValue(const QString& itemVarName, QString* out, const QString& defaultValue, bool bSyncReadFirst);

    // Starts an asynchronous read of all items and waits for its completion: 0 when it came, 1 after timeoutMs
    // or when the transmitter's communication failed, or the start's failure code. Pumps this thread's messages.
    HRESULT WaitForReadComplete(int timeoutMs);

    // --- HART pass-through ---
    HRESULT AddHARTFrameItem();
    HRESULT SendHARTCommand(const QString& commandText);
    // 0 with the reply as lower-case hexadecimal text, or 1 with "Error".
    HRESULT ReadHARTResponse(QString* response);
    // Sends a command and reads the device's reply to it as one step: no other group of this program sends to the
    // same device's frame item in between, so the reply read back is the answer to this command. The result is
    // the send's code, else the read's. onSent, when given, hears the send's code before the reply is read.
    HRESULT ExchangeHARTCommand(const QString& commandText, QString* response,
                                const std::function<void(HRESULT)>& onSent = {});
    static bool ParseHARTCommand166Response(const QString& reply, int dataSet, HartCommand166Reply* record) {
        return hart::ParseHARTCommand166Response(reply, dataSet, record);
    }
    static bool ParseHARTCommand166PairResponse(const QString& reply, int dataSet, HartCommand166PairReply* record) {
        return hart::ParseHARTCommand166PairResponse(reply, dataSet, record);
    }
    static bool ParseHARTCommand245Response(const QString& reply, HartCommand245Reply* record) {
        return hart::ParseHARTCommand245Response(reply, record);
    }
    static bool ParseHARTCommand252T7Response(const QString& reply, HartCommand252T7Reply* record) {
        return hart::ParseHARTCommand252T7Response(reply, record);
    }
    static bool ParseHARTCommand252T8Response(const QString& reply, HartCommand252T8Reply* record) {
        return hart::ParseHARTCommand252T8Response(reply, record);
    }

    // --- stale updates ---
    // A zero half of the FILETIME is replaced by the current time (written back).
    bool IsStaleUpdate(FILETIME* timeStamp);
    bool IsStaleUpdate(const QDateTime& localTime);
    void SetDiscardUntilTime(const QDateTime& localTime);
    QDateTime GetDiscardUntilTime() const;

    // --- owner window, use count, completions ---
    // True when a value control of the owner window whose id is in an item's category-1 list says it was modified.
    // Call on the owner window's thread.
    bool AnyControlModified() const;
    void SetCallbackWindow(HWND window);
    HWND GetOwnerWindow() const { return m_hOwnerWindow.load(); }
    UINT GetDataMessage() const { return m_dataMessage; }
    UINT GetWriteCompleteMessage() const { return m_writeCompleteMessage; }
    void IncrementUseCount() { ++m_useCount; }
    void DecrementUseCount() { --m_useCount; }
    int GetUseCount() const { return m_useCount.load(); }
    void SetLastCompletion(int kind);
    int GetLastCompletion() const { return m_lastCompletion.load(); }
    void SetTransmitterCommError(bool error) { m_transmitterCommError.store(error); }
    bool GetTransmitterCommError() const { return m_transmitterCommError.load(); }
    bool GetNoReadableItems() const { return m_noReadableItems; }

    // --- facts ---
    const QString& GetGroupName() const { return m_groupName; }
    OPCHANDLE GetClientGroupHandle() const { return m_clientGroupHandle; }
    OPCHANDLE GetServerGroupHandle() const { return m_serverGroup.ServerHandle(); }
    OPCHANDLE GetHARTFrameItemHandle() const { return m_serverGroup.HARTFrameHandle(); }
    bool HasHARTFrameItem() const { return m_serverGroup.HARTFrameAdded(); }
    const QString& GetDeviceID() const { return m_deviceId; }
    int GetProtocol() const { return m_protocol; }
    DWORD GetUpdateRate() const { return m_updateRate; }
    int GetItemCount() const { return m_itemCount; }
    bool IsInitialised() const { return m_initialised; }
    bool ServerGroupExists() const { return m_serverGroup.Exists(); }

    // --- special texts and unit names ---
    HRESULT ToSpecialStringItem(ClientSideItem* item, QString* out, bool wordOrder);
    // Access callbacks that give the name of the unit (or algorithm state) code the item holds.
    long ToMassUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                          std::vector<ClientSideItem*>& del);
    long ToVolUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                         std::vector<ClientSideItem*>& del);
    long ToDensityUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                             std::vector<ClientSideItem*>& del);
    long ToTempUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                          std::vector<ClientSideItem*>& del);
    long ToPressureUnitString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                              std::vector<ClientSideItem*>& del);
    long ToAlgorithmStateString(int itemIndex, QString& text, std::vector<ClientSideItem*>& add,
                                std::vector<ClientSideItem*>& del);

    // --- item ids ---
    // HART: <device>/Param/<name>/Value; Fieldbus: <device>/BLOCK/<name>; any other protocol: empty.
    static QString BuildItemID(const QString& deviceId, int protocol, const QString& protocolItemName);
    QString GetItemID(const ClientSideItem* item) const;
    // In ITK mode the Fieldbus transducer blocks have other numbers: TRANSDUCER400 -> 1200, 500 -> 1400,
    // 600 -> 1600, 700 -> 1800; the new block name is followed by the old name from its first "/" on.
    static void MapITKTransducerBlock(QString& protocolItemName);

    // Whether a client group handle belongs to a group that exists on the server (the request thread asks).
    static bool ClientGroupExists(OPCHANDLE clientGroupHandle);

protected:
    // Set by a subclass before Init: the group sends raw HART commands.
    void SetRawHARTFrame(bool on) { m_rawHARTFrame = on; }
    bool GetRawHARTFrame() const { return m_rawHARTFrame; }

private:
    ClientSideItem* MakeItem(const QString& itemVarName, const QString& suffix, AccessCallback callback, ItemArgs args,
                             bool mapITK, bool quiet);
    HRESULT RunMsgRequest(const char* callName, bool logCleared, bool readCall, bool accessDeniedBox,
                          const std::function<HRESULT()>& request);
    long UnitNameCallback(const char* function, const char* table, const char* unitKind, int itemIndex, QString& text);
    void RefreshItemCount();
    static OPCHANDLE NextItemClientHandle();

    // Set at construction.
    QString m_groupName;
    bool m_bActivateOnCreate;
    DWORD m_updateRate;
    OPCHANDLE m_clientGroupHandle;
    QString m_deviceId;
    int m_protocol;

    // Server objects.
    groupio::ServerGroup m_serverGroup;
    ComPtr<IConnectionPoint> m_connectionPoint;
    DWORD m_adviseCookie = 0;
    quazle::OPCDataCallback* m_callbackSink = nullptr;  // one reference held
    bool m_rawHARTFrame = false;

    // Items.
    mutable std::mutex m_itemsLock;  // guards m_items against changes while the request thread looks items up
    std::vector<std::unique_ptr<ClientSideItem>> m_items;
    std::vector<int> m_itemList2;
    std::vector<ClientSideItem*> m_itemList3;
    int m_itemCount = 0;

    // State.
    bool m_initialised = false;
    bool m_itemsAddedByInit = false;
    std::atomic<HWND> m_hOwnerWindow{0};
    UINT m_dataMessage = 0;
    UINT m_writeCompleteMessage = 0;
    std::deque<int> m_activeStateHistory;
    bool m_noReadableItems = false;
    std::atomic<bool> m_transmitterCommError{false};
    std::atomic<int> m_useCount{0};
    DWORD m_transactionCounter = 0;
    mutable std::mutex m_discardLock;  // guards m_discardUntil (read by the request thread)
    QDateTime m_discardUntil;
    std::atomic<int> m_lastCompletion{LAST_COMPLETION_NONE};
    std::atomic<unsigned> m_readCompletions{0};
    std::deque<QString> m_ownedTexts;  // a deque: appending never moves the texts handed out
};

}  // namespace zlt
