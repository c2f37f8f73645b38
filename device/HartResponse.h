// Replies of the HART pass-through commands 166, 245 and 252 (types 7 and 8), taken from the reply text that
// ZltGroup::ReadHARTResponse gives (two lower-case hexadecimal digits a byte). Every reply starts with a four-byte
// header (command, byte count, response code, device status); the data follows, big-endian.
//
// These parsers have no tie to a group, so the scheduler's groups use the same code.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/HResult.h"

namespace zlt {

struct HartReplyHeader {
    std::uint8_t command = 0;
    std::uint8_t byteCount = 0;
    std::uint16_t status = 0;  // response code in the high byte, device status in the low byte

    int ResponseCode() const { return status >> 8; }
    int DeviceStatus() const { return status & 0xFF; }
};

// Command 245: byte, byte, float.
struct HartCommand245Reply {
    HartReplyHeader header;
    std::uint8_t enable = 0;
    std::uint8_t outputState = 0;
    float value = 0;
};

// Command 252 type 8: byte, float, byte.
struct HartCommand252T8Reply {
    HartReplyHeader header;
    std::uint8_t type = 0;
    float value = 0;
    std::uint8_t progress = 0;  // algorithm progress of the later test generation (data byte 5)
};

// Command 252 type 7, one record of the test-result log: byte, byte, 16-bit, byte, 32-bit, float, float.
struct HartCommand252T7Reply {
    HartReplyHeader header;
    std::uint8_t type = 0;
    std::uint8_t logIndex = 0;
    std::uint16_t runNumber = 0;           // data bytes 2-3
    std::uint8_t testResult = 0;           // data byte 4
    std::uint32_t timeInitiatedHours = 0;  // data bytes 5-8
    float lpoNormData = 0;                 // data bytes 9-12
    float rpoNormData = 0;                 // data bytes 13-16
};

// The eleven fields that both forms of the command-166 reply start with.
struct HartCommand166Head {
    std::uint8_t dataSet = 0;
    std::uint8_t testState = 0;                // data byte 1
    std::uint8_t outputState = 0;              // data byte 2: output state held while the test runs
    float stiffnessLimitSetPoint = 0;          // data bytes 3-6
    std::uint8_t algorithmProgress = 0;        // data byte 7 (earlier test generation)
    std::uint8_t algorithmState = 0;           // data byte 8
    std::uint8_t abortCode = 0;                // data byte 9
    std::uint8_t abortState = 0;               // data byte 10
    std::uint16_t testCounter = 0;             // data bytes 11-12
    std::uint8_t lpoStiffnessOutOfLimits = 0;  // data byte 13
    std::uint8_t rpoStiffnessOutOfLimits = 0;  // data byte 14
};

// Command 166, one data set: LPO stiffness, RPO stiffness, damping, LPO mass, RPO mass.
struct HartCommand166Reply {
    HartReplyHeader header;
    HartCommand166Head head;
    float values[5] = {};
};

// Command 166, the later generation's set of six value pairs: the five values above, then the means of drive
// current, delta-T, temperature, density, drive frequency, LPO filter and RPO filter.
struct HartCommand166PairReply {
    HartReplyHeader header;
    HartCommand166Head head;
    float values[12] = {};
};

namespace hart {

// Each parser fills the record from the reply and returns true. A reply that is not whole hexadecimal text, that
// is longer than kMaxHartTextBytes (no device's frame is), answers another command, is shorter than its layout, or
// whose echo is not the question asked (the data set of command 166, the type byte 7 or 8 of command 252) clears
// the whole record (keeping only a header it could read, so the caller can still see the response code), logs why,
// and returns false: a short or foreign reply never leaves the fields of an earlier one looking like a fresh answer.
bool ParseHARTCommand166Response(const QString& reply, int dataSet, HartCommand166Reply* record);
bool ParseHARTCommand166PairResponse(const QString& reply, int dataSet, HartCommand166PairReply* record);
bool ParseHARTCommand245Response(const QString& reply, HartCommand245Reply* record);
bool ParseHARTCommand252T7Response(const QString& reply, HartCommand252T7Reply* record);
bool ParseHARTCommand252T8Response(const QString& reply, HartCommand252T8Reply* record);

// The four header bytes alone; false when the text is not hexadecimal or shorter than the header.
bool ParseReplyHeader(const QString& reply, HartReplyHeader* header);

// The reply's response code (header byte 2, read as the hexadecimal byte it is: "0a" is 10); false when the text
// has no whole header.
bool ReplyResponseCode(const QString& reply, int* code);

// The outcome of an exchange whose reply the caller parsed: 0 for a good answer; ZLTPRO_S_DEVICE_RESPONSE when the
// device refused the command (non-zero response code); ZLTPRO_S_COMM_FAILURE for a reply without a header or one
// that did not parse. `name` names the command in the log.
HRESULT ReplyOutcome(const QString& reply, bool parsed, const char* name);

}  // namespace hart
}  // namespace zlt
