// The operations of the test-definition group (page 2). Defaults: ZLTPRO_E_UNEXPECTED, false, 0.0, or -1.
#pragma once

#include <QString>

#include "platform/HResult.h"

namespace quazle {

using zlt::HRESULT;

// Used through GroupBase, which adds it as the second base beside the group class. A default of
// 0.0 looks exactly like a real reading of zero, so a caller cannot tell from the number alone
// that a group left an operation out. An override has to repeat the signature exactly, or the
// default goes on answering.
struct IFcfvP2TestDefSI {
    virtual ~IFcfvP2TestDefSI() = default;

    virtual float GetTransVarMassFlow() { return 0.0f; }
    // The unit code travels apart from its value. Its default of -1, unlike the 0.0 of the value,
    // can be told from a code of zero.
    virtual int GetMassFlowUnitCode() { return -1; }
    virtual float GetTransVarVolFlow() { return 0.0f; }
    virtual int GetVolFlowUnitCode() { return -1; }
    virtual float GetTransVarDens() { return 0.0f; }
    virtual int GetDensUnitCode() { return -1; }
    virtual float GetTransVarTemp() { return 0.0f; }
    virtual int GetTempUnitCode() { return -1; }
    virtual float GetTransVarPres() { return 0.0f; }
    virtual int GetPresUnitCode() { return -1; }
    virtual float GetDCoef() { return 0.0f; }
    virtual float GetTempDamping() { return 0.0f; }
    virtual float GetMassFlowCutoff() { return 0.0f; }
    virtual float GetFlowPresFactor() { return 0.0f; }
    virtual float GetDensPresFactor() { return 0.0f; }
    virtual float GetZeroPresFactor() { return 0.0f; }
    // A group without this operation reports pressure as not enabled, the same answer as one that
    // has it switched off.
    virtual bool GetEnablePres() { return false; }
    virtual float GetDensFDCal() { return 0.0f; }
    virtual float GetFD() { return 0.0f; }
    // Takes its value as text, while the other operations here hand back numbers. It is also the
    // only one that reports failure through a result code.
    virtual HRESULT SetStiffnessLimitSetPoint(QString /*value*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual float GetBrelithFTG() { return 0.0f; }
    virtual float GetBrelithFFQ() { return 0.0f; }
    virtual float GetBrelithDTG() { return 0.0f; }
    virtual float GetBrelithDFQ1() { return 0.0f; }
    virtual float GetBrelithDFQ2() { return 0.0f; }
    virtual float GetFRFToneSpacingMult() { return 0.0f; }
    virtual float GetFRFFreqDriftLimit() { return 0.0f; }
    virtual float GetFRFMaxCurrentMA() { return 0.0f; }
    virtual float GetFRFKFQ2() { return 0.0f; }
    virtual float GetFRFToneLevel() { return 0.0f; }
    virtual float GetFRFToneRampTime() { return 0.0f; }
    virtual float GetFRFBLCoeff() { return 0.0f; }
    virtual float GetFRFDriveTarget() { return 0.0f; }
    virtual float GetFRFDrivePCoeff() { return 0.0f; }
};

}  // namespace quazle
