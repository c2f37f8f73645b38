// The scheduler's gateway to the shared results database: the same file, tables, recordsets and record table as the
// test program's, with the scheduler's own queries (result lists by device, by row, by tag and date, all tests),
// its stored test record (written with source 3 from the run's own values) and the start-up version check.
//
// Each worker thread holds its own object for one run; the application holds one for its pages and dialogs. The
// connection, code lookups, test fluids, counts and the statistics writes are the test program's database object's,
// reused as they are; the DataItems table is read here, since a failure to read it ends only a worker's run. An
// added record's later updates go to that row, found by its id, on the thread that added it, so a row another
// program added in between is never touched. Values are always bound, never pasted into SQL.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "database/PlivonDatabaseUpdate.h"
#include "database/Recordsets.h"
#include "device/IDataItemLookup.h"
#include "platform/HResult.h"

namespace qzsched {

// The data source the scheduler opens.
inline constexpr const char* kSchedulerDataSource = "DuvaVezOdozodSIDB";

// The kinds of run the History page tells apart (see HistoryRun::kind).
inline constexpr int kHistoryRunKinds = 6;

// A run as the History page lists it: a stored test, or a run that ended without a result (it did not start, or
// its result is not known), kept in a table of its own so that the page still shows it after a restart.
struct HistoryRun {
    QString tag;
    QString group;
    // 0 failed, 1 passed, 2 aborted, 3 not started, 4 not started: device busy, 5 result not known
    int kind = 0;
    QString storedTime;  // the date as the database stores it
    int source = 0;      // 0: tblTestInfo_SI; 1: a run without result
    qint64 id = 0;       // the row's id in its table
    QVariant sortValue;  // the value the list is ordered by (none for the time order)
};

// The History list's order: by time (the default, newest first), or by tag, group or status (each then by time).
struct HistoryOrder {
    enum Column { Time, Tag, Group, Status };
    Column column = Time;
    bool descending = true;
    // For the status order: where each kind's status text sorts (the texts' own order).
    std::array<int, kHistoryRunKinds> statusRank{0, 1, 2, 3, 4, 5};
};

// The kinds of result list of QueryTestResults_SI.
enum TestResultsKind : int {
    RESULTS_COUNTED = 0,  // tests with a test counter above 0
    RESULTS_LOGGED = 1,   // runs with a run number above 0
    RESULTS_DEVICE = 2,   // every test of the device and sensor
    RESULTS_ALL = 3,      // every test of every device
};

// A scheduled run's whole test record: its columns by name, with the values as the database stores them. Gathered
// before anything is written, it is stored as one row, and kept in a file where the database cannot take it.
struct RunRecord {
    std::vector<std::pair<QString, QVariant>> columns;

    bool empty() const { return columns.empty(); }
    // A column's value; null when the record lacks it.
    QVariant value(const QString& name) const;
    QJsonObject toJson() const;
    // False when the object names a column the table lacks or holds a value of the wrong kind.
    static bool fromJson(const QJsonObject& object, RunRecord* record);
};

class CFcfvDBIF : public zlt::IDataItemLookup {
public:
    CFcfvDBIF();
    ~CFcfvDBIF() override;
    CFcfvDBIF(const CFcfvDBIF&) = delete;
    CFcfvDBIF& operator=(const CFcfvDBIF&) = delete;

    // ---- connection ----

    // Connects to the data source ("DuvaVezOdozodSIDB") and opens the test-record, test-fluid and
    // uncertainty-limit recordsets. S_OK; ZLTPRO_E_DB_OPEN_FAILED when the file cannot be opened; or the code of
    // OpenTestInfo_SI.
    zlt::HRESULT Open(const QString& dataSourceName, int languageId);
    bool IsOpen() const override;
    // Releases every recordset and the connection; harmless when closed.
    void Close();
    // Called before a write that must not go astray. Where the path now names another file than the one opened
    // (moved away, removed, replaced), the object is opened again on what the path names. With check, the file is
    // also judged afresh as the test program judges it at its start (SQLite's quick check): a damaged file is
    // refused from then on, and one found sound again is written again (reopened when it was opened read-only for
    // its damage). False, with the last error set, when the object is not open afterwards.
    bool PrepareToWrite(bool check);
    // (Re)reads the newest test (newest test date, then highest id) into the last test date and record id.
    zlt::HRESULT OpenTestInfo_SI();

    // ---- result lists ----
    // Each replaces the previous list, which belongs to this object (never delete it or keep it past the next
    // query). The Get* forms return the list standing on its first row, or null when the query failed.

    zlt::HRESULT QueryTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind);
    zlt::CqlkpTestResultsSI* GetTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind);
    // The same rows in the same order, each handed to visit as a record with only the trend's columns set (run
    // number, test counter, the normalized data and stiffness values, date, abort code, mass flow unit): a
    // device's thousands of runs are read without their other two hundred columns. The statement stays open while
    // visit runs: visit must not query this object. False when the rows cannot be read.
    bool VisitTrendRecords_SI(const QString& deviceId, const QString& sensorSerial, int kind,
                              const std::function<void(const zlt::TestInfoSIRecord&)>& visit);
    // Every test, the last stored first.
    zlt::CqlkpTestResultsSI* GetAllTestResults_SI();
    // The test at a row of the list of all tests, newest test date first (row 0 the newest); a row below 0 or past
    // the end gives the last test. The list holds that one test.
    zlt::HRESULT QueryTestResultAt_SI(int row);
    zlt::CqlkpTestResultsSI* GetTestResultAt_SI(int row);
    // The tests of a host tag stored with this test date (to the second, as dates are stored).
    zlt::HRESULT QueryTestResultsByTagAndDate_SI(const QString& tag, const QDateTime& testDate);
    zlt::CqlkpTestResultsSI* GetTestResultsByTagAndDate_SI(const QString& tag, const QDateTime& testDate);

    // ---- the History list ----

    // Up to count runs that follow `after` (null: from the first) in the order, stored tests and runs without
    // result together; each query reads only the rows it returns, through an index where the order has one.
    // False, with the last error set, when the rows cannot be read.
    bool ReadHistoryRuns(const HistoryOrder& order, const HistoryRun* after, int count, std::vector<HistoryRun>* runs);
    // Of these stored tests (ids of tblTestInfo_SI), the ones copied from a device's own result log rather than run
    // by a program. False, with the last error set, when they cannot be read.
    bool FindCopiedRuns(const std::vector<qint64>& ids, std::vector<qint64>* copied);
    // Keeps a run that ended without a result (kind 3, 4 or 5) for the History list, once: the same run (tag, group,
    // kind and time) stored again is not added. False when it cannot be written.
    bool StoreRunWithoutResult(const QString& tag, const QString& group, int kind, const QDateTime& time);

    // ---- counts and the stored-run test ----

    // Rows of tblTestInfo_SI; 0 when none or on failure.
    int CountTestInfoRecords_SI();
    // The largest or smallest run number (runNumber) or test counter of the device's tests; 0 when none.
    int GetMaxMinCount_SI(const QString& deviceId, const QString& sensorSerial, bool maximum, bool runNumber);
    // 1 when the run (device, sensor, run number, time initiated) is stored with normalised results within
    // 0.00001 of these; else 0, and always 0 when query is false.
    int IsTestRecordStored_SI(const QString& deviceId, const QString& sensorSerial, float rpoNormalized,
                              float lpoNormalized, int timeInitiated, int runNumber, bool query);
    // Whether the run is stored only as a bare row a copy of the device's log wrote (its whole record replaces it).
    bool IsCopiedRunOnly_SI(const QString& deviceId, const QString& sensorSerial, int runNumber, int timeInitiated);

    // ---- lookups ----

    zlt::CTableRecordSet* OpenLookupTable(const QString& table);
    // The text of `column` in the row of `table` with this code, in the application's language.
    int LookupCodeText(const QString& table, const QString& column, int code, QString* out) override;
    // The DataItems table, read afresh; null when it cannot be opened. Without it no device item can be named: the
    // first failure on an object tells the user. On the user-interface thread the box waits for OK and the program
    // ends; on a worker thread the notice is posted, DataItemsTableFailed() turns true and only that run ends.
    zlt::CDataItemTableRecordSet* OpenDataItemTable(const QString& table);
    // The value of `column` ("itemHARTName" or "itemFFName") in the DataItems row of an item name (exact case).
    int LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) override;
    bool DataItemsTableFailed() const { return m_dataItemsFailed.load(); }
    bool OpenTestFluidTable();
    bool OpenUncertaintyLimitTable();
    int VerifyTestFluidRecord(const QString& fluidName);
    // Adds the fluid in the object's language unless it is listed; true when listed or added.
    bool AddTestFluid(const QString& fluidName);
    bool InsertTestFluid(const QString& fluidName);

    // ---- schema check ----

    // At start-up, on an object that is not open: creates a missing file and upgrades one that lacks version
    // steps. 1 when it ran to its end, 0 when an error stopped it.
    int CheckDatabaseVersion();
    // 1 when the step's row is missing from tblDBVersions, 0 when present or when the file could not be read.
    int CheckVersionRecord(const zlt::VersionRecord& record);

    // ---- the stored test record ----

    // Adds the run's row (source 3, empty fluid texts, the database numbers the id). Later updates on this thread
    // go to this row. False when the object is not open, the file cannot be written, or the insert fails.
    bool AddTestInfoRecord_SI(
        const QDateTime& testDate, int qzCount, int calType, const QString& deviceId, const QString& transTag,
        const QString& transModel, const QString& transSerial, const QString& sensorSerial, const QString& sensorModel,
        float massFlowDamping, const QString& flowCal, float massFactor, float densityFactor, float volFactor,
        float densityDamping, float densityTempCoef, float k1, float k2, float d1, float d2, float fd,
        float densityForFDCal, float currentZero, float factoryZero, const QString& owner, const QString& company,
        const QString& contact, const QString& phone, const QString& testName, const QString& testNote,
        float uncertaintyLimit, int massFlowUnits, float massFlow, float massFlowCutoff, int volFlowUnits,
        float volFlow, int densityUnits, float density, int tempUnits, float temp, float tempDamping, int pressUnits,
        float staticPress, float pressCompFlowFactor, float pressCompDensityFactor, float pressFlowCal,
        int pressureCompEnabled, int configChanged, int zeroChanged, int testState, int lpoOutOfLimits,
        int rpoOutOfLimits, int deviceOutput, const QString& krvTag, const QString& protocol, const QString& transRev,
        const QString& manufacturer, const QString& groupName);

    // While gathering, AddTestInfoRecord_SI and the Update*_SI below write nothing: they gather their columns into
    // one record, which TakeRunRecord hands over (and ends the gathering).
    void GatherRunRecord();
    RunRecord TakeRunRecord();
    // Stores a gathered or kept record as one row, unless the same run is stored already: the same device, sensor,
    // run number and time initiated (for a run without the log's values, the same device, sensor, tag and test
    // date). The check and the add share one write transaction.
    enum class StoreOutcome { Failed, Stored, AlreadyStored };
    // `ownRun`: the run's own log record was found for it and no row of it stored since its start (the caller
    // asked), so a whole row of the same number and time is an earlier run (the device's numbers started again) and
    // the record is stored beside it; otherwise (a kept run stored again) such a row means the run is stored already.
    StoreOutcome StoreRunRecord_SI(const RunRecord& record, bool ownRun = false);

    // Updates of the row this thread added last. Each returns true when the row was written; false, writing
    // nothing, when no row was added on this thread or the write failed. None throws.
    bool UpdateTestResult_SI(int timeInitiated, int runNumber, int abortCode, int abortStatus, int testState,
                             int fcfStatus, float rpoNormalized, float lpoNormalized);
    bool UpdateFRFLimits_SI(float toneSpaceMultiplier, float freqDriftLimit, float maxSensorCurrent,
                            float kfq2LinearDensity);
    bool UpdateBrelithCoefficients_SI(float ftg, float ffq, float dtg, float dfq1, float dfq2);
    bool UpdateFRFDriveSettings_SI(float toneLevel, float toneRampTime, float blCoef, float driveTarget,
                                   float drivePCoef);
    // Data sets 0 to count-1 (a count above 6 counts as 6).
    bool UpdateStiffnessStatistics_SI(const float* lpoStiffness, const float* rpoStiffness, const float* damping,
                                      const float* lpoMass, const float* rpoMass, int count);
    // Data sets 0, 2 and 3 (those below count); the table has no process columns for the others.
    bool UpdateProcessStatistics_SI(const float* driveCurrent, const float* deltaT, const float* temperature,
                                    const float* density, const float* driveFrequency, const float* lpoFilter,
                                    const float* rpoFilter, int count);

    // ---- state ----

    // The newest test's date (1970-01-03 00:00:00 until a test was read) and id (0 until then).
    QDateTime GetLastTestDate() const;
    int GetLastTestRecordId() const;
    // The id of the row this thread added last; 0 when none.
    int LastAddedRecordId() const;
    // What went wrong last, as a sentence for the log or a message.
    QString GetLastErrorText() const;
    zlt::CDatabase& Database();
    // Called while a store waits for a file another program keeps locked (see the test program's store).
    void SetLockWaitNotice(std::function<bool(bool waiting)> notice);

private:
    class Store;
    zlt::HRESULT queryResults(const char* operation, const QString& sql, const QVariantList& params);
    zlt::CqlkpTestResultsSI* openResults() const;

    zlt::CDataItemTableRecordSet* openDataItemTableLocked(const QString& table, bool* report);
    void reportDataItemsFailure();

    std::unique_ptr<Store> m_store;
    QString m_dataSourceName;  // as last opened, to open again
    int m_languageId = 1033;
    std::mutex m_dataItemsLock;  // guards the data-item recordset
    std::unique_ptr<zlt::CDataItemTableRecordSet> m_prsDataItems;
    std::atomic<bool> m_dataItemsFailed{false};
    mutable std::mutex m_resultsLock;  // guards the result list and the last-test values
    std::unique_ptr<zlt::CqlkpTestResultsSI> m_prsTestResults;
    QDateTime m_lastTestDate;
    int m_lastTestRecordId = 0;
};

}  // namespace qzsched
