/*
 * Turns the text of a HART reply into a typed record and into a result code for the exchange. Each
 * record parser clears its record, narrows the text, has openReply check it and read the header,
 * then reads the data fields in wire order. Commands 166 and 252 finish by comparing the echoed
 * byte, and a mismatch empties the record except for its header. ReplyOutcome reads the header
 * again from the text, so it can tell a refusal from a garbled reply even when parsing failed.
 */
#include "device/HartResponse.h"

#include <QByteArray>
#include <type_traits>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "device/HartFrame.h"
#include "device/HexStringReader.h"

namespace zlt::hart {

namespace {

constexpr int kHeaderBytes = 4;
constexpr std::uint8_t kCommand166 = 0xA6;
constexpr std::uint8_t kCommand245 = 0xF5;
constexpr std::uint8_t kCommand252 = 0xFC;

// The reply as narrow text; empty (so nothing is parsed) when it has none or is longer than any frame's text.
QByteArray narrowReply(const char* what, const QString& reply) {
    // Stays empty when the conversion fails; openReply lets empty text through its digit test and
    // then rejects it as too short.
    QByteArray narrow;
    if (!ConvertToMultiByte(reply, &narrow, kMaxHartTextBytes))
        WriteLog(GetAppLog(), LOG_ERROR, "HART reply for %s has no narrow text or is longer than %d bytes", what,
                 kMaxHartTextBytes);
    return narrow;
}

// Reads the header into *header and leaves the reader at the data. Fails (and logs) for text that is not whole
// hexadecimal bytes, shorter than header plus dataBytes, or the reply of another command. *header is filled
// whenever the text holds a whole header.
bool openReply(const char* what, const QByteArray& narrow, HexStringReader* reader, std::uint8_t command, int dataBytes,
               HartReplyHeader* header) {
    *header = HartReplyHeader();
    if (narrow.size() % 2 != 0 || !HexStringReader::IsHexText(narrow)) {
        WriteLog(GetAppLog(), LOG_ERROR, "HART reply for %s is not hexadecimal bytes: %s", what, narrow);
        return false;
    }
    const int bytes = static_cast<int>(narrow.size() / 2);
    reader->Init(narrow.constData(), static_cast<std::size_t>(narrow.size()));
    // Done before the length check, so a refusal that carries only a header still hands its
    // response code to the caller.
    if (bytes >= kHeaderBytes) {
        reader->ReadByte(&header->command);
        reader->ReadByte(&header->byteCount);
        reader->ReadUInt16(&header->status);
    }
    // This is a minimum, and surplus bytes are left unread. Command 166 needs 4 + 15 + 20 = 39
    // bytes with five values and 4 + 15 + 48 = 67 with twelve.
    if (bytes < kHeaderBytes + dataBytes) {
        WriteLog(GetAppLog(), LOG_ERROR, "HART reply for %s too short: %d bytes, %d needed", what, bytes,
                 kHeaderBytes + dataBytes);
        return false;
    }
    if (header->command != command) {
        WriteLog(GetAppLog(), LOG_ERROR, "HART reply for %s answers command %d", what, int(header->command));
        return false;
    }
    return true;
}

constexpr int kHead166Bytes = 15;  // data bytes 0-14

// The reads follow the wire order, and their widths must add up to kHead166Bytes: nine single
// bytes, one float and one 16-bit value make 9 + 4 + 2 = 15. Their results are ignored because
// openReply has already checked the length.
void readHead166(HexStringReader& r, HartCommand166Head* h) {
    r.ReadByte(&h->dataSet);
    r.ReadByte(&h->testState);
    r.ReadByte(&h->outputState);
    r.ReadFloat(&h->stiffnessLimitSetPoint);
    r.ReadByte(&h->algorithmProgress);
    r.ReadByte(&h->algorithmState);
    r.ReadByte(&h->abortCode);
    r.ReadByte(&h->abortState);
    r.ReadUInt16(&h->testCounter);
    r.ReadByte(&h->lpoStiffnessOutOfLimits);
    r.ReadByte(&h->rpoStiffnessOutOfLimits);
}

// The reply echoes what was asked (a data set, a command-252 type) in its first data byte; another value means the
// reply answers another question, for example one a second client asked of the same device.
bool echoMatches(const char* what, int echoed, int expected) {
    if (echoed == expected) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "HART reply for %s echoes %d where %d was asked", what, echoed, expected);
    return false;
}

template <typename Record>
bool parse166(const char* what, const QString& reply, int dataSet, Record* record) {
    // The value count comes from the record's own array, so both layouts share this code and
    // resizing an array changes the required length with it.
    constexpr int N = static_cast<int>(std::extent_v<decltype(Record::values)>);
    *record = Record();
    const QByteArray narrow = narrowReply(what, reply);
    HexStringReader r;
    if (!openReply(what, narrow, &r, kCommand166, kHead166Bytes + N * 4, &record->header)) return false;
    readHead166(r, &record->head);
    for (float& v : record->values) r.ReadFloat(&v);
    // The echo lies in the data, so it can be compared only after reading; by then the fields hold
    // another data set's values and must be cleared.
    if (!echoMatches(what, record->head.dataSet, dataSet)) {
        const HartReplyHeader header = record->header;
        *record = Record();
        record->header = header;
        return false;
    }
    return true;
}

// The same for the command-252 records, whose echo is the type byte.
template <typename Record>
bool checkType252(const char* what, int type, Record* record) {
    if (echoMatches(what, record->type, type)) return true;
    const HartReplyHeader header = record->header;
    *record = Record();
    record->header = header;
    return false;
}

}  // namespace

bool ParseHARTCommand166Response(const QString& reply, int dataSet, HartCommand166Reply* record) {
    return parse166("command 166", reply, dataSet, record);
}

bool ParseHARTCommand166PairResponse(const QString& reply, int dataSet, HartCommand166PairReply* record) {
    return parse166("command 166 (pairs)", reply, dataSet, record);
}

bool ParseHARTCommand245Response(const QString& reply, HartCommand245Reply* record) {
    *record = HartCommand245Reply();
    const QByteArray narrow = narrowReply("command 245", reply);
    HexStringReader r;
    // The data is 1 + 1 + 4 = 6 bytes. No echo is compared here, so the caller gets enable and
    // output state as the reply gives them.
    if (!openReply("command 245", narrow, &r, kCommand245, 6, &record->header)) return false;
    r.ReadByte(&record->enable);
    r.ReadByte(&record->outputState);
    r.ReadFloat(&record->value);
    return true;
}

bool ParseHARTCommand252T7Response(const QString& reply, HartCommand252T7Reply* record) {
    *record = HartCommand252T7Reply();
    const QByteArray narrow = narrowReply("command 252 type 7", reply);
    HexStringReader r;
    // The fields take 1 + 1 + 2 + 1 + 4 + 4 + 4 = 17 data bytes; a field added below must raise
    // this number, or a short reply would pass with that field unset.
    if (!openReply("command 252 type 7", narrow, &r, kCommand252, 17, &record->header)) return false;
    r.ReadByte(&record->type);
    r.ReadByte(&record->logIndex);
    r.ReadUInt16(&record->runNumber);
    r.ReadByte(&record->testResult);
    r.ReadUInt32(&record->timeInitiatedHours);
    r.ReadFloat(&record->lpoNormData);
    r.ReadFloat(&record->rpoNormData);
    return checkType252("command 252 type 7", 7, record);
}

bool ParseHARTCommand252T8Response(const QString& reply, HartCommand252T8Reply* record) {
    *record = HartCommand252T8Reply();
    const QByteArray narrow = narrowReply("command 252 type 8", reply);
    HexStringReader r;
    // Type byte, float and progress byte: 1 + 4 + 1 = 6.
    if (!openReply("command 252 type 8", narrow, &r, kCommand252, 6, &record->header)) return false;
    r.ReadByte(&record->type);
    r.ReadFloat(&record->value);
    r.ReadByte(&record->progress);
    return checkType252("command 252 type 8", 8, record);
}

bool ParseReplyHeader(const QString& reply, HartReplyHeader* header) {
    *header = HartReplyHeader();
    const QByteArray narrow = narrowReply("the reply header", reply);
    // Tests just the first eight characters, so a reply with damaged or odd-length data after them
    // still yields its header, where openReply would refuse it.
    if (narrow.size() < kHeaderBytes * 2 || !HexStringReader::IsHexText(narrow.left(kHeaderBytes * 2))) return false;
    HexStringReader r(narrow.constData(), kHeaderBytes * 2);
    r.ReadByte(&header->command);
    r.ReadByte(&header->byteCount);
    r.ReadUInt16(&header->status);
    return true;
}

bool ReplyResponseCode(const QString& reply, int* code) {
    HartReplyHeader header;
    if (!ParseReplyHeader(reply, &header)) return false;
    *code = header.ResponseCode();
    return true;
}

HRESULT ReplyOutcome(const QString& reply, bool parsed, const char* name) {
    int code = 0;
    if (!ReplyResponseCode(reply, &code)) {
        WriteLog(GetAppLog(), LOG_ERROR, "The reply to %s has no header: %s", name, reply);
        return ZLTPRO_S_COMM_FAILURE;
    }
    // Comes before the parsed test because a refusal may lack the data. The reply f5020600 is too
    // short for command 245, so parsed is false, yet its code 6 gives ZLTPRO_S_DEVICE_RESPONSE and
    // not a communication failure.
    if (code != 0) {
        WriteLog(GetAppLog(), LOG_ERROR, "The device answered %s with response code %d", name, code);
        return ZLTPRO_S_DEVICE_RESPONSE;
    }
    if (!parsed) return ZLTPRO_S_COMM_FAILURE;
    return 0;
}

}  // namespace zlt::hart
