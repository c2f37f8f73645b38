/*
 * Serves the values of a finished test through one set of getters over two protocols. On HART,
 * SetFCFVDataSet fills the reply members and the getters only pick values out of them, so it has
 * to run before the getters and again for another data set. On Fieldbus the constructor creates
 * named items and the getters look them up under the same names. The support flag decides which of
 * the two HART replies is read and whether the items for the later means exist.
 */
#include "scheduler/device/ZltGroupFcfvP4DataCollect.h"

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "platform/AppContext.h"

namespace qzsched {

using namespace zlt;

namespace {
// Positions of the values in a command-166 reply.
enum : int {
    // The order is the layout of the reply's value array, so an entry can't be moved or inserted.
    // The first five positions (0 to 4) are the ones hartValue also takes from the single reply.
    kLpoStiffness = 0,
    kRpoStiffness,
    kDamping,
    kLpoMass,
    kRpoMass,
    kDriveCurrentMean,
    kDeltaTMean,
    kTemperatureMean,
    kDensityMean,
    kDriveFreqMean,
    kLpoFilterMean,
    kRpoFilterMean
};

// The position here is the index the public getters take, so a new order would change what their
// callers receive.
const char* const kStatisticSuffixes[] = {"MEAN", "STD_DEV", "CAL_AIR", "CAL_WATER"};
const char* const kStatisticQuantities[] = {"LPO_STIFFNESS", "RPO_STIFFNESS", "DAMPING", "LPO_MASS", "RPO_MASS"};
// A fraction, like the device's own value: 0.04 stands for 4 percent.
constexpr float kDefaultStiffnessLimit = 0.04f;
}  // namespace

ZltGroupFcfvP4DataCollect::ZltGroupFcfvP4DataCollect(int protocol, const QString& deviceId, int hartDeviceType,
                                                     IDataItemLookup* database, int support, bool itk,
                                                     const QString& groupName)
    : ZltGroup(5, groupName, false, 1000) {
    SetDevice(protocol, deviceId, database, support, itk);
    SetDeviceType(hartDeviceType);
    // HART creates no items: its values come from the command-166 replies, so item lookups are
    // left to the Fieldbus branches.
    if (protocol == PROTOCOL_HART) {
        EnableRawCommands();
        return;
    }
    CreateItem(QStringLiteral("STIFFNESS_LIMIT_SETPOINT"));
    static const int kStatisticArgs[] = {1, 1};
    // Creates every quantity with every suffix, 5 x 4 = 20 items, named as statistic() later puts
    // them together, such as DAMPING_CAL_AIR.
    for (const char* suffix : kStatisticSuffixes)
        for (const char* quantity : kStatisticQuantities)
            CreateItem(QLatin1String(quantity) + u'_' + QLatin1String(suffix), 0, kStatisticArgs);
    for (const char* name : {"VALIDATION_COUNTER", "LPO_STIFFNESS_OUT_OFF_LIMITS", "RPO_STIFFNESS_OUT_OFF_LIMITS",
                             "ABORT_CODE", "ALG_STATE_ABORT"})
        CreateItem(QString::fromLatin1(name));
    // SetFCFVDataSet relies on QZ_DATASET_INDEX being created only here: it takes a missing item
    // to mean that there is no data set to choose.
    if (support)
        for (const char* name : {"DRIVE_CURRENT_MEAN", "DELTAT_MEAN", "TEMPERATURE_MEAN", "DENSITY_MEAN",
                                 "DRIVE_FREQ_MEAN", "LPO_FILTER_MEAN", "RPO_FILTER_MEAN", "QZ_DATASET_INDEX"})
            CreateItem(QString::fromLatin1(name));
}

// Without the support flag the reply has no positions from 5 up, so kDriveCurrentMean (5) gives 0
// instead of reading past the five values.
float ZltGroupFcfvP4DataCollect::hartValue(int i) const {
    if (GetSupportFlag()) return m_pairReply.values[i];
    return i < 5 ? m_reply.values[i] : 0.0f;
}

// A missing item and a failed conversion give the same failure value, which each caller picks so
// that it suits its own result.
int ZltGroupFcfvP4DataCollect::intItem(const char* item, int failure) {
    ClientSideItem* found = FindUsingItemVarName(QString::fromLatin1(item));
    int value = 0;
    if (!found || found->toInt(&value) != 0) return failure;
    return value;
}

// On Fieldbus the index selects the item: LPO_STIFFNESS with index 2 reads LPO_STIFFNESS_CAL_AIR.
// On HART the indexes 0 to 3 all give the same position of the current reply, and only another
// data set changes the value.
float ZltGroupFcfvP4DataCollect::statistic(const char* quantity, int index, int hartIndex) {
    // Checked before the protocol is looked at, so both protocols refuse the same indexes and
    // kStatisticSuffixes is not read out of bounds.
    if (index < 0 || index > 3) return 0.0f;
    if (GetProtocol() == PROTOCOL_HART) return hartValue(hartIndex);
    float value = 0;
    GetFloatValue(QLatin1String(quantity) + u'_' + QLatin1String(kStatisticSuffixes[index]), &value, 0, false);
    return value;
}

float ZltGroupFcfvP4DataCollect::GetStiffnessLPO(int index) { return statistic("LPO_STIFFNESS", index, kLpoStiffness); }
float ZltGroupFcfvP4DataCollect::GetStiffnessRPO(int index) { return statistic("RPO_STIFFNESS", index, kRpoStiffness); }
float ZltGroupFcfvP4DataCollect::GetMassLPO(int index) { return statistic("LPO_MASS", index, kLpoMass); }
float ZltGroupFcfvP4DataCollect::GetMassRPO(int index) { return statistic("RPO_MASS", index, kRpoMass); }
float ZltGroupFcfvP4DataCollect::GetDamping(int index) { return statistic("DAMPING", index, kDamping); }

// Each mean has an item name for Fieldbus and a reply position for HART. The item has to be a
// string literal, because QStringLiteral takes nothing else.
#define ZLT_MEAN_GETTER(method, item, position)                         \
    float ZltGroupFcfvP4DataCollect::method() {                         \
        if (GetProtocol() == PROTOCOL_HART) return hartValue(position); \
        float value = 0;                                                \
        GetFloatValue(QStringLiteral(item), &value, 0, false);          \
        return value;                                                   \
    }
ZLT_MEAN_GETTER(GetDriveCurrentMean, "DRIVE_CURRENT_MEAN", kDriveCurrentMean)
ZLT_MEAN_GETTER(GetDeltaTMean, "DELTAT_MEAN", kDeltaTMean)
ZLT_MEAN_GETTER(GetTemperatureMean, "TEMPERATURE_MEAN", kTemperatureMean)
ZLT_MEAN_GETTER(GetDensityMean, "DENSITY_MEAN", kDensityMean)
ZLT_MEAN_GETTER(GetDriveFreqMean, "DRIVE_FREQ_MEAN", kDriveFreqMean)
ZLT_MEAN_GETTER(GetLPOFilterMean, "LPO_FILTER_MEAN", kLpoFilterMean)
ZLT_MEAN_GETTER(GetRPOFilterMean, "RPO_FILTER_MEAN", kRpoFilterMean)
#undef ZLT_MEAN_GETTER

int ZltGroupFcfvP4DataCollect::GetFCFVCounter() {
    // An unreadable counter gives 0, while the limit flags and abort values below use -1.
    const int counter = GetProtocol() == PROTOCOL_HART ? head().testCounter : intItem("VALIDATION_COUNTER", 0);
    WriteLog(GetAppLog(), LOG_DEBUG, "GetFCFVCounter = %d ", counter);
    return counter;
}

int ZltGroupFcfvP4DataCollect::GetStiffLPOLimit() {
    return GetProtocol() == PROTOCOL_HART ? head().lpoStiffnessOutOfLimits
                                          : intItem("LPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

int ZltGroupFcfvP4DataCollect::GetStiffRPOLimit() {
    return GetProtocol() == PROTOCOL_HART ? head().rpoStiffnessOutOfLimits
                                          : intItem("RPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

bool ZltGroupFcfvP4DataCollect::GetStiffLimits() {
    const int lpo = GetStiffLPOLimit();
    const int rpo = GetStiffRPOLimit();
    WriteLog(GetAppLog(), LOG_DEBUG, "nLPOLimit = %d nRPOLimit = %d", lpo, rpo);
    // The -1 of an unreadable flag is not 0 either, so flags of 0 and -1 give false: limits that
    // could not be read don't count as kept.
    return lpo == 0 && rpo == 0;
}

int ZltGroupFcfvP4DataCollect::GetAbortState() {
    const int state = GetProtocol() == PROTOCOL_HART ? head().abortState : intItem("ALG_STATE_ABORT", -1);
    WriteLog(GetAppLog(), LOG_DEBUG, "GetAbortState = %d ", state);
    return state;
}

int ZltGroupFcfvP4DataCollect::GetAbortCode() {
    const int code = GetProtocol() == PROTOCOL_HART ? head().abortCode : intItem("ABORT_CODE", -1);
    WriteLog(GetAppLog(), LOG_DEBUG, "GetAbortCode = %d ", code);
    return code;
}

float ZltGroupFcfvP4DataCollect::GetStiffnessLimitSetPoint() {
    if (GetProtocol() == PROTOCOL_HART) return head().stiffnessLimitSetPoint * 100.0f;
    float value = kDefaultStiffnessLimit;
    if (ClientSideItem* item = FindUsingItemVarName(QStringLiteral("STIFFNESS_LIMIT_SETPOINT"))) {
        Variant read;
        // Already in percent, so it leaves here and is not multiplied by 100 below. The item is
        // converted only after its read returned 0.
        if (SyncReadItemValue(item, &read) != 0 || item->toFloat(&value) != 0) return 4.0f;
    }
    // The later generation's block without the ITK layout is taken as it is; every other value is a fraction.
    if (GetSupportFlag() && !GetITKFlag()) return value;
    // Turns the fraction into percent: 0.05 becomes 5.
    return value * 100.0f;
}

HRESULT ZltGroupFcfvP4DataCollect::SetFCFVDataSet(int dataSet) {
    if (GetProtocol() != PROTOCOL_HART) {
        // Devices without the later generation have one data set and no index to choose it.
        if (!FindUsingItemVarName(QStringLiteral("QZ_DATASET_INDEX"))) return 0;
        return MsgSyncNameItemWrite(QStringLiteral("QZ_DATASET_INDEX"), Variant::fromI4(dataSet));
    }
    // Both replies are handed over; head() and hartValue() later choose between them by the
    // support flag.
    return SendCommand166(dataSet, &m_reply, &m_pairReply);
}

}  // namespace qzsched
