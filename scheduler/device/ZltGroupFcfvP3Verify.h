// The scheduler's test-control group: sets the output state the transmitter holds while the test runs, starts
// the test, follows its progress and state, and reads its outcome flags and the start command's response code.
// HART uses commands 245, 166, 252 type 7 and 252 type 8 through the frame item; Fieldbus the diagnostic block.
#pragma once

#include "device/HartResponse.h"
#include "scheduler/device/ZltGroup.h"

namespace qzsched {

class ZltGroupFcfvP3Verify : public ZltGroup {
public:
    static inline const QString kDefaultGroupName = QStringLiteral("FCFV_VERIFY");

    ZltGroupFcfvP3Verify(int protocol, const QString& deviceId, zlt::IDataItemLookup* database, int support, bool itk,
                         const QString& groupName = kDefaultGroupName);

    // Fieldbus: enables the frequency-response test (ZLTPRO_E_ITEM_NOT_FOUND when the device has no such item).
    virtual HRESULT EnableFRFVerification();
    // HART: the test-state and output-state bytes of the last command-166 reply (0 on Fieldbus).
    virtual int GetQuazleState();
    virtual int OutputStateWhileRunning();
    virtual HRESULT SendCommand252Type8();
    virtual HRESULT SetFCFVDataSet(int dataSet);
    virtual HRESULT SetFCFVDataLogIndex(int index);

    HRESULT SetFCFVOutPutState(int state);
    HRESULT EnableFCFVerification(int mode);
    // Mode 6 on Fieldbus enables the frequency-response test; any other start goes through EnableFCFVerification.
    HRESULT StartQuazle(int mode);
    // The response code of the last start command (HART), read as the hexadecimal byte it is.
    int GetResponseCode() const { return m_responseCode; }
    // Progress in percent into *out (-1 when it cannot be had); the command's or conversion's result.
    HRESULT GetAlgorithmProgress(int* out);
    int GetStiffLPOLimit();
    int GetStiffRPOLimit();
    bool GetStiffLimits();
    HRESULT SetFFDiagBlockMode(int mode);
    HRESULT ReadFFDiagBlockMode(int* out);

    int GetOutputState() const { return m_outputState; }
    int GetStartMode() const { return m_startMode; }

private:
    HRESULT sendCommand245(int startByte);
    const zlt::HartCommand166Head& head166() const { return GetSupportFlag() ? m_pair166.head : m_single166.head; }
    int limitItem(const char* item);

    int m_outputState = -1;
    int m_startMode = 0;
    int m_responseCode = 0;
    zlt::HartCommand245Reply m_reply245;
    zlt::HartCommand166Reply m_single166;
    zlt::HartCommand166PairReply m_pair166;
    zlt::HartCommand252T8Reply m_reply252T8;
    zlt::HartCommand252T7Reply m_reply252T7;
};

}  // namespace qzsched
