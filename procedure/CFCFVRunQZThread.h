// The test run thread of page 3: runs one structural-integrity test on the connected device and stores its outcome.
// Page 3 drives it by writing a RunQZState command; the thread polls the state every 100 ms and carries out the
// step: set the output state and start the test, follow its progress, stop or abort it, read its final status,
// store the record (and, on the later test generation, read back the device's log record of the run), write the
// audit events, and tell page 3 what happened with WM_RUNQZ_* messages. All device work goes through its own
// data-collection and result-log groups, on this thread.
//
// The state is one atomic number: page 3 writes its commands (1, 3, 4, 8), and the thread moves on from a state
// only if it still holds the value the thread acted on, so a command the page gives meanwhile is never overwritten.
// The thread ends when asked to stop (CThread::Stop, or the worker registry at program exit).
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "device/RunNumbers.h"
#include "platform/Clock.h"
#include "platform/HResult.h"
#include "platform/WinTypes.h"
#include "procedure/CThread.h"
#include "procedure/GroupBase.h"
#include "procedure/LeftDeviceMode.h"
#include "procedure/RunResults.h"

namespace quazle {

class CFcfvDBIF;
class ZltGroupFcfvP3DataCollect;
class ZltGroupFcfvDBSyncMonitor;

class CFCFVRunQZThread : public CThread {
public:
    // The sheet is not owned; it must outlive the thread.
    explicit CFCFVRunQZThread(IRunQZSheet* sheet);
    ~CFCFVRunQZThread() override;

    void SetOwnerWindow(zlt::HWND owner) { m_hOwnerWnd = owner; }
    // The database to store into; by default the application's.
    void SetDatabase(CFcfvDBIF* database) { m_pDatabase = database; }

    // ---- page 3's side ----
    // Page 3 writes the output behaviour index (0 held at last value, 1 held at fault, -1 measurement continues)
    // and the output-state code (1 outputs held, 6 measurement continues) first, then the command.
    void SetOutputBehaviorIndex(int index) { m_nOutputBehaviorIndex.store(index); }
    void SetOutputStateCode(int code) { m_nOutputStateCode.store(code); }
    void SetRunQZState(int state) { m_nRunQZState.store(state); }
    // Gives the command only while the state still is `from` (page 3's abort never overwrites the thread's own step).
    bool ChangeRunQZState(int from, int to) { return Transition(from, to); }
    int GetRunQZState() const { return m_nRunQZState.load(); }
    int GetOutputBehaviorIndex() const { return m_nOutputBehaviorIndex.load(); }
    int GetOutputStateCode() const { return m_nOutputStateCode.load(); }

    // Set once the groups are ready for commands.
    bool IsReady() const { return m_bReady.load(); }
    // Set when the thread could not get its groups ready; WM_RUNQZ_FAILED was posted and no command is served.
    bool IsReadyFailed() const { return m_bReadyFailed.load(); }
    // Waits, answering this thread's messages, until the thread is ready (true), could not get ready, or the limit
    // of real time passed (false).
    bool WaitUntilReady(std::chrono::milliseconds limit);
    // Waits in the same way until the state is no longer `state` (page 3's wait after an abort command).
    bool WaitWhileState(int state, std::chrono::milliseconds limit);

    // The text page 3 shows on WM_RUNQZ_FAILED (may be empty).
    QString GetMessage() const;
    int GetProgress() const { return m_nProgress.load(); }
    int GetStartCounter() const { return m_nStartCounter.load(); }
    // The Fieldbus diagnostic block's mode as read when the thread began, and whether it was out of service then.
    int GetSavedDiagBlockMode() const { return m_nSavedDiagMode.load(); }
    bool IsDiagBlockOutOfService() const { return m_bOutOfService.load(); }

    // Results of the last status read (also handed to the sheet).
    int GetAbortCode() const { return m_nAbortCode.load(); }
    int GetAbortState() const { return m_nAbortState.load(); }
    int GetFCFVCounter() const { return m_nFCFVCounter.load(); }
    bool IsPassed() const { return m_bPassed.load(); }
    // The last test's result could not be stored (cleared when the next test starts).
    bool IsStoreFailed() const { return m_bStoreFailed.load(); }
    // Why the last run was stored without the log's values; empty when it was stored with them. Read once the
    // run's end was posted: the thread writes it only while it stores.
    QString GetStoredWithoutLogText() const { return m_strWithoutLog; }

    // How often the thread polls while idle and while the test runs.
    static constexpr std::chrono::milliseconds kIdlePoll{100};
    static constexpr std::chrono::milliseconds kRunningPoll{2000};

protected:
    void Run() override;

private:
    bool ShouldStop() const { return IsStopRequested(); }
    // Moves from `from` to `to` only if the state still is `from`.
    bool Transition(int from, int to);
    void SetMessage(const QString& text);
    void PostFailed(const QString& text);
    void Post(zlt::UINT msg, zlt::WPARAM wParam = 0);
    // Tells page 3 which step of the store runs and how far it is.
    void PostStoreStep(int step, int done, int total);

    // How the wait for the first progress after a start ended.
    enum class StartOutcome {
        Started,     // progress shows, or the device ended the test by itself: the thread follows it
        NoProgress,  // no progress in three windows
        Failed,      // the start command failed
        Abandoned,   // the device could not be read or the thread is stopping; the failure was reported
    };
    void StartStep();
    StartOutcome WaitForProgress();
    // The progress read of a running test failed: after longer than the whole test the status decides.
    void ProgressUnreadable();
    // Progress reached 0: reads the status and moves on to storing or finishing.
    void TestEnded();
    // What the user is told of a test during which the connection to the host was lost.
    static QString HostLostText();
    // That the block this run took out of service could not be put back, and how it will be; empty when it was not.
    QString LeftOutOfServiceText() const;
    // Puts back a diagnostic block an earlier run left out of service (audited); the outcome's text, when there is
    // one, is for the user. `lease`: whether this run holds the meter's lease now.
    PutBackOutcome PutBackLeftBlock(CallerLease lease);
    // What the audit trail records of such a test.
    static QString HostLostEventText();
    // True, after telling the user, when the server went away while the test ran.
    bool ServerLostDuringTest();
    int NextStateAfterTest() const;
    // Selects and reads a record of the device's result log, 0 the newest (later test generation).
    zlt::HRESULT ReadLogRecord(int index = 0);
    // Selects this run's record of the device's result log (placed before the start), looked for again while the
    // device has not logged it yet.
    zlt::RunRecordSearch FindRunRecord();
    // The device's test counter right before the start (its run is numbered after it); none when it cannot be read.
    std::optional<int> ReadCounterBeforeStart();
    // Whether the device went on to another test after this one ended (started elsewhere): its data sets and status
    // are then no longer this run's. loggedSince is the search's count of records logged since the start.
    bool AnotherTestSince(int loggedSince);
    // "Quazle could not be started. Reason: " and the text of a refusing response code.
    QString RefusalText(int responseCode) const;
    // The message of a start or output state the device did not take because it refused it: with its response
    // code's text, and, when the device shows a test in progress, that it is busy with one started elsewhere.
    // Empty when the device gave no code and runs no test (a failure, not a refusal), or did not answer.
    QString StartRefusalText(int responseCode, zlt::HRESULT result);
    // 0, or the failure that ended the read (the device stayed silent and the user chose to close, or the thread
    // is stopping, among them).
    zlt::HRESULT ReadQZStatusItems();
    bool StopStep();
    // Puts back a block this run took out of service; a failure is audited, and posted when tellFailure.
    bool RestoreDiagBlock(bool tellFailure = true);
    bool CounterStep();
    bool UpdateDatabase();
    void CollectStatistics();
    // Waits until more than `seconds` whole seconds passed; false when the thread is stopping.
    bool SetQueryTimer(int seconds, int storeStep = 0);
    // The user answered the retry prompt with Close: calls of a silent device return at once from now on.
    bool UserClosed() const;
    // Takes the meter's lease before a start; false, with the user told, when another program holds it.
    bool TakeLease();
    // Ends the run the page is waiting for: failure message posted, thread idle.
    void Abandon(int fromState, const QString& text);

    zlt::HWND m_hOwnerWnd = 0;
    std::atomic<bool> m_bOutOfService{false};
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvDBSyncMonitor> m_pGroupSync;
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP3DataCollect> m_pGroupCollect;
    IRunQZSheet* m_pSheet;
    CFcfvDBIF* m_pDatabase = nullptr;

    std::atomic<int> m_nAbortCode{0};
    std::atomic<int> m_nAbortState{0};
    int m_nStiffLPOLimit = 0;
    int m_nStiffRPOLimit = 0;
    std::atomic<int> m_nFCFVCounter{0};

    std::atomic<int> m_nRunQZState{RUNQZ_IDLE};
    std::atomic<int> m_nOutputBehaviorIndex{0};
    std::atomic<int> m_nOutputStateCode{0};
    std::atomic<int> m_nProgress{0};
    std::atomic<int> m_nSavedDiagMode{0};
    std::atomic<int> m_nStartCounter{0};

    float m_fTempDamping = 0.0f;
    float m_fDensFDCal = 0.0f;
    float m_fMassFlowCutoff = 0.0f;
    float m_fEnablePres = 0.0f;
    float m_fZeroPresFactor = 0.0f;
    bool m_bConfigRead = false;

    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bReadyFailed{false};
    QString m_strCaption;
    mutable std::mutex m_messageLock;  // guards m_strMessage, written here and read by page 3
    QString m_strMessage;
    std::atomic<bool> m_bPassed{false};
    std::atomic<bool> m_bStoreFailed{false};
    QString m_strStoreFailure;  // why the last store failed, for the user; the run thread's own
    float m_fStiffnessLimitSetPoint = 0.0f;

    // Statistics of data sets 0 to 5.
    float m_fStiffnessLPO[6] = {};
    float m_fStiffnessRPO[6] = {};
    float m_fDamping[6] = {};
    float m_fMassLPO[6] = {};
    float m_fMassRPO[6] = {};
    float m_fDriveCurrentMean[6] = {};
    float m_fDeltaTMean[6] = {};
    float m_fTemperatureMean[6] = {};
    float m_fDensityMean[6] = {};
    float m_fDriveFreqMean[6] = {};
    float m_fLPOFilterMean[6] = {};
    float m_fRPOFilterMean[6] = {};

    // What the sheet held when the start was given; the stored record takes these values.
    RunQZSheetInputs m_inputs;
    // This thread put the Fieldbus diagnostic block out of service and has not yet put it back.
    bool m_bDiagBlockSetOOS = false;
    bool m_bLaterGeneration = false;
    bool m_bFieldbus = false;
    // The thread follows a test that showed progress and has not ended.
    bool m_bFollowingTest = false;
    // Since when the progress of the running test could not be read.
    std::optional<zlt::Clock::time_point> m_progressFailingSince;
    // The server's losses when the test was started: a test the server went away during is not stored.
    std::uint64_t m_serverLossesAtStart = 0;
    // The meter's lease, held from the start until the run's result is stored or the run ends without one, and
    // the place of this run's record in the device's log.
    std::unique_ptr<zlt::OwnRun> m_ownRun;
    QDateTime m_placedAt;  // when this run was placed in the meter's book, right before its start
    // Why the last run was stored without the log's values; empty when it was stored with them.
    QString m_strWithoutLog;
};

}  // namespace quazle
