/*
 * Starts a verification run on the device, chooses its output state and follows its progress,
 * state and stiffness limits. On HART each request is a raw command whose decoded reply is kept in
 * a member, and the state and limit getters answer from the last command 166 reply, so their
 * values are only as fresh as that command. On Fieldbus the same requests become item writes, and
 * progress and limits are converted from items that a group read must have filled. The output
 * state belongs before the start, because on HART the start command carries it along.
 */
#include "scheduler/device/ZltGroupFcfvP3Verify.h"

#include "common/AppLog.h"
#include "device/HartFrame.h"
#include "platform/AppContext.h"

namespace qzsched {

using namespace zlt;

namespace {
constexpr int kModeFrequencyResponse = 6;
}

ZltGroupFcfvP3Verify::ZltGroupFcfvP3Verify(int protocol, const QString& deviceId, IDataItemLookup* database,
                                           int support, bool itk, const QString& groupName)
    : ZltGroup(4, groupName, false, 1000) {
    SetDevice(protocol, deviceId, database, support, itk);
    if (protocol == PROTOCOL_HART) {
        EnableRawCommands();
        return;
    }
    const struct {
        const char* item;
        const char* failure;
    } items[] = {
        {"FF_MODE_BLK_TARGET", nullptr},
        {"LPO_STIFFNESS_OUT_OFF_LIMITS", "Failed to add LPO_STIFFNESS_OUT_OFF_LIMITS "},
        {"RPO_STIFFNESS_OUT_OFF_LIMITS", "Failed to add RPO_STIFFNESS_OUT_OFF_LIMITS "},
        {"ABORT_CODE", "Failed to add ABORT_CODE "},
        {"ALG_STATE_ABORT", "Failed to add ALG_STATE_ABORT"},
        {"ALG_PROGRESS", nullptr},
        {"ENABLE_QZ", "Failed to add ENABLE_QZ"},
        {"OUTPUT_STATE_QZ", "Failed to add OUTPUT_STATE_QZ "},
        {"STIFFNESS_LIMIT_SETPOINT", "Failed to add STIFFNESS_LIMIT_SETPOINT "},
    };
    // A missing item does not stop construction; it shows later, when a call needs it. Entries
    // without a text are skipped silently.
    for (const auto& entry : items)
        if (!CreateItem(QString::fromLatin1(entry.item)) && entry.failure)
            WriteLog(GetAppLog(), LOG_ERROR, entry.failure);
    if (support) CreateItem(QString::fromLatin1(itk ? "ENABLE_ITK_FRF_QZ" : "ENABLE_FRF_QZ"));
}

HRESULT ZltGroupFcfvP3Verify::EnableFRFVerification() {
    // HART has no separate enable item: StartQuazle sends this mode as the start byte of command
    // 245 there, so nothing is left to do.
    if (GetProtocol() == PROTOCOL_HART) return 0;
    const HRESULT result = WriteRequiredItem(QString::fromLatin1(GetITKFlag() ? "ENABLE_ITK_FRF_QZ" : "ENABLE_FRF_QZ"),
                                             Variant::fromI4(1));
    WriteLog(GetAppLog(), LOG_DEBUG, "EnableFRFVerification = %d result = %ld ", 1, long(result));
    return result;
}

int ZltGroupFcfvP3Verify::GetQuazleState() {
    // Reads the kept command 166 head and asks the device nothing. SetFCFVDataSet refreshes it on
    // HART; GetAlgorithmProgress does so only without the support flag, since with it progress
    // comes from command 252 type 8.
    const int state = head166().testState;
    WriteLog(GetAppLog(), LOG_DEBUG, "Quazle state = %d ", state);
    return state;
}

int ZltGroupFcfvP3Verify::OutputStateWhileRunning() {
    const int state = head166().outputState;
    WriteLog(GetAppLog(), LOG_DEBUG, "OutputStateWhileRunning = %d ", state);
    return state;
}

HRESULT ZltGroupFcfvP3Verify::SendCommand252Type8() {
    if (GetProtocol() != PROTOCOL_HART) return 0;
    return SendAndDecodeHARTCommand(HartCommand252T8Text(), "Command252T8", hart::ParseHARTCommand252T8Response,
                                    &m_reply252T8);
}

HRESULT ZltGroupFcfvP3Verify::SetFCFVDataSet(int dataSet) {
    if (GetProtocol() == PROTOCOL_HART) return SendCommand166(dataSet, &m_single166, &m_pair166);
    // A group without the data set item counts as success, unlike SetFCFVDataLogIndex, which fails
    // when its item is missing.
    if (!FindUsingItemVarName(QStringLiteral("QZ_DATASET_INDEX"))) return 0;
    return MsgSyncNameItemWrite(QStringLiteral("QZ_DATASET_INDEX"), Variant::fromI4(dataSet));
}

HRESULT ZltGroupFcfvP3Verify::SetFCFVDataLogIndex(int index) {
    if (GetProtocol() != PROTOCOL_HART)
        return WriteRequiredItem(QStringLiteral("FCF_DATALOG_INDEX"), Variant::fromI4(index));
    return SendAndDecodeHARTCommand(HartCommand252T7Text(index), "Command252T7", hart::ParseHARTCommand252T7Response,
                                    &m_reply252T7);
}

// Command 245 carries both the start byte and the output state, so both setters share it.
// SetFCFVOutPutState sends start byte 0 with the new state; EnableFCFVerification sends the mode
// with the state remembered from before. Choosing state 2 and then starting mode 6 sends (0, 2)
// and then (6, 2).
HRESULT ZltGroupFcfvP3Verify::sendCommand245(int startByte) {
    // Before any output state was chosen the device is told 0.
    const int outputState = m_outputState < 0 ? 0 : m_outputState;
    QString reply;
    const HRESULT result = SendAndReadHARTCommand(HartCommand245Text(startByte, outputState), "Command245", &reply);
    if (result != 0) return result;
    // The response code is the reply's header byte, hexadecimal like every byte of it: "10" is 16, "0a" is 10.
    int code = 0;
    if (!hart::ReplyResponseCode(reply, &code)) return 1;
    // Stored before decoding, so the code survives a reply whose data cannot be decoded;
    // m_reply245 then keeps the last good answer. A return of 0 therefore says only that a reply
    // with a readable response code came, and the device's verdict has to be taken from
    // m_responseCode.
    m_responseCode = code;
    HartCommand245Reply decoded;
    if (hart::ParseHARTCommand245Response(reply, &decoded)) m_reply245 = decoded;
    return 0;
}

HRESULT ZltGroupFcfvP3Verify::SetFCFVOutPutState(int state) {
    HRESULT result;
    if (GetProtocol() == PROTOCOL_HART) {
        // Remembered even when the send fails, so the next start command still carries this state.
        m_outputState = state;
        result = sendCommand245(0);
    } else {
        result =
            MsgSyncNameItemWrite(QStringLiteral("OUTPUT_STATE_QZ"), Variant::fromI2(static_cast<std::int16_t>(state)));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "SetFCFVOutPutState = %d result = %ld ", state, long(result));
    return result;
}

HRESULT ZltGroupFcfvP3Verify::EnableFCFVerification(int mode) {
    HRESULT result;
    if (GetProtocol() == PROTOCOL_HART) {
        // Cleared so that a send that fails does not leave the code of an earlier command looking
        // like the answer to this start.
        m_responseCode = 0;
        result = sendCommand245(mode);
    } else {
        result = MsgSyncNameItemWrite(QStringLiteral("ENABLE_QZ"), Variant::fromI4(mode));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "EnableFCFVerification = %d result = %ld ", mode, long(result));
    return result;
}

HRESULT ZltGroupFcfvP3Verify::StartQuazle(int mode) {
    m_startMode = mode;
    // On Fieldbus, mode 6 has an enable item of its own, which is set to 1, while other modes are
    // written as they are to ENABLE_QZ. On HART every mode, 6 included, goes out as the start byte
    // of command 245.
    const HRESULT result = GetProtocol() != PROTOCOL_HART && mode == kModeFrequencyResponse
                               ? EnableFRFVerification()
                               : EnableFCFVerification(mode);
    WriteLog(GetAppLog(), LOG_DEBUG, "StartQuazle result = %ld ", long(result));
    return result;
}

HRESULT ZltGroupFcfvP3Verify::GetAlgorithmProgress(int* out) {
    HRESULT result;
    int progress = -1;
    if (GetProtocol() != PROTOCOL_HART) {
        ClientSideItem* item = FindUsingItemVarName(QStringLiteral("ALG_PROGRESS"));
        result = item ? item->toInt(&progress) : ZLTPRO_E_ITEM_NOT_FOUND;
        // A failed conversion may have touched the number, so it is put back to -1; *out is then
        // -1 whenever the result is a failure.
        if (result != 0) progress = -1;
    } else if (GetSupportFlag()) {
        result = SendCommand252Type8();
        if (result == 0) progress = m_reply252T8.progress;
    } else {
        // This asks for data set 0 and so replaces the kept reply of a set chosen earlier with
        // SetFCFVDataSet; read that set's values before polling progress. Without the support flag
        // the reply is decoded into the single layout, which is why m_single166 is read next.
        result = SendCommand166(0, &m_single166, &m_pair166);
        if (result == 0) progress = m_single166.head.algorithmProgress;
    }
    *out = progress;
    WriteLog(GetAppLog(), LOG_DEBUG, "GetAlgorithmProgress = %d ", progress);
    return result;
}

int ZltGroupFcfvP3Verify::limitItem(const char* item) {
    ClientSideItem* found = FindUsingItemVarName(QString::fromLatin1(item));
    int value = -1;
    if (!found || found->toInt(&value) != 0) return -1;
    return value;
}

int ZltGroupFcfvP3Verify::GetStiffLPOLimit() {
    const int limit =
        GetProtocol() == PROTOCOL_HART ? head166().lpoStiffnessOutOfLimits : limitItem("LPO_STIFFNESS_OUT_OFF_LIMITS");
    WriteLog(GetAppLog(), LOG_DEBUG, "GetStiffLPOLimit = %d ", limit);
    return limit;
}

int ZltGroupFcfvP3Verify::GetStiffRPOLimit() {
    const int limit =
        GetProtocol() == PROTOCOL_HART ? head166().rpoStiffnessOutOfLimits : limitItem("RPO_STIFFNESS_OUT_OFF_LIMITS");
    WriteLog(GetAppLog(), LOG_DEBUG, "GetStiffRPOLimit = %d ", limit);
    return limit;
}

bool ZltGroupFcfvP3Verify::GetStiffLimits() {
    const int lpo = GetStiffLPOLimit();
    const int rpo = GetStiffRPOLimit();
    WriteLog(GetAppLog(), LOG_DEBUG, "nLPOLimit = %d nRPOLimit = %d", lpo, rpo);
    // On Fieldbus a limit that is missing or unreadable is -1 and counts as not within limits: 0
    // and 0 give true, 0 and -1 give false.
    return lpo == 0 && rpo == 0;
}

HRESULT ZltGroupFcfvP3Verify::SetFFDiagBlockMode(int mode) {
    if (GetProtocol() == PROTOCOL_HART) return 0;
    // The plain write is used here, so a silent device gives a failure code at once instead of
    // being waited out as in the Msg calls.
    return SyncNameItemWrite(QStringLiteral("FF_MODE_BLK_TARGET"), Variant::fromI4(mode));
}

HRESULT ZltGroupFcfvP3Verify::ReadFFDiagBlockMode(int* out) {
    // *out is left untouched here although the result is 0, so the caller has to set it
    // beforehand.
    if (GetProtocol() == PROTOCOL_HART) return 0;
    ClientSideItem* item = FindUsingItemVarName(QStringLiteral("FF_MODE_BLK_TARGET"));
    Variant value;
    HRESULT result = SyncReadItemValue(item, &value);
    int mode = 0;
    if (result == 0) result = item->toInt(&mode);
    if (result != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "Could not read FF Diagnostic block mode ");
        return result;
    }
    *out = mode;
    WriteLog(GetAppLog(), LOG_DEBUG, "FF Diagnostic block mode read successfully");
    return 0;
}

}  // namespace qzsched
