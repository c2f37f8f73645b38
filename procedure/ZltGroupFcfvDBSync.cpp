/*
 * Selects one record of the device's result log and returns its fields. SetFCFVDataLogIndex has to
 * come before the field getters: on HART it fills m_record from a single reply and the getters
 * then answer from that member without further traffic, while on Fieldbus it writes the index item
 * and the getters read the group's items. The power-on time comes from an item on both protocols.
 */
#include "procedure/ZltGroupFcfvDBSync.h"

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "platform/AppContext.h"

namespace quazle {

using namespace zlt;

ZltGroupFcfvDBSync::ZltGroupFcfvDBSync() : ZltGroupFcfvDBSync(kGroupName) {}

ZltGroupFcfvDBSync::ZltGroupFcfvDBSync(const QString& groupName) : GroupBase(kKind, groupName, false, -1) {
    CreateItem("POWER_ON_TIME");
    // Both conditions must hold for the record items to be created here. Otherwise the group
    // starts with POWER_ON_TIME alone and works with raw HART frames.
    if (IsFF() && IAppContext::instance().IsQuazlemark()) {
        // The device shows in these items the record that FCF_DATALOG_INDEX selects.
        for (const char* name : {"FCF_TEST_RESULT_", "FCF_LPO_NORM_DATA_", "FCF_RPO_NORM_DATA_", "FCF_TIME_HRS_",
                                 "FCF_RUN_NUMBER_", "FCF_DATALOG_INDEX"})
            CreateItem(name);
    } else {
        SetRawHARTFrame(true);
    }
}

ZltGroupFcfvDBSync::~ZltGroupFcfvDBSync() = default;

float ZltGroupFcfvDBSync::GetLPONormData() {
    if (!IsFF()) return m_record.lpoNormData;
    float value = 0.0f;
    GetFloatValue("FCF_LPO_NORM_DATA_", &value, 0.0f, false);
    WriteLog(GetAppLog(), LOG_DEBUG, "FCF_LPO_NORM_DATA_ = %f", double(value));
    return value;
}

float ZltGroupFcfvDBSync::GetRPONormData() {
    if (!IsFF()) return m_record.rpoNormData;
    float value = 0.0f;
    GetFloatValue("FCF_RPO_NORM_DATA_", &value, 0.0f, false);
    WriteLog(GetAppLog(), LOG_DEBUG, "FCF_RPO_NORM_DATA_ = %f", double(value));
    return value;
}

// One byte carries three answers: bits 0 to 3 the result, bits 4 to 6 the second field, and the
// whole byte the log status. For example 0x93 gives result 3, second field 1 and status 0x93,
// whose set bit 7 means failed.
int ZltGroupFcfvDBSync::ResultByte() {
    if (!IsFF()) return m_record.testResult;
    int value = 0;
    GetIntValue("FCF_TEST_RESULT_", &value, 0, false);
    return value;
}

int ZltGroupFcfvDBSync::GetTestResult() { return ResultByte() & 0x0F; }

int ZltGroupFcfvDBSync::GetTestResultField2() { return (ResultByte() >> 4) & 0x07; }

int ZltGroupFcfvDBSync::GetFCFDatalogStatus() { return ResultByte(); }

int ZltGroupFcfvDBSync::GetDatalogRunNumber() {
    if (!IsFF()) return m_record.runNumber;
    int value = 0;
    GetIntValue("FCF_RUN_NUMBER_", &value, 0, false);
    return value;
}

int ZltGroupFcfvDBSync::GetTimeInitiated() {
    if (!IsFF()) return static_cast<int>(m_record.timeInitiatedHours);
    int value = 0;
    GetIntValue("FCF_TIME_HRS_", &value, 0, false);
    return value;
}

int ZltGroupFcfvDBSync::GetFCFVDataLogIndex() {
    if (!IsFF()) return m_record.logIndex;
    int value = 0;
    GetIntValue("FCF_DATALOG_INDEX", &value, 0, false);
    return value;
}

HRESULT ZltGroupFcfvDBSync::SetFCFVDataLogIndex(int index) {
    if (!IsFF()) {
        QString reply;
        // The exchange is repeated while the device is silent: the send is announced once, and a failure is told
        // by the step of the last attempt.
        HRESULT lastSend = 1;
        // Keeps the "sent" line to one entry when the callback runs again for a repeated attempt.
        bool announced = false;
        const HRESULT result = MsgExchangeHARTCommand(HartCommand252T7Text(index), &reply, [&](HRESULT sent) {
            lastSend = sent;
            if (sent != 0 || announced) return;
            announced = true;
            WriteLog(GetAppLog(), LOG_INFO, "Written/sent HART Command252T7 ");
        });
        if (result != 0) {
            WriteLog(GetAppLog(), LOG_ERROR,
                     lastSend != 0 ? "Failed to send/write HART Command252T7"
                                   : "Failed to Read HART Response for Command252T7");
            return result;
        }
        WriteLog(GetAppLog(), LOG_INFO, "Read the HART Response for Command252T7 ");
        // A reply that does not parse selects nothing: reading its cleared record as run number 0 would end a
        // copy early or store zeros.
        return hart::ReplyOutcome(reply, ParseHARTCommand252T7Response(reply, &m_record), "Command252T7");
    }
    // Without the index item nothing is written and the result is 0, the same code as for a
    // successful write.
    if (!FindUsingItemVarName("FCF_DATALOG_INDEX")) return 0;
    const HRESULT result = MsgSyncNameItemWrite("FCF_DATALOG_INDEX", Variant::fromI2(static_cast<std::int16_t>(index)));
    if (result == 0) WriteLog(GetAppLog(), LOG_DEBUG, "ZltGroupFcfvDBSync::SetFCFVDataLogIndex - Success");
    return result;
}

unsigned ZltGroupFcfvDBSync::GetPowerOnTime() {
    // The items are read before the value is taken, so the time is not one left from an earlier
    // read. The call covers the whole group, not just this item.
    MsgSyncReadAllItems();
    std::uint32_t value = 0;
    GetUintValue("POWER_ON_TIME", &value, 0, false);
    return value;
}

// Prepares items for the record named by index and remembers that text for GetRecordIndex(); no
// value is fetched here. FCF_ABORT_CODE_ is added to the group only on this path.
bool ZltGroupFcfvDBSync::ReadRecord(QString index) {
    CreateItem("FCF_DATALOG_INDEX");
    for (const char* name : {"FCF_RUN_NUMBER_", "FCF_TEST_RESULT_", "FCF_ABORT_CODE_", "FCF_TIME_HRS_",
                             "FCF_LPO_NORM_DATA_", "FCF_RPO_NORM_DATA_"})
        CreateDbSyncItem(name, index);
    m_strRecordIndex = index;
    return true;
}

}  // namespace quazle
