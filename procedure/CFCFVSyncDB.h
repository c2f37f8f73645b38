// The result-log copy: a worker that walks the transmitter's log of test results from the newest record back,
// stops at the first run the results database already holds, and stores the new runs, oldest first. It reports
// its progress to the owner window (the sheet) with WM_SYNCDB_PROGRESS.
//
// Its starter reaches it only through SyncDBControl, a shared state that outlives the thread object: asking it to
// stop and learning that it ended are safe at any time, before, during or after the run, whoever deletes the thread
// object. A starter that keeps the object itself (auto-delete off) must not delete it before Wait() returned.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"
#include "procedure/CThread.h"
#include "procedure/OnlineQZData.h"

namespace quazle {

class CFcfvDBIF;
class ZltGroupFcfvDBSync;

class SyncDBControl {
public:
    void RequestStop() { m_stopRequested.store(true); }
    bool IsStopRequested() const { return m_stopRequested.load(); }
    // The scan and the storing are over (whether or not runs were stored).
    bool IsFinished() const { return m_finished.load(); }
    // Runs stored by the last copy, and runs whose storing failed.
    int StoredCount() const { return m_stored.load(); }
    int FailedCount() const { return m_failed.load(); }

private:
    friend class CFCFVSyncDB;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_stored{0};
    std::atomic<int> m_failed{0};
};

class CFCFVSyncDB : public CThread {
public:
    // At most this many records of the device's log are looked at.
    static constexpr int kMaxRecords = 20;
    // Uncertainty limit stored with a copied run.
    static constexpr float kSyncUncertaintyLimit = 4.0f;

    CFCFVSyncDB();
    ~CFCFVSyncDB() override;

    void SetHartDeviceId(const QString& id) { m_strHartDeviceId = id; }
    void SetSensorSerialNumber(const QString& serial) { m_strSensorSerialNumber = serial; }
    void SetOwnerWindow(zlt::HWND owner) { m_hOwnerWnd = owner; }
    // The database to store into; by default the application's.
    void SetDatabase(CFcfvDBIF* database) { m_pDatabase = database; }

    std::shared_ptr<SyncDBControl> GetControl() const { return m_control; }

protected:
    void Run() override;
    void ThreadExit() override;

private:
    bool ShouldStop() const { return IsStopRequested() || m_control->IsStopRequested(); }
    // Now, less the device's running time since the run started (never later than now).
    QDateTime GetTestDate(unsigned powerOnTime, int timeInitiated);
    // Adds the run and writes its result as one transaction; false leaves no row behind.
    bool StoreRecord(CFcfvDBIF* db, const OnlineQZData& record, int position, unsigned powerOnTime);

    QDateTime m_tmTestDate;
    QDateTime m_tmSecond;
    QString m_strHartDeviceId;
    QString m_strSensorSerialNumber;
    zlt::HWND m_hOwnerWnd = 0;
    std::vector<OnlineQZData> m_arrNewRecords;

    CFcfvDBIF* m_pDatabase = nullptr;
    std::shared_ptr<SyncDBControl> m_control = std::make_shared<SyncDBControl>();
};

}  // namespace quazle
