// The step interfaces of the data-collection groups. IFcfvP3DataCollect is what the test run thread calls to set
// the output state, start, follow, stop and abort the test on the device and read its outcome; the page-4 and
// page-5 groups have no operations of their own. Every operation has a default body, so a group that does not
// provide one still answers (result code ZLTPRO_E_UNEXPECTED, false, 0.0 or -1) without touching the device.
#pragma once

#include "platform/HResult.h"

namespace quazle {

struct IFcfvP3DataCollect {
    virtual ~IFcfvP3DataCollect() = default;

    virtual zlt::HRESULT GetAlgorithmProgress(int& progress) {
        (void)progress;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT SetFCFVOutPutState(int state) {
        (void)state;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT EnableFCFVerification(int enable) {
        (void)enable;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT EnableFRFVerification() { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual zlt::HRESULT StartQuazle(int mode) {
        (void)mode;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT AbortQuazle() { return zlt::ZLTPRO_E_UNEXPECTED; }
    virtual int GetResponseCode() { return -1; }
    virtual zlt::HRESULT SetFFDiagBlockMode(int mode) {
        (void)mode;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT ReadFFDiagBlockMode(int& mode) {
        (void)mode;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual zlt::HRESULT SendCommand252Type8() { return zlt::ZLTPRO_E_UNEXPECTED; }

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

    virtual float GetTempDamping() { return 0.0f; }
    virtual float GetMassFlowCutoff() { return 0.0f; }
    virtual float GetZeroPresFactor() { return 0.0f; }
    virtual bool GetEnablePres() { return false; }
    virtual float GetDensFDCal() { return 0.0f; }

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

    virtual int GetFCFVCounter() { return 0; }
    virtual zlt::HRESULT SetFCFVDataSet(int index) {
        (void)index;
        return zlt::ZLTPRO_E_UNEXPECTED;
    }
    virtual int GetAbortCode() { return -1; }
    virtual int GetAbortState() { return -1; }
    virtual int GetStiffLPOLimit() { return -1; }
    virtual int GetStiffRPOLimit() { return -1; }
    virtual int GetStiffLimits() { return 0; }

    virtual float GetStiffnessLPO(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetStiffnessRPO(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetDamping(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetMassLPO(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetMassRPO(int index) {
        (void)index;
        return 0.0f;
    }

    virtual float GetDriveCurrentMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetDeltaTMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetTemperatureMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetDensityMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetDriveFreqMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetLPOFilterMean(int index) {
        (void)index;
        return 0.0f;
    }
    virtual float GetRPOFilterMean(int index) {
        (void)index;
        return 0.0f;
    }

    virtual float GetStiffnessLimitSetPoint() { return 0.0f; }
};

// The groups of pages 4 and 5 only need a group of their own on the server; their users call the ZltGroup side.
struct IFcfvP4DataCollect {
    virtual ~IFcfvP4DataCollect() = default;
};

struct IFcfvP5DataCollect {
    virtual ~IFcfvP5DataCollect() = default;
};

}  // namespace quazle
