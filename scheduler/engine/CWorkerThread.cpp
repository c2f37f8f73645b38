#include "scheduler/engine/CWorkerThread.h"

#include <QJsonDocument>
#include <QThread>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "database/CDatabase.h"
#include "database/LockWaitNotice.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/Prompts.h"
#include "platform/ServerLink.h"
#include "platform/Strings.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/device/ZltGroupDeviceIdentity.h"
#include "scheduler/engine/SmtpClient.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_DEBUG;
using zlt::LOG_ERROR;
using zlt::LOG_INFO;
using zlt::WriteLog;

namespace {

constexpr int kLanguageId = 1033;
constexpr int kStandardCore = 40;
constexpr int kEnhancedCore = 50;
constexpr int kContinueMeasuring = 2;

QString withTag(unsigned id, const QString& tag) { return SchedulerString(id).replace(QLatin1String("%s"), tag); }

// The mail's lines on the collected run: the device's identity (string 205) without its tag line where that tag is
// empty or only repeats the host's (as a HART device's usually does; a Fieldbus device keeps one of its own), then
// when the run was tested and the device's run number where it numbers its runs.
QString collectedRunText(const QString& krvTag, const CCollectDeviceData& collect) {
    QString identity = SchedulerString(205);
    const QString deviceTag = collect.GetDeviceTag().trimmed();
    for (const QString& value :
         {collect.GetDeviceTag(), collect.GetTransmitterModel(), collect.GetTransmitterSerialNumber(),
          collect.GetElectronicsUniqueId(), collect.GetSensorModel(), collect.GetSensorSerialNumber()}) {
        const qsizetype at = identity.indexOf(QLatin1String("%s"));
        if (at >= 0) identity.replace(at, 2, value);
    }
    if (deviceTag.isEmpty() || deviceTag == krvTag) {
        const qsizetype lineEnd = identity.indexOf(QLatin1String("\r\n"));
        if (lineEnd >= 0) identity.remove(0, lineEnd + 2);
    }
    if (const QDateTime time = collect.GetTestTime(); time.isValid())
        identity += QStringLiteral("Test Time: %1 %2\r\n")
                        .arg(zlt::userLocale().toString(time.date(), QLocale::LongFormat),
                             time.time().toString(QStringLiteral("HH:mm:ss")));
    if (collect.GetRunNumber() > 0) identity += QStringLiteral("Run Number: %1\r\n").arg(collect.GetRunNumber());
    return identity;
}

}  // namespace

CWorkerThread::CWorkerThread(std::shared_ptr<EventHub> hub, IRunHost& host) : CThread(std::move(hub)), m_host(host) {}

CWorkerThread::~CWorkerThread() { StopAndJoin(); }

void CWorkerThread::LogStep(const QString& text, int level) const {
    WriteLog(GetAppLog(), level, "%s, ThreadId = %d, DeviceTag = %s", text,
             static_cast<int>(reinterpret_cast<quintptr>(QThread::currentThreadId())), m_tag);
}

void CWorkerThread::status(const QString& text, int percent) {
    // A run told to give up leaves the task's status to whoever told it.
    if (gaveUp()) return;
    m_host.SetTaskStatus(m_tag, text, percent);
}

void CWorkerThread::mail(const QString& result) {
    if (gaveUp()) return;
    m_host.SendRunMail(m_tag, m_groupName, m_mailText + SchedulerString(252) + result, m_passed);
}

void CWorkerThread::finish(Outcome outcome, const QString& text) {
    // A step that failed because the run was told to give up is not the device's failure.
    m_outcome = gaveUp() ? Outcome::GaveUp : outcome;
    status(text);
    mail(text);
}

void CWorkerThread::endNotStarted(Outcome outcome, const QString& text) {
    if (ShouldGiveUp()) {
        m_outcome = Outcome::GaveUp;
        return;
    }
    AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
    history(HistoryItem::NOT_STARTED);
    finish(outcome, text);
}

void CWorkerThread::history(int kind) {
    auto item = std::make_unique<HistoryItem>();
    item->tag = m_tag;
    item->kind = kind;
    item->testTime = zlt::Clock::instance().currentDateTimeLocal();
    item->productName = SchedulerString(64170);
    item->groupName = m_groupName;
    item->withoutResult = true;
    m_host.PostHistory(std::move(item));
}

bool CWorkerThread::outOfTime() const { return m_windDownUntil && zlt::Clock::instance().now() >= *m_windDownUntil; }

void CWorkerThread::startWindDown() {
    if (m_windDownUntil) return;
    m_windDownUntil = zlt::Clock::instance().now() + kWindDownLimit;
    LogStep(IsTaskRemoved() ? QStringLiteral("The task was removed after the device ended its test: the run's result "
                                             "is collected first")
                            : QStringLiteral("The scheduler is ending after the device ended its test: the run's "
                                             "result is collected first"),
            LOG_INFO);
}

bool CWorkerThread::pause(zlt::Clock::duration d) {
    zlt::Clock& clock = zlt::Clock::instance();
    const zlt::Clock::time_point until = clock.now() + d;
    if (SleepUntilUnlessStopped(until)) return true;
    if (!windsDown()) return false;
    startWindDown();
    if (until > *m_windDownUntil) {
        // Waited out, so the exit is as late as the bound says and no later.
        if (clock.now() < *m_windDownUntil) clock.sleepUntil(*m_windDownUntil);
        return false;
    }
    if (clock.now() < until) clock.sleepUntil(until);
    return true;
}

void CWorkerThread::endGivenUp() {
    m_outcome = Outcome::GaveUp;
    const bool removed = IsTaskRemoved();
    if (!m_testRunning || !m_run || !(m_host.IsShuttingDown() || removed)) return;
    // Left alone, the device would finish a test nobody stores; ended here, it holds no outputs for a run nobody
    // follows.
    const bool aborted = m_run->Abort() == 0;
    m_testRunning = false;
    // The block goes back before the run is reported ended.
    m_run->RestoreDiagnosticBlockMode();
    const QString why = removed ? QStringLiteral("the task was removed during the test")
                                : QStringLiteral("the scheduler was asked to end during the test");
    const QString text = aborted
                             ? QStringLiteral("Quazle has been aborted: %1. Nothing of the test is stored.").arg(why)
                             : QStringLiteral(
                                   "Quazle could not be aborted: %1; the device's test runs on and its result is not "
                                   "stored.")
                                   .arg(why);
    LogStep(text, LOG_ERROR);
    AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
    m_host.SetTaskStatus(m_tag, text, -1);
    history(HistoryItem::ABORTED);
    m_host.SendRunMail(m_tag, m_groupName, m_mailText + SchedulerString(252) + text, false);
    m_outcome = removed ? Outcome::EndedByRemoval : Outcome::EndedByExit;
}

bool CWorkerThread::ThreadEntry() {
    LogStep(QStringLiteral("ThreadEntry() entry"), LOG_DEBUG);
    m_mailText = withTag(180, m_tag);
    status(SchedulerString(246));
    m_database = std::make_unique<CFcfvDBIF>();
    if (m_database->Open(QString::fromLatin1(kSchedulerDataSource), kLanguageId) != zlt::S_OK) {
        LogStep(QStringLiteral("Could not open the database"), LOG_ERROR);
        const QString text = SchedulerString(110);
        // The notice gives the reason as its second line; the task's one-line status keeps the message alone.
        QString notice = text;
        if (const QString reason = m_database->GetLastErrorText(); !reason.isEmpty())
            notice += QLatin1Char('\n') + reason;
        // An unattended run cannot wait for somebody to close a box: the notice is shown without waiting.
        zlt::postPrompt(notice, QString::fromLatin1(kSchedulerAppName), zlt::MB_OK | zlt::MB_ICONERROR);
        WriteLog(GetAppLog(), zlt::LOG_DEBUG_MAX, notice);
        endNotStarted(Outcome::SetupFailed, text);
        return false;
    }
    m_server = std::make_unique<ProxyServer>();
    // The stored device is the host's own entry; the host's whole list is read only when it names no server.
    CDeviceInfo device(m_host.GetDeviceXml(m_tag));
    QString plantServer = device.GetPlantServer();
    if (plantServer.isEmpty()) plantServer = CKrvDeviceList().GetPlantServer(m_tag);
    if (m_server->StartServer(plantServer, OpcServerProgId()) != 0) {
        LogStep(QStringLiteral("StartServer failed"), LOG_ERROR);
        endNotStarted(Outcome::SetupFailed, SchedulerString(158));
        return false;
    }
    LogStep(QStringLiteral("StartServer Succeeded"), LOG_INFO);
    if (!IsRunning()) m_outcome = Outcome::GaveUp;
    return IsRunning();
}

void CWorkerThread::updateDeviceInfo(int protocol, bool ffRevision, const QString& deviceId) {
    ZltGroupDeviceIdentity identity(protocol, ffRevision, deviceId, m_database.get());
    LogStep(QStringLiteral("CWorkerThread::UpdateDeviceInfo: Before calling Init function"), LOG_DEBUG);
    identity.Init(0, 0x465, true, m_server->GetOPCServer());
    LogStep(QStringLiteral("CWorkerThread::UpdateDeviceInfo: After calling Init function"), LOG_DEBUG);
    identity.GetDeviceType(&m_deviceType);
    identity.GetSwRev(&m_softwareRevision);
    identity.GetCPSwRev(&m_cpRevision);
    identity.GetCPType(&m_cpType);
}

bool CWorkerThread::endIfDataItemsFailed() {
    if (!m_database || !m_database->DataItemsTableFailed()) return false;
    LogStep(QStringLiteral("The DataItems table could not be opened"), LOG_ERROR);
    // The user was shown this message; the run ends with it and the scheduler goes on with its other tasks.
    endNotStarted(Outcome::SetupFailed, SchedulerString(109));
    return true;
}

void CWorkerThread::Run() {
    LogStep(QStringLiteral("Entering CWorkerThread::Run()"), LOG_DEBUG);
    m_mailText = withTag(180, m_tag);
    if (!m_host.IsSchedulerEnabled()) {
        m_outcome = Outcome::Disabled;
        const QString text = SchedulerString(64271);
        status(text);
        if (!ShouldGiveUp()) m_host.SendRunMail(m_tag, m_groupName, text, false);
        return;
    }
    status(SchedulerString(246));
    const std::optional<TaskInfo> task = m_host.GetTaskByTag(m_tag);
    if (!task) {
        m_outcome = Outcome::TaskGone;
        return;
    }
    const int behaviour = task->deviceOutput;
    const CDeviceInfo device(m_host.GetDeviceXml(m_tag));
    const int protocol = device.GetProtocol() == QLatin1String("HART") ? zlt::PROTOCOL_HART : zlt::PROTOCOL_FF;
    const bool ffRevision = protocol == zlt::PROTOCOL_FF && device.GetDevRev().toInt() >= 7;

    LogStep(QStringLiteral("Identifing device..."), LOG_DEBUG);
    updateDeviceInfo(protocol, ffRevision, device.GetKrvId());
    if (ShouldGiveUp()) {
        m_outcome = Outcome::GaveUp;
        return;
    }
    if (endIfDataItemsFailed()) return;
    m_supported =
        IsDeviceSupported(m_host.TransmitterModels(), m_deviceType, m_softwareRevision, m_cpType, m_cpRevision) ? 1 : 0;
    m_run = std::make_unique<CDeviceTestRun>(device, m_server->GetOPCServer(), m_database.get(), m_deviceType,
                                             m_supported, ffRevision, m_host);
    const bool runReady = m_run->Init();
    if (endIfDataItemsFailed()) return;
    if (!runReady) {
        LogStep(QStringLiteral("Failed to create Quazle Group"), LOG_ERROR);
        endNotStarted(Outcome::SetupFailed, SchedulerString(203));
        return;
    }
    // The meter is this run's until its result is stored or kept, before anything is written to it: a test the
    // other program is still running or collecting on it is left alone, and this run does not start.
    m_ownRun = std::make_unique<zlt::OwnRun>(device.GetKrvId(), QStringLiteral("ZltQzScheduler"));
    const zlt::DeviceLease::Result leased = m_ownRun->takeLease();
    if (leased == zlt::DeviceLease::Result::Failed) {
        // The run goes on, stored without the log's values: without the book the test program's runs are not known.
        const QString text = QStringLiteral(
                                 "The meter's lease could not be taken (%1): the test program's runs on this meter are "
                                 "not known, and this run is stored without the device log's values.")
                                 .arg(m_ownRun->leaseError());
        LogStep(text, LOG_ERROR);
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
        status(text);
    }
    if (leased == zlt::DeviceLease::Result::HeldByOther) {
        const QString text =
            QStringLiteral("Quazle could not be started: %1 is still running or collecting its test on this meter.")
                .arg(m_ownRun->holderText());
        LogStep(text, LOG_ERROR);
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
        history(HistoryItem::DEVICE_BUSY);
        finish(Outcome::StartRefused, text);
        return;
    }
    // A block an earlier run left out of service goes back first; no test runs on a meter left in an unknown state.
    if (!m_run->PutBackLeftBlockMode()) {
        endNotStarted(Outcome::StartFailed, m_run->GetLeftModeText());
        return;
    }
    if (m_cpType == kStandardCore || (protocol == zlt::PROTOCOL_FF && m_cpType != kEnhancedCore)) {
        finish(Outcome::NotSupported, SchedulerString(64254));
        return;
    }
    if (behaviour == kContinueMeasuring && !m_supported) {
        finish(Outcome::NotSupported, SchedulerString(64243));
        return;
    }
    m_collect = std::make_unique<CCollectDeviceData>(device, m_server->GetOPCServer(), m_deviceType, m_database.get(),
                                                     m_supported, m_host,
                                                     [this](std::chrono::milliseconds d) { return pause(d); });
    m_collect->SetStoreWhenCut([this] { return windsDown(); });
    const bool collectReady = m_collect->Init();
    if (endIfDataItemsFailed()) return;
    if (!collectReady) {
        LogStep(QStringLiteral("Failed to create Collect DeviceData Group"), LOG_ERROR);
        endNotStarted(Outcome::SetupFailed, SchedulerString(203));
        return;
    }

    // A test during which the server went away is not taken as seen whole: whatever the new server says about it
    // afterwards, nothing of it is stored.
    const std::uint64_t serverLossesAtStart = zlt::serverlink::losses();
    // Which record of the device's log will be this run's is known before the start.
    m_collect->NoteLogBeforeStart(*m_ownRun);
    bool startFailed = false;
    if (behaviour != kContinueMeasuring) {
        LogStep(QStringLiteral("Setting device output state"), LOG_DEBUG);
        startFailed = m_run->SetOutputState(behaviour) != 0;
    }
    if (!startFailed) {
        const int startMode = behaviour == kContinueMeasuring ? 6 : 1;
        LogStep(QStringLiteral("Before starting Quazle"), LOG_DEBUG);
        const zlt::HRESULT started = m_run->Start(startMode);
        LogStep(QStringLiteral("After starting Quazle"), LOG_DEBUG);
        startFailed = started != 0;
    }
    if (m_run->Refused()) {
        // Nothing was numbered: the run leaves the meter's book.
        m_ownRun->startRefused();
        if (ShouldGiveUp()) {
            m_outcome = Outcome::GaveUp;
            return;
        }
        // The device said no (most often: it runs a test somebody else started). That test is left alone; the
        // task keeps its schedule, and status, audit trail, History and mail say why this run did not happen.
        const QString text = m_run->GetRefusalText();
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
        history(m_run->RefusedBusy() ? HistoryItem::DEVICE_BUSY : HistoryItem::NOT_STARTED);
        finish(Outcome::StartRefused, text);
        return;
    }
    // The counter while this run runs: once it moves, this run has ended, and a test shown running after that is
    // one another program started.
    std::optional<int> counterAtStart;
    if (!startFailed) {
        // The device runs the test from here: told to give up now, the run still ends as one during the test.
        m_testRunning = true;
        m_host.OnTestStarted(m_tag);
        counterAtStart = m_collect->ReadCounter();
    }
    if (ShouldGiveUp()) {
        endGivenUp();
        return;
    }
    if (startFailed) {
        WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Failed to start Quazle. DeviceTagID: ") + m_tag);
        endNotStarted(Outcome::StartFailed, SchedulerString(203));
        return;
    }

    // Monitoring: a look every 8 s, a second look before the test was first seen running, and up to three more
    // when the device shows neither progress nor an abort.
    QString statusText = m_run->GetLastStatusText();
    LogStep(QStringLiteral("starting to monitor Quazle progress"), LOG_DEBUG);
    int retries = 0;
    bool seen = false;
    bool aborted = false;
    bool abortedBeforeStart = false;
    bool codeOne = false;
    bool completed = false;
    bool anotherTest = false;
    auto look = [&]() -> bool {
        m_run->ReadAllItemsIfFieldbus();
        const int progress = m_run->GetProgress();
        const bool inProgress = progress > 0 && progress <= 100;
        if (inProgress) {
            statusText = SchedulerString(64242);
            status(statusText, progress);
            seen = true;
        }
        return inProgress;
    };
    while (!ShouldGiveUp()) {
        if (!SleepUnlessStopped(kPollInterval)) break;
        // A test the host was lost during has no result this run can take: once the host is back, its end is told at
        // this look, rather than after a test the new host may show in progress for ever. While the host is away, the
        // look waits for it with the notice and the retry question.
        if (zlt::serverlink::losses() != serverLossesAtStart && !zlt::serverlink::isLost()) break;
        bool inProgress = look();
        if (!seen) {
            if (!SleepUnlessStopped(kPollInterval)) break;
            inProgress = look();
        }
        if (inProgress) {
            const std::optional<int> counter = counterAtStart ? m_collect->ReadCounter() : std::nullopt;
            if (!counter || *counter == *counterAtStart) continue;
            // The counter moved: this run has ended, perhaps between the progress read and the counter's. Only a
            // test the device still shows running after the counter moved is another's.
            m_run->ReadAllItemsIfFieldbus();
            const int progressNow = m_run->GetProgress();
            if (progressNow > 0 && progressNow <= 100) {
                // The test running now was started elsewhere: it is left to its program, and this run is taken
                // from what the device logged of it.
                LogStep(QStringLiteral("The run ended between two looks (counter %1, then %2); the device now runs a "
                                       "test started elsewhere, which is left alone")
                            .arg(*counterAtStart)
                            .arg(*counter),
                        LOG_INFO);
                m_collect->SetAnotherTestSince(*counter);
                anotherTest = true;
                completed = true;
                break;
            }
            LogStep(QStringLiteral("The run ended between the progress read and the counter read (counter %1, then %2)")
                        .arg(*counterAtStart)
                        .arg(*counter),
                    LOG_DEBUG);
        }
        m_collect->ReadDataSets(0, 1);
        const int code = m_collect->GetAbortCode();
        const int state = m_collect->GetAbortState();
        statusText = m_run->GetAbortInfo(state, code);
        completed = state == 16;
        if (code >= 2 && code <= 15) {
            aborted = true;
            abortedBeforeStart = !seen;
            break;
        }
        if (code == 1) {
            codeOne = true;
            break;
        }
        if (retries > 2) break;
        ++retries;
    }
    LogStep(QStringLiteral("Quazle progress completed"), LOG_DEBUG);
    if (ShouldGiveUp() && m_testRunning && endsWithProgramOrTask()) {
        // Told to end between two looks: a test the device ended meanwhile is this run's own result and is collected
        // (within a bound); only a test still running is aborted.
        m_resultDue = true;
        startWindDown();
        m_run->ReadAllItemsIfFieldbus();
        const int progress = m_run->GetProgress();
        const bool inProgress = progress > 0 && progress <= 100;
        const std::optional<int> counter = counterAtStart ? m_collect->ReadCounter() : std::nullopt;
        if (inProgress && counter && *counter != *counterAtStart) {
            // This run ended and the device runs a test started elsewhere, which is left alone.
            m_collect->SetAnotherTestSince(*counter);
            anotherTest = true;
            completed = true;
        } else if (progress >= 0 && !inProgress) {
            // Only a progress read whole tells the test has ended: the abort fields still hold the last run's meanwhile.
            m_collect->ReadDataSets(0, 1);
            const int code = m_collect->GetAbortCode();
            const int state = m_collect->GetAbortState();
            statusText = m_run->GetAbortInfo(state, code);
            completed = state == 16;
            aborted = code >= 2 && code <= 15;
            abortedBeforeStart = aborted && !seen;
            codeOne = code == 1;
        }
        m_resultDue = completed || aborted || codeOne;
        if (m_resultDue)
            LogStep(QStringLiteral("The device had ended its test before the run was told to end"), LOG_INFO);
        else
            m_windDownUntil.reset();
    }
    if (gaveUp()) {
        endGivenUp();
        return;
    }
    m_testRunning = false;
    // From here the run's result is collected, whatever ends the program meanwhile.
    m_resultDue = true;
    // A device without a result log tells its runs apart by the counter alone: moved by more than this run, it
    // counted another test that ran after this one between two looks.
    if (!m_supported && !anotherTest && counterAtStart && ((m_collect->GetCounter() - *counterAtStart) & 0xFFFF) > 1) {
        LogStep(QStringLiteral("The counter moved from %1 to %2 during the run: a test started elsewhere ran after it")
                    .arg(*counterAtStart)
                    .arg(m_collect->GetCounter()),
                LOG_INFO);
        anotherTest = true;
    }
    if (zlt::serverlink::losses() != serverLossesAtStart) {
        const QString text = QStringLiteral(
            "The connection to the host was lost during the test; its result is not known and nothing of it is "
            "stored.");
        LogStep(text, LOG_ERROR);
        // The device may never log a test it lost with its host: the meter's book knows it by its number alone.
        if (m_ownRun) m_ownRun->hostLost();
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
        history(HistoryItem::RESULT_UNKNOWN);
        m_outcome = Outcome::HostLost;
        status(text);
        mail(text);
        return;
    }

    if (anotherTest && !m_supported) {
        // A device without a result log keeps nothing of this run once another test runs on it.
        const QString text = QStringLiteral(
            "The device ran a test started elsewhere before this run's result could be read; the run's result is not "
            "known and nothing of it is stored.");
        LogStep(text, LOG_ERROR);
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, text, m_tag);
        history(HistoryItem::RESULT_UNKNOWN);
        m_outcome = Outcome::NotCompleted;
        status(text);
        mail(text);
        return;
    }

    QString resultText;
    if (aborted || codeOne) {
        resultText = SchedulerString(277) + SchedulerString(278) + QStringLiteral(": ") + m_run->GetAbortMessage();
        if (!m_run->GetCorrectionMessage().isEmpty())
            resultText += SchedulerString(279) + QStringLiteral(": ") + m_run->GetCorrectionMessage();
        AuditRunEvent(zlt::kAuditGroupProgram, codeOne ? zlt::kAuditCategoryTest : zlt::kAuditCategoryOutcome,
                      SchedulerString(64276), m_tag);
    }
    if (completed || (m_supported && aborted)) {
        if (!abortedBeforeStart) status(SchedulerString(288));
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, SchedulerString(224), m_tag);
        m_host.PostCollectingNotice();
        m_collect->SetTaskSettings(behaviour, task->note, task->testName, m_groupName, task->autoGenerateReport != 0);
        LogStep(QStringLiteral("Before collecting QZ data"), LOG_DEBUG);
        // A results file another program keeps locked is waited for: the run's status says so meanwhile.
        {
            const quazle::ScopedLockWaitNotice notice(
                *m_database,
                [this, file = m_database->Database().GetDatabaseName()](bool waiting) {
                    status(waiting ? zlt::lockedFileWaitNotice(file) : SchedulerString(288));
                },
                [this] { return gaveUp() || outOfTime(); });
            m_collectResult = m_collect->CollectAndStore();
        }
        LogStep(QStringLiteral("After collecting QZ data"), LOG_DEBUG);
        if (gaveUp()) {
            m_outcome = Outcome::GaveUp;
            return;
        }
        m_passed = m_collect->GetPassed();
        if (aborted) {
            statusText = resultText;
            m_passed = false;
            m_outcome = Outcome::Aborted;
        } else {
            AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, SchedulerString(m_passed ? 237 : 211),
                          m_tag);
            statusText = SchedulerString(m_passed ? 237 : 238);
            m_outcome = m_passed ? Outcome::Passed : Outcome::Failed;
        }
        // A result that was not saved is said so, not hidden behind PASSED or FAILED.
        if (*m_collectResult == CCollectDeviceData::Result::ReadFailed ||
            *m_collectResult == CCollectDeviceData::Result::StoreFailed)
            statusText += QLatin1Char(' ') + SchedulerString(64274);
        const std::optional<KeptRecordPlace>& kept = m_collect->GetKeptPlace();
        if (*m_collectResult == CCollectDeviceData::Result::StoreFailed)
            statusText +=
                kept ? QStringLiteral(". ") + KeptResultText(*kept)
                     : QStringLiteral(". The result is kept and stored once the results database can take it.");
        // What was stored of the run is said as plainly as whether it was.
        const bool storedSomehow = *m_collectResult == CCollectDeviceData::Result::Stored ||
                                   *m_collectResult == CCollectDeviceData::Result::StoreFailed;
        if (m_supported && storedSomehow && m_collect->GetLogOutcome() != zlt::RunRecordSearch::Outcome::Found) {
            const QString without = zlt::storedWithoutLogText(m_collect->GetLogOutcome());
            AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, without, m_tag);
            statusText = zlt::JoinSentences(statusText, without);
        }
        if (*m_collectResult == CCollectDeviceData::Result::AlreadyStored)
            statusText = zlt::JoinSentences(statusText, QStringLiteral("The run was stored already."));
        status(statusText);
        m_mailText += collectedRunText(m_tag, *m_collect);
        // Held only by the running scheduler, the result travels in the mail as well: it is not lost with the
        // process.
        if (kept && !kept->onDisk)
            m_mailText += QStringLiteral("The result as kept:\r\n") +
                          QString::fromUtf8(QJsonDocument(m_collect->GetKeptRecord()).toJson(QJsonDocument::Indented))
                              .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    } else {
        if (aborted || codeOne) statusText = resultText;
        m_outcome = aborted || codeOne ? Outcome::Aborted : Outcome::NotCompleted;
        status(statusText);
        LogStep(QStringLiteral("Quazle not done successfully..."), LOG_ERROR);
    }
    if (protocol == zlt::PROTOCOL_FF && behaviour != kContinueMeasuring) m_run->RestoreDiagnosticBlockMode();
    mail(statusText);
}

void CWorkerThread::cleanUp() {
    // Whatever ended the run, a diagnostic block it took out of service goes back.
    if (m_run) m_run->RestoreDiagnosticBlockMode();
    m_collect.reset();
    m_run.reset();
    m_ownRun.reset();
    if (m_server) {
        m_server->StopServer();
        m_server.reset();
    }
    if (m_database) {
        m_database->Close();
        m_database.reset();
    }
}

bool CWorkerThread::ThreadExit() {
    LogStep(QStringLiteral("ThreadExit() entry"), LOG_DEBUG);
    cleanUp();
    if (m_outcome == Outcome::NotRun && ShouldGiveUp()) m_outcome = Outcome::GaveUp;
    m_host.OnRunEnded(m_tag, static_cast<int>(m_outcome), m_collectResult ? static_cast<int>(*m_collectResult) : -1);
    return CThread::ThreadExit();
}

}  // namespace qzsched
