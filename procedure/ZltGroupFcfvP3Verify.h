// The verification group of page 3: output state, start and abort of the on-device test, its state and limit
// flags, data-set and data-log selection. HART devices are driven with the pass-through commands 245, 166 and 252;
// Fieldbus devices through named items.
//
// A start, abort or output-state command that the device answers with a non-zero response code was refused: the
// operation returns ZLTPRO_S_DEVICE_RESPONSE and GetResponseCode tells which code (look its text up in
// "QZResponseCodes"). A reply without a usable header returns ZLTPRO_S_COMM_FAILURE.
#pragma once

#include <QString>

#include "device/HartResponse.h"
#include "device/ZltGroup.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvP3Verify.h"

namespace quazle {

class ZltGroupFcfvP3Verify
    : public GroupBase<IFcfvP3Verify, ZltGroupFcfvP3Verify, ZltGroupFcfvP3Verify, zlt::ZltGroup> {
public:
    ZltGroupFcfvP3Verify();
    ~ZltGroupFcfvP3Verify() override;

    float GetTempDamping() override;
    float GetMassFlowCutoff() override;
    float GetZeroPresFactor() override;
    bool GetEnablePres() override;
    float GetBrelithFTG() override;
    float GetBrelithFFQ() override;
    float GetBrelithDTG() override;
    float GetBrelithDFQ1() override;
    float GetBrelithDFQ2() override;
    float GetFRFToneSpacingMult() override;
    float GetFRFFreqDriftLimit() override;
    float GetFRFMaxCurrentMA() override;
    float GetFRFKFQ2() override;
    float GetFRFToneLevel() override;
    float GetFRFToneRampTime() override;
    float GetFRFBLCoeff() override;
    float GetFRFDriveTarget() override;
    float GetFRFDrivePCoeff() override;
    int GetResponseCode() override;
    float GetMassFlowValue() override;
    float GetVolFlowValue() override;
    float GetDensValue() override;
    float GetTempValue() override;
    float GetPresValue() override;
    int GetMassFlowUnits() override;
    int GetVolFlowUnits() override;
    int GetDensityUnits() override;
    int GetTempUnits() override;
    int GetPressureUnits() override;
    int GetAlgorithmState() override;
    int GetAbortCode() override;
    int GetAbortState() override;
    HRESULT GetAlgorithmProgress(int& progress) override;
    int GetStiffLPOLimit() override;
    int GetStiffRPOLimit() override;
    int GetStiffLimits() override;
    HRESULT SetFCFVOutPutState(int state) override;
    HRESULT EnableFCFVerification(int enable) override;
    HRESULT EnableFRFVerification() override;
    HRESULT PrepareVerification() override;
    HRESULT StartQuazle(int mode) override;
    HRESULT AbortQuazle() override;
    int GetQuazleState() override;
    // In percent on both protocols (the device holds a fraction such as 0.04).
    float GetStiffnessLimitSetPoint() override;
    int OutputStateWhileRunning() override;
    int GetFCFVCounter() override;
    HRESULT SetFFDiagBlockMode(int mode) override;
    int ReadFFDiagBlockMode() override;
    HRESULT SetFCFVDataSet(int index) override;
    HRESULT SetFCFVDataLogIndex(int index) override;
    HRESULT SendCommand252Type8() override;
    float GetLPONormData() override;
    float GetRPONormData() override;
    int GetDatalogRunNumber() override;
    int GetTimeInitiated() override;

    // The result byte of the selected data-log record; on Fieldbus the cached "FCF_TEST_RESULT_" (-1 when it does
    // not convert, 0 when the item is missing).
    virtual int GetTestResult();

    // The stored output state (-1: not set) and start mode (-1: not started).
    int GetOutputState() const { return m_nOutputState; }
    int GetStartMode() const { return m_nStartMode; }
    // The last parsed replies; zero until a reply of their command was parsed.
    const zlt::HartCommand166Reply& GetCommand166Reply() const { return m_cmd166; }
    const zlt::HartCommand166PairReply& GetCommand166PairReply() const { return m_cmd166Pair; }
    const zlt::HartCommand245Reply& GetCommand245Reply() const { return m_cmd245; }
    const zlt::HartCommand252T7Reply& GetCommand252T7Reply() const { return m_cmd252T7; }
    const zlt::HartCommand252T8Reply& GetCommand252T8Reply() const { return m_cmd252T8; }

private:
    bool IsHart() const;
    bool IsLaterGeneration() const;
    // The head of whichever command-166 record the connected transmitter's generation uses.
    const zlt::HartCommand166Head& Head166() const;

    // Sends command 245 directly and evaluates the reply's response code. stored: the code becomes the one
    // GetResponseCode reports.
    HRESULT SendCommand245(int enable, int outputState, const char* who);
    // Sends a command with the retry protocol and reads its reply.
    HRESULT MsgExchange(const QString& command, const char* name, QString& reply);
    // A write of one named item without the retry protocol; a missing item is a failure, not a silent success.
    HRESULT DirectWrite(const char* itemVarName, const zlt::Variant& value);
    HRESULT MsgWrite(const char* itemVarName, const zlt::Variant& value);

    float CachedFloat(const QString& itemVarName);
    int CachedInt(const QString& itemVarName, int defaultValue);
    int ReadInt(const QString& itemVarName, int defaultValue);
    // Reads the item alone from the device; false when it is missing or the read failed.
    bool ReadItemFresh(const QString& itemVarName);

    int m_nOutputState = -1;
    int m_nStartMode = -1;
    int m_nResponseCode = 0;
    zlt::HartCommand166Reply m_cmd166{};
    zlt::HartCommand166PairReply m_cmd166Pair{};
    zlt::HartCommand245Reply m_cmd245{};
    zlt::HartCommand252T7Reply m_cmd252T7{};
    zlt::HartCommand252T8Reply m_cmd252T8{};
};

}  // namespace quazle
