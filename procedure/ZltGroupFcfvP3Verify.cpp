/*
 * Drives the verification test on the device and reads its state and its stored result records,
 * through raw commands on HART and named items on Fieldbus. The item list is fixed at
 * construction, but protocol, generation and volume type are asked again at each use, so the
 * connected device must stay the same while the group lives. HART getters show what the last
 * exchange left in the member records: SetFCFVDataSet comes before the state getters,
 * SetFCFVDataLogIndex before the record getters. SetFCFVOutPutState comes before StartQuazle,
 * which repeats the stored state.
 */
#include "procedure/ZltGroupFcfvP3Verify.h"

#include <chrono>

#include "common/AppLog.h"
#include "device/ClientSideItem.h"
#include "device/HartFrame.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"

using namespace zlt;

namespace quazle {

namespace {
// The pointer is null when nothing is connected, so each use tests it first.
const ZltTransmitter* connectedTransmitter() { return IAppContext::instance().GetConnectedTransmitter(); }

// The constructor and the volume flow getters both ask this. The answer has to be the same each
// time, or a getter looks for an item that was not created.
bool gsvEnabled() {
    const ZltTransmitter* transmitter = connectedTransmitter();
    return transmitter && transmitter->IsGSVEnabled();
}

// Makes a negative code loggable with %x as its 32-bit pattern; -1 becomes ffffffff.
std::uint32_t hex(HRESULT result) { return static_cast<std::uint32_t>(result); }
}  // namespace

// Any protocol other than Fieldbus is treated as HART, here and in IsHart, so the two tests must
// be changed together.
ZltGroupFcfvP3Verify::ZltGroupFcfvP3Verify() : GroupBase(5, "FCFV_VERIFY", false, -1) {
    const bool fieldbus = IAppContext::instance().getProtocol() == PROTOCOL_FF;
    const bool later = IsLaterGeneration();
    // HART devices are driven through the raw frame item, which Init adds.
    if (!fieldbus) SetRawHARTFrame(true);

    for (const char* name : {"ENABLE_PRES", "TEMP_DAMPING", "MASS_FLOW_CUTOFF", "ZERO_PRES_FACTOR", "ALG_PROGRESS"}) {
        CreateItem(name);
    }
    if (later) {
        for (const char* name :
             {"BRELITH_FTG", "BRELITH_FFQ", "BRELITH_DTG", "BRELITH_DFQ1", "BRELITH_DFQ2", "FRF_TONESPACINGMULT",
              "FRF_FREQ_DRIFTLIMIT", "FRF_MAX_CURRENT_MA", "FRF_KFQ2", "FRF_TONELEVEL", "FRF_TONERAMPTIME",
              "FRF_BLCOEFF", "FRF_DRIVETARGET", "FRF_DRIVEPCOEFF"}) {
            CreateItem(name);
        }
    }
    // On HART these facts come from the replies to commands 166, 245 and 252, so no items are made
    // for them.
    if (fieldbus) {
        for (const char* name :
             {"FF_MODE_BLK_TARGET", "ENABLE_QZ", "OUTPUT_STATE_QZ", "ENABLE_FRF_QZ", "CUR_ALG_STATE", "ABORT_CODE",
              "ALG_STATE_ABORT", "VALIDATION_COUNTER", "LPO_STIFFNESS_OUT_OFF_LIMITS", "RPO_STIFFNESS_OUT_OFF_LIMITS",
              "STIFFNESS_LIMIT_SETPOINT", "FCF_DATALOG_INDEX", "FCF_RUN_NUMBER_", "FCF_TEST_RESULT_", "FCF_TIME_HRS_",
              "FCF_LPO_NORM_DATA_", "FCF_RPO_NORM_DATA_"}) {
            CreateItem(name);
        }
        // SetFCFVDataSet repeats this generation test before it writes the index; without it the
        // write would fail on an earlier device because the item is missing.
        if (later) CreateItem("QZ_DATASET_INDEX");
    }
    CreateItem("MASS_FLOW_VALUE");
    // One volume value and its unit are created, never both kinds, and both lines ask the same
    // question so that value and unit match.
    CreateItem(gsvEnabled() ? "GSV_VALUE" : "VOL_FLOW_VALUE");
    CreateItem(gsvEnabled() ? "GSV_UNIT_CODE" : "VOL_FLOW_UNIT_CODE");
    for (const char* name : {"DENS_VALUE", "TEMP_VALUE", "PRES_VALUE", "MASS_FLOW_UNIT_CODE", "DENS_UNIT_CODE",
                             "TEMP_UNIT_CODE", "PRES_UNIT_CODE"}) {
        CreateItem(name);
    }
}

ZltGroupFcfvP3Verify::~ZltGroupFcfvP3Verify() = default;

bool ZltGroupFcfvP3Verify::IsHart() const { return IAppContext::instance().getProtocol() != PROTOCOL_FF; }

// With no transmitter connected the group behaves as for the earlier generation.
bool ZltGroupFcfvP3Verify::IsLaterGeneration() const {
    const ZltTransmitter* transmitter = connectedTransmitter();
    return transmitter && transmitter->IsQuazleSupported();
}

// SetFCFVDataSet makes the same generation test to decide which record it fills. Both ask the
// transmitter at that moment, so the choice must not change between the exchange and the read.
const HartCommand166Head& ZltGroupFcfvP3Verify::Head166() const {
    return IsLaterGeneration() ? m_cmd166Pair.head : m_cmd166.head;
}

// ---- cached and fresh item reads ----

float ZltGroupFcfvP3Verify::CachedFloat(const QString& itemVarName) {
    float value = 0.0f;
    // False takes the item's current value without a device read. For a result other than S_OK the
    // fallback is returned, whatever the call may have put in value.
    if (GetFloatValue(itemVarName, &value, 0.0f, false) != S_OK) return 0.0f;
    return value;
}

// The caller's default doubles as the sign of a failed read, which is why unit codes and limit
// flags pass -1.
int ZltGroupFcfvP3Verify::CachedInt(const QString& itemVarName, int defaultValue) {
    int value = defaultValue;
    if (GetIntValue(itemVarName, &value, defaultValue, false) != S_OK) return defaultValue;
    return value;
}

// Differs from CachedInt in the true argument, which makes the device supply the value. It is
// meant for values that must be current, such as the abort code or the test counter, and costs a
// device read per call.
int ZltGroupFcfvP3Verify::ReadInt(const QString& itemVarName, int defaultValue) {
    int value = defaultValue;
    if (GetIntValue(itemVarName, &value, defaultValue, true) != S_OK) return defaultValue;
    return value;
}

// Only refreshes the item and reports whether that worked; the caller then takes the value with a
// cached read. A missing item gives false without a log line, a failed read gives false with one.
bool ZltGroupFcfvP3Verify::ReadItemFresh(const QString& itemVarName) {
    if (!FindUsingItemVarName(itemVarName)) return false;
    const HRESULT result = SyncReadItem(itemVarName);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s read failed, result = %x", itemVarName, hex(result));
        return false;
    }
    return true;
}

float ZltGroupFcfvP3Verify::GetTempDamping() { return CachedFloat("TEMP_DAMPING"); }
float ZltGroupFcfvP3Verify::GetMassFlowCutoff() { return CachedFloat("MASS_FLOW_CUTOFF"); }
float ZltGroupFcfvP3Verify::GetZeroPresFactor() { return CachedFloat("ZERO_PRES_FACTOR"); }

// A missing item, a value that does not convert and a setting that is off all return false; only
// the missing item is logged.
bool ZltGroupFcfvP3Verify::GetEnablePres() {
    ClientSideItem* item = FindUsingItemVarName("ENABLE_PRES");
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : Setting ENABLE_PRES ");
        return false;
    }
    bool on = false;
    if (item->toBool(&on) != S_OK) return false;
    return on;
}

float ZltGroupFcfvP3Verify::GetBrelithFTG() { return CachedFloat("BRELITH_FTG"); }
float ZltGroupFcfvP3Verify::GetBrelithFFQ() { return CachedFloat("BRELITH_FFQ"); }
float ZltGroupFcfvP3Verify::GetBrelithDTG() { return CachedFloat("BRELITH_DTG"); }
float ZltGroupFcfvP3Verify::GetBrelithDFQ1() { return CachedFloat("BRELITH_DFQ1"); }
float ZltGroupFcfvP3Verify::GetBrelithDFQ2() { return CachedFloat("BRELITH_DFQ2"); }
float ZltGroupFcfvP3Verify::GetFRFToneSpacingMult() { return CachedFloat("FRF_TONESPACINGMULT"); }
float ZltGroupFcfvP3Verify::GetFRFFreqDriftLimit() { return CachedFloat("FRF_FREQ_DRIFTLIMIT"); }
float ZltGroupFcfvP3Verify::GetFRFMaxCurrentMA() { return CachedFloat("FRF_MAX_CURRENT_MA"); }
float ZltGroupFcfvP3Verify::GetFRFKFQ2() { return CachedFloat("FRF_KFQ2"); }
float ZltGroupFcfvP3Verify::GetFRFToneLevel() { return CachedFloat("FRF_TONELEVEL"); }
float ZltGroupFcfvP3Verify::GetFRFToneRampTime() { return CachedFloat("FRF_TONERAMPTIME"); }
float ZltGroupFcfvP3Verify::GetFRFBLCoeff() { return CachedFloat("FRF_BLCOEFF"); }
float ZltGroupFcfvP3Verify::GetFRFDriveTarget() { return CachedFloat("FRF_DRIVETARGET"); }
float ZltGroupFcfvP3Verify::GetFRFDrivePCoeff() { return CachedFloat("FRF_DRIVEPCOEFF"); }

int ZltGroupFcfvP3Verify::GetResponseCode() { return m_nResponseCode; }

float ZltGroupFcfvP3Verify::GetMassFlowValue() { return CachedFloat("MASS_FLOW_VALUE"); }

// The lookup comes first so that a missing item leaves a log line, since the 0 returned for it
// looks just like no flow.
float ZltGroupFcfvP3Verify::GetVolFlowValue() {
    const QString name = gsvEnabled() ? QStringLiteral("GSV_VALUE") : QStringLiteral("VOL_FLOW_VALUE");
    if (!FindUsingItemVarName(name)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : VOL_FLOW_VALUE ");
        return 0.0f;
    }
    const float value = CachedFloat(name);
    WriteLog(GetAppLog(), LOG_ERROR, "%s = %f", name, value);
    return value;
}

float ZltGroupFcfvP3Verify::GetDensValue() { return CachedFloat("DENS_VALUE"); }
float ZltGroupFcfvP3Verify::GetTempValue() { return CachedFloat("TEMP_VALUE"); }
float ZltGroupFcfvP3Verify::GetPresValue() { return CachedFloat("PRES_VALUE"); }
int ZltGroupFcfvP3Verify::GetMassFlowUnits() { return CachedInt("MASS_FLOW_UNIT_CODE", -1); }

// An unread unit code is -1, so it cannot be taken for a real code of 0.
int ZltGroupFcfvP3Verify::GetVolFlowUnits() {
    const QString name = gsvEnabled() ? QStringLiteral("GSV_UNIT_CODE") : QStringLiteral("VOL_FLOW_UNIT_CODE");
    const int code = CachedInt(name, -1);
    WriteLog(GetAppLog(), LOG_ERROR, "%s = %d", name, code);
    return code;
}

int ZltGroupFcfvP3Verify::GetDensityUnits() { return CachedInt("DENS_UNIT_CODE", -1); }
int ZltGroupFcfvP3Verify::GetTempUnits() { return CachedInt("TEMP_UNIT_CODE", -1); }
int ZltGroupFcfvP3Verify::GetPressureUnits() { return CachedInt("PRES_UNIT_CODE", -1); }

// ---- the test's state ----

int ZltGroupFcfvP3Verify::GetAlgorithmState() {
    // On HART the state is as old as the last command 166 reply, so a caller waiting for it to
    // change has to select a data set again before each look. On Fieldbus it is the item's current
    // value, also without a device read.
    if (IsHart()) return Head166().algorithmState;
    return CachedInt("CUR_ALG_STATE", 0);
}

// On Fieldbus this goes to the device each time, and a failed read gives 0, the same as a code of
// 0. On HART nothing is sent.
int ZltGroupFcfvP3Verify::GetAbortCode() {
    if (IsHart()) return Head166().abortCode;
    return ReadInt("ABORT_CODE", 0);
}

int ZltGroupFcfvP3Verify::GetAbortState() {
    if (IsHart()) return Head166().abortState;
    return ReadInt("ALG_STATE_ABORT", 0);
}

// Uses the ALG_PROGRESS item on either protocol, without a device read, so the number is only as
// recent as the item's last update. The returned result tells a failed read from a progress of 0.
HRESULT ZltGroupFcfvP3Verify::GetAlgorithmProgress(int& progress) {
    return GetIntValue("ALG_PROGRESS", &progress, 0, false);
}

int ZltGroupFcfvP3Verify::GetStiffLPOLimit() {
    if (IsHart()) return Head166().lpoStiffnessOutOfLimits;
    return CachedInt("LPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

int ZltGroupFcfvP3Verify::GetStiffRPOLimit() {
    if (IsHart()) return Head166().rpoStiffnessOutOfLimits;
    return CachedInt("RPO_STIFFNESS_OUT_OFF_LIMITS", -1);
}

// Returns 1 only when both flags are exactly 0; a 0 on one side and a 1 on the other give 0.
int ZltGroupFcfvP3Verify::GetStiffLimits() {
    IFcfvP3Verify& self = *this;
    const int lpo = self.GetStiffLPOLimit();
    const int rpo = self.GetStiffRPOLimit();
    WriteLog(GetAppLog(), LOG_DEBUG, "nLPOLimit = %d nRPOLimit = %d", lpo, rpo);
    // An unreadable flag (-1) counts as out of limits.
    return (lpo == 0 && rpo == 0) ? 1 : 0;
}

int ZltGroupFcfvP3Verify::GetQuazleState() {
    if (IsHart()) return Head166().testState;
    return -1;  // the Fieldbus device has no item for it
}

// The device holds a fraction and callers get it times 100 on both protocols, so 0.04 becomes 4. A
// failed Fieldbus read gives 0.
float ZltGroupFcfvP3Verify::GetStiffnessLimitSetPoint() {
    if (IsHart()) return Head166().stiffnessLimitSetPoint * 100.0f;
    float value = 0.0f;
    if (GetFloatValue("STIFFNESS_LIMIT_SETPOINT", &value, 0.0f, false) != S_OK) return 0.0f;
    return value * 100.0f;
}

// This is the state the device reported in its last command 166 reply, not m_nOutputState, which
// holds the state that was asked for.
int ZltGroupFcfvP3Verify::OutputStateWhileRunning() {
    if (IsHart()) return Head166().outputState;
    return -1;  // the Fieldbus device has no item for it
}

// Selecting data set 0 is what makes the counter fresh: on HART the reply carries it, and on
// Fieldbus the item is read from the device afterwards. The selection stays at 0, so another data
// set must be selected again before its values are used. A failed selection returns 0.
int ZltGroupFcfvP3Verify::GetFCFVCounter() {
    IFcfvP3Verify& self = *this;
    const HRESULT selected = self.SetFCFVDataSet(0);
    int counter = 0;
    if (selected != S_OK) {
        // A counter from an earlier reply would look like a fresh one.
        WriteLog(GetAppLog(), LOG_ERROR, "GetFCFVCounter: data set 0 not selected, result = %x", hex(selected));
    } else if (GetProtocol() != PROTOCOL_FF) {
        counter = Head166().testCounter;
    } else {
        counter = ReadInt("VALIDATION_COUNTER", 0);
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "GetFCFVCounter = %d ", counter);
    return counter;
}

// ---- command 245: output state, start, abort ----

HRESULT ZltGroupFcfvP3Verify::SendCommand245(int enable, int outputState, const char* who) {
    // Cleared before sending, so a failed exchange does not leave the code of an earlier command
    // behind. GetResponseCode therefore gives 0 both for acceptance and for no usable reply, and
    // callers have to check the result.
    m_nResponseCode = 0;
    QString reply;
    HRESULT result = ExchangeHARTCommand(HartCommand245Text(enable, outputState), &reply);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to send/write HART Command245 or to read its response");
        return result;
    }
    // The response code is the reply's third byte, read as the hexadecimal byte it is ("0a" is 10, a refusal).
    int code = 0;
    // Without a readable code nothing in the reply can be used, so the stored record is emptied
    // too and cannot pass for the answer to this command.
    if (!hart::ReplyResponseCode(reply, &code)) {
        m_cmd245 = {};
        WriteLog(GetAppLog(), LOG_ERROR, "%s: the reply to command 245 has no header: %s", who, reply);
        return ZLTPRO_S_COMM_FAILURE;
    }
    // Stored ahead of the checks below, so that GetResponseCode can still name the reason after a
    // refusal.
    m_nResponseCode = code;
    const bool parsed = hart::ParseHARTCommand245Response(reply, &m_cmd245);
    // The refusal is tested before the parse outcome. A reply with code 10 that also does not
    // parse is thus reported as a device response, not as a communication failure.
    if (code != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: the device refused command 245 with response code %d", who, code);
        return ZLTPRO_S_DEVICE_RESPONSE;
    }
    if (!parsed) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: the reply to command 245 does not parse: %s", who, reply);
        return ZLTPRO_S_COMM_FAILURE;
    }
    return S_OK;
}

// On HART the state goes out with enable 0, so it starts nothing. It is stored before sending
// because each command 245 carries an output state, and start and abort must repeat this one
// rather than replace it.
HRESULT ZltGroupFcfvP3Verify::SetFCFVOutPutState(int state) {
    HRESULT result = S_OK;
    if (IsHart()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "ZltGroupFcfvP3Verify::SetFCFVOutPutState: Outputstate = %d", state);
        m_nOutputState = state;
        result = SendCommand245(0, state, "SetFCFVOutPutState");
    } else {
        result = DirectWrite("OUTPUT_STATE_QZ", Variant::fromI2(static_cast<std::int16_t>(state)));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "SetFCFVOutPutState = %d result = %ld ", state, static_cast<long>(result));
    return result;
}

HRESULT ZltGroupFcfvP3Verify::EnableFCFVerification(int enable) {
    HRESULT result = S_OK;
    if (IsHart()) {
        // A stored -1 means no output state was set yet and is sent as 0. With 2 stored, enabling
        // with 1 sends the pair 1 and 2.
        result = SendCommand245(enable, m_nOutputState == -1 ? 0 : m_nOutputState, "EnableFCFVerification");
    } else {
        result = DirectWrite("ENABLE_QZ", Variant::fromI4(enable));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "EnableFCFVerification = %d result = %ld ", enable, static_cast<long>(result));
    return result;
}

// The item is created on Fieldbus only. StartQuazle does not come here on HART, where the write
// would end in ZLTPRO_E_ITEM_NOT_FOUND.
HRESULT ZltGroupFcfvP3Verify::EnableFRFVerification() { return DirectWrite("ENABLE_FRF_QZ", Variant::fromI4(1)); }

// There is nothing to prepare for this group, so a caller can go straight on to the start.
HRESULT ZltGroupFcfvP3Verify::PrepareVerification() { return S_OK; }

// Mode 6 on Fieldbus is started through an item of its own; other modes, and mode 6 on HART, are
// passed on as the enable value. The mode is stored first and is kept even if the start fails.
HRESULT ZltGroupFcfvP3Verify::StartQuazle(int mode) {
    m_nStartMode = mode;
    IFcfvP3Verify& self = *this;
    const HRESULT result = (!IsHart() && mode == 6) ? self.EnableFRFVerification() : self.EnableFCFVerification(mode);
    WriteLog(GetAppLog(), result == S_OK ? LOG_DEBUG : LOG_ERROR, "StartQuazle result = %ld ",
             static_cast<long>(result));
    return result;
}

// Aborting is enabling with 0. On HART the stored output state is sent along, so the abort does
// not ask for a different one.
HRESULT ZltGroupFcfvP3Verify::AbortQuazle() {
    IFcfvP3Verify& self = *this;
    const HRESULT result = self.EnableFCFVerification(0);
    WriteLog(GetAppLog(), result == S_OK ? LOG_DEBUG : LOG_ERROR, "AbortQuazle result = %ld ",
             static_cast<long>(result));
    return result;
}

// ---- Fieldbus diagnostic block mode ----

HRESULT ZltGroupFcfvP3Verify::SetFFDiagBlockMode(int mode) {
    // The block mode is a Fieldbus matter. Reporting success on HART lets callers use one sequence
    // for both protocols.
    if (IsHart()) return S_OK;
    return DirectWrite("FF_MODE_BLK_TARGET", Variant::fromI4(mode));
}

int ZltGroupFcfvP3Verify::ReadFFDiagBlockMode() {
    if (IsHart()) return -1;
    int mode = -1;
    // The item is refreshed from the device first, and only then is its value taken without a
    // second read. If either step fails, the branch below puts mode back to -1, so a partly done
    // read never looks like a mode.
    if (ReadItemFresh("FF_MODE_BLK_TARGET") && GetIntValue("FF_MODE_BLK_TARGET", &mode, -1, false) == S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "Read FF Diagnostic block mode successfully");
    } else {
        mode = -1;
        WriteLog(GetAppLog(), LOG_ERROR, "Could not read FF Diagnostic block mode ");
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "FF Diagnostic block mode %d", mode);
    return mode;
}

// ---- command 166 and 252 exchanges ----

HRESULT ZltGroupFcfvP3Verify::MsgExchange(const QString& command, const char* name, QString& reply) {
    // S_OK here covers the transport only; each caller still parses the reply and lets
    // hart::ReplyOutcome decide whether it counts.
    const HRESULT result = MsgExchangeHARTCommand(command, &reply);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to send/write HART %s or to read its response", name);
        return result;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "Read the HART Response for %s ", name);
    return S_OK;
}

HRESULT ZltGroupFcfvP3Verify::SetFCFVDataSet(int index) {
    // On Fieldbus an earlier device has no data set index, so there is nothing to select and the
    // call succeeds. On a later one only the index is written, and the values are read afterwards
    // through their items.
    if (!IsHart()) {
        if (!IsLaterGeneration()) return S_OK;
        return MsgWrite("QZ_DATASET_INDEX", Variant::fromI4(index));
    }
    QString reply;
    HRESULT result = MsgExchange(HartCommand166Text(index), "Command166", reply);
    if (result != S_OK) return result;
    // The index goes to the parser along with the reply, so the reply is matched against the data
    // set that was asked for. The generation decides which of the two records is filled, and
    // Head166 must choose the same one.
    const bool parsed = IsLaterGeneration() ? hart::ParseHARTCommand166PairResponse(reply, index, &m_cmd166Pair)
                                            : hart::ParseHARTCommand166Response(reply, index, &m_cmd166);
    return hart::ReplyOutcome(reply, parsed, "Command166");
}

// On HART the reply to this command is the record itself, kept in m_cmd252T7 for the record
// getters. On Fieldbus the index is written as a 16-bit value, so it must not exceed 32767, and
// the record's items are read afterwards.
HRESULT ZltGroupFcfvP3Verify::SetFCFVDataLogIndex(int index) {
    if (!IsHart()) return MsgWrite("FCF_DATALOG_INDEX", Variant::fromI2(static_cast<std::int16_t>(index)));
    QString reply;
    HRESULT result = MsgExchange(HartCommand252T7Text(index), "Command252T7", reply);
    if (result != S_OK) return result;
    const bool parsed = hart::ParseHARTCommand252T7Response(reply, &m_cmd252T7);
    return hart::ReplyOutcome(reply, parsed, "Command252T7");
}

HRESULT ZltGroupFcfvP3Verify::SendCommand252Type8() {
    QString reply;
    HRESULT result = MsgExchange(HartCommand252T8Text(), "Command252T8", reply);
    if (result != S_OK) return result;
    const bool parsed = hart::ParseHARTCommand252T8Response(reply, &m_cmd252T8);
    return hart::ReplyOutcome(reply, parsed, "Command252T8");
}

// On HART the value belongs to the record selected last. On Fieldbus the item is refreshed first,
// since its current value may still be that of the record selected before; a failed refresh gives
// 0.
float ZltGroupFcfvP3Verify::GetLPONormData() {
    if (IsHart()) return m_cmd252T7.lpoNormData;
    return ReadItemFresh("FCF_LPO_NORM_DATA_") ? CachedFloat("FCF_LPO_NORM_DATA_") : 0.0f;
}

float ZltGroupFcfvP3Verify::GetRPONormData() {
    if (IsHart()) return m_cmd252T7.rpoNormData;
    return ReadItemFresh("FCF_RPO_NORM_DATA_") ? CachedFloat("FCF_RPO_NORM_DATA_") : 0.0f;
}

// The order is select, wait, read. Afterwards record 0 is the selected one, so the other record
// getters refer to it until another index is set. The call blocks for at least a second, on HART
// and after a failed selection too.
int ZltGroupFcfvP3Verify::GetDatalogRunNumber() {
    IFcfvP3Verify& self = *this;
    const HRESULT selected = self.SetFCFVDataLogIndex(0);
    // The device needs a moment to present the selected record.
    Clock::instance().sleepFor(std::chrono::milliseconds(1000));
    // Without this check the run number of an earlier record would be returned as that of record
    // 0. The -1 is kept for a failed selection; a failed Fieldbus read after a good selection
    // gives 0.
    if (selected != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "GetDatalogRunNumber: record 0 not selected, result = %x", hex(selected));
        return -1;
    }
    if (IsHart()) return m_cmd252T7.runNumber;
    return ReadInt("FCF_RUN_NUMBER_", 0);
}

// On Fieldbus -1 covers a missing item, a failed refresh and a value that does not convert to a
// whole number. On HART the hours come from the record selected last.
int ZltGroupFcfvP3Verify::GetTimeInitiated() {
    if (IsHart()) return static_cast<int>(m_cmd252T7.timeInitiatedHours);
    ClientSideItem* item = ReadItemFresh("FCF_TIME_HRS_") ? FindUsingItemVarName("FCF_TIME_HRS_") : nullptr;
    long hours = -1;
    if (!item || item->toLongInt(&hours) != S_OK) return -1;
    return static_cast<int>(hours);
}

// On Fieldbus this takes the item's current value without a device read, unlike the norm data and
// time getters. A missing item gives 0, a value that does not convert gives -1.
int ZltGroupFcfvP3Verify::GetTestResult() {
    if (IsHart()) return m_cmd252T7.testResult;
    ClientSideItem* item = FindUsingItemVarName("FCF_TEST_RESULT_");
    if (!item) return 0;
    int result = -1;
    if (item->toInt(&result) != S_OK) return -1;
    return result;
}

// ---- writes ----

HRESULT ZltGroupFcfvP3Verify::DirectWrite(const char* itemVarName, const Variant& value) {
    // The lookup gives a missing item its own log line and error code, so callers can tell it from
    // a write the device did not take.
    if (!FindUsingItemVarName(itemVarName)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : %s", itemVarName);
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    const HRESULT result = SyncNameItemWrite(itemVarName, value);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "Write of %s failed, result = %x", itemVarName, hex(result));
    }
    return result;
}

// Makes the same checks as DirectWrite but sends through MsgSyncNameItemWrite. The two index
// selections use this path; output state, start, abort and block mode use DirectWrite.
HRESULT ZltGroupFcfvP3Verify::MsgWrite(const char* itemVarName, const Variant& value) {
    if (!FindUsingItemVarName(itemVarName)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : %s", itemVarName);
        return ZLTPRO_E_ITEM_NOT_FOUND;
    }
    const HRESULT result = MsgSyncNameItemWrite(itemVarName, value);
    if (result != S_OK) {
        WriteLog(GetAppLog(), LOG_ERROR, "Write of %s failed, result = %x", itemVarName, hex(result));
    }
    return result;
}

}  // namespace quazle
