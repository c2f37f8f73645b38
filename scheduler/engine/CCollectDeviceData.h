// Collects, stores and reports the results of one unattended run: reads the device's configuration and identity,
// the run's six data sets and (for the later test generation) the run's result-log entry, skips a run that is
// already in the results database, stores one test record with its statistics, writes the audit trail, tells the
// History page and, when the task asks for it, requests the automatic report.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "device/RunNumbers.h"
#include "platform/OpcDa.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/ZltGroupFcfvDBSync.h"
#include "scheduler/device/ZltGroupFcfvP4DataCollect.h"
#include "scheduler/device/ZltGroupStaticData.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/RunHost.h"

namespace qzsched {

class CCollectDeviceData {
public:
    enum class Result {
        Stored,         // a new record with every part of it
        AlreadyStored,  // the test program or an earlier collection stored this run
        ReadFailed,     // the device could not be read: nothing stored
        StoreFailed,    // the record or part of it could not be written
    };
    // Waits on the clock and says false when the run is to give up.
    using Pause = std::function<bool(std::chrono::milliseconds)>;
    // A device may log the run some seconds after it ended: the log is looked at again this often, this long apart.
    static constexpr int kLateLogChecks = 8;
    static constexpr auto kLateLogPause = std::chrono::seconds(2);
    static constexpr auto kLateLogWait = kLateLogChecks * kLateLogPause;

    CCollectDeviceData(const CDeviceInfo& device, zlt::IOPCServer* server, int deviceType, CFcfvDBIF* database,
                       int supported, IRunHost& host, Pause pause);
    virtual ~CCollectDeviceData();
    CCollectDeviceData(const CCollectDeviceData&) = delete;
    CCollectDeviceData& operator=(const CCollectDeviceData&) = delete;

    // Makes the three groups on the server; false (logged) when one cannot be made.
    bool Init();
    void SetTaskSettings(int outputBehaviour, const QString& note, const QString& testName, const QString& groupName,
                         bool automaticReport);

    // Reads data sets first to end - 1 (the abort fields come with data set 0).
    int ReadDataSets(int first, int end);
    // Right before the start: places the run in the device's result log (see zlt::OwnRun), which the worker keeps
    // with the meter's lease until the run's result is stored or kept.
    void NoteLogBeforeStart(zlt::OwnRun& ownRun);
    // Takes a run placed already (a collection of a run that ended before this object was made).
    void UseOwnRun(zlt::OwnRun& ownRun) { m_ownRun = &ownRun; }
    // How the run's log values were had: Found, NotLogged (stored without them), Unknown (the log could not be read
    // before the start, so which record is this run's cannot be known).
    zlt::RunRecordSearch::Outcome GetLogOutcome() const { return m_logOutcome; }
    // The device's test counter now; nothing when it cannot be read.
    std::optional<int> ReadCounter();
    // The device went on to a test started elsewhere after this run ended; `counter` is the counter read then. The
    // run is stored from its log record alone, and the other test left to its program.
    void SetAnotherTestSince(int counter);
    // Says whether the program's end or the task's removal cut the collection short: a search for the run's log
    // record cut so stores the run without the log's values instead of dropping it.
    void SetStoreWhenCut(std::function<bool()> cut) { m_storeWhenCut = std::move(cut); }
    Result CollectAndStore();

    bool GetPassed() const { return m_passed; }
    int GetAbortState() const { return m_abortState; }
    int GetAbortCode() const { return m_abortCode; }
    // The device's test counter as data set 0 gave it last.
    int GetCounter() const { return m_counter; }
    QDateTime GetTestTime() const { return m_testTime; }
    // The device's number of the run collected; 0 when the device keeps none.
    int GetRunNumber() const { return m_runNumber; }
    // The identity lines of the mail.
    QString GetDeviceTag() const { return m_deviceTag; }
    QString GetTransmitterModel() const { return m_transmitterModel; }
    QString GetTransmitterSerialNumber() const { return m_transmitterSerial; }
    QString GetElectronicsUniqueId() const { return m_electronicsId; }
    QString GetSensorModel() const { return m_sensorModel; }
    QString GetSensorSerialNumber() const { return m_sensorSerial; }
    // A record the database refused: where it is kept (none when stored, or when the History page keeps it), and the
    // record itself.
    const std::optional<KeptRecordPlace>& GetKeptPlace() const { return m_keptPlace; }
    const QJsonObject& GetKeptRecord() const { return m_keptRecord; }

private:
    static constexpr int kDataSets = 6;
    using Series = std::array<float, kDataSets>;

    // Selects this run's result-log record: the first one logged since the start.
    zlt::RunRecordSearch findRunRecord();
    // Selects and reads one record of the result log (0 the newest).
    zlt::LogRead readLogRecord(int index);
    bool storeStatistics();
    // Rows this meter's runs were stored in without the log's values get the records the book found for them.
    void completeEarlierRuns();
    void postHistory(const QDateTime& testTime);
    // The run's HistoryItem::Kind.
    int historyKind() const;
    void readCustomer();

    CDeviceInfo m_device;
    IRunHost& m_host;
    zlt::IOPCServer* m_server;
    CFcfvDBIF* m_database;
    Pause m_pause;
    int m_deviceType;
    int m_supported;
    int m_protocol;
    bool m_ffRevision;
    QString m_tag;
    std::unique_ptr<ZltGroupFcfvP4DataCollect> m_collect;
    std::unique_ptr<ZltGroupFcfvDBSync> m_sync;
    std::unique_ptr<ZltGroupStaticData> m_static;

    int m_outputBehaviour = 0;
    QString m_note;
    QString m_testName;
    QString m_groupName;
    bool m_automaticReport = false;

    QString m_deviceTag, m_transmitterModel, m_transmitterSerial, m_electronicsId, m_sensorModel, m_sensorSerial;
    QString m_company, m_owner, m_contact, m_phone;

    int m_abortState = -1;
    int m_abortCode = -1;
    int m_counter = 0;
    int m_lpoLimit = 0;
    int m_rpoLimit = 0;
    bool m_passed = false;
    float m_limitSetPoint = 0;
    Series m_lpoStiffness{}, m_rpoStiffness{}, m_lpoMass{}, m_rpoMass{}, m_damping{};
    Series m_driveCurrent{}, m_deltaT{}, m_temperature{}, m_density{}, m_driveFrequency{}, m_lpoFilter{}, m_rpoFilter{};
    QDateTime m_testTime;
    int m_runNumber = 0;
    bool m_logRecordFound = false;  // the sync group holds this run's log record
    zlt::OwnRun* m_ownRun = nullptr;  // the worker's; set before the start
    QDateTime m_placedAt;             // when the run was placed, right before its start
    zlt::RunRecordSearch::Outcome m_logOutcome = zlt::RunRecordSearch::Outcome::NotLogged;
    bool m_anotherTestSince = false;
    std::function<bool()> m_storeWhenCut;
    QJsonObject m_keptRecord;                    // the record the database could not take, for the History page to keep
    std::optional<KeptRecordPlace> m_keptPlace;  // where the scheduler's keeper put it (none: the page keeps it)
};

// What a run's status, audit event and mail say of where its refused result is kept; with the file's path and why it
// could not take the result, or (the audit trail's short reason) without.
QString KeptResultText(const KeptRecordPlace& place, bool withFile = true);

}  // namespace qzsched
