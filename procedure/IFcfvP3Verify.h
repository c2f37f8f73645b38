// The operations of the verification group (page 3): output state, start and abort, the test's state and limit
// flags, data-set and data-log selection. Defaults: ZLTPRO_E_UNEXPECTED, false, 0.0 or -1, except GetStiffLimits
// and GetFCFVCounter (0) and ReadFFDiagBlockMode (1).
#pragma once

#include "platform/HResult.h"

namespace quazle {

using zlt::HRESULT;

// Many names here also occur in IFcfvP3DataCollect, but the two interfaces are unrelated types and
// some signatures or defaults differ, so a change to one does not reach the other. An operation
// that a group does not override answers from here without any device traffic, and a float default
// of 0.0 cannot be told from a measured zero.
struct IFcfvP3Verify {
    virtual ~IFcfvP3Verify() = default;

    virtual float GetDCoef() { return 0.0f; }
    virtual float GetTempDamping() { return 0.0f; }
    virtual float GetMassFlowCutoff() { return 0.0f; }
    virtual float GetFlowPresFactor() { return 0.0f; }
    virtual float GetDensPresFactor() { return 0.0f; }
    virtual float GetZeroPresFactor() { return 0.0f; }
    virtual bool GetEnablePres() { return false; }
    virtual float GetDensFDCal() { return 0.0f; }
    virtual float GetFD() { return 0.0f; }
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
    // With a default of -1, a caller that tests for zero does not take a missing operation for a
    // response code of 0.
    virtual int GetResponseCode() { return -1; }
    virtual float GetMassFlowValue() { return 0.0f; }
    virtual float GetVolFlowValue() { return 0.0f; }
    virtual float GetDensValue() { return 0.0f; }
    virtual float GetTempValue() { return 0.0f; }
    virtual float GetPresValue() { return 0.0f; }
    virtual int GetMassFlowUnits() { return -1; }
    virtual int GetVolFlowUnits() { return -1; }
    virtual int GetDensityUnits() { return -1; }
    virtual int GetTempUnits() { return -1; }
    virtual int GetPressureUnits() { return -1; }
    // State and codes come back as plain integers, so -1 is the only sign of no answer.
    // GetAlgorithmProgress below reports through a result code instead.
    virtual int GetAlgorithmState() { return -1; }
    virtual int GetAbortCode() { return -1; }
    virtual int GetAbortState() { return -1; }
    // The default leaves the argument untouched. A caller has to check the result code before
    // using progress, or it reads whatever the variable held before.
    virtual HRESULT GetAlgorithmProgress(int& /*progress*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual int GetStiffLPOLimit() { return -1; }
    virtual int GetStiffRPOLimit() { return -1; }
    // Defaults to 0, whereas the two separate limit reads above default to -1. A test for a
    // negative value therefore detects a missing operation in those two but not in this one.
    virtual int GetStiffLimits() { return 0; }
    virtual HRESULT SetFCFVOutPutState(int /*state*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT EnableFCFVerification(int /*enable*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT EnableFRFVerification() { return zlt::ZLTPRO_E_UNEXPECTED; }
    // Kept in the interface for its users' sake; the verification group answers 0 without acting.
    virtual HRESULT PrepareVerification() { return zlt::ZLTPRO_E_UNEXPECTED; }
    // A failed start is known only from the result code. The default reports failure, so a group
    // without this operation cannot seem to have started a test.
    virtual HRESULT StartQuazle(int /*mode*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT AbortQuazle() { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual int GetQuazleState() { return -1; }
    virtual float GetStiffnessLimitSetPoint() { return 0.0f; }
    virtual int OutputStateWhileRunning() { return -1; }
    // Zero is both the default and a possible count, so it does not show whether the operation is
    // provided.
    virtual int GetFCFVCounter() { return 0; }
    virtual HRESULT SetFFDiagBlockMode(int /*mode*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    // Returns the mode itself, whereas the operation of the same name in IFcfvP3DataCollect fills
    // an argument and returns a result code. The default of 1 is an ordinary value, so a caller
    // gets no sign that nothing was read.
    virtual int ReadFFDiagBlockMode() { return 1; }
    // Statistics of the selected data set; the run's data-collection group provides them, this group does not.
    virtual float GetStiffnessLPO(int /*index*/) { return 0.0f; }
    virtual float GetStiffnessRPO(int /*index*/) { return 0.0f; }
    virtual float GetDamping(int /*index*/) { return 0.0f; }
    virtual float GetMassLPO(int /*index*/) { return 0.0f; }
    virtual float GetMassRPO(int /*index*/) { return 0.0f; }
    virtual float GetDriveCurrentMean(int /*index*/) { return 0.0f; }
    virtual float GetDeltaTMean(int /*index*/) { return 0.0f; }
    virtual float GetTemperatureMean(int /*index*/) { return 0.0f; }
    virtual float GetDensityMean(int /*index*/) { return 0.0f; }
    virtual float GetDriveFreqMean(int /*index*/) { return 0.0f; }
    // One filter mean stands here where IFcfvP3DataCollect has separate LPO and RPO ones, so code
    // cannot be moved between the two interfaces unchanged.
    virtual float GetFilterMean(int /*index*/) { return 0.0f; }
    virtual HRESULT SetFCFVDataSet(int /*index*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT SetFCFVDataLogIndex(int /*index*/) { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual HRESULT SendCommand252Type8() { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual float GetLPONormData() { return 0.0f; }
    virtual float GetRPONormData() { return 0.0f; }
    // Defaults to -1 here but to 0 in IFcfvFcfvDBSync, so a check for a missing run number has to
    // suit the interface it is called through.
    virtual int GetDatalogRunNumber() { return -1; }
    virtual int GetTimeInitiated() { return -1; }
};

}  // namespace quazle
