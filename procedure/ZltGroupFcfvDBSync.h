// The device result-log group ("FCFV_DB_SYNC"): selects one record of the transmitter's log of test results and
// reads its fields. On HART the record comes back as the reply of command 252 type 7; on Fieldbus the device shows
// the selected record in a set of items. The result-log copy and the run thread each own one.
#pragma once

#include "device/HartResponse.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "procedure/GroupBase.h"
#include "procedure/IFcfvFcfvDBSync.h"

namespace quazle {

class ZltGroupFcfvDBSync : public GroupBase<IFcfvFcfvDBSync, ZltGroupFcfvDBSync, ZltGroupFcfvDBSync, zlt::ZltGroup> {
public:
    static constexpr int kKind = 9;
    static constexpr const char* kGroupName = "FCFV_DB_SYNC";

    ZltGroupFcfvDBSync();
    ~ZltGroupFcfvDBSync() override;

    float GetLPONormData() override;
    float GetRPONormData() override;
    int GetTestResult() override;
    int GetTestResultField2() override;
    int GetFCFDatalogStatus() override;
    int GetDatalogRunNumber() override;
    int GetTimeInitiated() override;
    int GetFCFVDataLogIndex() override;
    zlt::HRESULT SetFCFVDataLogIndex(int index) override;
    unsigned GetPowerOnTime() override;
    bool ReadRecord(QString index) override;

    const QString& GetRecordIndex() const { return m_strRecordIndex; }

protected:
    // For a group of the same items under another name on the server.
    explicit ZltGroupFcfvDBSync(const QString& groupName);

private:
    bool IsFF() const { return GetProtocol() == zlt::PROTOCOL_FF; }
    int ResultByte();

    QString m_strRecordIndex;
    zlt::HartCommand252T7Reply m_record;
};

// The run thread's own result-log group: the same group, named "FCFV_DB_SYNC_MONITOR" on the server so that it
// is told apart from the result-log copy's group while both exist.
class ZltGroupFcfvDBSyncMonitor : public ZltGroupFcfvDBSync {
public:
    static constexpr const char* kMonitorGroupName = "FCFV_DB_SYNC_MONITOR";
    ZltGroupFcfvDBSyncMonitor() : ZltGroupFcfvDBSync(kMonitorGroupName) {}
};

}  // namespace quazle
