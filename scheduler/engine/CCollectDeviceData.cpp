/*
 * Takes one test run's results out of a device and into the results database, through three item
 * groups: m_collect for the data sets, m_sync for the result log and m_static for configuration
 * and identity. The order of calls matters: Init, then NoteLogBeforeStart right before the run
 * starts (or UseOwnRun for a run placed already), ReadDataSets with set 0, and CollectAndStore
 * last. The log methods share m_sync, whose getters speak for the record selected last, so a
 * search must end on the record wanted. CollectAndStore gathers the whole record, writes it once,
 * and hands it to the host to be kept when the write fails.
 */
#include "scheduler/engine/CCollectDeviceData.h"

#include "database/RecordColumns.h"
#include "database/RunCompletion.h"

#include <QDir>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "device/RunNumbers.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "scheduler/engine/CDeviceTestRun.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_DEBUG;
using zlt::LOG_ERROR;
using zlt::WriteLog;

namespace {

constexpr zlt::UINT kDataMessage = 0x465;
// A Fieldbus device shows the selected log record only some seconds after the index changed.
constexpr auto kFieldbusLogIndexWait = std::chrono::seconds(8);

// Owns the group while it is set up: Init returns 0 on success and the group is handed back,
// otherwise it is destroyed here and the caller's member becomes null.
template <typename Group>
std::unique_ptr<Group> initGroup(std::unique_ptr<Group> group, zlt::IOPCServer* server, const QString& tag) {
    if (group->Init(0, kDataMessage, false, server) == 0) return group;
    WriteLog(GetAppLog(), LOG_ERROR, "Failed to set up the group %s of %s", group->GetGroupName(), tag);
    return nullptr;
}

}  // namespace

// Any protocol other than the text HART is taken as Fieldbus. m_ffRevision needs both Fieldbus and
// a device revision of at least 7: Fieldbus "7" gives true, Fieldbus "6" and HART "7" give false,
// and text that is no number counts as 0. It reads m_protocol, so m_protocol must stay declared
// before it in the class.
CCollectDeviceData::CCollectDeviceData(const CDeviceInfo& device, zlt::IOPCServer* server, int deviceType,
                                       CFcfvDBIF* database, int supported, IRunHost& host, Pause pause)
    : m_device(device),
      m_host(host),
      m_server(server),
      m_database(database),
      m_pause(std::move(pause)),
      m_deviceType(deviceType),
      m_supported(supported),
      m_protocol(device.GetProtocol() == QLatin1String("HART") ? zlt::PROTOCOL_HART : zlt::PROTOCOL_FF),
      m_ffRevision(m_protocol == zlt::PROTOCOL_FF && device.GetDevRev().toInt() >= 7),
      m_tag(device.GetKrvTag()) {}

// The three groups are destroyed with the object. The server, the database, the host and the own
// run are borrowed and must outlive it.
CCollectDeviceData::~CCollectDeviceData() = default;

// All three groups are tried even when an earlier one failed, so each failure gets its own log
// line. A failed group stays null, and the methods below test for that before they use it.
bool CCollectDeviceData::Init() {
    const QString id = m_device.GetKrvId();
    m_collect = initGroup(
        std::make_unique<ZltGroupFcfvP4DataCollect>(m_protocol, id, m_deviceType, m_database, m_supported, m_ffRevision,
                                                    m_tag + QStringLiteral("_Collect_Dev_Data_Group")),
        m_server, m_tag);
    m_sync = initGroup(
        std::make_unique<ZltGroupFcfvDBSync>(m_protocol, id, m_deviceType, m_database, m_supported, m_ffRevision),
        m_server, m_tag);
    m_static = initGroup(
        std::make_unique<ZltGroupStaticData>(m_protocol, id, m_deviceType, m_database, m_supported, m_ffRevision),
        m_server, m_tag);
    return m_collect && m_sync && m_static;
}

// Has to be called before CollectAndStore: the group name chooses the customer data and is stored
// with the run, and the note, test name and output behaviour go into the same row.
void CCollectDeviceData::SetTaskSettings(int outputBehaviour, const QString& note, const QString& testName,
                                         const QString& groupName, bool automaticReport) {
    m_outputBehaviour = outputBehaviour;
    m_note = note;
    m_testName = testName;
    m_groupName = groupName;
    m_automaticReport = automaticReport;
}

// Returns 0 when there is no collect group or the pause gave up, else 1, even if some set could
// not be selected; such a set keeps the values its array slots had. The end is cut to kDataSets,
// so (4, 9) reads sets 4 and 5. The first set must not be negative, as it indexes the arrays.
int CCollectDeviceData::ReadDataSets(int first, int end) {
    if (!m_collect) return 0;
    const bool ff = m_protocol == zlt::PROTOCOL_FF;
    for (int set = first; set < end && set < kDataSets; ++set) {
        const bool selected = m_collect->SetFCFVDataSet(set) == 0;
        // On Fieldbus the items are read again by hand after each change of set, one second later;
        // without that read the getters below would not be refreshed here for the new set.
        if (selected && ff && m_supported) {
            if (!m_pause(std::chrono::seconds(1))) return 0;
            m_collect->MsgSyncReadAllItems();
        }
        // The -1 marks the abort values as not had. historyKind takes only codes above 0 as an
        // abort, so a set that cannot be selected does not make the run an aborted one.
        if (!selected) {
            m_abortCode = -1;
            m_abortState = -1;
            continue;
        }
        // The verdict, counter, limits and abort fields are taken with set 0 alone.
        // CollectAndStore starts at set 1, so it relies on an earlier call that included set 0.
        if (set == 0) {
            // A supported Fieldbus device had its items read above; without m_supported this is
            // the one wait and read of the loop, made for set 0 only.
            if (ff && !m_supported) {
                if (!m_pause(std::chrono::seconds(1))) return 0;
                m_collect->MsgSyncReadAllItems();
            }
            m_abortCode = m_collect->GetAbortCode();
            m_abortState = m_collect->GetAbortState();
            m_counter = m_collect->GetFCFVCounter();
            m_passed = m_collect->GetStiffLimits();
            m_lpoLimit = m_collect->GetStiffLPOLimit();
            m_rpoLimit = m_collect->GetStiffRPOLimit();
            m_limitSetPoint = m_collect->GetStiffnessLimitSetPoint();
        }
        // The argument stays 0 for every set: SetFCFVDataSet has already chosen the set on the
        // group, and the set number is used only as the slot in our arrays.
        m_lpoStiffness[set] = m_collect->GetStiffnessLPO(0);
        m_rpoStiffness[set] = m_collect->GetStiffnessRPO(0);
        m_lpoMass[set] = m_collect->GetMassLPO(0);
        m_rpoMass[set] = m_collect->GetMassRPO(0);
        m_damping[set] = m_collect->GetDamping(0);
        // Without m_supported these arrays stay as they were, and storeStatistics does not hand
        // them over.
        if (m_supported) {
            m_driveCurrent[set] = m_collect->GetDriveCurrentMean();
            m_deltaT[set] = m_collect->GetDeltaTMean();
            m_temperature[set] = m_collect->GetTemperatureMean();
            m_density[set] = m_collect->GetDensityMean();
            m_driveFrequency[set] = m_collect->GetDriveFreqMean();
            m_lpoFilter[set] = m_collect->GetLPOFilterMean();
            m_rpoFilter[set] = m_collect->GetRPOFilterMean();
        }
    }
    return 1;
}

// A key the host does not supply gives an empty string, so missing customer data never stops a
// collection.
void CCollectDeviceData::readCustomer() {
    const QMap<QString, QString> values = m_host.GetCustomerInfo(m_tag, m_groupName);
    m_company = values.value(QStringLiteral("CompanyName"));
    m_owner = values.value(QStringLiteral("InstrumentOwner"));
    m_contact = values.value(QStringLiteral("ContactName"));
    m_phone = values.value(QStringLiteral("TelephoneNo"));
}

// Hands over whole arrays of kDataSets values, slots of unread sets included. The process
// statistics are skipped once the stiffness statistics failed. It runs while CollectAndStore
// gathers the record, so its values become part of that record.
bool CCollectDeviceData::storeStatistics() {
    bool ok = m_database->UpdateStiffnessStatistics_SI(m_lpoStiffness.data(), m_rpoStiffness.data(), m_damping.data(),
                                                       m_lpoMass.data(), m_rpoMass.data(), kDataSets);
    if (ok && m_supported)
        ok = m_database->UpdateProcessStatistics_SI(m_driveCurrent.data(), m_deltaT.data(), m_temperature.data(),
                                                    m_density.data(), m_driveFrequency.data(), m_lpoFilter.data(),
                                                    m_rpoFilter.data(), kDataSets);
    return ok;
}

// Leaves m_sync on the selected record, which is why callers can go on to read its other values
// from the group. Failed means the device did not answer as needed, GaveUp that the pause was cut
// short; callers treat the two differently.
zlt::LogRead CCollectDeviceData::readLogRecord(int index) {
    if (m_sync->SetFCFVDataLogIndex(index) != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Failed to select record %d of the result log of %s", index, m_tag);
        return {zlt::LogRead::Status::Failed, 0};
    }
    // Fieldbus needs the long wait and then a read by hand. On HART the getters are used directly
    // after the selection.
    if (m_protocol == zlt::PROTOCOL_FF) {
        if (!m_pause(kFieldbusLogIndexWait)) return {zlt::LogRead::Status::GaveUp, 0};
        if (m_sync->MsgSyncReadAllItems() != 0) return {zlt::LogRead::Status::Failed, 0};
    }
    return {zlt::LogRead::Status::Read, m_sync->GetDatalogRunNumber(), m_sync->GetTimeInitiated()};
}

// Remembers the run's book even when the log cannot be read, so that findRunRecord can ask it
// later. The log is read only with a sync group and m_supported; otherwise the method ends after
// noting the time.
void CCollectDeviceData::NoteLogBeforeStart(zlt::OwnRun& ownRun) {
    m_ownRun = &ownRun;
    // Whole seconds, as rows are stored: a row of this run is never dated before it.
    const QDateTime now = zlt::Clock::wall().currentDateTimeLocal();
    // 10:15:30.742 becomes 10:15:30.000. With the milliseconds kept, a row of this run stored as
    // 10:15:30 would look older than the run and be taken for an earlier one in CollectAndStore.
    m_placedAt = now.addMSecs(-now.time().msec());
    m_anotherTestSince = false;
    if (!m_sync || !m_supported) return;
    ownRun.placeBeforeStart([this](int index) { return readLogRecord(index); },
                            [this] { return m_pause(kLateLogPause); }, [this] { return ReadCounter(); });
    completeEarlierRuns();
}

// Gives no value when the selection, the pause or the read fails, so a caller can tell that from a
// counter of 0. It leaves data set 0 selected and does not touch m_counter.
std::optional<int> CCollectDeviceData::ReadCounter() {
    if (!m_collect || m_collect->SetFCFVDataSet(0) != 0) return std::nullopt;
    if (m_protocol == zlt::PROTOCOL_FF) {
        if (!m_pause(std::chrono::seconds(1)) || m_collect->MsgSyncReadAllItems() != 0) return std::nullopt;
    }
    return m_collect->GetFCFVCounter();
}

// Must come before CollectAndStore, which then refuses to store the run unless its log record is
// found. The counter given here replaces the one from data set 0 and is the one written into the
// row.
void CCollectDeviceData::SetAnotherTestSince(int counter) {
    m_anotherTestSince = true;
    m_counter = counter;
}

// When the outcome is Found, m_sync must still stand on this run's record, since CollectAndStore
// reads the log values from it without selecting again. Without a book the answer is Unknown at
// once and no log line is written.
zlt::RunRecordSearch CCollectDeviceData::findRunRecord() {
    if (!m_ownRun) return {zlt::RunRecordSearch::Outcome::Unknown, -1, 0, 0};
    // On Fieldbus each record costs its 8 s wait: a run not logged yet is looked for with one record a check.
    const zlt::RunRecordSearch search = m_ownRun->findOwnRecord([this](int index) { return readLogRecord(index); },
                                                               [this] { return m_pause(kLateLogPause); },
                                                               kLateLogChecks);
    if (search.outcome == zlt::RunRecordSearch::Outcome::NotLogged)
        WriteLog(GetAppLog(), LOG_ERROR,
                 "The result log of %s holds no record of this run (its record comes after run %d): the run is stored "
                 "without the log's values",
                 m_tag, m_ownRun->base());
    if (search.outcome == zlt::RunRecordSearch::Outcome::Unknown)
        WriteLog(GetAppLog(), LOG_ERROR,
                 "The result log of %s could not be read before the start: which record is this run's cannot be known, "
                 "and the run is stored without the log's values",
                 m_tag);
    return search;
}

// Goes through the completions the book holds and writes each log record into the row stored
// earlier without it. With no completions it returns before any device read, which saves the
// Fieldbus waits.
void CCollectDeviceData::completeEarlierRuns() {
    if (!m_ownRun || !m_sync || !m_static || !m_database || m_ownRun->completions().empty()) return;
    // The rows are the meter's: its ids as the runs were stored with them.
    if (m_static->MsgSyncReadAllItems() != 0) return;
    QString electronicsId;
    QString sensorSerial;
    m_static->GetHartDeviceId(&electronicsId, m_deviceType);
    m_static->GetSensorSerialNumber(&sensorSerial);
    for (const zlt::BookCompletion& completion : m_ownRun->completions()) {
        // The record is looked for down the log: later runs may have been logged above it since.
        bool selected = false;
        // Index 0 is the newest record. If run 41 is wanted and the log holds 43, 42, 41, the loop
        // reads indexes 0, 1 and 2 and stops with m_sync on run 41, which costs three waits of 8 s
        // on Fieldbus. Stopping at the match matters, as the getters below read whatever record is
        // selected.
        for (int index = 0; index < zlt::kResultLogRecords && !selected; ++index) {
            const zlt::LogRead r = readLogRecord(index);
            // One failed or cut read ends the whole pass, not just this run: the remaining
            // completions are not marked as applied.
            if (r.status != zlt::LogRead::Status::Read) return;
            selected = r.number == completion.number;
        }
        // The record is not among the kResultLogRecords entries, so there is nothing to write for
        // this run and the next one is tried.
        if (!selected) continue;
        zlt::LogRecordValues values;
        values.runNumber = completion.number;
        values.timeInitiated = m_sync->GetTimeInitiated();
        values.testResult = m_sync->GetTestResult();
        values.testResultField2 = m_sync->GetTestResultField2();
        values.statusWord = m_sync->GetFCFDatalogStatus();
        values.lpoNormalized = m_sync->GetLPONormData();
        values.rpoNormalized = m_sync->GetRPONormData();
        QString error;
        const zlt::CompletionOutcome outcome = zlt::completeRunWithoutLog(m_database->Database(), electronicsId,
                                                                          sensorSerial, completion.row, values, &error);
        // Only a completed row is reported back to the book. A failed write is logged and not
        // marked as applied; other outcomes pass without a log line.
        if (outcome == zlt::CompletionOutcome::Completed) {
            WriteLog(GetAppLog(), zlt::LOG_INFO, "Run %d of %s, stored at %s without the log's values, has them now",
                     completion.number, m_tag, completion.row);
            m_ownRun->completionApplied(completion.number);
        } else if (outcome == zlt::CompletionOutcome::Failed) {
            WriteLog(GetAppLog(), zlt::LOG_ERROR, "Run %d of %s could not be written into its row of %s: %s",
                     completion.number, m_tag, completion.row, error);
        }
    }
}

// Passes ownership of the item to the host. m_keptRecord and m_keptPlace must be settled before
// the call, because they tell the page whether there is a refused record and whether the keeper
// has it already.
void CCollectDeviceData::postHistory(const QDateTime& testTime) {
    auto item = std::make_unique<HistoryItem>();
    item->tag = m_tag;
    item->kind = historyKind();
    item->testTime = testTime;
    item->productName = SchedulerString(64170);
    item->groupName = m_groupName;
    item->keptRecord = m_keptRecord;
    item->keptByRun = m_keptPlace.has_value();
    m_host.PostHistory(std::move(item));
}

// An abort outranks the pass or fail verdict. With this run's log record, any test result other
// than 0 is an abort; without it, abort code 3 is an abort, while 0 and -1 leave the decision to
// m_passed. Without m_supported the run is never shown as aborted.
int CCollectDeviceData::historyKind() const {
    // Without this run's log record the abort code read after the run tells.
    const bool aborted = m_supported && (m_logRecordFound ? m_sync && m_sync->GetTestResult() != 0 : m_abortCode > 0);
    return aborted ? HistoryItem::ABORTED : (m_passed ? HistoryItem::PASSED : HistoryItem::FAILED);
}

// Works in a fixed order: read the device, find this run's log record, leave if the run is stored
// already, gather the record, write it, keep it if refused, then tell the audit trail, the History
// page and the report. The early returns come before anything is gathered, so they leave no
// half-made record.
CCollectDeviceData::Result CCollectDeviceData::CollectAndStore() {
    if (!m_collect || !m_sync || !m_static || !m_database) {
        WriteLog(GetAppLog(), LOG_ERROR, "CCollectDeviceData : Failed to Collect Quazle Test Data ");
        return Result::ReadFailed;
    }
    const bool ff = m_protocol == zlt::PROTOCOL_FF;
    // The static group is read for both protocols, the collect group only on Fieldbus. Either
    // failure ends the collection before identity values are taken, since the row is matched by
    // electronics id and sensor serial.
    if (m_static->MsgSyncReadAllItems() != 0 || (ff && m_collect->MsgSyncReadAllItems() != 0)) {
        WriteLog(GetAppLog(), LOG_ERROR, "CCollectDeviceData : Failed to read the device data of %s", m_tag);
        return Result::ReadFailed;
    }
    m_static->GetSensorModel(&m_sensorModel);
    m_static->GetSensorSerialNumber(&m_sensorSerial);
    m_static->GetSerialNumber(&m_transmitterSerial);
    m_static->GetTag(&m_deviceTag);
    m_static->GetHartDeviceId(&m_electronicsId, m_deviceType);
    m_transmitterModel = m_device.GetDevType();
    // Set 0 is not read again: the verdict, limits and counter from the earlier read stay in
    // force.
    ReadDataSets(1, kDataSets);
    readCustomer();

    // These zeros stay when no log record is found, and go into the row as the missing log values.
    // The book is told of such a row further down, so that it can be completed later.
    int runNumber = 0;
    int timeInitiated = 0;
    int logStatus = 0;
    int runStatus = 0;
    float lpoNormalized = 0;
    float rpoNormalized = 0;
    m_logRecordFound = false;
    if (m_supported) {
        // Only this run's record is taken: the log's newest may be a later run's (started elsewhere), or an
        // earlier one's while this run is not logged yet, and that run may be stored already.
        const zlt::RunRecordSearch search = findRunRecord();
        m_logOutcome = search.outcome;
        switch (search.outcome) {
            case zlt::RunRecordSearch::Outcome::Found:
                m_logRecordFound = true;
                // The count includes this run's own record: 1 means nothing followed it, 2 means
                // another test was logged after it. This catches a later test even when
                // SetAnotherTestSince was not called.
                if (search.loggedSince > 1) m_anotherTestSince = true;
                break;
            case zlt::RunRecordSearch::Outcome::NotLogged:
            case zlt::RunRecordSearch::Outcome::Unknown:
            case zlt::RunRecordSearch::Outcome::NoBook:
                break;
            case zlt::RunRecordSearch::Outcome::GaveUp:
                // The test ended and its values are read: a search cut short by the program's end keeps the run.
                if (m_storeWhenCut && m_storeWhenCut()) {
                    WriteLog(GetAppLog(), LOG_ERROR,
                             "The search for the log record of this run of %s was cut short: the run is stored "
                             "without the log's values",
                             m_tag);
                    break;
                }
                // Without a callback, or when it says the collection was not cut by the program's
                // end or the task's removal, a search that gave up stores nothing.
                return Result::ReadFailed;
            case zlt::RunRecordSearch::Outcome::ReadFailed:
                return Result::ReadFailed;
        }
    }
    // What the device shows after a later test is that test's: this run keeps its log record's values alone.
    const bool logRecordAlone = m_logRecordFound && m_anotherTestSince;
    // The device's present values may belong to the later test, and there is no log record to take
    // this run's values from instead.
    if (m_anotherTestSince && !m_logRecordFound) {
        WriteLog(GetAppLog(), LOG_ERROR,
                 "%s ran a test started elsewhere after this run, and its log holds no record of this run: nothing of "
                 "the run is stored",
                 m_tag);
        return Result::ReadFailed;
    }
    if (m_logRecordFound) {
        runNumber = m_sync->GetDatalogRunNumber();
        m_runNumber = runNumber;
        lpoNormalized = m_sync->GetLPONormData();
        rpoNormalized = m_sync->GetRPONormData();
        timeInitiated = m_sync->GetTimeInitiated();
        logStatus = m_sync->GetFCFDatalogStatus();
        runStatus = m_sync->GetTestResultField2();
        // The verdict from data set 0 may be the later test's, so it is taken from the log status:
        // 0x80 set means failed, so 0x81 is a fail and 0x01 a pass. The abort code is replaced by
        // the record's test result for the same reason.
        if (logRecordAlone) {
            m_passed = (logStatus & 0x80) == 0;
            m_abortCode = m_sync->GetTestResult();
            WriteLog(GetAppLog(), LOG_ERROR,
                     "%s ran a test started elsewhere after run %d: the run is stored from its log record alone, and "
                     "the later test is left to the program that started it",
                     m_tag, runNumber);
        }
        WriteLog(GetAppLog(), LOG_DEBUG,
                 "\n Data from QZ Scheduler : \nTime Initiated :%u\nSystem Date and Time :%s\nRun number: %d\nLPO "
                 "Normalized Data %f\nRPO Normalized Data %f",
                 static_cast<unsigned>(timeInitiated),
                 zlt::Clock::instance().currentDateTimeLocal().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss")),
                 runNumber, lpoNormalized, rpoNormalized);
        // A bare row a copy of the device's log wrote for this run is no store of it: the whole record replaces it.
        // A whole row stored before this run started is an earlier run whose number and time the device gave again
        // (a reset, a restored state): this run is stored beside it.
        if (m_database->IsTestRecordStored_SI(m_electronicsId, m_sensorSerial, rpoNormalized, lpoNormalized,
                                              timeInitiated, runNumber, true) &&
            !m_database->IsCopiedRunOnly_SI(m_electronicsId, m_sensorSerial, runNumber, timeInitiated)) {
            QDateTime storedTime;
            // Looks for the stored row with the same run number and start time to learn when it
            // was stored. If none matches, storedTime stays invalid.
            for (zlt::CqlkpTestResultsSI* rows =
                     m_database->GetTestResults_SI(m_electronicsId, m_sensorSerial, RESULTS_LOGGED);
                 rows && !rows->IsEOF(); rows->MoveNext()) {
                if (rows->record().idRunNumber == runNumber && rows->record().idTimeInitiated == timeInitiated) {
                    storedTime = rows->record().dtsTestDate;
                    break;
                }
            }
            // For a run placed at 10:15:30, a row dated 10:15:30 or later is this run, and one
            // dated 10:02:00 is an earlier run. If either time is missing the run counts as
            // stored, which avoids a second row; that is the case after UseOwnRun, which sets no
            // placing time.
            if (!m_placedAt.isValid() || !storedTime.isValid() || storedTime >= m_placedAt) {
                // The stored row's time is taken over so that the History page and GetTestTime
                // point at that row. This way out asks for no automatic report and writes no audit
                // event.
                m_testTime = storedTime;
                postHistory(storedTime);
                WriteLog(GetAppLog(), LOG_DEBUG, "Database already updated by other applications");
                return Result::AlreadyStored;
            }
            WriteLog(GetAppLog(), zlt::LOG_INFO,
                     "Run %d of %s is stored already from before this run started (%s): the device gave its number "
                     "again, and this run is stored beside it",
                     runNumber, m_tag, storedTime.toString(Qt::ISODate));
        }
    }
    if (ff) {
        // On Fieldbus the host's tag replaces the one read from the static group, and an empty tag
        // is turned into a single blank before it goes into the row.
        m_deviceTag = m_host.GetDeviceTag(m_tag);
        if (m_deviceTag.isEmpty()) m_deviceTag = QStringLiteral(" ");
    }

    // Whole seconds: the report and the History page find the record again by this time.
    const QDateTime now = zlt::Clock::wall().currentDateTimeLocal();
    m_testTime = now.addMSecs(-now.time().msec());
    m_database->InsertTestFluid(QString());
    QString flowCal;
    m_static->GetDuvaVezOdozod(&flowCal);
    ZltGroupStaticData& st = *m_static;
    // The record is gathered whole and written as one row: a file that cannot take it gets none of it, and the
    // whole record is kept to be stored later.
    m_database->GatherRunRecord();
    // Until StoreRunRecord_SI runs, stored only says whether the parts were accepted into the
    // gathered record, not that anything reached the file.
    bool stored = m_database->AddTestInfoRecord_SI(
        m_testTime, m_counter, 0, m_electronicsId, m_deviceTag, m_transmitterModel, m_transmitterSerial, m_sensorSerial,
        m_sensorModel, st.GetMassFlowDamping(), flowCal, st.GetMassFlowFactor(), st.GetDensFactor(),
        st.GetVolRateFactor(), st.GetDensDamping(), st.GetDCoef(), st.GetK1(), st.GetK2(), st.GetD1(), st.GetD2(),
        st.GetFD(), st.GetDensFDCal(), st.GetCurZero(), st.GetFactoryZero(), m_owner, m_company, m_contact, m_phone,
        m_testName, m_note, m_limitSetPoint, st.GetMassFlowUnits(), st.GetMassFlowValue(), st.GetMassFlowCutoff(),
        st.GetVolFlowUnits(), st.GetVolFlowValue(), st.GetDensityUnits(), st.GetDensValue(), st.GetTempUnits(),
        st.GetTempValue(), st.GetTempDamping(), st.GetPressureUnits(), st.GetPresValue(), st.GetFlowPresFactor(),
        st.GetDensPresFactor(), st.GetZeroPresFactor(), st.GetEnablePres() ? 1 : 0, 0, 0, m_passed ? 1 : 0, m_lpoLimit,
        m_rpoLimit, m_outputBehaviour, m_tag, m_device.GetProtocol(), m_device.GetDevRev(), m_device.GetManufacturer(),
        m_groupName);
    if (stored) {
        // The arrays may hold the later test's data sets when the run is stored from its log
        // record alone, so the statistics are left out.
        if (!logRecordAlone) stored = storeStatistics();
        if (m_supported) {
            // The abort status column holds the log record's run status, as the test program stores it: the
            // device's abort state (16 for a completed run) would hide every scheduled run from its result pages.
            stored = m_database->UpdateTestResult_SI(timeInitiated, runNumber, m_abortCode, runStatus, m_passed ? 1 : 0,
                                                     logStatus, rpoNormalized, lpoNormalized) &&
                     stored;
            // The call stands before && stored on purpose: each part is still gathered after an
            // earlier one failed. The other way round, the first failure would skip the rest and
            // the record kept for later would lack them.
            stored = m_database->UpdateFRFLimits_SI(st.GetFRFToneSpacingMult(), st.GetFRFFreqDriftLimit(),
                                                    st.GetFRFMaxCurrentMA(), st.GetFRFKFQ2()) &&
                     stored;
            stored =
                m_database->UpdateFRFDriveSettings_SI(st.GetFRFToneLevel(), st.GetFRFToneRampTime(), st.GetFRFBLCoeff(),
                                                      st.GetFRFDriveTarget(), st.GetFRFDrivePCoeff()) &&
                stored;
            stored =
                m_database->UpdateBrelithCoefficients_SI(st.GetBrelithFTG(), st.GetBrelithFFQ(), st.GetBrelithDTG(),
                                                         st.GetBrelithDFQ1(), st.GetBrelithDFQ2()) &&
                stored;
        } else {
            // With no result log to draw on, the verdict is the one value given; the rest are
            // zeros.
            stored = m_database->UpdateTestResult_SI(0, 0, 0, 0, m_passed ? 1 : 0, 0, 0, 0) && stored;
        }
    }
    // Taken also when a part failed, because the record is needed for keeping. The outcome starts
    // as Failed, so a refused part or a file that is not ready leads to the keeping below without
    // a write.
    RunRecord record = m_database->TakeRunRecord();
    CFcfvDBIF::StoreOutcome outcome = CFcfvDBIF::StoreOutcome::Failed;
    // Judged afresh right before the write, as the test program judges the file at its start: a file damaged,
    // replaced or repaired while the scheduler ran is seen.
    if (stored && m_database->PrepareToWrite(true)) outcome = m_database->StoreRunRecord_SI(record, m_logRecordFound);
    // From here on stored means that the database has the run, so an AlreadyStored outcome counts
    // as success too.
    stored = outcome != CFcfvDBIF::StoreOutcome::Failed;
    // Clears what an earlier collection with this object may have left; otherwise a stored run
    // would be posted with an old kept record.
    m_keptRecord = {};
    m_keptPlace.reset();
    QString auditText = SchedulerString(stored ? 222 : 64274);
    if (!stored) {
        WriteLog(GetAppLog(), LOG_ERROR,
                 "Failed to store the run of %s: %s; the result is kept and stored once the results database can "
                 "take it",
                 m_tag, m_database->GetLastErrorText());
        m_keptRecord = record.toJson();
        // Kept before the run's status, audit event and mail are told, so they say truly where the result is.
        HistoryItem kept;
        kept.tag = m_tag;
        kept.kind = historyKind();
        kept.testTime = m_testTime;
        kept.groupName = m_groupName;
        kept.keptRecord = m_keptRecord;
        m_keptPlace = m_host.KeepRunRecord(kept);
        // Without a place the record travels to the History page in m_keptRecord, and keptByRun
        // tells the page that the keeper does not have it.
        if (m_keptPlace) {
            // Must be set before KeptResultText is called, which words its last sentence by it.
            m_keptPlace->mailed = m_host.SendsRunMail(m_tag, m_groupName, kept.kind == HistoryItem::PASSED);
            auditText += QLatin1Char(' ') + KeptResultText(*m_keptPlace, false);
            if (!m_keptPlace->onDisk)
                WriteLog(GetAppLog(), LOG_ERROR,
                         "The result of the run of %s cannot be written to %s either (%s): the scheduler holds it "
                         "until it can",
                         m_tag, m_keptPlace->file, m_keptPlace->why);
        }
    }
    // A row stored (or kept) without the log's values gets them once the device logs the run.
    if (m_ownRun && m_supported && !m_logRecordFound && (stored || m_keptPlace))
        m_ownRun->storedWithoutLog(zlt::dateToDbText(m_testTime));
    AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, auditText, m_tag);
    postHistory(m_testTime);
    // The report finds its record in the database by m_testTime, so it is asked for only when the
    // row is there, not for a kept result.
    if (m_automaticReport && stored) m_host.RequestAutomaticReport({m_tag, m_groupName, m_testTime, m_device});
    if (outcome == CFcfvDBIF::StoreOutcome::AlreadyStored) return Result::AlreadyStored;
    return stored ? Result::Stored : Result::StoreFailed;
}

// With the result on disk one sentence is enough, and neither the reason nor the mail is
// mentioned. Otherwise the text warns that only the running scheduler holds the result and says
// whether a mail carries a copy. Without withFile the path and the reason are left out.
QString KeptResultText(const KeptRecordPlace& place, bool withFile) {
    // No comma in the fixed words: the audit trail's reason begins after the first one.
    const QString file = withFile ? QDir::toNativeSeparators(place.file) : QStringLiteral("the file of kept runs");
    if (place.onDisk)
        return QStringLiteral("The result is kept in %1 and stored once the results database can take it.").arg(file);
    // The full stop comes with the next piece, so that the reason in brackets still falls inside
    // this sentence.
    QString text = QStringLiteral("The result could not be written to %1 either").arg(file);
    if (withFile) text += QStringLiteral(" (%1)").arg(place.why);
    text += QStringLiteral(
        ". The running scheduler holds it and shows it on the History page until it can write it there; it is lost "
        "if the scheduler ends first.");
    // Only a mail that is set up to go out carries the copy; one that fails is told by its own notice.
    return text + (place.mailed ? QStringLiteral(" The run's mail carries a copy of the result if it reaches the "
                                                 "mail server.")
                                : QStringLiteral(" No mail is set up to carry a copy of it."));
}

}  // namespace qzsched
