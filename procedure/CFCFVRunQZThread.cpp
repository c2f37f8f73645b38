#include "procedure/CFCFVRunQZThread.h"

#include <QDeadlineTimer>
#include <QThread>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/LockWaitNotice.h"
#include "database/RecordColumns.h"
#include "device/IDataItemLookup.h"
#include "device/RunNumbers.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/Messages.h"
#include "platform/ServerLink.h"
#include "platform/Strings.h"
#include "procedure/LeftDeviceMode.h"
#include "procedure/ZltGroupFcfvDBSync.h"
#include "procedure/ZltGroupFcfvP3DataCollect.h"

namespace quazle {

using namespace zlt;
using namespace std::chrono_literals;

namespace {

// String ids of the run thread's texts.
constexpr unsigned IDS_SAVE_FAILED = 114;
constexpr unsigned IDS_CAPTION = 127;
constexpr unsigned IDS_ABORT_FAILED = 202;
constexpr unsigned IDS_STARTED = 205;
constexpr unsigned IDS_START_FAILED = 206;
constexpr unsigned IDS_SAVED = 211;
constexpr unsigned IDS_USER_ABORTED = 232;
constexpr unsigned IDS_OOS_FAILED = 233;
constexpr unsigned IDS_RESTORE_FAILED = 234;
constexpr unsigned IDS_OOS_SET = 236;
constexpr unsigned IDS_RESTORED = 237;
constexpr unsigned IDS_UNDEFINED_ERROR = 64252;
constexpr unsigned IDS_START_REFUSED = 64255;
constexpr unsigned IDS_DEVICE_BUSY = 64262;
// The response code of a device held by a test another master started; the response-code table names it.
constexpr int kAccessRestricted = 16;

constexpr int kOutputStateContinue = 6;
constexpr int kDiagBlockOutOfService = 0x80;
constexpr int kDataSets = 6;
constexpr auto kStartWindow = 6s;
constexpr int kStartWindows = 3;
// The progress wait reads again after this pause rather than without one.
constexpr auto kProgressWaitPause = 200ms;
constexpr int kStatusWaitSeconds = 3;
constexpr int kLogRecordWaitSeconds = 16;
constexpr auto kCounterWait = 1000ms;
constexpr auto kFieldbusDataSetWait = 1000ms;
// How long the test runs on the device: the later generation's short test, else the long one; progress that
// cannot be read for longer than this plus the margin means the test can no longer be followed.
constexpr auto kShortTestTime = 140s;
constexpr auto kLongTestTime = 240s;
constexpr auto kProgressReadMargin = 120s;
// A device may log the run some seconds after it ended: the record is looked for again this often, this long
// after the first wait.
constexpr auto kLogRecordRetryPause = 2s;
// How long a start waits for another program's test on the meter to be collected, and how often it asks: a test
// and its collection take some minutes.
constexpr auto kLeaseWait = 10min;
constexpr auto kLeasePoll = 1s;
constexpr int kLogRecordRetries = 8;

void audit(const char* group, const char* category, unsigned stringId) {
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(group), QString::fromLatin1(category), LoadString(stringId));
}

// A configuration text from the sheet as a number; text that is not a number gives 0.
float textToFloat(const QString& text) {
    bool ok = false;
    float value = userLocale().toFloat(text.trimmed(), &ok);
    if (ok) return value;
    value = QLocale::c().toFloat(text.trimmed(), &ok);
    return ok ? value : 0.0f;
}

}  // namespace

CFCFVRunQZThread::CFCFVRunQZThread(IRunQZSheet* sheet) : m_pSheet(sheet) {}

CFCFVRunQZThread::~CFCFVRunQZThread() = default;

bool CFCFVRunQZThread::Transition(int from, int to) { return m_nRunQZState.compare_exchange_strong(from, to); }

void CFCFVRunQZThread::SetMessage(const QString& text) {
    std::lock_guard lock(m_messageLock);
    m_strMessage = text;
}

QString CFCFVRunQZThread::GetMessage() const {
    std::lock_guard lock(m_messageLock);
    return m_strMessage;
}

void CFCFVRunQZThread::Post(UINT msg, WPARAM wParam) { PostMessage(m_hOwnerWnd, msg, wParam, 0); }

// Audit events of a failure are written before it is posted, so the page never sees a failure not yet recorded.
void CFCFVRunQZThread::PostFailed(const QString& text) {
    SetMessage(text);
    Post(WM_RUNQZ_FAILED);
}

bool CFCFVRunQZThread::UserClosed() const {
    return IAppContext::instance().ConnectionRetryState().load() == RETRY_STATE_CLOSE;
}

void CFCFVRunQZThread::Abandon(int fromState, const QString& text) {
    WriteLog(GetAppLog(), LOG_ERROR, "CFCFVRunQZThread: the run is abandoned in state %d", fromState);
    // A block the run could not put back is told, with how it will be.
    PostFailed(JoinSentences(text, LeftOutOfServiceText()));
    Transition(fromState, RUNQZ_IDLE);
}

bool CFCFVRunQZThread::WaitUntilReady(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (!m_bReady.load() && !m_bReadyFailed.load()) {
        if (deadline.hasExpired()) return false;
        PumpWaitingMessages();
        QThread::msleep(2);
    }
    return m_bReady.load();
}

bool CFCFVRunQZThread::WaitWhileState(int state, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    while (m_nRunQZState.load() == state) {
        if (deadline.hasExpired() || !IsRunning()) return m_nRunQZState.load() != state;
        PumpWaitingMessages();
        QThread::msleep(2);
    }
    return true;
}

void CFCFVRunQZThread::PostStoreStep(int step, int done, int total) {
    PostMessage(m_hOwnerWnd, WM_RUNQZ_STORESTEP, WPARAM(step), LPARAM((done & 0xFFFF) | ((total & 0xFFFF) << 16)));
}

bool CFCFVRunQZThread::SetQueryTimer(int seconds, int storeStep) {
    Clock& clock = Clock::instance();
    WriteLog(GetAppLog(), LOG_DEBUG, "CRuruZidAVPropertyPage3::SetQueryTimer: Required seconds = %d Start time = %s",
             seconds, clock.currentDateTimeLocal().toString("HH:mm:ss"));
    // Whole seconds must exceed the count, as the device's timing expects.
    const auto start = clock.now();
    const auto end = start + std::chrono::seconds(seconds + 1);
    while (clock.now() < end) {
        if (ShouldStop()) return false;
        if (storeStep != 0)
            PostStoreStep(
                storeStep,
                static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count()),
                seconds + 1);
        clock.sleepUntil(std::min(end, clock.now() + std::chrono::duration_cast<Clock::duration>(1s)));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "CRuruZidAVPropertyPage3::SetQueryTimer: Required seconds = %d End time = %s",
             seconds, clock.currentDateTimeLocal().toString("HH:mm:ss"));
    return true;
}

void CFCFVRunQZThread::Run() {
    CAppLog* log = GetAppLog();
    m_strCaption = LoadString(IDS_CAPTION);
    WriteLog(log, LOG_DEBUG, " CFCFVRunQZThread::Run()");
    IAppContext& app = IAppContext::instance();
    m_bLaterGeneration = app.IsQuazlemark();
    m_bFieldbus = app.getProtocol() == PROTOCOL_FF;

    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    // A run that cannot reach its device says so at once, so page 3 never waits for a ready flag that won't come.
    const HRESULT initResult = collect ? collect->Init(0, 0, 0, false) : ZLTPRO_E_ALLOCATION;
    if (initResult != 0) {
        WriteLog(log, LOG_ERROR, "CFCFVRunQZThread::Run: the data-collection group could not be set up, hr = %x",
                 unsigned(initResult));
        m_bReadyFailed = true;
        PostFailed(LoadString(IDS_START_FAILED));
        return;
    }
    if (m_bLaterGeneration) {
        ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
        const HRESULT syncResult = sync ? sync->Init(0, 0, 0, false) : ZLTPRO_E_ALLOCATION;
        if (syncResult != 0) {
            WriteLog(log, LOG_ERROR, "CFCFVRunQZThread::Run: the result-log group could not be set up, hr = %x",
                     unsigned(syncResult));
            m_bReadyFailed = true;
            PostFailed(LoadString(IDS_START_FAILED));
            return;
        }
    }
    // A block an earlier run left out of service is put back before the page can ask for anything, and before its
    // mode is taken as the one found.
    if (m_bFieldbus) {
        if (const PutBackOutcome left = PutBackLeftBlock(CallerLease::NotTaken); !left.text.isEmpty())
            PostFailed(left.text);
    }
    m_bReady = true;

    if (m_bFieldbus && collect->MsgSyncReadAllItems() == 0) {
        int mode = m_nSavedDiagMode.load();
        collect->ReadFFDiagBlockMode(mode);
        m_nSavedDiagMode = mode;
        m_bOutOfService = mode != -1 && (mode & kDiagBlockOutOfService) != 0;
    }

    while (!ShouldStop()) {
        const int state = m_nRunQZState.load();
        // A run that ended, stored or not, gives the meter back.
        if (state == RUNQZ_IDLE && !m_bFollowingTest && m_ownRun) m_ownRun.reset();
        switch (state) {
            case RUNQZ_START: {
                if (!Transition(RUNQZ_START, RUNQZ_IDLE)) break;
                m_bStoreFailed = false;
                if (!TakeLease()) break;
                if (m_pSheet) m_inputs = m_pSheet->GetRunInputs();
                // A block still left out of service by an earlier run is not taken for this run's: nothing is
                // written to the meter until it is put back.
                if (m_bFieldbus) {
                    if (const PutBackOutcome left = PutBackLeftBlock(CallerLease::Held); !left.text.isEmpty()) {
                        PostFailed(left.text);
                        break;
                    }
                }
                if (m_nOutputStateCode.load() != kOutputStateContinue) {
                    if (const HRESULT set = collect->SetFCFVOutPutState(m_nOutputBehaviorIndex.load()); set != 0) {
                        // A device that refused the command says why; the user is told its reason.
                        QString text = StartRefusalText(collect->GetResponseCode(), set);
                        if (text.isEmpty()) text = LoadString(IDS_START_FAILED);
                        audit(kAuditGroupProgram, kAuditCategoryOutcome, IDS_START_FAILED);
                        PostFailed(text);
                        WriteLog(log, LOG_ERROR, text);
                        break;
                    }
                    WriteLog(log, LOG_INFO, "Set the fcfv output state done successfully");
                }
                StartStep();
                break;
            }
            case RUNQZ_RUNNING: {
                SleepFor(kRunningPoll);
                if (ShouldStop()) break;
                int progress = 0;
                HRESULT result = collect->GetAlgorithmProgress(progress);
                if (result != 0 && serverlink::isLost()) {
                    // A server that went away is not waited out for a whole test's time without a word: the
                    // silent-device notice and the retry prompt, until it serves again or the user closes.
                    result = collect->MsgRepeat("GetAlgorithmProgress", [&] {
                        const HRESULT r = collect->GetAlgorithmProgress(progress);
                        return r != 0 && serverlink::isLost() ? ZLTPRO_S_NO_RESPONSE : r;
                    });
                }
                if (result != 0) {
                    // A device that stays silent after the user chose Close never answers this run again.
                    if (result == ZLTPRO_S_NO_RESPONSE && UserClosed()) {
                        m_bFollowingTest = false;
                        // Closed while the host was gone: the user is told the test's result is not known.
                        const bool hostLost = serverlink::losses() != m_serverLossesAtStart;
                        if (hostLost) {
                            WriteLog(log, LOG_ERROR, "CFCFVRunQZThread: closed while the host was gone");
                            ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram),
                                                          QString::fromLatin1(kAuditCategoryOutcome),
                                                          HostLostEventText());
                        }
                        if (hostLost && m_ownRun) m_ownRun->hostLost();
                        Abandon(RUNQZ_RUNNING, hostLost ? HostLostText() : QString());
                        break;
                    }
                    ProgressUnreadable();
                    break;
                }
                m_progressFailingSince.reset();
                m_nProgress = progress;
                Post(WM_RUNQZ_PROGRESS, WPARAM(progress));
                if (progress != 0) break;
                TestEnded();
                break;
            }
            case RUNQZ_STOP:
                if (StopStep()) Transition(RUNQZ_STOP, RUNQZ_FINISHED);
                break;
            case RUNQZ_ABORT:
                if (collect->AbortQuazle() != 0) {
                    // The device goes on testing with its outputs held: the page is told, and a test that was
                    // being followed is followed on, so the user can cancel again or see it end.
                    PostFailed(LoadString(IDS_ABORT_FAILED));
                    WriteLog(log, LOG_ERROR, "Failed to Abort Quazle");
                    Transition(RUNQZ_ABORT, m_bFollowingTest ? RUNQZ_RUNNING : RUNQZ_IDLE);
                    break;
                }
                m_bFollowingTest = false;
                RestoreDiagBlock();
                Transition(RUNQZ_ABORT, RUNQZ_IDLE);
                break;
            case RUNQZ_ENDED_BY_ABORT:
                // The test ended before it began: the diagnostic block is put back as after any other end.
                RestoreDiagBlock();
                Post(WM_RUNQZ_STATUS, RUNQZ_ENDED_BY_ABORT);
                CounterStep();
                Transition(RUNQZ_ENDED_BY_ABORT, RUNQZ_IDLE);
                break;
            case RUNQZ_STORE: {
                m_strStoreFailure.clear();
                if (!UpdateDatabase()) {
                    // Set before the failure is posted: the page reading it on the failure sees it.
                    m_bStoreFailed = true;
                    // Why, where it is known (a full disk and its folder), as the message's second line.
                    PostFailed(m_strStoreFailure.isEmpty()
                                   ? LoadString(IDS_SAVE_FAILED)
                                   : LoadString(IDS_SAVE_FAILED) + QLatin1Char('\n') + m_strStoreFailure);
                    SendMessage(m_hOwnerWnd, WM_RUNQZ_DBUPDATE, 0, 0);
                }
                SendMessage(m_hOwnerWnd, WM_RUNQZ_DBUPDATE, 0, 0);
                Transition(RUNQZ_STORE, RUNQZ_FINISHED);
                break;
            }
            case RUNQZ_FINISHED:
                RestoreDiagBlock();
                Post(WM_RUNQZ_STATUS, RUNQZ_FINISHED);
                Transition(RUNQZ_FINISHED, RUNQZ_IDLE);
                break;
            case RUNQZ_READ_COUNTER:
                CounterStep();
                Transition(RUNQZ_READ_COUNTER, RUNQZ_IDLE);
                SleepFor(kIdlePoll);
                break;
            default:
                SleepFor(kIdlePoll);
                break;
        }
    }
    WriteLog(log, LOG_DEBUG, " CFCFVRunQZThread::Run() ends");
}

bool CFCFVRunQZThread::TakeLease() {
    m_ownRun = std::make_unique<OwnRun>(IAppContext::instance().GetDeviceID(), QStringLiteral("ZltQuazle"));
    const DeviceLease::Result first = m_ownRun->takeLease();
    if (first == DeviceLease::Result::Failed) {
        // The test runs, but without the meter's book the other program's runs are not known: the user is told now,
        // and the run is stored without the log's values.
        const QString text = QStringLiteral(
                                 "The meter's lease could not be taken (%1): the scheduler's runs on this meter are "
                                 "not known, and this run is stored without the device log's values.")
                                 .arg(m_ownRun->leaseError());
        ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram),
                                      QString::fromLatin1(kAuditCategoryOutcome), text);
        PostMessage(m_hOwnerWnd, WM_RUNQZ_LEASEWAIT, 2, 0, makePayload<QString>(text));
    }
    if (first != DeviceLease::Result::HeldByOther) return true;
    // The other program is still running or collecting its test on this meter: the start waits for it, with a
    // notice, and goes ahead once the meter is free.
    const QString holder = m_ownRun->holderText();
    const QString notice =
        QStringLiteral(
            "Waiting: %1 is still running or collecting its test on this meter. Quazle starts once it has "
            "finished.")
            .arg(holder);
    WriteLog(GetAppLog(), LOG_INFO, notice);
    PostMessage(m_hOwnerWnd, WM_RUNQZ_LEASEWAIT, 1, 0, makePayload<QString>(notice));
    Clock& clock = Clock::instance();
    const auto giveUpAt = clock.now() + std::chrono::duration_cast<Clock::duration>(kLeaseWait);
    DeviceLease::Result result = DeviceLease::Result::HeldByOther;
    while (result == DeviceLease::Result::HeldByOther && clock.now() < giveUpAt && !ShouldStop()) {
        SleepFor(kLeasePoll);
        if (!ShouldStop()) result = m_ownRun->takeLease();
    }
    PostMessage(m_hOwnerWnd, WM_RUNQZ_LEASEWAIT, 0, 0);
    if (result != DeviceLease::Result::HeldByOther) return !ShouldStop();
    // Ended by the user (Cancel) while waiting: nothing was started and nothing failed.
    if (ShouldStop()) {
        m_ownRun.reset();
        WriteLog(GetAppLog(), LOG_INFO, "The start's wait for the meter ended with the program");
        return false;
    }
    const QString text = QStringLiteral(
                             "Quazle could not be started: %1 is still running or collecting its test on this meter. "
                             "Start Quazle again once it has finished.")
                             .arg(m_ownRun->holderText());
    m_ownRun.reset();
    WriteLog(GetAppLog(), LOG_ERROR, text);
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram), QString::fromLatin1(kAuditCategoryOutcome),
                                  text);
    PostFailed(text);
    return false;
}

QString CFCFVRunQZThread::RefusalText(int responseCode) const {
    QString reason;
    IDataItemLookup* lookup = IDataItemLookup::instance();
    if (!lookup || !lookup->LookupCodeText("QZResponseCodes", "Name", responseCode, &reason) || reason.isEmpty())
        reason = LoadString(IDS_UNDEFINED_ERROR);
    return LoadString(IDS_START_REFUSED) + reason;
}

QString CFCFVRunQZThread::StartRefusalText(int responseCode, HRESULT result) {
    // A HART device refuses with a response code; a Fieldbus block refuses the write without one. A device that
    // did not answer refused nothing, and is not asked again here (its retry protocol runs elsewhere).
    const bool refused =
        responseCode != 0 || (m_bFieldbus && result != 0 && result != ZLTPRO_S_NO_RESPONSE && !UserClosed());
    if (!refused) return QString();
    int progress = 0;
    const bool busy = m_pGroupCollect.GetGroup()->GetAlgorithmProgress(progress) == 0 && progress > 0;
    if (responseCode == 0 && !busy) return QString();
    QString text = RefusalText(responseCode != 0 ? responseCode : kAccessRestricted);
    if (busy) text = JoinSentences(text, LoadString(IDS_DEVICE_BUSY));
    return text;
}

QString CFCFVRunQZThread::HostLostText() {
    return HostLostEventText() + QStringLiteral(" Start the test again to verify the meter.");
}

QString CFCFVRunQZThread::LeftOutOfServiceText() const {
    if (!m_bDiagBlockSetOOS) return QString();
    return QStringLiteral(
               "The meter's diagnostic block could not be put back from Out Of Service: it is put back to mode %1 at "
               "the next contact with the meter, or set it back to that mode with the host's device tools.")
        .arg(m_nSavedDiagMode.load());
}

PutBackOutcome CFCFVRunQZThread::PutBackLeftBlock(CallerLease lease) {
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    IAppContext& app = IAppContext::instance();
    LeftModeAccess device;
    device.testRunning = [collect] {
        int progress = 0;
        return collect->GetAlgorithmProgress(progress) == 0 && progress > 0;
    };
    device.readBlockMode = [collect] {
        int mode = -1;
        return collect->ReadFFDiagBlockMode(mode) == 0 ? mode : -1;
    };
    device.writeBlockMode = [collect](int mode) { return collect->SetFFDiagBlockMode(mode) == 0; };
    const PutBackOutcome outcome = putBackLeftBlockMode(app.GetDeviceID(), app.GetKrvTag(), device, lease);
    if (outcome.kind == PutBackOutcome::Kind::PutBack) {
        audit(kAuditGroupDevice, kAuditCategoryTest, IDS_RESTORED);
        WriteLog(GetAppLog(), LOG_DEBUG, "%s%d", LoadString(IDS_RESTORED), outcome.mode);
    } else if (outcome.kind == PutBackOutcome::Kind::Failed) {
        ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupDevice), QString::fromLatin1(kAuditCategoryTest),
                                      outcome.text);
    }
    return outcome;
}

QString CFCFVRunQZThread::HostLostEventText() {
    // No store was tried: the audit trail says what happened, not that saving failed.
    return QStringLiteral(
        "The connection to the host was lost while the test ran: the test's result is not known, and nothing of it "
        "is stored.");
}

bool CFCFVRunQZThread::ServerLostDuringTest() {
    if (serverlink::losses() == m_serverLossesAtStart) return false;
    // The server is back: a block this run took out of service goes back now, not at some later contact. One that
    // does not is told with the run's end, in one message.
    RestoreDiagBlock(false);
    // What the server says after it came back does not tell this test's end: nothing of it is stored, and the meter's
    // book knows the device may never log it.
    if (m_ownRun) m_ownRun->hostLost();
    const QString text = HostLostText();
    WriteLog(GetAppLog(), LOG_ERROR, "CFCFVRunQZThread: the server went away during the test; nothing is stored");
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram), QString::fromLatin1(kAuditCategoryOutcome),
                                  HostLostEventText());
    Abandon(RUNQZ_RUNNING, text);
    return true;
}

void CFCFVRunQZThread::TestEnded() {
    m_bFollowingTest = false;
    m_progressFailingSince.reset();
    if (ServerLostDuringTest()) return;
    if (ReadQZStatusItems() != 0) {
        Abandon(RUNQZ_RUNNING, QString());
        return;
    }
    // An abort asked for after the device had ended the test comes too late: the test's own result is stored.
    if (!Transition(RUNQZ_RUNNING, NextStateAfterTest())) Transition(RUNQZ_ABORT, NextStateAfterTest());
}

int CFCFVRunQZThread::NextStateAfterTest() const {
    const int abortCode = m_nAbortCode.load();
    return m_bLaterGeneration ? (abortCode == 1 ? RUNQZ_FINISHED : RUNQZ_STORE)
                              : (abortCode == 0 ? RUNQZ_STORE : RUNQZ_FINISHED);
}

void CFCFVRunQZThread::ProgressUnreadable() {
    Clock& clock = Clock::instance();
    if (!m_progressFailingSince) m_progressFailingSince = clock.now();
    const auto bound = (m_bLaterGeneration ? kShortTestTime : kLongTestTime) + kProgressReadMargin;
    if (clock.now() - *m_progressFailingSince <= bound) return;

    // Longer than the whole test: the test has ended or cannot be followed any more. Its status tells which.
    WriteLog(GetAppLog(), LOG_ERROR, "CFCFVRunQZThread: the progress could not be read for %lld s",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    if (ServerLostDuringTest()) {
        m_bFollowingTest = false;
        m_progressFailingSince.reset();
        return;
    }
    if (ReadQZStatusItems() == 0) {
        m_bFollowingTest = false;
        m_progressFailingSince.reset();
        Transition(RUNQZ_RUNNING, NextStateAfterTest());
        return;
    }
    // Neither progress nor status: the test is aborted, so the outputs are not left held by a run nobody follows.
    m_bFollowingTest = false;
    m_progressFailingSince.reset();
    if (m_pGroupCollect.GetGroup()->AbortQuazle() != 0) {
        Abandon(RUNQZ_RUNNING, LoadString(IDS_ABORT_FAILED));
        return;
    }
    RestoreDiagBlock();
    Abandon(RUNQZ_RUNNING, LoadString(IDS_USER_ABORTED));
}

void CFCFVRunQZThread::StartStep() {
    CAppLog* log = GetAppLog();
    m_serverLossesAtStart = serverlink::losses();
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    const int code = m_nOutputStateCode.load();

    if (m_bFieldbus && code == 1) {
        // The mode to put back is read on its own right before it is changed: a mode read earlier, or not at all,
        // would be written back over what the block holds now.
        int mode = -1;
        if (collect->ReadFFDiagBlockMode(mode) != 0 || mode < 0) {
            const QString text = LoadString(IDS_OOS_FAILED);
            audit(kAuditGroupDevice, kAuditCategoryTest, IDS_OOS_FAILED);
            PostFailed(text);
            WriteLog(log, LOG_ERROR, "%s (the block's mode could not be read)", text);
            return;
        }
        m_nSavedDiagMode = mode;
        m_bOutOfService = (mode & kDiagBlockOutOfService) != 0;
    }
    if (m_bFieldbus && code == 1 && !m_bOutOfService.load()) {
        // What was found is kept before the block is changed, so a run that never gets to put it back (the host
        // lost, the program killed) leaves it for the next contact with the meter.
        LeftDeviceMode found;
        found.deviceId = IAppContext::instance().GetDeviceID();
        found.tag = IAppContext::instance().GetKrvTag();
        found.blockModeFound = m_nSavedDiagMode.load();
        if (QString error; !LeftDeviceMode::save(found, &error))
            WriteLog(log, LOG_ERROR, "The diagnostic block's mode %d could not be kept: %s", found.blockModeFound,
                     error);
        if (collect->SetFFDiagBlockMode(kDiagBlockOutOfService) != 0) {
            const QString text = LoadString(IDS_OOS_FAILED);
            audit(kAuditGroupDevice, kAuditCategoryTest, IDS_OOS_FAILED);
            PostFailed(text);
            WriteLog(log, LOG_ERROR, text);
            return;
        }
        m_bDiagBlockSetOOS = true;
        audit(kAuditGroupDevice, kAuditCategoryTest, IDS_OOS_SET);
        WriteLog(log, LOG_DEBUG, LoadString(IDS_OOS_SET));
    }
    // Which record of the device's log will be this run's is known before the start.
    if (m_bLaterGeneration && m_ownRun) {
        ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
        const QDateTime now = Clock::wall().currentDateTimeLocal();
        m_placedAt = now.addMSecs(-now.time().msec());
        m_ownRun->placeBeforeStart(
            [&](int index) {
                if (ShouldStop()) return LogRead{LogRead::Status::GaveUp, 0};
                if (ReadLogRecord(index) != 0) return LogRead{LogRead::Status::Failed, 0};
                return LogRead{LogRead::Status::Read, sync->GetDatalogRunNumber(), sync->GetTimeInitiated()};
            },
            [&] {
                SleepFor(kLogRecordRetryPause);
                return !ShouldStop();
            },
            [&]() -> std::optional<int> { return ReadCounterBeforeStart(); });
    }

    const HRESULT result = collect->StartQuazle(code);
    const int responseCode = collect->GetResponseCode();
    if (const QString refusal = StartRefusalText(responseCode, result); !refusal.isEmpty()) {
        // The refused test leaves the device as it was before the start, and a test that runs on it runs on.
        if (m_ownRun) m_ownRun->startRefused();
        RestoreDiagBlock();
        PostFailed(refusal);
        WriteLog(log, LOG_ERROR, "Quazle start refused with response code %d: %s", responseCode, refusal);
        return;
    }
    const StartOutcome outcome = result == 0 ? WaitForProgress() : StartOutcome::Failed;
    switch (outcome) {
        case StartOutcome::Started:
            WriteLog(log, LOG_INFO, " Quazle started successfully");
            audit(kAuditGroupProgram, kAuditCategoryTest, IDS_STARTED);
            break;
        case StartOutcome::NoProgress:
            // The device took the start but never showed progress: the test is aborted so its outputs are not
            // left held, and the audit trail records a start that failed.
            audit(kAuditGroupProgram, kAuditCategoryOutcome, IDS_START_FAILED);
            if (collect->AbortQuazle() != 0) {
                PostFailed(LoadString(IDS_ABORT_FAILED));
                WriteLog(log, LOG_ERROR, "Failed to Abort Quazle after the start showed no progress");
            } else {
                RestoreDiagBlock();
                PostFailed(QString());
            }
            WriteLog(log, LOG_ERROR, " Failed to start Quazle: no progress");
            break;
        case StartOutcome::Failed:
            RestoreDiagBlock();
            audit(kAuditGroupProgram, kAuditCategoryOutcome, IDS_START_FAILED);
            PostFailed(LoadString(IDS_START_FAILED));
            WriteLog(log, LOG_ERROR, " Failed to start Quazle");
            break;
        case StartOutcome::Abandoned:
            break;
    }
}

CFCFVRunQZThread::StartOutcome CFCFVRunQZThread::WaitForProgress() {
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    Clock& clock = Clock::instance();
    auto windowStart = clock.now();
    int retries = 0;
    for (;;) {
        if (ShouldStop()) return StartOutcome::Abandoned;
        int progress = 0;
        collect->GetAlgorithmProgress(progress);
        m_nProgress = progress;
        if (m_nStartCounter.load() < 0) {
            Transition(RUNQZ_IDLE, RUNQZ_FINISHED);
            return StartOutcome::Started;
        }
        if (progress > 0) {
            m_bFollowingTest = true;
            m_progressFailingSince.reset();
            Transition(RUNQZ_IDLE, RUNQZ_RUNNING);
            Post(WM_RUNQZ_STARTED);
            Post(WM_RUNQZ_PROGRESS, WPARAM(progress));
            return StartOutcome::Started;
        }
        if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - windowStart) > kStartWindow) {
            if (ReadQZStatusItems() != 0) {
                Abandon(RUNQZ_IDLE, QString());
                return StartOutcome::Abandoned;
            }
            if (retries == kStartWindows - 1) return StartOutcome::NoProgress;
            if (m_nAbortCode.load() != 0) {
                // The device took the start and ended the test by itself before any progress.
                Transition(RUNQZ_IDLE, RUNQZ_ENDED_BY_ABORT);
                return StartOutcome::Started;
            }
            windowStart = clock.now();
            ++retries;
        }
        SleepFor(kProgressWaitPause);
    }
}

HRESULT CFCFVRunQZThread::ReadLogRecord(int index) {
    ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
    HRESULT result = sync->SetFCFVDataLogIndex(index);
    if (result == 0 && m_bFieldbus) {
        // A Fieldbus block shows the selected record only a moment after the index was written.
        SleepFor(kCounterWait);
        result = sync->MsgSyncReadAllItems();
    }
    return result;
}

RunRecordSearch CFCFVRunQZThread::FindRunRecord() {
    ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
    const auto read = [&](int index) {
        if (ShouldStop()) return LogRead{LogRead::Status::GaveUp, 0};
        PostStoreStep(STORESTEP_LOG_READ, index + 1, 0);
        if (ReadLogRecord(index) != 0) return LogRead{LogRead::Status::Failed, 0};
        return LogRead{LogRead::Status::Read, sync->GetDatalogRunNumber(), sync->GetTimeInitiated()};
    };
    const auto pause = [&] {
        SleepFor(kLogRecordRetryPause);
        return !ShouldStop();
    };
    if (!m_ownRun) return {RunRecordSearch::Outcome::Unknown, -1, 0, 0};
    return m_ownRun->findOwnRecord(read, pause, kLogRecordRetries);
}

std::optional<int> CFCFVRunQZThread::ReadCounterBeforeStart() {
    // The number the device gives this run follows from its counter now; one read, no retry prompt.
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    HRESULT result = 0;
    if (!m_bFieldbus || m_bLaterGeneration) result = collect->SetFCFVDataSet(0);
    if (result == 0 && m_bFieldbus) {
        SleepFor(kCounterWait);
        result = collect->MsgSyncReadAllItems();
    }
    if (result != 0 || ShouldStop()) return std::nullopt;
    return collect->GetFCFVCounter();
}

bool CFCFVRunQZThread::AnotherTestSince(int loggedSince) {
    if (loggedSince > 1) return true;
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    // The counter as the last data-set read gave it: a run ended since the status was read moved it.
    if (collect->GetFCFVCounter() != m_nFCFVCounter.load()) return true;
    int progress = 0;
    return collect->GetAlgorithmProgress(progress) == 0 && progress > 0;
}

HRESULT CFCFVRunQZThread::ReadQZStatusItems() {
    CAppLog* log = GetAppLog();
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    if (!SetQueryTimer(kStatusWaitSeconds)) return ZLTPRO_S_NO_RESPONSE;

    HRESULT result = 0;
    if (!m_bFieldbus || m_bLaterGeneration) {
        result = collect->SetFCFVDataSet(0);
        const bool firstFailed = result != 0;
        bool warned = false;
        while (result == ZLTPRO_S_NO_RESPONSE) {
            // Close in the retry prompt, or the thread stopping, ends the wait instead of asking for ever.
            if (UserClosed() || ShouldStop()) break;
            if (!warned) {
                PostMessage(IAppContext::instance().GetMainWindow(), WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW, 0);
                WriteLog(log, LOG_DEBUG, "Posted Comm Error Message from CFCFVRunQZThread::ReadQZStatusItems");
                warned = true;
            }
            result = collect->SetFCFVDataSet(0);
        }
        if (firstFailed) {
            PostMessage(IAppContext::instance().GetMainWindow(), WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE, 0);
            WriteLog(log, LOG_DEBUG, "Cleared Comm Error Message from CFCFVRunQZThread::ReadQZStatusItems");
        }
    }
    if (m_bFieldbus && result == 0) result = collect->MsgSyncReadAllItems();
    if (result != 0) {
        WriteLog(log, LOG_ERROR, "Error Occured: m_pGroupCollect->MsgSyncReadAllItems() - failed ");
        return result;
    }

    m_nAbortCode = collect->GetAbortCode();
    m_nAbortState = collect->GetAbortState();
    m_nStiffLPOLimit = collect->GetStiffLPOLimit();
    m_nStiffRPOLimit = collect->GetStiffRPOLimit();
    m_nFCFVCounter = collect->GetFCFVCounter();
    m_bPassed = m_nStiffLPOLimit == 0 && m_nStiffRPOLimit == 0;
    m_fStiffnessLimitSetPoint = collect->GetStiffnessLimitSetPoint();

    if (m_pSheet) {
        m_pSheet->SetAbortCode(m_nAbortCode.load());
        m_pSheet->SetAbortState(m_nAbortState.load());
        m_pSheet->SetTestPassed(m_bPassed.load() ? 1 : 0);
        m_pSheet->SetFCFVCounter(m_nFCFVCounter.load());
    }
    return 0;
}

bool CFCFVRunQZThread::StopStep() {
    CAppLog* log = GetAppLog();
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    if (collect->AbortQuazle() != 0) {
        // The device goes on testing with its outputs held: a test that was being followed is followed on, so the
        // user can stop it again or see it end; nothing is audited as stopped.
        PostFailed(LoadString(IDS_ABORT_FAILED));
        WriteLog(log, LOG_ERROR, "Failed to Stop Quazle");
        Transition(RUNQZ_STOP, m_bFollowingTest ? RUNQZ_RUNNING : RUNQZ_IDLE);
        return false;
    }
    m_bFollowingTest = false;
    if (ReadQZStatusItems() != 0) {
        Abandon(RUNQZ_STOP, QString());
        return false;
    }
    if (m_bFieldbus && !RestoreDiagBlock()) return true;
    audit(kAuditGroupProgram, kAuditCategoryTest, IDS_USER_ABORTED);
    WriteLog(log, LOG_INFO, LoadString(IDS_USER_ABORTED));
    return true;
}

bool CFCFVRunQZThread::RestoreDiagBlock(bool tellFailure) {
    // Only a block this thread put out of service is put back, once.
    if (!m_bDiagBlockSetOOS) return true;
    CAppLog* log = GetAppLog();
    const int mode = m_nSavedDiagMode.load();
    if (m_pGroupCollect.GetGroup()->SetFFDiagBlockMode(mode) == 0) {
        m_bDiagBlockSetOOS = false;
        LeftDeviceMode::remove(IAppContext::instance().GetDeviceID());
        audit(kAuditGroupDevice, kAuditCategoryTest, IDS_RESTORED);
        WriteLog(log, LOG_DEBUG, "%s%d", LoadString(IDS_RESTORED), mode);
        return true;
    }
    audit(kAuditGroupDevice, kAuditCategoryTest, IDS_RESTORE_FAILED);
    if (tellFailure) PostFailed(LoadString(IDS_RESTORE_FAILED));
    WriteLog(log, LOG_ERROR, "%s%d", LoadString(IDS_RESTORE_FAILED), mode);
    return false;
}

bool CFCFVRunQZThread::CounterStep() {
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    HRESULT result = 0;
    int value = 0;
    if (m_bLaterGeneration) {
        ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
        result = sync->SetFCFVDataLogIndex(0);
        SleepFor(kCounterWait);
        if (result == 0 && m_bFieldbus) result = sync->MsgSyncReadAllItems();
        if (result == 0) value = sync->GetDatalogRunNumber();
    } else {
        result = m_bFieldbus ? collect->MsgSyncReadAllItems() : collect->SetFCFVDataSet(0);
        if (result == 0) value = collect->GetFCFVCounter();
    }
    if (result != 0) {
        // Page 3 waits busy for the counter: a failed read must reach it too.
        WriteLog(GetAppLog(), LOG_ERROR, "CFCFVRunQZThread: reading the counter failed, hr = %x", unsigned(result));
        PostFailed(QString());
        return false;
    }
    m_nStartCounter = value;
    Post(WM_RUNQZ_COUNTER, WPARAM(value));
    return true;
}

void CFCFVRunQZThread::CollectStatistics() {
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    for (int i = 0; i < kDataSets; ++i) {
        PostStoreStep(STORESTEP_DATA_SETS, i, kDataSets);
        if (i > 0) {
            HRESULT result = 0;
            if (!m_bFieldbus || m_bLaterGeneration) result = collect->SetFCFVDataSet(i);
            if (result == 0 && m_bFieldbus) {
                SleepFor(kFieldbusDataSetWait);
                result = collect->MsgSyncReadAllItems();
            }
            if (result != 0) continue;
        }
        m_fStiffnessLPO[i] = collect->GetStiffnessLPO(i);
        m_fStiffnessRPO[i] = collect->GetStiffnessRPO(i);
        m_fDamping[i] = collect->GetDamping(i);
        m_fMassLPO[i] = collect->GetMassLPO(i);
        m_fMassRPO[i] = collect->GetMassRPO(i);
        if (m_bLaterGeneration) {
            m_fDriveCurrentMean[i] = collect->GetDriveCurrentMean(i);
            m_fDeltaTMean[i] = collect->GetDeltaTMean(i);
            m_fTemperatureMean[i] = collect->GetTemperatureMean(i);
            m_fDensityMean[i] = collect->GetDensityMean(i);
            m_fDriveFreqMean[i] = collect->GetDriveFreqMean(i);
            m_fLPOFilterMean[i] = collect->GetLPOFilterMean(i);
            m_fRPOFilterMean[i] = collect->GetRPOFilterMean(i);
        }
    }
}

bool CFCFVRunQZThread::UpdateDatabase() {
    CAppLog* log = GetAppLog();
    ZltGroupFcfvP3DataCollect* collect = m_pGroupCollect.GetGroup();
    ZltGroupFcfvDBSync* sync = m_pGroupSync.GetGroup();
    WriteLog(log, LOG_DEBUG, "CFCFVRunQZThread::UpdateDatabase()");
    SendMessage(m_hOwnerWnd, WM_RUNQZ_DBUPDATE, 0, 1);

    const HRESULT readResult = collect->MsgSyncReadAllItems();
    const float massFlow = collect->GetMassFlowValue();
    const float volFlow = collect->GetVolFlowValue();
    const float density = collect->GetDensValue();
    const float pressure = collect->GetPresValue();
    const float temperature = collect->GetTempValue();
    const int massFlowUnits = collect->GetMassFlowUnits();
    const int volFlowUnits = collect->GetVolFlowUnits();
    const int densityUnits = collect->GetDensityUnits();
    const int tempUnits = collect->GetTempUnits();
    const int pressureUnits = collect->GetPressureUnits();

    const QDateTime testDate = Clock::wall().currentDateTimeLocal();
    const SheetDeviceConfig& device = m_inputs.device;
    const float flowDamping = textToFloat(device.flowDamping);
    const float massFactor = textToFloat(device.massFactor);
    const float densityFactor = textToFloat(device.densityFactor);
    const float volumeFactor = textToFloat(device.volumeFactor);
    const float densityDamping = textToFloat(device.densityDamping);
    const float k1 = textToFloat(device.k1);
    const float k2 = textToFloat(device.k2);
    const float d1 = textToFloat(device.d1);
    const float d2 = textToFloat(device.d2);
    const float currentZero = textToFloat(device.currentZero);
    const float factoryZero = textToFloat(device.factoryZero);

    int runNumber = 0;
    int datalogStatus = 0;
    float lpoNormData = 0.0f;
    float rpoNormData = 0.0f;
    int timeInitiated = 0;
    int testResult = 0;
    int testResultField2 = 0;
    // Without the device's log record the verdict is the status read's.
    int passed = m_bPassed.load() ? 1 : 0;
    bool logRecordRead = false;
    int loggedSince = 0;

    if (m_bLaterGeneration) {
        // The device logs the run some time after it ended: the record is read after the wait, and only the record
        // of this run is taken as this run's.
        if (!SetQueryTimer(kLogRecordWaitSeconds, STORESTEP_LOG_WAIT)) return false;
        PostStoreStep(STORESTEP_LOG_READ, 0, 0);
        const RunRecordSearch search = FindRunRecord();
        m_strWithoutLog = storedWithoutLogText(search.outcome);
        switch (search.outcome) {
            case RunRecordSearch::Outcome::ReadFailed:
                WriteLog(log, LOG_ERROR,
                         "CFCFVRunQZThread::UpdateDatabase(): m_pGroupSync->SetFCFVDataLogIndex: OPCSYNCWRITE FAILED");
                break;
            case RunRecordSearch::Outcome::NotLogged:
            case RunRecordSearch::Outcome::GaveUp:
                WriteLog(log, LOG_ERROR,
                         "CFCFVRunQZThread::UpdateDatabase(): the device's log holds no record of this run (its record "
                         "comes after run %d); the record is stored without it",
                         m_ownRun ? m_ownRun->base() : -1);
                break;
            case RunRecordSearch::Outcome::Unknown:
            case RunRecordSearch::Outcome::NoBook:
                WriteLog(log, LOG_ERROR, "CFCFVRunQZThread::UpdateDatabase(): %s", m_strWithoutLog);
                break;
            case RunRecordSearch::Outcome::Found:
                logRecordRead = true;
                loggedSince = search.loggedSince;
                break;
        }
        if (logRecordRead) {
            runNumber = sync->GetDatalogRunNumber();
            datalogStatus = sync->GetFCFDatalogStatus();
            lpoNormData = sync->GetLPONormData();
            rpoNormData = sync->GetRPONormData();
            timeInitiated = sync->GetTimeInitiated();
            testResult = sync->GetTestResult();
            testResultField2 = sync->GetTestResultField2();
            passed = (datalogStatus & 0x80) == 0 ? 1 : 0;
            if (m_pSheet) {
                m_pSheet->SetRunNumber(runNumber);
                m_pSheet->SetTestPassed(passed);
            }
        }
    }

    CFcfvDBIF* db = m_pDatabase ? m_pDatabase : IAppContext::instance().GetDatabase();
    if (!db) {
        WriteLog(log, LOG_ERROR, "CFCFVRunQZThread::UpdateDatabase(): no results database");
        audit(kAuditGroupProgram, kAuditCategoryOutcome, IDS_SAVE_FAILED);
        SendMessage(m_hOwnerWnd, WM_RUNQZ_DBUPDATE, 0, 0);
        return false;
    }
    // A bare row that a copy of the device's log wrote for this run is no store of it: the whole record replaces it.
    // A whole row stored before this run started is an earlier run whose number and time the device gave again (a
    // reset, a restored state): this run is stored beside it.
    if (logRecordRead &&
        db->IsTestRecordStored_SI(device.hartDeviceId, device.sensorSerialNumber, &rpoNormData, &lpoNormData,
                                  timeInitiated, runNumber, true) &&
        !db->IsCopiedRunOnly_SI(device.hartDeviceId, device.sensorSerialNumber, runNumber, timeInitiated)) {
        QDateTime storedTime;
        for (CqlkpTestResultsSI* rows = db->GetTestResults_SI(device.hartDeviceId, device.sensorSerialNumber, 1);
             rows && !rows->IsEOF(); rows->MoveNext())
            if (rows->record().idRunNumber == runNumber && rows->record().idTimeInitiated == timeInitiated) {
                storedTime = rows->record().dtsTestDate;
                break;
            }
        if (!m_placedAt.isValid() || !storedTime.isValid() || storedTime >= m_placedAt) {
            WriteLog(log, LOG_DEBUG, "Database already updated by other applications");
            return true;
        }
        WriteLog(log, LOG_INFO,
                 "Run %d is stored already from before this run started (%s): the device gave its number again, and "
                 "this run is stored beside it",
                 runNumber, storedTime.toString(Qt::ISODate));
    }
    if (!m_bConfigRead) {
        m_fTempDamping = collect->GetTempDamping();
        m_fDensFDCal = collect->GetDensFDCal();
        m_fMassFlowCutoff = collect->GetMassFlowCutoff();
        m_fEnablePres = collect->GetEnablePres() ? 1.0f : 0.0f;
        m_fZeroPresFactor = collect->GetZeroPresFactor();
        m_bConfigRead = true;
    }

    // Everything is read from the device before the record is written, so the write holds the database for
    // moments only, never while a silent device is waited for.
    CollectStatistics();
    // A test started elsewhere after this one ended leaves the device showing that test's values: this run is then
    // stored from its log record alone, and the other test is left to the program that started it.
    const bool logRecordAlone = logRecordRead && AnotherTestSince(loggedSince);
    if (logRecordAlone)
        WriteLog(log, LOG_ERROR,
                 "CFCFVRunQZThread::UpdateDatabase(): the device ran another test after run %d (started elsewhere): "
                 "run %d is stored from its log record alone, without the data sets",
                 runNumber, runNumber);
    float frfLimits[4] = {};
    float brelith[5] = {};
    float frfDrive[5] = {};
    if (m_bLaterGeneration) {
        frfLimits[0] = collect->GetFRFToneSpacingMult();
        frfLimits[1] = collect->GetFRFFreqDriftLimit();
        frfLimits[2] = collect->GetFRFMaxCurrentMA();
        frfLimits[3] = collect->GetFRFKFQ2();
        brelith[4] = collect->GetBrelithDFQ2();
        brelith[3] = collect->GetBrelithDFQ1();
        brelith[2] = collect->GetBrelithDTG();
        brelith[1] = collect->GetBrelithFFQ();
        brelith[0] = collect->GetBrelithFTG();
        frfDrive[0] = collect->GetFRFToneLevel();
        frfDrive[1] = collect->GetFRFToneRampTime();
        frfDrive[2] = collect->GetFRFBLCoeff();
        frfDrive[3] = collect->GetFRFDriveTarget();
        frfDrive[4] = collect->GetFRFDrivePCoeff();
    }
    const int stiffLimits = m_bLaterGeneration ? 0 : collect->GetStiffLimits();

    // A file another program keeps locked is waited for (the result is never lost to a lock); the window tells so,
    // once a wait, and a stop of the thread (the program ending) ends the wait.
    const QString file = db->Database().GetDatabaseName();
    const ScopedLockWaitNotice notice(
        *db,
        [this, file](bool waiting) {
            PostMessage(m_hOwnerWnd, WM_RUNQZ_STOREWAIT, waiting ? 1 : 0, 0, makePayload<QString>(file));
        },
        [this] { return IsStopRequested(); });

    PostStoreStep(STORESTEP_WRITE, 0, 0);
    // The record is stored whole or not at all, and the outcome is that of every step, not the last one's.
    bool outcome = false;
    {
        ScopedTransaction transaction(db->Database());
        const int deviceOutput = m_inputs.outputBehavior;
        outcome = transaction.ok();
        // Asked again under the write lock: the other program may have stored this run since the first answer.
        if (outcome && logRecordRead &&
            db->DeleteCopiedRun_SI(device.hartDeviceId, device.sensorSerialNumber, runNumber, timeInitiated) < 0)
            outcome = false;
        outcome =
            outcome &&
            db->AddTestInfoRecord_SI(
                testDate, m_nFCFVCounter.load(), m_inputs.outputStateCode, device.hartDeviceId, m_inputs.transmitterTag,
                m_inputs.transmitterModel, device.transmitterSerialNumber, device.sensorSerialNumber,
                device.sensorModel, flowDamping, device.flowCal, massFactor, densityFactor, volumeFactor,
                densityDamping, device.densityTempCoeff, k1, k2, d1, d2, device.fd, m_fDensFDCal, currentZero,
                factoryZero, m_inputs.instrumentOwner, m_inputs.companyName, m_inputs.contactName, m_inputs.telephone,
                m_inputs.testName, m_inputs.testNote, m_fStiffnessLimitSetPoint, massFlowUnits, massFlow,
                m_fMassFlowCutoff, volFlowUnits, volFlow, densityUnits, density, tempUnits, temperature, m_fTempDamping,
                pressureUnits, pressure, device.flowPressureFactor, device.densityPressureFactor, m_fZeroPresFactor,
                m_fEnablePres != 0.0f, m_inputs.configurationChanged, m_inputs.zeroChanged, m_bPassed.load(),
                m_nStiffLPOLimit, m_nStiffRPOLimit, &deviceOutput) != 0;
        if (!logRecordAlone)
            outcome = outcome && db->UpdateStiffnessStatistics_SI(m_fStiffnessLPO, m_fStiffnessRPO, m_fDamping,
                                                                  m_fMassLPO, m_fMassRPO, kDataSets) != 0;
        if (m_bLaterGeneration) {
            if (!logRecordAlone)
                outcome = outcome && db->UpdateProcessStatistics_SI(
                                         m_fDriveCurrentMean, m_fDeltaTMean, m_fTemperatureMean, m_fDensityMean,
                                         m_fDriveFreqMean, m_fLPOFilterMean, m_fRPOFilterMean, kDataSets) != 0;
            outcome = outcome && db->UpdateTestResult_SI(&timeInitiated, &runNumber, &testResult, &testResultField2,
                                                         &passed, datalogStatus, &rpoNormData, &lpoNormData, 2) != 0;
            outcome = outcome && db->UpdateFRFLimits_SI(frfLimits[0], frfLimits[1], frfLimits[2], frfLimits[3]) != 0;
            outcome = outcome &&
                      db->UpdateBrelithCoefficients_SI(brelith[0], brelith[1], brelith[2], brelith[3], brelith[4]) != 0;
            if (readResult == 0)
                outcome = outcome && db->UpdateFRFDriveSettings_SI(frfDrive[0], frfDrive[1], frfDrive[2], frfDrive[3],
                                                                   frfDrive[4]) != 0;
        } else {
            const int zero = 0;
            const float zeroF = 0.0f;
            outcome =
                outcome && db->UpdateTestResult_SI(&zero, &zero, &zero, &zero, &stiffLimits, 0, &zeroF, &zeroF, 2) != 0;
        }
        outcome = outcome && transaction.Commit();
        if (!outcome) {
            // A transaction that could not begin or end (a full disk fails at the commit) has its own reason.
            m_strStoreFailure =
                transaction.error().isError() ? db->DescribeError(transaction.error()) : db->GetLastErrorText();
            WriteLog(log, LOG_ERROR, "CFCFVRunQZThread::UpdateDatabase(): the record was not stored: %s",
                     m_strStoreFailure);
        }
    }

    // The row gets the log's values once the device logs the run (the next contact by either program).
    if (outcome && m_bLaterGeneration && !logRecordRead && m_ownRun) m_ownRun->storedWithoutLog(dateToDbText(testDate));
    const unsigned textId = outcome ? IDS_SAVED : IDS_SAVE_FAILED;
    audit(kAuditGroupProgram, kAuditCategoryOutcome, textId);
    if (outcome && !m_strWithoutLog.isEmpty())
        ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram),
                                      QString::fromLatin1(kAuditCategoryOutcome), m_strWithoutLog);
    WriteLog(log, LOG_DEBUG, LoadString(textId));
    SendMessage(m_hOwnerWnd, WM_RUNQZ_DBUPDATE, 0, 0);
    return outcome;
}

}  // namespace quazle
