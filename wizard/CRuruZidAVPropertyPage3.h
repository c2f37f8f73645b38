// Page 3 of the wizard, "Start": the test conditions, the comparison of the device's configuration and zero with
// its previous stored test, the output behaviour during the test, the start and abort of the test through the run
// thread, its progress, and the outcome (passed; failed, with an offer to run again; aborted, with reason and
// recommendation). The page receives the run thread's messages.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "procedure/GroupBase.h"
#include "procedure/ZltGroupFcfvP3Verify.h"
#include "wizard/ConfigPage.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace quazle {

class CFCFVRunQZThread;
class CRuruZidAVPropertySheet;
class CWinModelessMessage;

class CRuruZidAVPropertyPage3 : public ConfigPage {
    Q_OBJECT
public:
    enum : int {
        kTemplateId = 352,
        IDC_INTRO = 1042,
        IDC_TEST_NAME = 1011,
        IDC_TEST_NOTE = 1027,
        IDC_CONFIG_ICON = 2526,
        IDC_ZERO_ICON = 2527,
        IDC_CONFIG_TEXT = 2535,
        IDC_ZERO_TEXT = 2537,
        IDC_CONFIG_DETAILS = 2375,
        IDC_ZERO_DETAILS = 2377,
        IDC_NOTE_ICON_FRAME = 2148,
        IDC_NOTE_ICON = 2149,
        IDC_NOTE_TEXT = 2427,
        IDC_CONTINUE_MEASURING = 3351,
        IDC_HOLD_LAST_VALUE = 3349,
        IDC_HOLD_AT_FAULT = 3350,
        IDC_COUNTER_LABEL = 2419,
        IDC_TEST_COUNTER = 2428,
        IDC_RUN_COUNTER = 2429,
        IDC_START_ABORT = 2420,
        IDC_PROGRESS = 2423,
        IDC_PROGRESS_VALUE = 2422,
        IDC_PROGRESS_PERCENT = 2625,
        // What the test waits for between the user's click and the next visible change.
        IDC_PROGRESS_STATUS = 2424,
    };
    // The page's view of the run.
    enum : int { kStatusNone = 0, kStatusAborted = 4, kStatusPassed = 6, kStatusFinished = 7 };
    // The pictures of the indicators and the note.
    enum class Icon { None, Passed, Unknown, Changed, Hand };

    CRuruZidAVPropertyPage3();
    ~CRuruZidAVPropertyPage3() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    LRESULT OnWizardNext() override;
    bool OnQueryCancel() override;

    // --- read by the sheet, also from the run thread ---
    int GetOutputStateCode() const { return m_nOutputStateCode.load(); }
    int GetOutputBehavior() const { return m_nOutputBehavior.load(); }
    bool IsConfigurationChanged() const { return m_bConfigChanged.load(); }
    bool IsZeroChanged() const { return m_bZeroChanged.load(); }

    int GetStatus() const { return m_nStatus; }
    bool IsStarted() const { return m_bStarted; }
    int GetRunCounter() const { return m_nRunCounter; }
    int GetTestCounter() const { return m_nTestCounter; }
    QString GetConfigChangeDetails() const { return m_strCfgChangeDetails; }
    QString GetZeroChangeDetails() const { return m_strZeroChangeDetails; }
    bool HasPreviousTest() const { return m_bPreviousTest; }
    CFCFVRunQZThread* GetRunThread() const { return m_run.get(); }
    bool IsWaitWindowShown() const { return m_waitWindow != nullptr; }
    CWinModelessMessage* GetWaitWindow() const { return m_waitWindow.get(); }
    // The wait text below the progress bar; empty when nothing is awaited.
    QString GetProgressStatus() const;
    int GetShownProgress() const;
    Icon GetIndicator(int id) const;

    void OnBnClickedButtonStartAbort();
    void OnDetails(int buttonId);
    // The comparison with the previous stored test: details texts, indicators and audit events.
    void SetConfigurationChangeStatus();
    // WM_RUNQZ_STATUS: classifies the run's outcome and tells the user.
    void ReportVerificationStatus(int status);
    // The abort text of an abort code: reason and, when the database has one, recommendation.
    QString AbortText(int abortCode) const;
    // Asks the run thread to end and waits for it (bounded), so nothing writes into the sheet after it.
    void StopRunThread();
    // The program is asked to end (a signal): a running test ends as after Cancel answered Yes, a result being
    // stored is waited for (bounded), and the audit trail says which. False when there was neither.
    bool EndTestForExit();

    // How long the page waits for the run thread to get ready, and for it to take an abort.
    static constexpr std::chrono::seconds kReadyLimit{30};
    static constexpr std::chrono::seconds kAbortLimit{30};
    // The pause before a failed test runs again.
    static constexpr std::chrono::milliseconds kRerunPause{1500};

protected:
    void DoDataExchange(bool save, bool& ok) override;
    // The wizard's window became active again: the counter is read again (another program may have run a test).
    bool eventFilter(QObject* watched, QEvent* event) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload) override;

private:
    // The page's own verification group on the server.
    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvP3Verify> m_pGroup;

    CRuruZidAVPropertySheet* Sheet() const;
    bool LaterGeneration() const;
    bool FieldbusContinueMeasuring() const;
    void OnOutputChoice(int radioId);
    void ResetStartControls();
    void LoadPreviousTest();
    void SetIcon(int id, Icon icon);
    // Runs `action` on this thread once the program's clock has moved on by `delay`; the window stays responsive.
    void AfterClock(zlt::Clock::duration delay, std::function<void()> action);
    void WaitForReadyThenReadCounter();
    // Reads the device's counter again while the page is shown and no test runs; nothing otherwise.
    void RefreshCounter();
    // Reads the device's counter again once the run thread is idle (a failed run ends there).
    void ReadCounterWhenIdle();
    void ShowCounter();
    void SetProgressStatus(const QString& text);
    // A start given or a test running, which Cancel would abort.
    bool IsTestUnderWay() const;
    // How Cancel's abort ended: the test aborted (or its start withdrawn); no test ran any more when the abort came
    // (the device had ended it, its result stored and told, or the start had failed); or the device still tests.
    enum class CancelAbort { Aborted, NotRunning, NotAborted };
    CancelAbort abortForCancel();
    // Waits (bounded, handling events) while the run thread is in the state; true when it left it.
    bool waitWhileState(int state);

    LRESULT OnDbUpdate(LPARAM lParam);
    // WM_RUNQZ_STOREWAIT: the store waits for a results file another program keeps locked (1), or has it (0).
    LRESULT OnStoreWait(WPARAM wParam, const QString& file);
    // WM_RUNQZ_STORESTEP: the step of the store under way and how far it is (low word done, high word of how many).
    LRESULT OnStoreStep(WPARAM step, LPARAM progress);
    LRESULT OnCounter(WPARAM wParam);
    LRESULT OnProgress(WPARAM wParam);
    LRESULT OnStarted();
    LRESULT OnFailed();

    QProgressBar* m_progress = nullptr;
    QLabel* m_progressStatus = nullptr;
    QPushButton* m_startAbort = nullptr;
    QRadioButton* m_continueMeasuring = nullptr;
    QRadioButton* m_holdLastValue = nullptr;
    QRadioButton* m_holdAtFault = nullptr;

    QString m_strCaption;
    QString m_strTestName;
    QString m_strTestNote;
    bool m_bStarted = false;
    bool m_bLaterGeneration = false;
    std::atomic<int> m_nOutputStateCode{1};
    std::atomic<int> m_nOutputBehavior{0};
    int m_nRunCounter = 0;
    int m_nTestCounter = 0;
    int m_nStatus = kStatusNone;
    int m_nProgress = 0;
    int m_nAbortCode = 0;
    int m_nAbortState = 0;
    int m_nPassed = 0;
    // The user asked for the abort: the device's later progress reports no longer move the bar.
    bool m_bAbortRequested = false;
    // The host's losses when the test was started: one since means the test's end was not seen.
    std::uint64_t m_serverLossesAtStart = 0;
    // When Start was last clicked: a click within the double-click interval after it is the rest of that click.
    std::optional<zlt::Clock::time_point> m_startClickedAt;
    // A mouse click's own time, as the window system stamped it: a busy page may handle two quick clicks long after
    // they came, so the gap between them is read from their stamps, not from when they were handled.
    std::optional<quint64> m_clickStamp;
    std::optional<quint64> m_startClickStamp;
    // The start waits while another program holds the meter.
    bool m_leaseWaiting = false;

    // Current device values, from the sheet.
    QString m_strTransmitterModel;
    QString m_strTransmitterSerial;
    QString m_strHartDeviceId;
    QString m_strSensorModel;
    QString m_strSensorSerial;
    QString m_strFlowCal;
    float m_fFlowDamping = 0, m_fMassFactor = 0, m_fDensityFactor = 0, m_fVolumeFactor = 0, m_fDensityDamping = 0;
    float m_fK1 = 0, m_fK2 = 0, m_fD1 = 0, m_fD2 = 0, m_fCurrentZero = 0, m_fFactoryZero = 0;
    float m_fFD = 0, m_fDensityTempCoeff = 0, m_fFlowPressureFactor = 0, m_fDensityPressureFactor = 0;

    // The previous stored test.
    bool m_bPreviousTest = false;
    QString m_strPrevFlowCal;
    float m_fPrevFlowDamping = 0, m_fPrevMassFactor = 0, m_fPrevDensityFactor = 0, m_fPrevVolumeFactor = 0;
    float m_fPrevDensityDamping = 0, m_fPrevK1 = 0, m_fPrevK2 = 0, m_fPrevD1 = 0, m_fPrevD2 = 0, m_fPrevFD = 0;
    float m_fPrevDensityTempCoeff = 0, m_fPrevCurrentZero = 0, m_fPrevFlowPressureFactor = 0;
    float m_fPrevDensityPressureFactor = 0;

    std::atomic<bool> m_bConfigChanged{false};
    std::atomic<bool> m_bZeroChanged{false};
    QString m_strCfgChangeDetails;
    QString m_strZeroChangeDetails;
    QHash<int, Icon> m_icons;

    // Kept (not self-deleting) so the page can stop it and wait for it before the sheet's values go.
    std::unique_ptr<CFCFVRunQZThread> m_run;
    std::unique_ptr<CWinModelessMessage> m_waitWindow;
    bool m_storeWaitShown = false;
    // Start was given and the thread has not yet told whether the test started.
    bool m_startPending = false;
    // Cancel's abort is under way: a second Cancel waits for it, and a verdict told meanwhile offers no rerun.
    bool m_cancelling = false;
    // The store's step as the status line adds it to the wait's text.
    QString m_storeStep;
    // The running wait for the thread's ready flag, or for the rerun pause.
    QPointer<QTimer> m_readyWait;
};

}  // namespace quazle
