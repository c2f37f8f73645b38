/*
 * Runs the data-collection part of the on-device test and reads back its results over two
 * transports: raw HART commands, whose parsed replies are kept in member records, and named
 * Fieldbus items. The constructor fixes the generation and mode flags and creates the items that
 * go with them, and the getters build their item names from the same flags. On HART the status and
 * statistics getters send nothing; they show what the last command 166 exchange left, so
 * SetFCFVDataSet has to run first. The output state is remembered as well, because start and abort
 * send it again; set it before StartQuazle.
 */
#include "procedure/ZltGroupFcfvP3DataCollect.h"

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"

namespace quazle {

using namespace zlt;

namespace {

// With no transmitter connected the answer is false, and the group then takes the plain volume
// flow items.
bool transmitterGSV() {
    const ZltTransmitter* transmitter = IAppContext::instance().GetConnectedTransmitter();
    return transmitter && transmitter->IsGSVEnabled();
}

// Fixed arguments: the statistics items carry one entry 1 in list 1, the unit items one entry 0.
constexpr int kStatisticsArgs[] = {1, 1};
constexpr int kUnitArgs[] = {1, 0};

// The position is the index callers pass to the statistics getters: 0 is MEAN, 3 is CAL_WATER. The
// constructor and Statistic both build names from this table, so reordering it changes what an
// index means, and a new entry also needs the 0 to 3 range test in Statistic widened.
const char* const kStatisticSuffixes[] = {"MEAN", "STD_DEV", "CAL_AIR", "CAL_WATER"};

}  // namespace

// The three flags are const and are read once, before the body runs. FrfItem already depends on
// m_bITK while the items are being created. A transmitter connected later changes neither the
// flags nor the item list.
ZltGroupFcfvP3DataCollect::ZltGroupFcfvP3DataCollect()
    : GroupBase(kKind, kGroupName, false, -1),
      m_bLaterGeneration(IAppContext::instance().IsQuazlemark()),
      m_bITK(IAppContext::instance().IsITKMode()),
      m_bGSV(transmitterGSV()) {
    const bool ff = GetProtocol() == PROTOCOL_FF;
    if (IsHART()) SetRawHARTFrame(true);

    for (const char* name : {"ENABLE_PRES", "DENS_FD_CAL", "MASS_FLOW_CUTOFF", "TEMP_DAMPING", "ZERO_PRES_FACTOR"})
        CreateItem(name);

    if (m_bLaterGeneration) {
        for (const char* name : {"BRELITH_FTG", "BRELITH_FFQ", "BRELITH_DTG", "BRELITH_DFQ1", "BRELITH_DFQ2"})
            CreateItem(name);
        // With FrfItem the suffix TONELEVEL becomes FRF_TONELEVEL, or FRF_ITK_TONELEVEL in the
        // interoperability-test mode. The getters call the same function, so a suffix changed here
        // must change there too.
        for (const char* suffix : {"TONESPACINGMULT", "FREQ_DRIFTLIMIT", "MAX_CURRENT_MA", "KFQ2", "TONELEVEL",
                                   "TONERAMPTIME", "BLCOEFF", "DRIVETARGET", "DRIVEPCOEFF"})
            CreateItem(FrfItem(suffix));
    }

    // These items are for Fieldbus alone; on HART the same facts come out of the command replies.
    if (ff) {
        for (const char* name : {"FF_MODE_BLK_TARGET", "ALG_PROGRESS", "ENABLE_QZ", "OUTPUT_STATE_QZ"})
            CreateItem(name);
        // Four suffixes times five stems make 20 items, from LPO_STIFFNESS_MEAN to
        // RPO_MASS_CAL_WATER. The stems must stay equal to those the getters hand to Statistic.
        for (const char* suffix : kStatisticSuffixes)
            for (const char* stem : {"LPO_STIFFNESS_", "RPO_STIFFNESS_", "DAMPING_", "LPO_MASS_", "RPO_MASS_"})
                CreateItem(QString(stem) + suffix, nullptr, ItemArgs(kStatisticsArgs));
        for (const char* name : {"VALIDATION_COUNTER", "LPO_STIFFNESS_OUT_OFF_LIMITS", "RPO_STIFFNESS_OUT_OFF_LIMITS",
                                 "ABORT_CODE", "ALG_STATE_ABORT", "STIFFNESS_LIMIT_SETPOINT"})
            CreateItem(name);
        CreateItem(m_bITK ? "ENABLE_ITK_FRF_QZ" : "ENABLE_FRF_QZ");
        // QZ_DATASET_INDEX is created only here, and SetFCFVDataSet relies on its absence to know
        // that an earlier Fieldbus device has no data set to select.
        if (m_bLaterGeneration) {
            for (const char* name : {"QZ_DATASET_INDEX", "DRIVE_CURRENT_MEAN", "DELTAT_MEAN", "TEMPERATURE_MEAN",
                                     "DENSITY_MEAN", "DRIVE_FREQ_MEAN", "LPO_FILTER_MEAN", "RPO_FILTER_MEAN"})
                CreateItem(name);
        }
    }

    CreateItem("MASS_FLOW_VALUE");
    // Only one of the two volume pairs exists in a group. GetVolFlowValue and GetVolFlowUnits
    // choose by the same flag, so they ask for the pair that was created.
    if (m_bGSV) {
        CreateItem("GSV_VALUE");
        CreateItem("GSV_UNIT_CODE", &ZltGroup::ToVolUnitString, ItemArgs(kUnitArgs));
    } else {
        CreateItem("VOL_FLOW_VALUE");
        CreateItem("VOL_FLOW_UNIT_CODE", &ZltGroup::ToVolUnitString, ItemArgs(kUnitArgs));
    }
    for (const char* name : {"DENS_VALUE", "TEMP_VALUE", "PRES_VALUE"}) CreateItem(name);
    CreateItem("MASS_FLOW_UNIT_CODE", &ZltGroup::ToMassUnitString, ItemArgs(kUnitArgs));
    CreateItem("DENS_UNIT_CODE", &ZltGroup::ToDensityUnitString, ItemArgs(kUnitArgs));
    CreateItem("TEMP_UNIT_CODE", &ZltGroup::ToTempUnitString, ItemArgs(kUnitArgs));
    CreateItem("PRES_UNIT_CODE", &ZltGroup::ToPressureUnitString, ItemArgs(kUnitArgs));
}

ZltGroupFcfvP3DataCollect::~ZltGroupFcfvP3DataCollect() = default;

QString ZltGroupFcfvP3DataCollect::FrfItem(const char* suffix) const {
    return QString(m_bITK ? "FRF_ITK_" : "FRF_") + suffix;
}

// SetFCFVDataSet picks its parser by the same flag, so this is the record that gets filled. The
// reference is to a member, and a later exchange changes what it shows.
const HartCommand166Head& ZltGroupFcfvP3DataCollect::Head166() const {
    return m_bLaterGeneration ? m_cmd166Pair.head : m_cmd166.head;
}

// The last argument, false, asks for the item's current value without a device read. The result
// code is dropped, so a caller cannot tell a failed read from a true zero.
float ZltGroupFcfvP3DataCollect::CachedFloat(const QString& itemVarName) {
    float value = 0.0f;
    GetFloatValue(itemVarName, &value, 0.0f, false);
    return value;
}

// The default is what marks a value as unread: callers pass -1 where 0 is a meaningful code or
// flag, and 0 for the counter.
int ZltGroupFcfvP3DataCollect::CachedInt(const QString& itemVarName, int defaultValue) {
    int value = defaultValue;
    GetIntValue(itemVarName, &value, defaultValue, false);
    return value;
}

// A return of 0 says only that the exchange worked. The caller still has to parse the reply and
// pass it to hart::ReplyOutcome before using any value from it.
HRESULT ZltGroupFcfvP3DataCollect::MsgExchange(const QString& command, const char* name, QString* reply) {
    const HRESULT result = MsgExchangeHARTCommand(command, reply);
    if (result != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to send/write HART %s or to read its response", name);
        return result;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "Read the HART Response for %s ", name);
    return 0;
}

// The stored response code is cleared first, so after a failed exchange GetResponseCode gives 0
// and not the code of an earlier command. A 0 there is therefore no proof of success; the returned
// result is.
HRESULT ZltGroupFcfvP3DataCollect::DirectExchange245(int enable, int outputState) {
    m_nResponseCode = 0;
    QString reply;
    const HRESULT result = ExchangeHARTCommand(HartCommand245Text(enable, outputState), &reply);
    if (result != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to send/write HART Command245 or to read its response");
        return result;
    }
    // The response code is the reply's third byte, read as the hexadecimal byte it is; a device that answers with
    // a non-zero code did not do what was asked, whether it was a start, an output state or an abort.
    int code = 0;
    // The code is stored before the outcome is judged, so it can still be read after a refusal has
    // been returned as a failure.
    if (hart::ReplyResponseCode(reply, &code)) m_nResponseCode = code;
    const bool parsed = ParseHARTCommand245Response(reply, &m_cmd245);
    return hart::ReplyOutcome(reply, parsed, "Command245");
}

// On HART progress is set to 0 before the exchange and stays 0 if that fails, so callers must look
// at the result before they trust a 0.
HRESULT ZltGroupFcfvP3DataCollect::GetAlgorithmProgress(int& progress) {
    HRESULT result = 0;
    if (IsHART()) {
        progress = 0;
        if (m_bLaterGeneration) {
            result = SendCommand252Type8();
            if (result == 0) progress = m_cmd252T8.progress;
        } else {
            // The earlier generation reports progress in the command 166 head. Asking for it
            // selects data set 0 and replaces the stored record, so another data set must be
            // selected again before its statistics are read.
            result = SetFCFVDataSet(0);
            if (result == 0) progress = Head166().algorithmProgress;
        }
    } else {
        // The true forces a device read, because the current item value could lag behind a running
        // test.
        result = GetIntValue("ALG_PROGRESS", &progress, 0, true);
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "GetAlgorithmProgress = %d ", progress);
    return result;
}

// Command 245 carries the enable value and the output state together, so the state is sent here
// with enable 0, which starts nothing. It is stored before sending, even if the exchange then
// fails, for later start and abort commands to repeat.
HRESULT ZltGroupFcfvP3DataCollect::SetFCFVOutPutState(int state) {
    WriteLog(GetAppLog(), LOG_DEBUG, "ZltGroupFcfvP3DataCollect::SetFCFVOutPutState: Outputstate = %d", state);
    HRESULT result = 0;
    if (IsHART()) {
        m_nOutputState = state;
        result = DirectExchange245(0, state);
    } else {
        // A refused write is a failure: the test must not start with outputs that were never set.
        result = SyncNameItemWrite("OUTPUT_STATE_QZ", Variant::fromI2(static_cast<std::int16_t>(state)));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "SetFCFVOutPutState = %d result = %ld ", state, long(result));
    return result;
}

// A stored state of -1 means none was set yet, and 0 is sent in its place. After
// SetFCFVOutPutState(2), enabling with 1 sends the pair 1 and 2; without that call it sends 1 and
// 0.
HRESULT ZltGroupFcfvP3DataCollect::EnableFCFVerification(int enable) {
    HRESULT result = 0;
    if (IsHART()) {
        result = DirectExchange245(enable, m_nOutputState == -1 ? 0 : m_nOutputState);
    } else {
        result = SyncNameItemWrite("ENABLE_QZ", Variant::fromI4(enable));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "EnableFCFVerification = %d result = %ld ", enable, long(result));
    return result;
}

// The item exists on Fieldbus only, under the name the constructor chose by the same flag. If it
// is not found, nothing is written and the result is still 0.
HRESULT ZltGroupFcfvP3DataCollect::EnableFRFVerification() {
    const QString name = m_bITK ? "ENABLE_ITK_FRF_QZ" : "ENABLE_FRF_QZ";
    if (!FindUsingItemVarName(name)) return 0;
    return SyncNameItemWrite(name, Variant::fromI4(1));
}

// On Fieldbus mode 6 has an enable item of its own. Other modes, and mode 6 on HART, are sent as
// the enable value itself. The mode is stored before the start is tried, so it is kept even when
// the start fails.
HRESULT ZltGroupFcfvP3DataCollect::StartQuazle(int mode) {
    m_nStartMode = mode;
    const HRESULT result = (!IsHART() && mode == 6) ? EnableFRFVerification() : EnableFCFVerification(mode);
    WriteLog(GetAppLog(), LOG_DEBUG, "StartQuazle result = %ld ", long(result));
    return result;
}

// An abort is the enable value 0; on HART it goes out with the stored output state.
HRESULT ZltGroupFcfvP3DataCollect::AbortQuazle() {
    const HRESULT result = EnableFCFVerification(0);
    WriteLog(GetAppLog(), LOG_DEBUG, "AbortQuazle result = %ld ", long(result));
    return result;
}

HRESULT ZltGroupFcfvP3DataCollect::SetFFDiagBlockMode(int mode) {
    if (IsHART()) return 0;
    return SyncNameItemWrite("FF_MODE_BLK_TARGET", Variant::fromI4(mode));
}

// On HART, or when the item is missing, the result is 0 and mode is left untouched, so the caller
// must give it a value beforehand.
HRESULT ZltGroupFcfvP3DataCollect::ReadFFDiagBlockMode(int& mode) {
    if (IsHART()) return 0;
    ClientSideItem* item = FindUsingItemVarName("FF_MODE_BLK_TARGET");
    if (!item) return 0;
    Variant value;
    const HRESULT result = SyncReadItemValue(item, &value);
    // A value that is neither a 16-bit nor a 32-bit integer leaves -1 here while the result is
    // still 0, so callers have to check mode as well as the result.
    int read = -1;
    if (result == 0) {
        if (value.vt() == VT_I2)
            read = value.iVal();
        else if (value.vt() == VT_I4)
            read = value.lVal();
    }
    if (result != 0 || read == -1)
        WriteLog(GetAppLog(), LOG_ERROR, "Could not read FF Diagnostic block mode ");
    else
        WriteLog(GetAppLog(), LOG_ERROR, "Read FF Diagnostic block mode successfully");
    mode = read;
    WriteLog(GetAppLog(), LOG_DEBUG, "FF Diagnostic block mode %d", mode);
    return result;
}

HRESULT ZltGroupFcfvP3DataCollect::SendCommand252Type8() {
    QString reply;
    const HRESULT result = MsgExchange(HartCommand252T8Text(), "Command252T8", &reply);
    if (result != 0) return result;
    // A reply that does not parse, or answers another question, must not read as progress 0, which would end the
    // run.
    return hart::ReplyOutcome(reply, ParseHARTCommand252T8Response(reply, &m_cmd252T8), "Command252T8");
}

// False stands for three cases: the item is missing, its value does not convert, or the setting is
// off.
bool ZltGroupFcfvP3DataCollect::GetEnablePres() {
    ClientSideItem* item = FindUsingItemVarName("ENABLE_PRES");
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : Setting ENABLE_PRES ");
        return false;
    }
    bool on = false;
    if (item->toBool(&on) != 0) return false;
    return on;
}

int ZltGroupFcfvP3DataCollect::GetFCFVCounter() {
    if (IsHART()) return Head166().testCounter;
    return CachedInt("VALIDATION_COUNTER", 0);
}

// On HART selecting is also reading: the one reply brings the head and the statistics values of
// the data set. On Fieldbus only the index is written and no value is fetched here.
HRESULT ZltGroupFcfvP3DataCollect::SetFCFVDataSet(int index) {
    WriteLog(GetAppLog(), LOG_DEBUG, " Entering ZltGroupFcfvP3DataCollect::SetFCFVDataSet ");
    if (IsHART()) {
        WriteLog(GetAppLog(), LOG_DEBUG,
                 " Entering ZltGroupFcfvP3DataCollect::SetFCFVDataSet - theApp.getProtocol() == PROTOCOL_HART");
        QString reply;
        HRESULT result = MsgExchange(HartCommand166Text(index), "Command166", &reply);
        if (result != 0) return result;
        const bool parsed = m_bLaterGeneration ? ParseHARTCommand166PairResponse(reply, index, &m_cmd166Pair)
                                               : ParseHARTCommand166Response(reply, index, &m_cmd166);
        // A reply that does not parse, or shows another data set, is a failed selection, never a data set of zeros.
        return hart::ReplyOutcome(reply, parsed, "Command166");
    }
    if (!FindUsingItemVarName("QZ_DATASET_INDEX")) return 0;
    return MsgSyncNameItemWrite("QZ_DATASET_INDEX", Variant::fromI4(index));
}

// On Fieldbus -1 means the item could not be read, which keeps that apart from an abort code of 0.
int ZltGroupFcfvP3DataCollect::GetAbortCode() {
    if (IsHART()) return Head166().abortCode;
    return CachedInt("ABORT_CODE", -1);
}

int ZltGroupFcfvP3DataCollect::GetAbortState() {
    if (IsHART()) return Head166().abortState;
    return CachedInt("ALG_STATE_ABORT", -1);
}

int ZltGroupFcfvP3DataCollect::GetStiffLPOLimit() {
    if (IsHART()) return Head166().lpoStiffnessOutOfLimits;
    return CachedInt("LPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

int ZltGroupFcfvP3DataCollect::GetStiffRPOLimit() {
    if (IsHART()) return Head166().rpoStiffnessOutOfLimits;
    return CachedInt("RPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

// Both flags must be exactly 0. With 0 for one side and -1, unread, for the other the answer is 0,
// so an unknown flag never counts as within limits.
int ZltGroupFcfvP3DataCollect::GetStiffLimits() {
    const int lpo = GetStiffLPOLimit();
    const int rpo = GetStiffRPOLimit();
    const bool within = lpo == 0 && rpo == 0;
    WriteLog(GetAppLog(), LOG_DEBUG, "nLPOLimit = %d nRPOLimit = %d, bSuccess = %s", lpo, rpo,
             within ? "True" : "False");
    return within ? 1 : 0;
}

// On HART the index is only range-checked and logged; the value belongs to whichever data set was
// selected last. On Fieldbus it picks the suffix, so DAMPING_ with index 2 reads DAMPING_CAL_AIR.
// An index such as 4 gives 0 and never reaches the suffix table.
float ZltGroupFcfvP3DataCollect::Statistic(const char* logPrefix, const char* stem, int valueIndex, int index) {
    if (index < 0 || index > 3) return 0.0f;
    if (IsHART()) {
        const float value = m_bLaterGeneration ? m_cmd166Pair.values[valueIndex] : m_cmd166.values[valueIndex];
        WriteLog(GetAppLog(), LOG_DEBUG, "%s%s%d : %f", logPrefix, stem, index, double(value));
        return value;
    }
    const QString item = QString(stem) + kStatisticSuffixes[index];
    const float value = CachedFloat(item);
    WriteLog(GetAppLog(), LOG_DEBUG, "%s%s : %f", logPrefix, item, double(value));
    return value;
}

// The number after the stem is the value's position in the command 166 reply: 0 to 4 for these
// five getters, 5 to 11 for the means further down.
float ZltGroupFcfvP3DataCollect::GetStiffnessLPO(int index) {
    return Statistic("ZltGroupFcfvP3DataCollect: ", "LPO_STIFFNESS_", 0, index);
}
float ZltGroupFcfvP3DataCollect::GetStiffnessRPO(int index) {
    return Statistic("GetStiffnessRPO: ", "RPO_STIFFNESS_", 1, index);
}
float ZltGroupFcfvP3DataCollect::GetDamping(int index) { return Statistic("Damping: ", "DAMPING_", 2, index); }
float ZltGroupFcfvP3DataCollect::GetMassLPO(int index) { return Statistic("MassLPO: ", "LPO_MASS_", 3, index); }
float ZltGroupFcfvP3DataCollect::GetMassRPO(int index) {
    return Statistic("Mass RPO: strItem = ", "RPO_MASS_", 4, index);
}

// The paired record and the mean items both belong to the later generation, so these values carry
// meaning only there.
float ZltGroupFcfvP3DataCollect::PairMean(const char* itemVarName, int valueIndex) {
    if (IsHART()) return m_cmd166Pair.values[valueIndex];
    return CachedFloat(itemVarName);
}

// The index argument of these getters is ignored; the data set selected beforehand decides whose
// mean is returned on HART.
float ZltGroupFcfvP3DataCollect::GetDriveCurrentMean(int) { return PairMean("DRIVE_CURRENT_MEAN", 5); }
float ZltGroupFcfvP3DataCollect::GetDeltaTMean(int) { return PairMean("DELTAT_MEAN", 6); }
float ZltGroupFcfvP3DataCollect::GetTemperatureMean(int) { return PairMean("TEMPERATURE_MEAN", 7); }
float ZltGroupFcfvP3DataCollect::GetDensityMean(int) { return PairMean("DENSITY_MEAN", 8); }
float ZltGroupFcfvP3DataCollect::GetDriveFreqMean(int) { return PairMean("DRIVE_FREQ_MEAN", 9); }
float ZltGroupFcfvP3DataCollect::GetLPOFilterMean(int) { return PairMean("LPO_FILTER_MEAN", 10); }
float ZltGroupFcfvP3DataCollect::GetRPOFilterMean(int) { return PairMean("RPO_FILTER_MEAN", 11); }

// HART delivers a fraction, so 0.04 is returned as 4. On Fieldbus the factor applies only to the
// later generation or the interoperability-test mode; otherwise the item's value is passed on as
// it is.
float ZltGroupFcfvP3DataCollect::GetStiffnessLimitSetPoint() {
    if (IsHART()) return Head166().stiffnessLimitSetPoint * 100.0f;
    const float value = CachedFloat("STIFFNESS_LIMIT_SETPOINT");
    return (m_bLaterGeneration || m_bITK) ? value * 100.0f : value;
}

}  // namespace quazle
