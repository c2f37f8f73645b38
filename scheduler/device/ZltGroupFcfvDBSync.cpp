/*
 * Gives one stored test result at a time through the same getters for both protocols. On HART,
 * SetFCFVDataLogIndex fetches and decodes the record into m_record, and the getters answer from
 * that copy. On Fieldbus it only writes the index, and the getters convert item values that the
 * caller has to refresh with a group read in between. A Fieldbus device without the support flag
 * gets no items, so selecting a record fails there.
 */
#include "scheduler/device/ZltGroupFcfvDBSync.h"

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "platform/AppContext.h"

namespace qzsched {

using namespace zlt;

ZltGroupFcfvDBSync::ZltGroupFcfvDBSync(int protocol, const QString& deviceId, int /*hartDeviceType*/,
                                       IDataItemLookup* database, int support, bool itk, const QString& groupName)
    : ZltGroup(7, groupName, false, 1000) {
    SetDevice(protocol, deviceId, database, support, itk);
    if (protocol == PROTOCOL_HART) {
        EnableRawCommands();
    } else if (support) {
        for (const char* name : {"FCF_TEST_RESULT_", "FCF_LPO_NORM_DATA_", "FCF_RPO_NORM_DATA_", "FCF_TIME_HRS_",
                                 "FCF_RUN_NUMBER_", "FCF_DATALOG_INDEX"})
            CreateItem(QString::fromLatin1(name));
    }
}

int ZltGroupFcfvDBSync::integerItem(const char* item, const char* getter, bool asLong) {
    ClientSideItem* found = FindUsingItemVarName(QString::fromLatin1(item));
    // This 0 looks just like a stored 0; only an item that is present but fails to convert gives
    // -1.
    if (!found) return 0;
    long value = 0;
    HRESULT result;
    if (asLong) {
        result = found->toLongInt(&value);
    } else {
        int v = 0;
        result = found->toInt(&v);
        value = v;
    }
    if (result != 0) {
        if (getter)
            WriteLog(GetAppLog(), LOG_ERROR, "Read Failed for ZltGroupFcfvDBSync::%s(): %ld", getter, long(result));
        return -1;
    }
    return static_cast<int>(value);
}

int ZltGroupFcfvDBSync::resultByte(const char* getter) {
    if (GetProtocol() == PROTOCOL_HART) return m_record.testResult;
    return integerItem("FCF_TEST_RESULT_", getter, false);
}

float ZltGroupFcfvDBSync::GetLPONormData() {
    if (GetProtocol() == PROTOCOL_HART) return m_record.lpoNormData;
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("FCF_LPO_NORM_DATA_"));
    float value = 0;
    // Missing and unconvertible items both end as 0.0 here, and this getter logs neither case.
    return item && item->toFloat(&value) == 0 ? value : 0.0f;
}

float ZltGroupFcfvDBSync::GetRPONormData() {
    if (GetProtocol() == PROTOCOL_HART) return m_record.rpoNormData;
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("FCF_RPO_NORM_DATA_"));
    float value = 0;
    return item && item->toFloat(&value) == 0 ? value : 0.0f;
}

int ZltGroupFcfvDBSync::GetTestResult() {
    // The null getter name keeps a failure out of the log. The test for a negative byte has to
    // come before the mask, since -1 & 0xF would pass for result 15. A byte of 0x53 gives 3 here
    // and 5 from GetTestResultField2.
    const int byte = resultByte(nullptr);
    return byte < 0 ? -1 : (byte & 0xF);
}

int ZltGroupFcfvDBSync::GetTestResultField2() {
    const int byte = resultByte(nullptr);
    // Bit 7 is masked off, so 0xD3 gives 5 just as 0x53 does.
    return byte < 0 ? -1 : ((byte >> 4) & 7);
}

int ZltGroupFcfvDBSync::GetFCFDatalogStatus() { return resultByte("GetFCFDatalogStatus"); }

int ZltGroupFcfvDBSync::GetDatalogRunNumber() {
    if (GetProtocol() == PROTOCOL_HART) return m_record.runNumber;
    return integerItem("FCF_RUN_NUMBER_", "GetDatalogRunNumber", false);
}

int ZltGroupFcfvDBSync::GetTimeInitiated() {
    if (GetProtocol() == PROTOCOL_HART) return static_cast<int>(m_record.timeInitiatedHours);
    return integerItem("FCF_TIME_HRS_", "GetTimeInitiated", true);
}

int ZltGroupFcfvDBSync::GetFCFVDataLogIndex() {
    if (GetProtocol() == PROTOCOL_HART) return m_record.logIndex;
    return integerItem("FCF_DATALOG_INDEX", "GetFCFVDataLogIndex", false);
}

HRESULT ZltGroupFcfvDBSync::SetFCFVDataLogIndex(int index) {
    // A failed send or an undecodable reply leaves m_record as it was, so the getters go on
    // answering for the earlier index; check the code before using them.
    if (GetProtocol() == PROTOCOL_HART)
        return SendAndDecodeHARTCommand(HartCommand252T7Text(index), "Command252T7",
                                        hart::ParseHARTCommand252T7Response, &m_record);
    const HRESULT result = WriteRequiredItem(QStringLiteral("FCF_DATALOG_INDEX"), Variant::fromI4(index));
    if (result != 0)
        WriteLog(GetAppLog(), LOG_ERROR, " Failed to write ZltGroupFcfvDBSync::SetFCFVDataLogIndex: %ld", long(result));
    return result;
}

}  // namespace qzsched
