// The scheduler's group of one device's items on the host's OPC server. Smaller than the test program's group: no
// data callback and no asynchronous I/O; every read, write and HART pass-through runs synchronously on the thread
// that made the group (the worker of one scheduled run). The device id, protocol, Fieldbus ITK layout and the
// support flag belong to the group, since one process runs devices of every kind one after another.
//
// When the device does not answer, the Msg calls keep trying: they show the main dialog's read-failure notice, ask
// the user after 600 s whether to go on waiting, wait on the clock between tries and give up when the worker is
// asked to stop (QThread::requestInterruption of the calling thread).
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "device/GroupIo.h"
#include "device/HartResponse.h"
#include "platform/ComRegistry.h"
#include "platform/HResult.h"
#include "platform/OpcDa.h"
#include "platform/Variant.h"
#include "platform/WinTypes.h"
#include "scheduler/device/ClientSideItem.h"

namespace zlt {
class IDataItemLookup;
}

namespace qzsched {

using zlt::DWORD;
using zlt::HWND;
using zlt::OPCHANDLE;
using zlt::UINT;
using zlt::Variant;

class ZltGroup : public zlt::groupio::MarkedReads<ZltGroup> {
public:
    // The kind number is not kept. Update rate -1 means 1000 ms.
    ZltGroup(int kind, const QString& groupName, bool activateOnCreate, int updateRate);
    virtual ~ZltGroup();

    static constexpr int kDefaultUpdateRate = 1000;

    // --- the five virtual slots ---
    virtual std::vector<ClientSideItem*> GetAllItems() const;
    // Creates the group on the server and adds its items (and the HART frame item when raw commands are on); with
    // bSyncReadAllItems on a group not active on creation, reads every item once. Runs once; 0 or a failure code.
    virtual HRESULT Init(int owner, UINT dataMessage, bool bSyncReadAllItems, zlt::IOPCServer* server);
    virtual const std::vector<ClientSideItem*>& GetItemList2() const { return m_itemList2; }
    virtual const std::vector<ClientSideItem*>& GetItemList3() const { return m_itemList3; }

    // --- set-up (called by the derived constructors) ---
    // The host's device id, as in "/DeviceID/<id>/..."; a leading "/DeviceID/" is accepted too.
    void SetDeviceId(const QString& deviceId);
    void SetDeviceType(int deviceType) { m_deviceType = deviceType; }
    void EnableRawCommands() { m_rawCommands = true; }
    // The DataItems lookup of the run's results database (not owned; may be null: no item is made then).
    void SetResultsDatabase(zlt::IDataItemLookup* database) { m_database = database; }

    // Looks the server name of itemVarName up in DataItems (itemHARTName for HART, itemFFName otherwise), maps
    // the transducer block for the ITK layout, and makes the item. Null (logged) when there is no such name.
    ClientSideItem* CreateItem(const QString& itemVarName, int accessValue = 0, ItemArgs args = {});
    static void MapITKTransducerBlock(QString& serverItemName);

    HRESULT CreateServerGroup();
    HRESULT AddAllGroupItems();
    // Adds each item to the server group; an item the server refuses is marked add-failed and never read. 0
    // unless the request could not be built.
    HRESULT AddItems(const std::vector<ClientSideItem*>& items);
    HRESULT AddHARTFrameItem();
    HRESULT ActivateAllItems(bool active);
    HRESULT DeactivateAllItemsExcept(ClientSideItem* item);
    ClientSideItem* FindUsingItemVarName(const QString& name) const;

    // --- synchronous reads from the device (SyncReadAllItems, SyncReadItems and SyncReadItem come with
    // MarkedReads) ---
    // Reads the marked items that the server took. An empty group reads nothing and gives 0; a group whose items
    // were all refused gives ZLTPRO_E_ITEM_NOT_FOUND and sets the re-add flag, so nothing looks freshly read.
    HRESULT OPCSyncRead(bool bClearMarks);
    HRESULT SyncReadItemValue(ClientSideItem* item, Variant* out);

    // --- synchronous writes ---
    // 0 without writing when item is null.
    HRESULT OPCSyncItemWrite(ClientSideItem* item, const Variant& value);
    // 0 when there is no such item.
    HRESULT SyncNameItemWrite(const QString& itemVarName, const Variant& value);

    // --- HART pass-through (HART only) ---
    HRESULT SendHARTCommand(const QString& commandText);
    // 0 with the reply as lower-case hexadecimal text, else a code with "Error".
    HRESULT ReadHARTResponse(QString* response);

    // --- the calls that wait out a silent device ---
    HRESULT MsgSyncReadAllItems();
    HRESULT MsgSyncReadItem(const QString& itemVarName);
    HRESULT MsgSyncNameItemWrite(const QString& itemVarName, const Variant& value);
    HRESULT MsgSendHARTCommand(const QString& commandText);
    HRESULT MsgReadHARTResponse(QString* response);

    // --- typed getters: (item var name, out, default, read first); a missing item gives 0 and the default, an
    // item without a value (never read) or one that cannot be converted gives the default and a failure code ---
    HRESULT GetStringValue(const QString& itemVarName, QString* out, const QString& defaultValue, bool bReadFirst);
    HRESULT GetFloatValue(const QString& itemVarName, float* out, float defaultValue, bool bReadFirst);
    HRESULT GetIntValue(const QString& itemVarName, int* out, int defaultValue, bool bReadFirst);

    // --- facts ---
    const QString& GetGroupName() const { return m_groupName; }
    DWORD GetUpdateRate() const { return m_updateRate; }
    OPCHANDLE GetClientGroupHandle() const { return m_clientGroupHandle; }
    const QString& GetDeviceId() const { return m_deviceId; }
    int GetProtocol() const { return m_protocol; }
    int GetDeviceType() const { return m_deviceType; }
    int GetSupportFlag() const { return m_support; }
    bool GetITKFlag() const { return m_itk; }
    bool GetReAddFlag() const { return m_reAdd; }
    bool IsInitialised() const { return m_initialised; }
    int GetItemCount() const { return m_itemCount; }
    // The item id of an item: "/DeviceID/<id>/Param/<name>/Value" (HART) or "/DeviceID/<id>/BLOCK/<name>".
    QString GetItemID(const ClientSideItem* item) const;

    // Whether a client group handle belongs to a scheduler group that exists on the server.
    static bool ClientGroupExists(OPCHANDLE clientGroupHandle);

protected:
    // Sends a command with MsgSendHARTCommand and reads its reply with MsgReadHARTResponse, logging each step with
    // the command's label ("Command245"); the last code (0 = the reply is in *reply).
    HRESULT SendAndReadHARTCommand(const QString& commandText, const char* label, QString* reply);
    // Sends a command and decodes its reply into *kept. A reply that cannot be decoded leaves *kept as it was (the
    // last good answer) and fails with 1.
    template <typename Reply, typename Parse>
    HRESULT SendAndDecodeHARTCommand(const QString& commandText, const char* label, Parse parse, Reply* kept) {
        QString reply;
        const HRESULT result = SendAndReadHARTCommand(commandText, label, &reply);
        if (result != 0) return result;
        Reply decoded;
        if (!parse(reply, &decoded)) return 1;
        *kept = decoded;
        return 0;
    }
    // Command 166 for a data set, decoded into the later generation's paired layout with the support flag and into
    // the single-set layout without it.
    HRESULT SendCommand166(int dataSet, zlt::HartCommand166Reply* single, zlt::HartCommand166PairReply* paired);
    // Writes value to an item the operation needs with MsgSyncNameItemWrite; ZLTPRO_E_ITEM_NOT_FOUND (logged)
    // when the group lacks the item.
    HRESULT WriteRequiredItem(const QString& itemVarName, const Variant& value);
    // What every derived group is told of its device.
    void SetDevice(int protocol, const QString& deviceId, zlt::IDataItemLookup* database, int support, bool itk);

    void SetProtocol(int protocol) { m_protocol = protocol; }
    void SetITKFlag(bool itk) { m_itk = itk; }
    void SetSupportFlag(int support) { m_support = support; }

private:
    HRESULT RunMsgRequest(const char* callName, const std::function<HRESULT()>& request);
    HRESULT ReAddFailedItems();

    QString m_groupName;
    bool m_bActivateOnCreate;
    DWORD m_updateRate;
    OPCHANDLE m_clientGroupHandle;
    QString m_deviceId;  // "/DeviceID/<id>"
    int m_protocol = 1;
    int m_deviceType = 0;
    int m_support = 0;
    bool m_itk = false;
    bool m_rawCommands = false;
    zlt::IDataItemLookup* m_database = nullptr;

    zlt::ComPtr<zlt::IOPCServer> m_server;
    zlt::groupio::ServerGroup m_serverGroup;

    std::vector<std::unique_ptr<ClientSideItem>> m_items;
    std::vector<ClientSideItem*> m_itemList2;
    std::vector<ClientSideItem*> m_itemList3;
    int m_itemCount = 0;
    int m_owner = 0;
    UINT m_dataMessage = 0;
    std::deque<bool> m_activeStates;
    bool m_reAdd = false;
    bool m_initialised = false;
};

}  // namespace qzsched
