// The data-collection group of the test run ("FCFV_P3_DATA_COLLECT"): the run thread sets the output state,
// starts, follows, stops and aborts the on-device test through it and reads its status, statistics, process values
// and the sensor and test settings the stored record takes. HART devices are reached through raw commands 166, 245
// and 252; Fieldbus devices through named items. The item list depends on the protocol, the test generation and
// the interoperability-test mode, all taken when the group is built.
#pragma once

#include "device/HartResponse.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP3DataCollect.h"

namespace quazle {

class ZltGroupFcfvP3DataCollect
    : public GroupBase<IFcfvP3DataCollect, ZltGroupFcfvP3DataCollect, ZltGroupFcfvP3DataCollect, zlt::ZltGroup> {
public:
    static constexpr int kKind = 6;
    static constexpr const char* kGroupName = "FCFV_P3_DATA_COLLECT";

    ZltGroupFcfvP3DataCollect();
    ~ZltGroupFcfvP3DataCollect() override;

    zlt::HRESULT GetAlgorithmProgress(int& progress) override;
    zlt::HRESULT SetFCFVOutPutState(int state) override;
    zlt::HRESULT EnableFCFVerification(int enable) override;
    zlt::HRESULT EnableFRFVerification() override;
    zlt::HRESULT StartQuazle(int mode) override;
    zlt::HRESULT AbortQuazle() override;
    int GetResponseCode() override { return m_nResponseCode; }
    zlt::HRESULT SetFFDiagBlockMode(int mode) override;
    zlt::HRESULT ReadFFDiagBlockMode(int& mode) override;
    zlt::HRESULT SendCommand252Type8() override;

    float GetBrelithFTG() override { return CachedFloat("BRELITH_FTG"); }
    float GetBrelithFFQ() override { return CachedFloat("BRELITH_FFQ"); }
    float GetBrelithDTG() override { return CachedFloat("BRELITH_DTG"); }
    float GetBrelithDFQ1() override { return CachedFloat("BRELITH_DFQ1"); }
    float GetBrelithDFQ2() override { return CachedFloat("BRELITH_DFQ2"); }

    float GetFRFToneSpacingMult() override { return CachedFloat(FrfItem("TONESPACINGMULT")); }
    float GetFRFFreqDriftLimit() override { return CachedFloat(FrfItem("FREQ_DRIFTLIMIT")); }
    float GetFRFMaxCurrentMA() override { return CachedFloat(FrfItem("MAX_CURRENT_MA")); }
    float GetFRFKFQ2() override { return CachedFloat(FrfItem("KFQ2")); }
    float GetFRFToneLevel() override { return CachedFloat(FrfItem("TONELEVEL")); }
    float GetFRFToneRampTime() override { return CachedFloat(FrfItem("TONERAMPTIME")); }
    float GetFRFBLCoeff() override { return CachedFloat(FrfItem("BLCOEFF")); }
    float GetFRFDriveTarget() override { return CachedFloat(FrfItem("DRIVETARGET")); }
    float GetFRFDrivePCoeff() override { return CachedFloat(FrfItem("DRIVEPCOEFF")); }

    float GetTempDamping() override { return CachedFloat("TEMP_DAMPING"); }
    float GetMassFlowCutoff() override { return CachedFloat("MASS_FLOW_CUTOFF"); }
    float GetZeroPresFactor() override { return CachedFloat("ZERO_PRES_FACTOR"); }
    bool GetEnablePres() override;
    float GetDensFDCal() override { return CachedFloat("DENS_FD_CAL"); }

    float GetMassFlowValue() override { return CachedFloat("MASS_FLOW_VALUE"); }
    float GetVolFlowValue() override { return CachedFloat(m_bGSV ? "GSV_VALUE" : "VOL_FLOW_VALUE"); }
    float GetDensValue() override { return CachedFloat("DENS_VALUE"); }
    float GetTempValue() override { return CachedFloat("TEMP_VALUE"); }
    float GetPresValue() override { return CachedFloat("PRES_VALUE"); }
    int GetMassFlowUnits() override { return CachedInt("MASS_FLOW_UNIT_CODE", -1); }
    int GetVolFlowUnits() override { return CachedInt(m_bGSV ? "GSV_UNIT_CODE" : "VOL_FLOW_UNIT_CODE", -1); }
    int GetDensityUnits() override { return CachedInt("DENS_UNIT_CODE", -1); }
    int GetTempUnits() override { return CachedInt("TEMP_UNIT_CODE", -1); }
    int GetPressureUnits() override { return CachedInt("PRES_UNIT_CODE", -1); }

    int GetFCFVCounter() override;
    zlt::HRESULT SetFCFVDataSet(int index) override;
    int GetAbortCode() override;
    int GetAbortState() override;
    int GetStiffLPOLimit() override;
    int GetStiffRPOLimit() override;
    int GetStiffLimits() override;

    float GetStiffnessLPO(int index) override;
    float GetStiffnessRPO(int index) override;
    float GetDamping(int index) override;
    float GetMassLPO(int index) override;
    float GetMassRPO(int index) override;

    float GetDriveCurrentMean(int index) override;
    float GetDeltaTMean(int index) override;
    float GetTemperatureMean(int index) override;
    float GetDensityMean(int index) override;
    float GetDriveFreqMean(int index) override;
    float GetLPOFilterMean(int index) override;
    float GetRPOFilterMean(int index) override;

    float GetStiffnessLimitSetPoint() override;

    // Facts of the build, for callers and tests.
    bool IsLaterGeneration() const { return m_bLaterGeneration; }
    int GetStartMode() const { return m_nStartMode; }
    int GetStoredOutputState() const { return m_nOutputState; }

private:
    bool IsHART() const { return GetProtocol() == zlt::PROTOCOL_HART; }
    // The command-166 head of the record that the connected transmitter's generation fills.
    const zlt::HartCommand166Head& Head166() const;
    QString FrfItem(const char* suffix) const;
    float CachedFloat(const QString& itemVarName);
    int CachedInt(const QString& itemVarName, int defaultValue);
    // One statistics value: on HART value `valueIndex` of the selected data set for index 0-3; on Fieldbus the
    // item stem + MEAN / STD_DEV / CAL_AIR / CAL_WATER by index.
    float Statistic(const char* logPrefix, const char* stem, int valueIndex, int index);
    // A value of the later generation's paired data set (HART) or its mean item (Fieldbus).
    float PairMean(const char* itemVarName, int valueIndex);
    // Sends a command with the retry protocol and reads its reply; 0 with the reply, else the failing code.
    zlt::HRESULT MsgExchange(const QString& command, const char* name, QString* reply);
    // Command 245, sent and read back without retries, its reply parsed and its response code kept; a refusal
    // (non-zero response code) is a failure.
    zlt::HRESULT DirectExchange245(int enable, int outputState);

    const bool m_bLaterGeneration;
    const bool m_bITK;
    const bool m_bGSV;

    int m_nResponseCode = 0;
    int m_nOutputState = -1;
    int m_nStartMode = -1;
    zlt::HartCommand166Reply m_cmd166;
    zlt::HartCommand166PairReply m_cmd166Pair;
    zlt::HartCommand252T8Reply m_cmd252T8;
    zlt::HartCommand245Reply m_cmd245;
};

}  // namespace quazle
