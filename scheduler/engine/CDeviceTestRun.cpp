/*
 * Runs one test on one device through a single ZltGroupFcfvP3Verify, created by Init and held in
 * m_verify. Without it the device steps return a fixed answer instead of reaching the device.
 * SetOutputState and Start hand their results to noteRefusal, which keeps the response code and
 * busy flag that Refused and GetRefusalText read. Start may also take a Fieldbus diagnostic block
 * out of service; m_savedBlockMode and m_changedBlockMode carry what RestoreDiagnosticBlockMode
 * needs to undo that. The caller has to make that call, after failed starts too, since neither
 * Start nor the destructor does.
 */
#include "scheduler/engine/CDeviceTestRun.h"

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "platform/AppContext.h"
#include "platform/Strings.h"
#include "procedure/LeftDeviceMode.h"
#include "scheduler/device/SchedulerUtility.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::HRESULT;
using zlt::LOG_DEBUG;
using zlt::LOG_ERROR;
using zlt::WriteLog;

QString SchedulerString(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

void AuditRunEvent(const char* group, const char* category, const QString& reason, const QString& tag) {
    // The audit trail's reason is what follows the first comma, the run's status texts beginning "<tag>,": a text of
    // other words is given that head, so that a comma of its own does not cut off its beginning.
    const QString head = tag + QLatin1Char(',');
    // With tag "FT1", the text "Failed, retry" is written as "FT1,Failed, retry", while
    // "FT1,Started" goes out unchanged.
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(group), QString::fromLatin1(category),
                                  reason.startsWith(head) ? reason : head + reason, tag);
}

// Keeps server, database and host without owning them, so they must outlive the run; a null
// database is allowed and makes the text lookups fall back to fixed strings. A protocol text other
// than exactly "HART", an empty one included, is treated as Fieldbus, matching how CDeviceInfo
// chooses the device id to read.
CDeviceTestRun::CDeviceTestRun(const CDeviceInfo& device, zlt::IOPCServer* server, CFcfvDBIF* database, int deviceType,
                               int supported, bool ffRevision, IRunHost& host)
    : m_device(device),
      m_host(host),
      m_server(server),
      m_database(database),
      m_deviceType(deviceType),
      m_supported(supported),
      m_ffRevision(ffRevision),
      m_protocol(device.GetProtocol() == QLatin1String("HART") ? zlt::PROTOCOL_HART : zlt::PROTOCOL_FF),
      m_tag(device.GetKrvTag()) {}

// Leaves a changed diagnostic block as it is; the record that Start saved stays behind for
// PutBackLeftBlockMode in a later run.
CDeviceTestRun::~CDeviceTestRun() = default;

bool CDeviceTestRun::Init() {
    m_verify = std::make_unique<ZltGroupFcfvP3Verify>(m_protocol, m_device.GetKrvId(), m_database, m_supported,
                                                      m_ffRevision, m_tag + QStringLiteral("_RUN_QZ"));
    m_verify->SetDeviceType(m_deviceType);
    const HRESULT h = m_verify->Init(0, 0x465, false, m_server);
    if (h != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to set up the test-control group of %s (0x%08x)", m_tag,
                 static_cast<unsigned>(h));
        // Drops the half-made group, so that the null checks in the other methods hold: a non-null
        // m_verify after Init means one that was set up successfully.
        m_verify.reset();
        return false;
    }
    return true;
}

// Keeps the text in m_statusText as well, because Start writes the same words to the audit trail
// and the log right after showing them.
void CDeviceTestRun::status(const QString& text, int percent) {
    m_statusText = text;
    m_host.SetTaskStatus(m_tag, text, percent);
}

namespace {
// The response code of a device busy with a test it was not asked for here; the table names it.
constexpr int kAccessRestricted = 16;
}  // namespace

// HART selects data set 0 and then looks for a non-zero state; Fieldbus reads the group afresh and
// looks for progress above 0. A failed read counts as no test running, and so does a Fieldbus
// progress of exactly 0.
bool CDeviceTestRun::IsTestRunning() {
    if (!m_verify) return false;
    if (m_protocol == zlt::PROTOCOL_HART) return m_verify->SetFCFVDataSet(0) == 0 && m_verify->GetQuazleState() != 0;
    int progress = -1;
    return m_verify->MsgSyncReadAllItems() == 0 && m_verify->GetAlgorithmProgress(&progress) == 0 && progress > 0;
}

// The response code is taken first, before IsTestRunning talks to the device again. A non-zero
// code is a refusal even when result is 0. A Fieldbus failure with code 0 is one only if a test
// proves to be running; otherwise this returns false and the caller handles it as an ordinary
// failure.
bool CDeviceTestRun::noteRefusal(HRESULT result) {
    m_refusalCode = GetResponseCode();
    // A device that refuses for being busy says so with its code (HART) or only by refusing (Fieldbus): the device
    // itself is asked whether a test runs. One that did not answer refused nothing.
    const bool fieldbusRefusal = m_protocol != zlt::PROTOCOL_HART && result != 0 && result != zlt::ZLTPRO_S_NO_RESPONSE;
    if (m_refusalCode != 0 || fieldbusRefusal) m_busy = IsTestRunning();
    if (!Refused()) return false;
    WriteLog(GetAppLog(), LOG_ERROR, "%s: the device refused the start (response code %d%s)", m_tag, m_refusalCode,
             m_busy ? QStringLiteral(", a test runs on it") : QString());
    return true;
}

// A refusal recognised only by the running test has code 0, which names no reason, so the text of
// code 16 is used and the busy sentence added.
QString CDeviceTestRun::GetRefusalText() const {
    QString text = SchedulerString(64253) + GetResponseCodeText(m_refusalCode != 0 ? m_refusalCode : kAccessRestricted);
    if (m_busy) text = zlt::JoinSentences(text, SchedulerString(64277));
    return text;
}

// Returns 1 for a refusal even if the write itself reported 0, so callers must check Refused to
// tell it from other failures.
HRESULT CDeviceTestRun::SetOutputState(int outputBehaviour) {
    if (!m_verify) return zlt::E_FAIL;
    const HRESULT result = m_verify->SetFCFVOutPutState(outputBehaviour);
    if (noteRefusal(result)) return 1;
    return result;
}

// Handles the diagnostic block first, then starts the test. Start mode 6 skips the block step, as
// does HART.
HRESULT CDeviceTestRun::Start(int startMode) {
    if (!m_verify) return zlt::E_FAIL;
    const QString prefix = m_tag + QLatin1Char(',');
    if (m_protocol == zlt::PROTOCOL_FF && startMode == 1) {
        int mode = kOutOfService;
        const HRESULT read = m_verify->ReadFFDiagBlockMode(&mode);
        // A mode that cannot be read is taken as 128, which has the 0x80 bit set, so the block is
        // then neither recorded nor changed.
        m_savedBlockMode = read == 0 ? mode : kOutOfService;
        // Bit 0x80 marks a block already out of service: a mode of 8 gives 8 & 0x80 = 0 and the
        // block is switched, while 128 or 136 leaves it alone.
        if (!(m_savedBlockMode & 0x80)) {
            // Kept before the block is changed: a run that never puts it back leaves it for the next contact.
            quazle::LeftDeviceMode found;
            found.deviceId = m_device.GetKrvId();
            found.tag = m_tag;
            found.blockModeFound = m_savedBlockMode;
            // A record that cannot be saved is logged and does not stop the run;
            // RestoreDiagnosticBlockMode works from the members, not from the record.
            if (QString error; !quazle::LeftDeviceMode::save(found, &error))
                WriteLog(GetAppLog(), LOG_ERROR, "%s: the diagnostic block's mode %d could not be kept: %s", m_tag,
                         m_savedBlockMode, error);
            if (m_verify->SetFFDiagBlockMode(kOutOfService) != 0) {
                status(prefix + SchedulerString(64275));
                AuditRunEvent(zlt::kAuditGroupDevice, zlt::kAuditCategoryTest, m_statusText, m_tag);
                WriteLog(GetAppLog(), LOG_ERROR, m_statusText);
                return 1;
            }
            // Set once the write has succeeded, so that RestoreDiagnosticBlockMode does not write
            // to a block this run never changed.
            m_changedBlockMode = true;
            status(prefix + SchedulerString(177));
            AuditRunEvent(zlt::kAuditGroupDevice, zlt::kAuditCategoryTest, m_statusText, m_tag);
            WriteLog(GetAppLog(), LOG_DEBUG, m_statusText);
        }
    }
    const HRESULT started = m_verify->StartQuazle(startMode);
    // Must come before the general failure check: the worker reports refusals, and the status set
    // below would report the same start a second time.
    if (noteRefusal(started)) return 1;
    if (started != 0) {
        status(prefix + SchedulerString(203));
        AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, m_statusText, m_tag);
        WriteLog(GetAppLog(), LOG_ERROR, m_statusText);
        return 1;
    }
    // Passes 0 percent, where the failure texts leave the default of -1.
    status(prefix + SchedulerString(204), 0);
    AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryTest, m_statusText, m_tag);
    WriteLog(GetAppLog(), LOG_DEBUG, m_statusText);
    return 0;
}

// Leaves the diagnostic block's mode untouched; RestoreDiagnosticBlockMode is a separate step.
zlt::HRESULT CDeviceTestRun::Abort() {
    if (!m_verify) return zlt::E_FAIL;
    const zlt::HRESULT result = m_verify->EnableFCFVerification(0);
    WriteLog(GetAppLog(), result == 0 ? LOG_DEBUG : LOG_ERROR, "%s, abort of the test: result = %ld", m_tag,
             long(result));
    return result;
}

// Answers 0 without a group, the value noteRefusal reads as no refusal code.
int CDeviceTestRun::GetResponseCode() const { return m_verify ? m_verify->GetResponseCode() : 0; }

QString CDeviceTestRun::GetResponseCodeText() const { return GetResponseCodeText(GetResponseCode()); }

QString CDeviceTestRun::GetResponseCodeText(int code) const {
    QString text;
    if (!m_database ||
        !m_database->LookupCodeText(QStringLiteral("QZResponseCodes"), QStringLiteral("Name"), code, &text))
        text = SchedulerString(64252);
    return text;
}

// Returns 0 for HART and for a missing group, so a caller can go on to GetProgress, which reports
// the missing group as -1.
HRESULT CDeviceTestRun::ReadAllItemsIfFieldbus() {
    if (!m_verify || m_protocol != zlt::PROTOCOL_FF) return 0;
    return m_verify->MsgSyncReadAllItems();
}

int CDeviceTestRun::GetProgress() {
    int progress = -1;
    if (!m_verify || m_verify->GetAlgorithmProgress(&progress) != 0) return -1;
    return progress;
}

// A non-zero abort code takes precedence over the state and leaves m_resultClass unchanged. With
// code 0 the state decides: 0 gives class 1, 1 gives class 0, 15 and 16 depend on the stiff
// limits, and other states give class 2. Without a group the previous message is returned.
QString CDeviceTestRun::GetAbortInfo(int abortState, int abortCode) {
    if (!m_verify) return m_abortMessage;
    const QString codeTable = QStringLiteral("FCFVAbortCode");
    // Cleared up front because the state branch never writes it; a correction from an earlier call
    // would otherwise remain beside the new message.
    m_correctionMessage.clear();
    if (abortCode != 0) {
        if (!m_database ||
            !m_database->LookupCodeText(codeTable, QStringLiteral("AbortMessage"), abortCode, &m_abortMessage))
            m_abortMessage = SchedulerString(208);
        if (m_database)
            m_database->LookupCodeText(codeTable, QStringLiteral("CorrectionMessage"), abortCode, &m_correctionMessage);
    } else {
        // The state names are the schema's table of the test algorithm's states.
        if (!m_database || !m_database->LookupCodeText(QStringLiteral("FCFVAlgorithmState"), QStringLiteral("Name"),
                                                       abortState, &m_abortMessage))
            m_abortMessage = SchedulerString(209);
        if (abortState == 0) {
            m_resultClass = 1;
        } else if (abortState == 1) {
            m_resultClass = 0;
        } else if (abortState == 15 || abortState == 16) {
            // These two states do not settle the class alone: GetStiffLimits returning true gives
            // class 1 and appends text 210 to the state's name, false gives class 2 and text 211.
            const bool within = m_verify->GetStiffLimits();
            m_resultClass = within ? 1 : 2;
            m_abortMessage += SchedulerString(within ? 210 : 211);
        } else {
            m_resultClass = 2;
        }
    }
    WriteLog(GetAppLog(), LOG_DEBUG, m_abortMessage);
    return m_abortMessage;
}

// After a failed write the flag and the saved record both stay, so the call can be repeated, or a
// later run can find the record.
bool CDeviceTestRun::RestoreDiagnosticBlockMode() {
    if (!m_changedBlockMode || !m_verify) return true;
    const bool ok = m_verify->SetFFDiagBlockMode(m_savedBlockMode) == 0;
    if (ok) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Reset the DIAGNOSTIC block to previous mode %d", m_savedBlockMode);
        AuditRunEvent(zlt::kAuditGroupDevice, zlt::kAuditCategoryTest, SchedulerString(196), m_tag);
        // Makes a second call do nothing, so the block is not written twice.
        m_changedBlockMode = false;
        // Removed after the successful write and not before; otherwise a failed write would lose
        // the mode to return to.
        quazle::LeftDeviceMode::remove(m_device.GetKrvId());
    } else {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to reset the DIAGNOSTIC block to previous mode %d", m_savedBlockMode);
        AuditRunEvent(zlt::kAuditGroupDevice, zlt::kAuditCategoryTest, SchedulerString(202), m_tag);
    }
    return ok;
}

// Supplies the device access as three callbacks and leaves the decision to putBackLeftBlockMode.
// An outcome other than PutBack with an empty text counts as success here; one with a text makes
// this return false.
bool CDeviceTestRun::PutBackLeftBlockMode() {
    if (!m_verify || m_protocol != zlt::PROTOCOL_FF) return true;
    quazle::LeftModeAccess device;
    device.testRunning = [this] { return IsTestRunning(); };
    device.readBlockMode = [this] {
        int mode = -1;
        // A failed read is passed on as -1, so it cannot be mistaken for a mode such as 0.
        return m_verify->ReadFFDiagBlockMode(&mode) == 0 ? mode : -1;
    };
    device.writeBlockMode = [this](int mode) { return m_verify->SetFFDiagBlockMode(mode) == 0; };
    const quazle::PutBackOutcome outcome =
        quazle::putBackLeftBlockMode(m_device.GetKrvId(), m_tag, device, quazle::CallerLease::Held);
    if (outcome.kind == quazle::PutBackOutcome::Kind::PutBack) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Reset the DIAGNOSTIC block to previous mode %d", outcome.mode);
        AuditRunEvent(zlt::kAuditGroupDevice, zlt::kAuditCategoryTest, SchedulerString(196), m_tag);
    } else if (!outcome.text.isEmpty()) {
        // The tag first, as the run's other status texts have it (the audit trail takes the text after it).
        m_leftModeText = m_tag + QLatin1Char(',') + outcome.text;
        return false;
    }
    return true;
}

}  // namespace qzsched
