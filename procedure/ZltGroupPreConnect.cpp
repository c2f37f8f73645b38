/*
 * Identifies the connected transmitter before its model object exists. CreateZltTransmitter starts
 * the group's first read, falls back to a synchronous read of the older items when that read does
 * not complete, and then collects the values through the getters into an Identity, from which
 * CreateModel builds the model. Without a device type there is no model, while the other values
 * may fail without stopping the start. The core processor getters ask for the device type first,
 * so they depend on DEVICE_TYPE having been read.
 */
#include "procedure/ZltGroupPreConnect.h"

#include "common/AppLog.h"
#include "device/ZltTransmitter.h"

namespace quazle {

using namespace zlt;

namespace {
constexpr int kPreConnectKind = 1;
// How long identification waits for the first asynchronous read before it reads synchronously.
constexpr int kFirstReadTimeoutMs = 20000;
}  // namespace

// The getters find their items by these same strings. A name changed here alone makes its getter
// take the path for a missing item, which for the type, revision and board still reports success.
ZltGroupPreConnect::ZltGroupPreConnect() : GroupBase(kPreConnectKind, QStringLiteral("PRECONNECT"), false, -1) {
    WriteLog(GetAppLog(), LOG_DEBUG, "in ZltGroupPreConnect");
    CreateItem(QStringLiteral("DEVICE_TYPE"));
    CreateItem(QStringLiteral("SW_REV"));
    CreateItem(QStringLiteral("OPTION_BOARD"));
    CreateItem(QStringLiteral("CP_SW_REV"));
    CreateItem(QStringLiteral("CP_TYPE"));
    CreateItem(QStringLiteral("ENABLE_GSV"));
}

ZltGroupPreConnect::~ZltGroupPreConnect() = default;

HRESULT ZltGroupPreConnect::GetDeviceType(std::uint32_t& deviceType) {
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("DEVICE_TYPE"));
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : DEVICE_TYPE ");
        deviceType = 0;
        return S_OK;
    }
    return item->toUint(&deviceType);
}

HRESULT ZltGroupPreConnect::GetSwRev(float& revision) {
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("SW_REV"));
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : SW_REV ");
        revision = 0.0f;
        return S_OK;
    }
    return item->toFloat(&revision);
}

HRESULT ZltGroupPreConnect::GetCEQ(int& /*ceq*/) { return S_OK; }

HRESULT ZltGroupPreConnect::SyncReadOldItems() {
    // Only the items this device has: Fieldbus devices have no option board, and asking for a missing item would
    // fail the whole read before anything was read.
    const QStringList wanted{QStringLiteral("DEVICE_TYPE"), QStringLiteral("OPTION_BOARD"), QStringLiteral("SW_REV")};
    // Collects the wanted names that the group really holds. With no option board, for example,
    // the list is DEVICE_TYPE and SW_REV. An empty list is an error, since nothing would be left
    // to identify the device by.
    QStringList present;
    for (const ClientSideItem* item : GetAllItems())
        if (wanted.contains(item->GetItemVarName())) present << item->GetItemVarName();
    if (present.isEmpty()) {
        WriteLog(GetAppLog(), LOG_ERROR, "SyncReadOldItems: ZLTPRO_E_ITEM_NOT_FOUND");
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    return SyncReadItems(present);
}

// A missing item, a failed conversion and a stored false all read as false, so the caller cannot
// tell them apart.
bool ZltGroupPreConnect::GetEnableGSV() {
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("ENABLE_GSV"));
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : Setting ENABLE_GSV ");
        return false;
    }
    bool enabled = false;
    return item->toBool(&enabled) == S_OK && enabled;
}

HRESULT ZltGroupPreConnect::GetOptionBoard(std::uint32_t& boardType) {
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("OPTION_BOARD"));
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : OPTION_BOARD ");
        boardType = 0;
        return S_OK;
    }
    return item->toUint(&boardType);
}

// The result of reading the type goes out through the pointer, because a caller that stops here
// returns it as its own. A missing DEVICE_TYPE item gives type 0, which matches neither type, so
// the core processor is then asked as usual.
bool ZltGroupPreConnect::hasNoCoreProcessor(HRESULT* deviceTypeResult) {
    std::uint32_t deviceType = 0;
    *deviceTypeResult = GetDeviceType(deviceType);
    return deviceType == DEVTYPE_OSPEX_A || deviceType == DEVTYPE_SWIVO_A;
}

HRESULT ZltGroupPreConnect::GetCPSwRev(float& revision) {
    HRESULT hr = S_OK;
    if (hasNoCoreProcessor(&hr)) return hr;

    const QString name = QStringLiteral("CP_SW_REV");
    {
        // The revision comes in one of three types; the first two tries may miss without anything being wrong.
        ScopedTypeProbe probe;
        // An integer of 32 becomes revision 3.2; the float and text forms already hold the
        // revision itself and are not divided.
        int tenths = 0;
        hr = GetIntValue(name, &tenths, 0, true);
        if (hr == S_OK) {
            revision = static_cast<float>(tenths) / 10.0f;
            return hr;
        }
        float value = 0.0f;
        hr = GetFloatValue(name, &value, 0.0f, true);
        if (hr == S_OK) {
            revision = value;
            return hr;
        }
    }
    // The last try stands outside the probe's scope, because a miss here means that none of the
    // three types fitted. Text that is not a number converts to 0 and still counts as success.
    QString text;
    hr = GetStringValue(name, &text, QStringLiteral("0"), true);
    if (hr == S_OK) revision = text.trimmed().toFloat();
    return hr;
}

HRESULT ZltGroupPreConnect::GetCPType(int& cpType) {
    HRESULT hr = S_OK;
    if (hasNoCoreProcessor(&hr)) return hr;
    return GetIntValue(QStringLiteral("CP_TYPE"), &cpType, 0, true);
}

long ZltTransmitter::CreateZltTransmitter(std::unique_ptr<ZltTransmitter>& owner) {
    CAppLog* log = GetAppLog();
    WriteLog(log, LOG_DEBUG, "In ZltTransmitter::CreateZltTransmitter");
    Identity identity;

    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupPreConnect> groupPointer;
    ZltGroupPreConnect* group = groupPointer.GetGroup();
    if (!group) {
        WriteLog(log, LOG_ERROR, "ZLTPRO_E_ALLOCATION");
        return ZLTPRO_E_ALLOCATION;
    }
    HRESULT hr = group->Init(0, 0, 0, false);
    if (hr != S_OK) {
        WriteLog(log, LOG_ERROR, "pPreConnectGroup->Init failed hr = %x", static_cast<std::uint32_t>(hr));
        return hr;
    }
    WriteLog(log, LOG_DEBUG, "pPreConnectGroup->Init success");

    // Any result but S_OK, a timeout included, leads to the synchronous read. That read covers at
    // most three items and leaves out the core processor and ENABLE_GSV.
    if (group->WaitForReadComplete(kFirstReadTimeoutMs) != S_OK) {
        WriteLog(log, LOG_DEBUG, "pPreConnectGroup->SyncReadOldItems");
        hr = group->SyncReadOldItems();
        if (hr != S_OK) {
            WriteLog(log, LOG_ERROR, "pPreConnectGroup->SyncReadOldItems failed hr = %x",
                     static_cast<std::uint32_t>(hr));
            return hr;
        }
    }
    WriteLog(log, LOG_DEBUG, "old/new read success");

    std::uint32_t deviceType = 0;
    hr = group->GetDeviceType(deviceType);
    if (hr != S_OK) {
        WriteLog(log, LOG_ERROR, "GetDeviceType failed hr = %x", static_cast<std::uint32_t>(hr));
        return hr;
    }
    identity.deviceType = static_cast<int>(deviceType);

    // The rest is best effort: a value that cannot be read keeps its starting value.
    float swRev = 0.0f;
    if (group->GetSwRev(swRev) == S_OK) {
        identity.softwareRevision = swRev;
        // Seeded with the starting value because GetCEQ reports success without writing to it; a
        // plain 0 would replace the default. The core processor values below are seeded for the
        // same reason.
        int ceq = identity.ceq;
        if (group->GetCEQ(ceq) == S_OK) identity.ceq = ceq;
    }
    // A missing OPTION_BOARD item succeeds with 0, so boardType then becomes 0; the starting value
    // stays when the conversion fails.
    std::uint32_t board = 0;
    if (group->GetOptionBoard(board) == S_OK) identity.boardType = static_cast<int>(board);
    float cpRev = identity.cpSoftwareRevision;
    if (group->GetCPSwRev(cpRev) == S_OK) identity.cpSoftwareRevision = cpRev;
    int cpType = identity.cpType;
    if (group->GetCPType(cpType) == S_OK) identity.cpType = cpType;
    identity.gsvEnabled = group->GetEnableGSV();

    // The caller's owner is replaced on success alone; after any failure it still holds what it
    // held before.
    std::unique_ptr<ZltTransmitter> model;
    hr = CreateModel(identity, &model);
    if (hr == S_OK) owner = std::move(model);
    return hr;
}

}  // namespace quazle
