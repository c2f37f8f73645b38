// The test program's gateway to the results database: its connection, the lookups of unit names, states and item
// names, the version check at start-up, and the store and queries of test records.
//
// One object serves several threads (the wizard, the run thread, the sync thread, the group constructors). Each
// thread works on its own connection to the file (see CDatabase), and the object's own state (recordsets, the
// newest-test values, the staging arrays) is guarded by one lock, held only while that state is used and never
// while a statement waits for the file, so a lookup on the GUI thread never waits behind a writer. A record's later
// updates go to the row the calling thread added last through this object, identified by its id, never to "the
// newest row": the scheduler writes the same table at the same time. A store of a test record waits for a file
// locked by the other program until it is free (SetLockWaitNotice tells the user), so no result is lost to a lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "database/CDatabase.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/Recordsets.h"
#include "device/IDataItemLookup.h"
#include "platform/HResult.h"
#include "platform/WinTypes.h"

class QComboBox;

namespace quazle {

// String ids the database layer shows or uses.
inline constexpr zlt::UINT IDS_DATA_SOURCE_NAME = 112;  // "DuvaVezOdozodSIDB"
inline constexpr zlt::UINT IDS_DB_OPEN_FAILED = 113;    // "Error: Could not open the database!"
inline constexpr zlt::UINT IDS_PROTOCOL_HART = 229;     // "HART"
inline constexpr zlt::UINT IDS_PROTOCOL_FF = 230;       // "FF"
inline constexpr zlt::UINT IDS_DATAITEMS_FAILED = 239;  // "Error: Table could not be opened. ..."

class CFcfvDBIF : public zlt::IDataItemLookup {
public:
    CFcfvDBIF();
    ~CFcfvDBIF() override;
    CFcfvDBIF(const CFcfvDBIF&) = delete;
    CFcfvDBIF& operator=(const CFcfvDBIF&) = delete;

    // ---- connection and version check ----

    // Opens the data source named by the string id (112: "DuvaVezOdozodSIDB") and the test-record, test-fluid and
    // uncertainty-limit recordsets. 0; ZLTPRO_E_DB_OPEN_FAILED (0xE1000207) when the file cannot be opened (missing,
    // not a database, damaged); or the code of OpenTestInfo_SI.
    zlt::HRESULT Open(zlt::UINT dataSourceStringId, int languageId);
    // The same with the data source name itself.
    zlt::HRESULT Open(const QString& dataSourceName, int languageId);
    // The same with a whole connect string ("DSN=<name>", "Data Source=<path>", or a path).
    zlt::HRESULT OpenConnect(const QString& connect, int languageId);
    void Close();
    bool IsOpen() const override;

    // The start-up check: creates a missing file, and upgrades a file that lacks version steps. 1 when it ran, 0
    // when an error ended it; the start-up goes on either way.
    int CheckDatabaseVersion();
    // 1 when the step's row is missing from tblDBVersions, 0 when present or when the file could not be read.
    int CheckVersionRecord(const zlt::VersionRecord& record);

    // ---- lookups ----

    // The text of `column` in the row of `table` with this code, in the application's language.
    int LookupCodeText(const QString& table, const QString& column, int code, QString* out) override;
    // The code table's recordset (null when it cannot be opened); valid until the next lookup.
    zlt::CTableRecordSet* OpenLookupTable(const QString& table);
    // The value of `column` ("itemHARTName" or "itemFFName") in the DataItems row of an item name (exact case).
    int LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) override;
    // The item table's recordset. When it cannot be opened the program cannot address any device: the user is
    // told (string 239) once and the program is asked to end.
    zlt::CDataItemTableRecordSet* OpenDataItemTable(const QString& table);
    bool OpenTestFluidTable();
    bool OpenUncertaintyLimitTable();

    // ---- test fluids and uncertainty limits ----
    int InitTestFluidList(QComboBox* combo);
    int InitUncertaintyLimitList(QComboBox* combo);
    int VerifyTestFluidRecord(const QString& fluidName);
    int GetTestFluidName(int fluidId, QString* out);
    bool AddTestFluid(const QString& fluidName);
    bool InsertTestFluid(const QString& fluidName);

    // ---- test records ----

    // (Re)reads the newest record of the table; 0, or ZLTPRO_E_DB_EXCEPTION / _ALLOCATION / _UNEXPECTED.
    zlt::HRESULT OpenTestInfo_SI();
    // True when the table holds at least one record.
    bool VerifyTestInfoRecordsExist_SI();
    // 1 when a record has the date of the newest test.
    int FindTestByDate_SI();

    // Adds a finished test; nonzero on success. Later updates on this thread go to this row.
    int AddTestInfoRecord_SI(const QDateTime& testDate, int testCounter, int calType, const QString& deviceId,
                             const QString& transTag, const QString& transModel, const QString& transSerial,
                             const QString& sensorSerial, const QString& sensorModel, float massFlowDamping,
                             const QString& flowCal, float massFactor, float densityFactor, float volFactor,
                             float densityDamping, float densityTempCoef, float k1, float k2, float d1, float d2,
                             float fd, float densityForFDCal, float currentZero, float factoryZero,
                             const QString& owner, const QString& company, const QString& contact, const QString& phone,
                             const QString& testName, const QString& testNote, float uncertaintyLimit,
                             int massFlowUnits, float massFlow, float massFlowCutoff, int volFlowUnits, float volFlow,
                             int densityUnits, float density, int tempUnits, float temp, float tempDamping,
                             int pressUnits, float staticPress, float pressCompFlowFactor, float pressCompDensityFactor,
                             float pressFlowCal, bool pressureCompEnabled, bool configChanged, bool zeroChanged,
                             bool testState, int lpoOutOfLimits, int rpoOutOfLimits, const int* deviceOutput);

    // Updates of the row this thread added last (AddTestInfoRecord_SI or AddSyncTestRecord_SI). Each returns
    // nonzero when the row was written, 0 when there is none or the write failed.
    // Statistics of data sets 0 to n-1 (n at most 6); data sets from n on are left as they are.
    int UpdateStiffnessStatistics_SI(const float* lpoStiffness, const float* rpoStiffness, const float* damping,
                                     const float* lpoMass, const float* rpoMass, int n);
    // Process statistics of data sets 0, 2 and 3 (those below n).
    int UpdateProcessStatistics_SI(const float* driveCurrent, const float* deltaT, const float* temperature,
                                   const float* density, const float* driveFrequency, const float* lpoFilter,
                                   const float* rpoFilter, int n);
    int UpdateFRFLimits_SI(float toneSpaceMultiplier, float freqDriftLimit, float maxSensorCurrent,
                           float kfq2LinearDensity);
    int UpdateBrelithCoefficients_SI(float ftg, float ffq, float dtg, float dfq1, float dfq2);
    int UpdateFRFDriveSettings_SI(float toneLevel, float toneRampTime, float blCoef, float driveTarget,
                                  float drivePCoef);
    // Columns 144 to 179 in table order.
    int UpdateFRFCoefficients_SI(const std::array<float, 36>& values);
    int UpdateTestResult_SI(const int* timeInitiated, const int* runNumber, const int* abortCode,
                            const int* abortStatus, const int* testState, int statusWord, const float* rpoNormalized,
                            const float* lpoNormalized, int recordSource);
    // Adds a run copied from the device's data log (date, keys and uncertainty limit only).
    int AddSyncTestRecord_SI(const QDateTime& testDate, const QString& sensorSerial, const QString& deviceId,
                             const float* uncertaintyLimit);

    // A run copied from the device's data log, stored whole (AddSyncTestRecord_SI, then UpdateTestResult_SI with
    // record source 0) unless the same run (device, sensor, run number, time initiated) is stored already. The check
    // and the store share one write transaction, so two programs copying the same run at once store it once.
    struct LoggedRun {
        QDateTime testDate;
        float uncertaintyLimit = 0;
        int timeInitiated = 0;
        int runNumber = 0;
        int testResult = 0;
        int testResultField2 = 0;
        int passed = 0;
        int statusWord = 0;
        float rpoNormalized = 0;
        float lpoNormalized = 0;
    };
    enum class StoreOutcome { Failed, Stored, AlreadyStored };
    StoreOutcome StoreLoggedRun_SI(const QString& deviceId, const QString& sensorSerial, const LoggedRun& run);

    // Result lists of one device, newest first. kind 0: tests counted by the program (no run number); 1: runs
    // from the device log; 2: all. The list belongs to this object and is replaced by the next result query;
    // null when the query failed.
    zlt::CqlkpTestResultsSI* GetTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind);
    zlt::HRESULT QueryTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind);
    // The newest test of the kind above that holds a configuration: rows copied from the device's result log are
    // skipped, so a meter's first verification has no previous test. Replaces the result list like the others;
    // an empty list when there is none, null when the query failed.
    zlt::CqlkpTestResultsSI* GetPreviousTest_SI(const QString& deviceId, const QString& sensorSerial, int kind);
    zlt::CqlkpTestResultsSI* GetTestResultsByDate_SI(const QString& deviceId, const QString& sensorSerial,
                                                     const QDateTime& testDate);
    zlt::HRESULT QueryTestResultsByDate_SI(const QString& deviceId, const QString& sensorSerial,
                                           const QDateTime& testDate);
    zlt::CqlkpTestResultsSI* GetTestResultsUpToDate_SI(const QString& deviceId, const QString& sensorSerial,
                                                       const QDateTime& date);
    zlt::HRESULT QueryTestResultsUpToDate_SI(const QString& deviceId, const QString& sensorSerial,
                                             const QDateTime& date);
    // Runs the last result query again; 0 when there is no open list.
    int RequeryTestResults_SI();

    int CountTestRecords_SI(const QString& deviceId, const QString& sensorSerial);
    // The largest or smallest run number or test counter of the device's tests; 0 when it has none.
    int GetMaxMinCount_SI(const QString& deviceId, const QString& sensorSerial, bool max, bool runNumber);
    bool TestRecordExists_SI(const int* runNumber, const QString& sensorSerial, const QString& deviceId,
                             const int* timeInitiated);
    // 1 when the run is stored with normalised results within 0.00001 of these, else 0 (always 0 when query is
    // false).
    int IsTestRecordStored_SI(const QString& deviceId, const QString& sensorSerial, const float* rpoNormalized,
                              const float* lpoNormalized, int timeInitiated, int runNumber, bool query);
    int DeleteTestRecords_SI(const QString& deviceId, const QString& sensorSerial);
    // A run that a copy of the device's log stored as a bare row, before the program that ran it could store its
    // whole record: removed, so that the whole record takes its place. The number of rows removed; -1 on failure.
    // The caller holds the write transaction in which it stores the whole record.
    int DeleteCopiedRun_SI(const QString& deviceId, const QString& sensorSerial, int runNumber, int timeInitiated);
    // Whether the run is stored only as such a bare row.
    bool IsCopiedRunOnly_SI(const QString& deviceId, const QString& sensorSerial, int runNumber, int timeInitiated);

    // ---- the Known Density store (tblTestInfo_KD) ----
    // No workflow uses it, and a file may lack the table: each operation then fails with its result code and a log
    // line, and everything else works as before. Its recordsets open on first use.

    // (Re)reads every Known Density test, newest first, and takes the first as the newest Known Density test; 0, or
    // ZLTPRO_E_DB_EXCEPTION / _ALLOCATION / _UNEXPECTED.
    zlt::HRESULT OpenTestInfo_KD();
    // The result list: the tests of one sensor with a density unit (idDensityUnits other than -1), oldest first.
    // It belongs to this object and is replaced by the next list query; null when the query failed.
    zlt::CqlkpTestResultsKD* GetTestResults_KD(const QString& sensorSerial);
    zlt::HRESULT OpenTestResults_KD(const QString& sensorSerial);
    // Runs the list's query again; 0 when there is no open list or the query failed.
    int RequeryTestResults_KD();
    // The number of tests the result list of this sensor would hold; 0 on failure.
    int CountTestRecords_KD(const QString& sensorSerial);
    // Deletes the sensor's tests; 1 when the statement ran (also when it matched none), else 0.
    int DeleteTestRecords_KD(const QString& sensorSerial);
    // Adds a test with every column of the record but its id, which the database numbers; nonzero on success. Its
    // date becomes the newest Known Density test date.
    int AddTestInfoRecord_KD(const zlt::TestInfoKDRecord& record);
    // Marks as SPC reference (bSPCRef) the last `count` tests of the open result list, or the first `count` when
    // `first` is set, all of them when count is at least the list's length; the others are left as they are. The
    // marks are written in one transaction. Nonzero when written; 0 when count is below 1, there is no open list,
    // or a write failed (then none is kept).
    int KeepLastTests_KD(int count, bool first = false);
    // 1 when a Known Density test has the newest Known Density test date; the test recordset then stands on it.
    int FindTestByDate();
    // True when the Known Density store holds at least one test.
    bool HasTestRecords();

    // ---- state ----
    QDateTime GetNewestTestDate() const;
    int GetNewestTestRecordId() const;
    // The id of the row the calling thread added last through this object; 0 when none.
    int LastAddedRecordId() const;
    // What went wrong last, as a sentence for the log or a message (empty when nothing did).
    QString GetLastErrorText() const;
    // An error met on the open file as such a sentence; a full disk names the folder that has no room.
    QString DescribeError(const zlt::DbError& e) const;
    // Why results cannot be stored in the open file (damaged, or read-only file, folder or medium), as a sentence for
    // the user naming the file and what to do; empty when they can.
    QString GetAccessNotice() const { return m_database.AccessNotice(); }
    // Called on the storing thread with true while a store waits for the file locked by another program, and with
    // false when the wait is over, so the user sees why the store takes long. Return false to give the store up.
    void SetLockWaitNotice(std::function<bool(bool waiting)> notice);
    zlt::CDatabase& Database() { return m_database; }

protected:
    // Also for the scheduler's own record operations on the same table; values are (column index, stored value).
    // Writes columns of the row this thread added last; 0 when there is none or the write failed. (Virtual, as is
    // addRow, so that the scheduler can gather a run's columns and write them as one row.)
    virtual int updateOwnRow(const char* operation, const std::vector<std::pair<int, QVariant>>& values);
    // Adds a row with these columns and makes it this thread's row; 0 on failure.
    virtual int addRow(const char* operation, const std::vector<std::pair<int, QVariant>>& values);
    void fail(const char* operation, const zlt::DbError& e);

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    Lock lock() const { return Lock(m_stateLock); }
    zlt::HRESULT queryResults(const QString& sql, const QVariantList& params);
    // Opens or requeries the Known Density test recordset without touching the newest date.
    zlt::HRESULT readTestInfoKD(const char* operation);
    // The result list when its last query succeeded, else null.
    zlt::CqlkpTestResultsSI* openResults() const;
    // Runs one insert (idOut: the new row's id) or update (idOut: the rows changed); 0 on failure.
    int writeRow(const char* operation, const QString& sql, const QVariantList& params, bool insert, int* idOut);
    // True, with the reason told, when the file must not be written.
    bool refuseReadOnly(const char* operation);
    zlt::CDataItemTableRecordSet* openDataItemTableLocked(const QString& table, bool* reportFailure);
    void reportDataItemsFailure();
    std::vector<std::pair<int, QVariant>> commonTail() const;

    mutable std::recursive_mutex m_stateLock;  // guards every member below and serialises the calls

    std::unique_ptr<zlt::CTableRecordSet> m_prsLookup;
    QString m_strLookupTable;
    std::unique_ptr<zlt::CDataItemTableRecordSet> m_prsDataItems;
    std::unique_ptr<zlt::CqryTestInfoKD> m_prsTestInfoKD;
    std::unique_ptr<zlt::CqryTestInfoSI> m_prsTestInfoSI;
    std::unique_ptr<zlt::CqlkpTestFluid> m_prsTestFluid;
    std::unique_ptr<zlt::CqlkpTestResultsKD> m_prsTestResultsKD;
    std::unique_ptr<zlt::CqlkpTestResultsSI> m_prsTestResults;
    std::unique_ptr<zlt::CqlkpUncertaintyLimit> m_prsUncertaintyLimit;
    QDateTime m_newestTestDate;
    int m_newestTestRecordId = 0;
    // Kept apart from the date above, which the test program's own store owns.
    QDateTime m_newestTestDateKD;

    // The staging arrays of the last statistics writes.
    float m_lpoStiffness[6] = {};
    float m_rpoStiffness[6] = {};
    float m_damping[6] = {};
    float m_lpoMass[6] = {};
    float m_rpoMass[6] = {};
    float m_driveCurrent[6] = {};
    float m_deltaT[6] = {};
    float m_temperature[6] = {};
    float m_density[6] = {};
    float m_driveFrequency[6] = {};
    float m_lpoFilter[6] = {};
    float m_rpoFilter[6] = {};

    zlt::CDatabase m_database;
    zlt::UINT m_dataSourceStringId = 0;
    int m_languageId = 1033;
    // Per thread: the row it added last, and the thread's rollback count then (a rollback since drops the row).
    struct AddedRow {
        int id = 0;
        unsigned rollbacks = 0;
    };
    std::map<int, AddedRow> m_lastAddedIds;
    std::function<bool(bool)> m_lockWaitNotice;
    bool m_dataItemsFailureShown = false;
    QString m_lastErrorText;
};

}  // namespace quazle
