/*
 * Reads process values, unit codes and calibration or test parameters from the group's items, and
 * writes one set point back. Most getters find their item by name, but the volume flow and its
 * unit are found by control id. Failures are turned into fixed values instead of codes: 0.0 for
 * floats, -1 for unit codes and false for the switch. Only the set-point write reports an HRESULT
 * to its caller.
 */
#include "procedure/ZltGroupFcfvP2TestDefSI.h"

#include "common/AppLog.h"
#include "device/ClientSideItem.h"

using namespace zlt;

namespace quazle {

// No items are created here, so a getter called before the group has its items takes the
// missing-item path.
ZltGroupFcfvP2TestDefSI::ZltGroupFcfvP2TestDefSI() : GroupBase(4, "FCFV_P2_TEST_DEF_SI", false, -1) {}

ZltGroupFcfvP2TestDefSI::~ZltGroupFcfvP2TestDefSI() = default;

// The item is passed in already looked up, because callers find it in different ways; logName
// serves only the error line.
float ZltGroupFcfvP2TestDefSI::ProcessValue(ClientSideItem* item, const QString& logName) {
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : %s ", logName);
        return 0.0f;
    }
    float value = 0.0f;
    if (item->toFloat(&value) != S_OK) return 0.0f;
    return value;
}

float ZltGroupFcfvP2TestDefSI::ProcessValue(const QString& itemVarName) {
    return ProcessValue(FindUsingItemVarName(itemVarName), itemVarName);
}

int ZltGroupFcfvP2TestDefSI::UnitCode(const QString& itemVarName) {
    int code = -1;
    // Returns -1 explicitly, whatever the failed call left in code. Unlike 0, it cannot be
    // mistaken for an ordinary non-negative unit code.
    if (GetIntValue(itemVarName, &code, -1, false) != S_OK) return -1;
    return code;
}

// Unlike ProcessValue, this leaves the lookup to GetFloatValue and writes no log line of its own.
float ZltGroupFcfvP2TestDefSI::CachedFloat(const QString& itemVarName) {
    float value = 0.0f;
    if (GetFloatValue(itemVarName, &value, 0.0f, false) != S_OK) return 0.0f;
    return value;
}

float ZltGroupFcfvP2TestDefSI::GetTransVarMassFlow() { return ProcessValue("TRANSVAR_MASS_FLOW"); }
// Value and unit come from separate calls, so a caller should check for -1 before it converts or
// labels the flow.
int ZltGroupFcfvP2TestDefSI::GetMassFlowUnitCode() { return UnitCode("MASS_FLOW_UNIT_CODE"); }

float ZltGroupFcfvP2TestDefSI::GetTransVarVolFlow() {
    // The search uses the control id; the name given here appears only in the log if nothing is
    // found.
    return ProcessValue(FindUsingCat1(kVolumeFlowControlId), "TRANSVAR_VOL_FLOW");
}

int ZltGroupFcfvP2TestDefSI::GetVolFlowUnitCode() {
    ClientSideItem* item = FindUsingCat1(kVolumeFlowUnitsControlId);
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : VOL_FLOW_UNITS ");
        return -1;
    }
    int code = -1;
    // An item that exists but does not convert gives the same -1 as a missing one, though only the
    // missing one is logged.
    if (item->toInt(&code) != S_OK) return -1;
    return code;
}

float ZltGroupFcfvP2TestDefSI::GetTransVarDens() { return ProcessValue("TRANSVAR_DENS"); }
int ZltGroupFcfvP2TestDefSI::GetDensUnitCode() { return UnitCode("DENS_UNIT_CODE"); }
float ZltGroupFcfvP2TestDefSI::GetTransVarTemp() { return ProcessValue("TRANSVAR_TEMP"); }
int ZltGroupFcfvP2TestDefSI::GetTempUnitCode() { return UnitCode("TEMP_UNIT_CODE"); }
float ZltGroupFcfvP2TestDefSI::GetTransVarPres() { return ProcessValue("TRANSVAR_PRES"); }
int ZltGroupFcfvP2TestDefSI::GetPresUnitCode() { return UnitCode("PRES_UNIT_CODE"); }
float ZltGroupFcfvP2TestDefSI::GetDCoef() { return CachedFloat("DCOEF"); }
float ZltGroupFcfvP2TestDefSI::GetTempDamping() { return CachedFloat("TEMP_DAMPING"); }
float ZltGroupFcfvP2TestDefSI::GetMassFlowCutoff() { return CachedFloat("MASS_FLOW_CUTOFF"); }
float ZltGroupFcfvP2TestDefSI::GetFlowPresFactor() { return CachedFloat("FLOW_PRES_FACTOR"); }
float ZltGroupFcfvP2TestDefSI::GetDensPresFactor() { return CachedFloat("DENS_PRES_FACTOR"); }
float ZltGroupFcfvP2TestDefSI::GetZeroPresFactor() { return CachedFloat("ZERO_PRES_FACTOR"); }

// False covers three cases: the switch is off, its item is missing, or its value does not convert.
bool ZltGroupFcfvP2TestDefSI::GetEnablePres() {
    ClientSideItem* item = FindUsingItemVarName("ENABLE_PRES");
    if (!item) {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : ENABLE_PRES ");
        return false;
    }
    bool on = false;
    if (item->toBool(&on) != S_OK) return false;
    return on;
}

float ZltGroupFcfvP2TestDefSI::GetDensFDCal() { return CachedFloat("DENS_FD_CAL"); }
float ZltGroupFcfvP2TestDefSI::GetFD() { return CachedFloat("FD"); }

HRESULT ZltGroupFcfvP2TestDefSI::SetStiffnessLimitSetPoint(QString value) {
    ClientSideItem* item = FindUsingItemVarName("STIFFNESS_LIMIT_SETPOINT");
    if (item) {
        item->SetSyncIO();
        // This only places the new value on the item; WriteChangedItems below sends it, together
        // with any other change pending in the group.
        item->SetNewWriteValue(Variant::fromBstr(value));
    } else {
        WriteLog(GetAppLog(), LOG_ERROR, "Item NULL : Setting STIFFNESS_LIMIT_SETPOINT ");
    }
    // Runs even when the set point's item is missing, so other pending changes are not held back.
    // If this write fails, its own code is returned, also in the missing-item case.
    const HRESULT result = WriteChangedItems(true, 0);
    // The other pending items went out, but the set point itself was not written: not a success.
    if (result == S_OK && !item) return ZLTPRO_E_ITEM_NOT_FOUND;
    return result;
}

// From here to the end each getter returns 0.0 both for a stored zero and for a failed read, so a
// caller that divides by one of these values or uses it as a limit must handle 0 itself.
float ZltGroupFcfvP2TestDefSI::GetBrelithFTG() { return CachedFloat("BRELITH_FTG"); }
float ZltGroupFcfvP2TestDefSI::GetBrelithFFQ() { return CachedFloat("BRELITH_FFQ"); }
float ZltGroupFcfvP2TestDefSI::GetBrelithDTG() { return CachedFloat("BRELITH_DTG"); }
float ZltGroupFcfvP2TestDefSI::GetBrelithDFQ1() { return CachedFloat("BRELITH_DFQ1"); }
float ZltGroupFcfvP2TestDefSI::GetBrelithDFQ2() { return CachedFloat("BRELITH_DFQ2"); }
float ZltGroupFcfvP2TestDefSI::GetFRFToneSpacingMult() { return CachedFloat("FRF_TONESPACINGMULT"); }
float ZltGroupFcfvP2TestDefSI::GetFRFFreqDriftLimit() { return CachedFloat("FRF_FREQ_DRIFTLIMIT"); }
float ZltGroupFcfvP2TestDefSI::GetFRFMaxCurrentMA() { return CachedFloat("FRF_MAX_CURRENT_MA"); }
float ZltGroupFcfvP2TestDefSI::GetFRFKFQ2() { return CachedFloat("FRF_KFQ2"); }
float ZltGroupFcfvP2TestDefSI::GetFRFToneLevel() { return CachedFloat("FRF_TONELEVEL"); }
float ZltGroupFcfvP2TestDefSI::GetFRFToneRampTime() { return CachedFloat("FRF_TONERAMPTIME"); }
float ZltGroupFcfvP2TestDefSI::GetFRFBLCoeff() { return CachedFloat("FRF_BLCOEFF"); }
float ZltGroupFcfvP2TestDefSI::GetFRFDriveTarget() { return CachedFloat("FRF_DRIVETARGET"); }
float ZltGroupFcfvP2TestDefSI::GetFRFDrivePCoeff() { return CachedFloat("FRF_DRIVEPCOEFF"); }

}  // namespace quazle
