// One record of the transmitter's log of test results, as the result-log copy collects it before storing.
#pragma once

#include <QDateTime>

namespace quazle {

struct OnlineQZData {
    float m_fRPONormData = 0.0f;
    float m_fLPONormData = 0.0f;
    int m_nTimeInitiated = 0;
    int m_nTestResult = 0;
    int m_nDatalogStatus = 0;
    int m_nRunNumber = 0;
    int m_nTestResultField2 = 0;
    // When the run happened: now, less the device's power-on time since the run started.
    QDateTime m_tmTestDate;

    // Bit 7 of the log status marks a failed test.
    bool Passed() const { return (m_nDatalogStatus & 0x80) == 0; }
};

}  // namespace quazle
