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
#include "database/RunCompletion.h"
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
    // waits for another visit. Holding the lease meanwhile, the copy brings the meter's book up to date as well.
    const QString deviceId = IAppContext::instance().GetDeviceID();
    DeviceLease lease(deviceId, QStringLiteral("ZltQuazle"));
    const DeviceLease::Result leased = lease.take();
    if (leased == DeviceLease::Result::HeldByOther) {
        WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: another program holds the meter (%s); its log is not copied now",
                 lease.holder());
        SleepFor(kFinishDelay);
        PostMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 1, 0);
        return;
    }
    const bool bookUsable = leased == DeviceLease::Result::Taken;
    MeterRunBook book = bookUsable ? lease.readBook() : DeviceLease::peekBook(deviceId);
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
    // The records that lie after the book's base, newest first, and the first one below them: the book learns from
    // them which of its runs the device has logged.
    std::vector<LoggedNumber> afterBase;
    std::optional<LoggedNumber> belowBase;
    std::optional<LoggedNumber> newestRead;
    std::vector<OnlineQZData> readAll;
    bool readWhole = true;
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
        if (readResult != 0) {
            readWhole = false;
            continue;
        }

        record.m_nRunNumber = group->GetDatalogRunNumber();
        record.m_nTimeInitiated = group->GetTimeInitiated();
        // An empty slot ends the log; run 0 after 65535 is a run, known by its time.
        if (record.m_nRunNumber < 0 || (record.m_nRunNumber == 0 && record.m_nTimeInitiated <= 0)) break;
        if (i == 0 && storedMax < record.m_nRunNumber) count = std::min(record.m_nRunNumber - storedMax, kMaxRecords);

        record.m_nTestResult = group->GetTestResult();
        record.m_nDatalogStatus = group->GetFCFDatalogStatus();
        record.m_fRPONormData = group->GetRPONormData();
        record.m_fLPONormData = group->GetLPONormData();
        record.m_nTestResultField2 = group->GetTestResultField2();
        record.m_tmTestDate = GetTestDate(powerOnTime, record.m_nTimeInitiated);
        if (!newestRead && readWhole) newestRead = LoggedNumber{record.m_nRunNumber, record.m_nTimeInitiated};
        readAll.push_back(record);

        const bool afterTheBase = book.base >= 0 && readWhole && runNumberAfter(record.m_nRunNumber, book.base);
        if (afterTheBase) afterBase.push_back({record.m_nRunNumber, record.m_nTimeInitiated});
        else if (book.base >= 0 && readWhole && !belowBase)
            belowBase = LoggedNumber{record.m_nRunNumber, record.m_nTimeInitiated};
        const bool stored = db->TestRecordExists_SI(&record.m_nRunNumber, m_strSensorSerialNumber, m_strHartDeviceId,
                                                    &record.m_nTimeInitiated);
        // Below the book's base the first stored run ends the copy; above it every record is read for the book.
        if (stored && !afterTheBase) break;
        if (stored) continue;
        m_arrNewRecords.push_back(record);
        count = std::max(count, i + 1);
        SendMessage(m_hOwnerWnd, WM_SYNCDB_PROGRESS, 0, makeLong(i, count));
    }

    if (bookUsable && readWhole) {
        BookReconciliation rec;
        if (book.base >= 0) {
            rec = reconcileBook(book, afterBase, belowBase, std::nullopt);
        } else if (newestRead) {
            // A book without a base lets go of the runs it cannot place, and starts from the log's newest record.
            rec.lost = std::move(book.runs);
            book.runs.clear();
            book.base = newestRead->number;
            book.baseTime = newestRead->timeInitiated;
        }
        if (!rec.rebuilt.isEmpty())
            WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: the meter's book is started again from the device's log: %s",
                     rec.rebuilt);
        for (const BookReconciliation::Found& f : rec.found)
            WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: run %d is the record of %s's run %s", f.number, f.run.program,
                     f.run.id);
    }

    // A run stored without its log values gets them now, whatever else the file holds of that number (after a reset
    // an earlier run may share it); one stored so by an earlier release is left alone.
    std::vector<int> completed;
    for (auto it = readAll.rbegin(); it != readAll.rend(); ++it) {
        const OnlineQZData& r = *it;
        const BookCompletion* completion = book.completionFor(r.m_nRunNumber);
        if (!completion) continue;
        LogRecordValues values;
        values.runNumber = r.m_nRunNumber;
        values.timeInitiated = r.m_nTimeInitiated;
        values.testResult = r.m_nTestResult;
        values.testResultField2 = r.m_nTestResultField2;
        values.statusWord = r.m_nDatalogStatus;
        values.lpoNormalized = r.m_fLPONormData;
        values.rpoNormalized = r.m_fRPONormData;
        QString error;
        const CompletionOutcome outcome = completeRunWithoutLog(db->Database(), m_strHartDeviceId,
                                                                m_strSensorSerialNumber, completion->row, values, &error);
        if (outcome == CompletionOutcome::Failed)
            WriteLog(log, LOG_ERROR, "CFCFVSyncDB::Run: run %d could not be written into its row of %s: %s",
                     r.m_nRunNumber, completion->row, error);
        else if (outcome == CompletionOutcome::Completed)
            WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: run %d, stored before without the log's values, has them now",
                     r.m_nRunNumber);
        // A row not there (yet: a kept run) keeps its completion; the record is not copied meanwhile.
        if (outcome == CompletionOutcome::Completed) completed.push_back(r.m_nRunNumber);
        std::erase_if(m_arrNewRecords, [&](const OnlineQZData& x) {
            return x.m_nRunNumber == r.m_nRunNumber && x.m_nTimeInitiated == r.m_nTimeInitiated;
        });
    }
    for (int k = static_cast<int>(m_arrNewRecords.size()) - 1; k >= 0; --k) {
        const int number = m_arrNewRecords[std::size_t(k)].m_nRunNumber;
        if (!book.isStoredWithoutLog(number)) continue;
        WriteLog(log, LOG_INFO, "CFCFVSyncDB::Run: run %d is stored by the program that ran it; it is not copied",
                 number);
        m_arrNewRecords.erase(m_arrNewRecords.begin() + k);
    }
    if (bookUsable) {
        std::erase_if(book.completions, [&](const BookCompletion& c) {
            return std::find(completed.begin(), completed.end(), c.number) != completed.end();
        });
        lease.writeBook(book);
    }
    // The bare copies below need no lease: a scheduled run may start on the meter meanwhile.
    lease.release();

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
