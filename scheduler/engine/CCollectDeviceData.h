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

    CCollectDeviceData(const CDeviceInfo& device, zlt::IOPCServer* server, int deviceType, CFcfvDBIF* database,
                       int supported, int startMode, IRunHost& host, Pause pause);
    virtual ~CCollectDeviceData();
    CCollectDeviceData(const CCollectDeviceData&) = delete;
    CCollectDeviceData& operator=(const CCollectDeviceData&) = delete;

    // Makes the three groups on the server; false (logged) when one cannot be made.
    bool Init();
    void SetTaskSettings(int outputBehaviour, const QString& note, const QString& testName, const QString& groupName,
                         bool automaticReport);

    // Reads data sets first to end - 1 (the abort fields come with data set 0).
    int ReadDataSets(int first, int end);
    Result CollectAndStore();

    bool GetPassed() const { return m_passed; }
    int GetAbortState() const { return m_abortState; }
    int GetAbortCode() const { return m_abortCode; }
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

private:
    static constexpr int kDataSets = 6;
    using Series = std::array<float, kDataSets>;

    enum class LogSearch { Found, Missing, ReadFailed, GaveUp };
    // Selects the result-log record of the run numbered `wanted` (the counter after the run), looking down the
    // log below later runs and again after a pause while it is not logged yet.
    LogSearch findRunRecord(int wanted);
    // Selects and reads one record (0 the newest) and sets *number to its run number; when it cannot be read, how
    // the search ends.
    std::optional<LogSearch> readLogRecord(int index, int* number);
    bool storeStatistics();
    void postHistory(const QDateTime& testTime);
    void readCustomer();

    CDeviceInfo m_device;
    IRunHost& m_host;
    zlt::IOPCServer* m_server;
    CFcfvDBIF* m_database;
    Pause m_pause;
    int m_deviceType;
    int m_supported;
    int m_startMode;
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
    QJsonObject m_keptRecord;       // the record the database could not take, for the History page to keep
};

}  // namespace qzsched
