// The device side of one unattended run: owns the device's test-control group, writes the output state, puts a
// Fieldbus diagnostic block out of service before the start, starts the test, reads its progress and response code,
// turns the abort state and code into texts, and puts the diagnostic block back. Each step that changes the device
// sets the task's status, writes the audit trail and logs.
#pragma once

#include <QString>
#include <memory>

#include "platform/HResult.h"
#include "platform/OpcDa.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/ZltGroupFcfvP3Verify.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/RunHost.h"

namespace qzsched {

// A text of the scheduler's string table.
QString SchedulerString(unsigned id);
// Writes one audit event for the run's device (logged when the host does not take it).
void AuditRunEvent(const char* group, const char* category, const QString& reason, const QString& tag);

class CDeviceTestRun {
public:
    // Target mode of an out-of-service diagnostic block.
    static constexpr int kOutOfService = 128;

    CDeviceTestRun(const CDeviceInfo& device, zlt::IOPCServer* server, CFcfvDBIF* database, int deviceType,
                   int supported, bool ffRevision, IRunHost& host);
    ~CDeviceTestRun();
    CDeviceTestRun(const CDeviceTestRun&) = delete;
    CDeviceTestRun& operator=(const CDeviceTestRun&) = delete;

    // Makes the device's test-control group ("<tag>_RUN_QZ") on the server; false (logged) when it cannot.
    bool Init();

    // Non-zero when the device did not take it; Refused() tells whether the device refused it (the worker reports
    // a refusal; nothing else is said here).
    zlt::HRESULT SetOutputState(int outputBehaviour);
    // Start mode 1, or 6 for Continue Measuring. 0 when started, otherwise a failure (status, audit and log set,
    // except for a refusal, which the worker reports).
    zlt::HRESULT Start(int startMode);
    int GetResponseCode() const;
    // The response code's text ("Undefined Error" for a code the table does not know).
    QString GetResponseCodeText() const;
    QString GetResponseCodeText(int code) const;
    // Whether the device shows a test in progress now (asked of the device).
    bool IsTestRunning();
    // The output state or the start was refused by the device: with a response code, or (Fieldbus, or a device
    // that answers no code) while a test started elsewhere runs on it.
    bool Refused() const { return m_refusalCode != 0 || m_busy; }
    bool RefusedBusy() const { return m_busy; }
    // "Quazle could not be started. Reason: <the code's text>", and that the device is busy when it was.
    QString GetRefusalText() const;
    // Fieldbus reads the group again before each look at the progress; HART asks the device in GetProgress.
    zlt::HRESULT ReadAllItemsIfFieldbus();
    // Progress in percent; -1 when it cannot be had.
    int GetProgress();
    // The abort state and code read from the device, as a text; sets the result class, the abort and correction
    // messages.
    QString GetAbortInfo(int abortState, int abortCode);
    // Ends the device's running test, as the test program's Cancel does; 0 when the device took it.
    zlt::HRESULT Abort();
    // Puts a diagnostic block back that Start took out of service; true when there was nothing to do or it worked.
    bool RestoreDiagnosticBlockMode();
    bool ChangedDiagnosticBlock() const { return m_changedBlockMode; }
    // Puts back a Fieldbus diagnostic block an earlier run (of either program) left out of service; false when it is
    // left so, GetLeftModeText then saying why and how to return it. Called with the meter's lease held.
    bool PutBackLeftBlockMode();
    QString GetLeftModeText() const { return m_leftModeText; }

    int GetProtocol() const { return m_protocol; }
    int GetResultClass() const { return m_resultClass; }
    QString GetAbortMessage() const { return m_abortMessage; }
    QString GetCorrectionMessage() const { return m_correctionMessage; }
    QString GetLastStatusText() const { return m_statusText; }
    const CDeviceInfo& GetDeviceInfo() const { return m_device; }

private:
    void status(const QString& text, int percent = -1);
    // After a step that changes the device: notes a refusal; true when there was one.
    bool noteRefusal(zlt::HRESULT result);

    CDeviceInfo m_device;
    IRunHost& m_host;
    zlt::IOPCServer* m_server;
    CFcfvDBIF* m_database;
    int m_deviceType;
    int m_supported;
    bool m_ffRevision;
    int m_protocol;
    QString m_tag;
    std::unique_ptr<ZltGroupFcfvP3Verify> m_verify;
    int m_savedBlockMode = kOutOfService;
    bool m_changedBlockMode = false;
    int m_resultClass = 0;
    QString m_abortMessage;
    QString m_correctionMessage;
    QString m_statusText;
    int m_refusalCode = 0;
    bool m_busy = false;
    QString m_leftModeText;
};

}  // namespace qzsched
