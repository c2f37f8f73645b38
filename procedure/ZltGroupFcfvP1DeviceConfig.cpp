/*
 * Builds a group of identity and calibration items and reads them out one by one as text or float.
 * Text getters go through ItemText and float getters through ItemFloat, so the rules for missing
 * or unreadable items sit in those two helpers. The device type is taken once, at construction,
 * and later decides which device-ID item is read and whether a factory zero is offered. The
 * protocol, in contrast, is asked again when the flow calibration factor is read.
 */
#include "procedure/ZltGroupFcfvP1DeviceConfig.h"

#include "common/AppLog.h"
#include "device/ClientSideItem.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"

using namespace zlt;

namespace quazle {

namespace {
int connectedDeviceType() {
    const ZltTransmitter* transmitter = IAppContext::instance().GetConnectedTransmitter();
    // With no transmitter connected the type is 0, which a group built at that moment keeps for
    // its lifetime.
    return transmitter ? transmitter->GetDeviceType() : 0;
}
}  // namespace

ZltGroupFcfvP1DeviceConfig::ZltGroupFcfvP1DeviceConfig() : GroupBase(2, "FCFV_P1_DEVICE_CONFIG", true, 1000) {}

ZltGroupFcfvP1DeviceConfig::~ZltGroupFcfvP1DeviceConfig() = default;

QString ZltGroupFcfvP1DeviceConfigThread::HartDeviceIdItemName(int deviceType) {
    return (deviceType == DEVTYPE_SWIVO_A || deviceType == DEVTYPE_OSPEX_A) ? QStringLiteral("HART_DEVICE_ID")
                                                                            : QStringLiteral("HART_DEVICE_ID_CP");
}

ZltGroupFcfvP1DeviceConfigThread::ZltGroupFcfvP1DeviceConfigThread()
    : GroupBase(3, "FCFV_P1_DEVICE_CONFIG_THREAD", false, -1), m_nDeviceType(connectedDeviceType()) {
    CreateItem("SERIAL_NUMBER");
    CreateItem("TAG");
    // GetHartDeviceID derives the name again from the same stored type, so the item created here
    // is the one it looks up.
    CreateItem(HartDeviceIdItemName(m_nDeviceType));
    CreateItem("SENSOR_MODEL");
    CreateItem("SENSOR_SN_NUMBER");
    CreateItem("FACTORY_ZERO");
    CreateItem("MASS_FLOW_DAMPING");
    CreateItem("FLOCAL");
    // GetDuvaVezOdozod needs this second part on Fieldbus; without it the factor would stop after
    // six characters.
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF) CreateItem("FF_FLOCAL2");
    for (const char* name : {"MASS_FLOW_FACTOR", "DENS_FACTOR", "VOL_RATE_FACTOR", "DENS_DAMPING", "K1", "K2", "D1",
                             "D2", "CUR_ZERO", "DENS_CUTOFF"}) {
        CreateItem(name);
    }
    for (const char* name : {"FLOW_PRES_FACTOR", "DENS_PRES_FACTOR"}) {
        // CreateItem may return null, so the precision is set only on an item that exists.
        if (ClientSideItem* item = CreateItem(name)) item->SetPrecision(7);
    }
    CreateItem("FD");
    CreateItem("DCOEF");
}

ZltGroupFcfvP1DeviceConfigThread::~ZltGroupFcfvP1DeviceConfigThread() = default;

HRESULT ZltGroupFcfvP1DeviceConfigThread::ItemText(const QString& itemVarName, QString& text, bool presetZero) {
    if (presetZero) text = QStringLiteral("0");
    ClientSideItem* item = FindUsingItemVarName(itemVarName);
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : %s", itemVarName);
        // A missing item still returns S_OK, so the code alone does not prove that a value was
        // read. If K1 is missing, GetK1 leaves the caller's text as it was, while GetSensorModel,
        // which presets, returns "0".
        return S_OK;
    }
    // Not localised: these texts are stored with the test record and compared as numbers later.
    QString value;
    // Converts into a local, so the caller's text is replaced by a complete value or by "0", never
    // by a partial result.
    const HRESULT result = item->toString(&value, false, false);
    if (result != S_OK) {
        text = QStringLiteral("0");
        return result;
    }
    text = value;
    return S_OK;
}

// A failed read and a true zero both come back as 0.0, and the callers get no code to tell them
// apart.
float ZltGroupFcfvP1DeviceConfigThread::ItemFloat(const QString& itemVarName) {
    float value = 0.0f;
    if (GetFloatValue(itemVarName, &value, 0.0f, false) != S_OK) return 0.0f;
    return value;
}

// The text is passed on as given; it is not checked here for being a number.
HRESULT ZltGroupFcfvP1DeviceConfigThread::SetDensCutoff(QString text) {
    return MsgSyncNameItemWrite("DENS_CUTOFF", Variant::fromBstr(text));
}

// These three pass false for presetZero, so a caller should initialise its text before the call in
// case the item is missing.
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetDensCutoff(QString& text) { return ItemText("DENS_CUTOFF", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetCurZero(QString& text) { return ItemText("CUR_ZERO", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetFactoryZero(QString& text) {
    return ItemText("FACTORY_ZERO", text, false);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetHartDeviceID(QString& text) {
    return ItemText(HartDeviceIdItemName(m_nDeviceType), text, true);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetSensorModel(QString& text) { return ItemText("SENSOR_MODEL", text, true); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetSensorSerial(QString& text) {
    return ItemText("SENSOR_SN_NUMBER", text, true);
}

HRESULT ZltGroupFcfvP1DeviceConfigThread::GetDuvaVezOdozod(QString& text) {
    HRESULT result = ItemText("FLOCAL", text, true);
    if (IAppContext::instance().getProtocol() == PROTOCOL_FF) {
        // The Fieldbus device keeps the ten characters of the factor in two parameters of six and four.
        QString second;
        const HRESULT secondResult = ItemText("FF_FLOCAL2", second, false);
        // Both parts are cut to their share before joining: "123.45" and "6.78" give "123.456.78".
        // If the second part cannot be converted, ItemText makes it "0" and the joined text ends
        // in that digit, so the return code has to be checked.
        text = text.left(6) + second.left(4);
        // The first part's failure wins; the second part's code is returned only when the first
        // succeeded.
        if (result == S_OK) result = secondResult;
    }
    WriteLog(GetAppLog(), LOG_INFO, " Flocal = %s", text);
    return result;
}

float ZltGroupFcfvP1DeviceConfigThread::GetStiffnessLimit() {
    // The group carries no set-point item; the lookup only logs that.
    FindUsingItemVarName("STIFFNESS_LIMIT_SETPOINT");
    return 0.0f;
}

// The four factors below come as floats, not text, and follow ItemFloat's zero-on-failure rule.
float ZltGroupFcfvP1DeviceConfigThread::GetFlowPresFactor() { return ItemFloat("FLOW_PRES_FACTOR"); }
float ZltGroupFcfvP1DeviceConfigThread::GetDensPresFactor() { return ItemFloat("DENS_PRES_FACTOR"); }
float ZltGroupFcfvP1DeviceConfigThread::GetDCoef() { return ItemFloat("DCOEF"); }
float ZltGroupFcfvP1DeviceConfigThread::GetFD() { return ItemFloat("FD"); }

HRESULT ZltGroupFcfvP1DeviceConfigThread::GetSerialNumber(QString& text) {
    return ItemText("SERIAL_NUMBER", text, true);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetTag(QString& text) { return ItemText("TAG", text, true); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetMassFlowDamping(QString& text) {
    return ItemText("MASS_FLOW_DAMPING", text, false);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetMassFlowFactor(QString& text) {
    return ItemText("MASS_FLOW_FACTOR", text, false);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetDensFactor(QString& text) { return ItemText("DENS_FACTOR", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetVolRateFactor(QString& text) {
    return ItemText("VOL_RATE_FACTOR", text, false);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetDensDamping(QString& text) {
    return ItemText("DENS_DAMPING", text, false);
}
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetK1(QString& text) { return ItemText("K1", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetK2(QString& text) { return ItemText("K2", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetD1(QString& text) { return ItemText("D1", text, false); }
HRESULT ZltGroupFcfvP1DeviceConfigThread::GetD2(QString& text) { return ItemText("D2", text, false); }

bool ZltGroupFcfvP1DeviceConfigThread::IsFactoryZeroAvailable() {
    // The device type is tested first and settles the answer without a lookup. The item's absence
    // counts only when IsQuazlemark() holds; for other devices the answer is true even if the item
    // is missing, and GetFactoryZero then leaves the caller's text alone.
    if (m_nDeviceType == DEVTYPE_SWIVO_A ||
        (IAppContext::instance().IsQuazlemark() && !FindUsingItemVarName("FACTORY_ZERO"))) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Factory zero is not available");
        return false;
    }
    return true;
}

}  // namespace quazle
