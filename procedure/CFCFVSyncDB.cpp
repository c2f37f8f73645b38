#include "procedure/CFCFVSyncDB.h"

#include <algorithm>

#include "common/AppLog.h"
#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/LockWaitNotice.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "procedure/GroupBase.h"
#include "procedure/RunResults.h"
#include "device/RunNumbers.h"
#include "procedure/ZltGroupFcfvDBSync.h"

namespace quazle {

using namespace zlt;
using namespace std::chrono_literals;

namespace {

constexpr auto kFieldbusRecordWait = 3000ms;
constexpr auto kFinishDelay = 500ms;
constexpr unsigned IDS_SAVE_FAILED = 114;
constexpr unsigned IDS_CAPTION = 127;

LPARAM makeLong(int low, int high) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(high & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(low & 0xFFFF));
}

}  // namespace

CFCFVSyncDB::CFCFVSyncDB() = default;

CFCFVSyncDB::~CFCFVSyncDB() = default;

QDateTime CFCFVSyncDB::GetTestDate(unsigned powerOnTime, int timeInitiated) {
    const QDateTime now = Clock::instance().currentDateTimeLocal();
    // The power-on time counts seconds, the time initiated hours, both the device's own. A run logged before the
    // device's last power cycle would come out in the future, so the date never passes now.
    const qint64 sinceRun = static_cast<qint64>(powerOnTime) - static_cast<qint64>(timeInitiated) * 3600;
    m_tmTestDate = now.addSecs(-std::max<qint64>(sinceRun, 0));
    return m_tmTestDate;
}

bool CFCFVSyncDB::StoreRecord(CFcfvDBIF* db, const OnlineQZData& record, int position, unsigned powerOnTime) {
    int passed = record.Passed() ? 1 : 0;
    CAppLog* log = GetAppLog();
    WriteLog(log, LOG_DEBUG, "\nSynchronized Record: %d", position);
    WriteLog(log, LOG_DEBUG, "\n \nPower On Time : %u", powerOnTime);
    WriteLog(log, LOG_DEBUG, "\nTime Initiated : %d", record.m_nTimeInitiated);
    WriteLog(log, LOG_DEBUG, "\nSystem Date and Time :%s",
             record.m_tmTestDate.toString("MM/dd/yy") + "  " + record.m_tmTestDate.toString("HH:mm:ss"));
    WriteLog(log, LOG_DEBUG, "\nRun number: %d", record.m_nRunNumber);
    WriteLog(log, LOG_DEBUG, "\nLPO Normalized Data: %f", double(record.m_fLPONormData));
    WriteLog(log, LOG_DEBUG, "\nRPO Normalized Data: %f", double(record.m_fRPONormData));

    // The row and its result go in together, and only when no one stored the run meanwhile: the other program may
    // be copying the same log at the same time.
    CFcfvDBIF::LoggedRun run;
    run.testDate = record.m_tmTestDate;
    run.uncertaintyLimit = kSyncUncertaintyLimit;
    run.timeInitiated = record.m_nTimeInitiated;
    run.runNumber = record.m_nRunNumber;
    run.testResult = record.m_nTestResult;
    run.testResultField2 = record.m_nTestResultField2;
    run.passed = passed;
    run.statusWord = record.m_nDatalogStatus;
    run.rpoNormalized = record.m_fRPONormData;
    run.lpoNormalized = record.m_fLPONormData;
    const CFcfvDBIF::StoreOutcome outcome = db->StoreLoggedRun_SI(m_strHartDeviceId, m_strSensorSerialNumber, run);
    if (outcome == CFcfvDBIF::StoreOutcome::AlreadyStored)
        WriteLog(log, LOG_DEBUG, "CFCFVSyncDB: run %d was stored by another program", record.m_nRunNumber);
    return outcome != CFcfvDBIF::StoreOutcome::Failed;
}

void CFCFVSyncDB::Run() {
    CAppLog* log = GetAppLog();
    CFcfvDBIF* db = m_pDatabase ? m_pDatabase : IAppContext::instance().GetDatabase();
    if (!db) {
        WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: no results database");
        return;
    }
    // A run another program is still running or collecting on this meter is that program's to store: the copy
    // waits for another visit.
    const QString deviceId = IAppContext::instance().GetDeviceID();
    if (QString holder; DeviceLease::heldByOther(deviceId, &holder)) {
        WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: another program holds the meter (%s); its log is not copied now",
                 holder);
        SleepFor(kFinishDelay);
        PostMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 1, 0);
        return;
    }
    const int storedMax = db->GetMaxMinCount_SI(m_strHartDeviceId, m_strSensorSerialNumber, true, true);
    // The number of runs to copy, shown as "n out of count": at most the records looked at, and never below the
    // records found so far.
    int count = kMaxRecords;
    SendMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 0, 0);

    TEMPLATE_GROUP_POINTER_WRAPPER<ZltGroupFcfvDBSync> groupPointer;
    ZltGroupFcfvDBSync* group = groupPointer.GetGroup();
    if (!group) {
        WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: the result-log group could not be created");
        return;
    }
    group->Init(0, 0, 0, false);
    const bool fieldbus = group->GetProtocol() == PROTOCOL_FF;

    unsigned powerOnTime = 0;
    m_arrNewRecords.clear();
    for (int i = 0; i < kMaxRecords; ++i) {
        if (ShouldStop()) {
            WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: stopped; nothing of this copy is stored");
            return;
        }
        if (group->SetFCFVDataLogIndex(i) != 0) {
            WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: selecting record %d failed; nothing is stored", i);
            return;
        }
        const HRESULT readResult = group->MsgSyncReadAllItems();
        if (fieldbus) SleepFor(kFieldbusRecordWait);
        powerOnTime = group->GetPowerOnTime();
        OnlineQZData record;
        if (readResult != 0) continue;

        record.m_nRunNumber = group->GetDatalogRunNumber();
        if (record.m_nRunNumber <= 0) break;
        if (i == 0 && storedMax < record.m_nRunNumber) count = std::min(record.m_nRunNumber - storedMax, kMaxRecords);

        record.m_nTestResult = group->GetTestResult();
        record.m_nDatalogStatus = group->GetFCFDatalogStatus();
        record.m_fRPONormData = group->GetRPONormData();
        record.m_fLPONormData = group->GetLPONormData();
        record.m_nTimeInitiated = group->GetTimeInitiated();
        record.m_nTestResultField2 = group->GetTestResultField2();
        record.m_tmTestDate = GetTestDate(powerOnTime, record.m_nTimeInitiated);

        if (db->TestRecordExists_SI(&record.m_nRunNumber, m_strSensorSerialNumber, m_strHartDeviceId,
                                    &record.m_nTimeInitiated))
            break;
        m_arrNewRecords.push_back(record);
        count = std::max(count, i + 1);
        SendMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 0, makeLong(i, count));
    }

    // Runs a program stored already without their log values, or is still waiting for, are left to it.
    const MeterRunBook book = DeviceLease::peekBook(deviceId);
    int olderAfterBase = 0;
    for (int k = static_cast<int>(m_arrNewRecords.size()) - 1; k >= 0; --k) {
        const int number = m_arrNewRecords[std::size_t(k)].m_nRunNumber;
        const bool leave = OwnRun::leaveToItsProgram(book, number, olderAfterBase);
        if (book.base >= 0 && runNumberAfter(number, book.base)) ++olderAfterBase;
        if (!leave) continue;
        WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: run %d is stored by the program that ran it; it is not copied",
                 number);
        m_arrNewRecords.erase(m_arrNewRecords.begin() + k);
    }

    // A results file another program keeps locked is waited for: the page tells so, once a wait, and a stop ends it.
    const QString file = db->Database().GetDatabaseName();
    const ScopedLockWaitNotice notice(
        *db,
        [this, file](bool waiting) {
            PostMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, SYNCDB_STOREWAIT, waiting ? 1 : 0, makePayload<QString>(file));
        },
        [this] { return ShouldStop(); });

    int failed = 0;
    int stored = 0;
    for (int k = static_cast<int>(m_arrNewRecords.size()) - 1; k >= 0; --k) {
        if (StoreRecord(db, m_arrNewRecords[k], k, powerOnTime)) {
            ++stored;
        } else {
            ++failed;
            WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: run %d could not be stored: %s",
                     m_arrNewRecords[k].m_nRunNumber, db->GetLastErrorText());
        }
    }
    m_control->m_stored.store(stored);
    m_control->m_failed.store(failed);
    if (failed > 0) showPrompt(LoadString(IDS_SAVE_FAILED), LoadString(IDS_CAPTION), MB_ICONERROR, 0);

    SleepFor(kFinishDelay);
    PostMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 1, 0);
}

void CFCFVSyncDB::ThreadExit() {
    // Marked ended before the notice goes: the sheet tells an exit from the start's notice by it.
    m_control->m_finished.store(true);
    PostMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 0, 0);
    CThread::ThreadExit();
}

}  // namespace quazle
