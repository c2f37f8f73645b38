// The HART replies a device sends through the host (commands 166 in both forms, 245, 252 type 7, the record of
// the device's result log, and 252 type 8) and the command frames the groups build. Every parser must either
// take a reply whose layout fits or refuse it with a cleared record, and read the fields where the layout puts
// them.
#include <cctype>
#include <cstring>

#include "device/HartFrame.h"
#include "device/HartResponse.h"
#include "fuzz/FuzzSupport.h"

using namespace zlt;

namespace {

// The reply's bytes when it is whole hexadecimal bytes, no longer than any text a device could send.
bool replyBytes(const QString& reply, QByteArray* out) {
    const QByteArray narrow = reply.toLatin1();
    if (narrow.size() % 2 != 0 || narrow.size() > kMaxHartTextBytes) return false;
    for (char c : narrow)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *out = QByteArray::fromHex(narrow);
    return true;
}

float floatAt(const QByteArray& b, int at) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = (bits << 8) | std::uint8_t(b[at + i]);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// Refused: every field but the header as a new record has it.
bool cleared(const HartCommand166Head& h) {
    return h.dataSet == 0 && h.testState == 0 && h.outputState == 0 && h.stiffnessLimitSetPoint == 0 &&
           h.algorithmProgress == 0 && h.algorithmState == 0 && h.abortCode == 0 && h.abortState == 0 &&
           h.testCounter == 0 && h.lpoStiffnessOutOfLimits == 0 && h.rpoStiffnessOutOfLimits == 0;
}
template <typename Record>
bool cleared166(const Record& r) {
    for (float v : r.values)
        if (v != 0) return false;
    return cleared(r.head);
}
bool cleared(const HartCommand166Reply& r) { return cleared166(r); }
bool cleared(const HartCommand166PairReply& r) { return cleared166(r); }
bool cleared(const HartCommand245Reply& r) { return r.enable == 0 && r.outputState == 0 && r.value == 0; }
bool cleared(const HartCommand252T7Reply& r) {
    return r.type == 0 && r.logIndex == 0 && r.runNumber == 0 && r.testResult == 0 && r.timeInitiatedHours == 0 &&
           r.lpoNormData == 0 && r.rpoNormData == 0;
}
bool cleared(const HartCommand252T8Reply& r) { return r.type == 0 && r.value == 0 && r.progress == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

// The first byte is the data set or log index asked for; the rest is the reply text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int asked = data[0] % 8;
    const QString reply = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QByteArray b;
    const bool hex = replyBytes(reply, &b);
    const int n = int(b.size());
    const auto cmd = [&](int c) { return hex && n >= 4 && std::uint8_t(b[0]) == c; };

    HartCommand166Reply r166;
    const bool ok166 = hart::ParseHARTCommand166Response(reply, asked, &r166);
    zltfuzz::check(ok166 == (cmd(0xA6) && n >= 4 + 15 + 20 && std::uint8_t(b[4]) == asked), "command 166 taken");
    if (ok166) {
        for (int i = 0; i < 5; ++i)
            zltfuzz::check(sameFloat(r166.values[i], floatAt(b, 4 + 15 + 4 * i)), "command 166 value");
        zltfuzz::check(r166.head.testCounter == ((std::uint8_t(b[15]) << 8) | std::uint8_t(b[16])), "test counter");
    } else {
        zltfuzz::check(cleared(r166), "a refused command 166 keeps fields");
    }

    HartCommand166PairReply pair;
    const bool okPair = hart::ParseHARTCommand166PairResponse(reply, asked, &pair);
    zltfuzz::check(okPair == (cmd(0xA6) && n >= 4 + 15 + 48 && std::uint8_t(b[4]) == asked), "command 166 pairs taken");
    if (okPair)
        zltfuzz::check(sameFloat(pair.values[11], floatAt(b, 4 + 15 + 44)), "command 166 last pair value");
    else
        zltfuzz::check(cleared(pair), "a refused command 166 (pairs) keeps fields");

    HartCommand245Reply r245;
    const bool ok245 = hart::ParseHARTCommand245Response(reply, &r245);
    zltfuzz::check(ok245 == (cmd(0xF5) && n >= 10), "command 245 taken");
    if (ok245) zltfuzz::check(sameFloat(r245.value, floatAt(b, 6)), "command 245 value");
    if (!ok245) zltfuzz::check(cleared(r245), "a refused command 245 keeps fields");

    HartCommand252T7Reply log;
    const bool okLog = hart::ParseHARTCommand252T7Response(reply, &log);
    zltfuzz::check(okLog == (cmd(0xFC) && n >= 21 && std::uint8_t(b[4]) == 7), "result-log record taken");
    if (okLog) {
        zltfuzz::check(log.runNumber == ((std::uint8_t(b[6]) << 8) | std::uint8_t(b[7])), "run number");
        zltfuzz::check(
            log.timeInitiatedHours == ((std::uint32_t(std::uint8_t(b[9])) << 24) | (std::uint8_t(b[10]) << 16) |
                                       (std::uint8_t(b[11]) << 8) | std::uint8_t(b[12])),
            "time initiated");
        zltfuzz::check(sameFloat(log.rpoNormData, floatAt(b, 17)), "RPO norm data");
    } else {
        zltfuzz::check(cleared(log), "a refused result-log record keeps fields");
    }

    HartCommand252T8Reply status;
    const bool okStatus = hart::ParseHARTCommand252T8Response(reply, &status);
    zltfuzz::check(okStatus == (cmd(0xFC) && n >= 10 && std::uint8_t(b[4]) == 8), "command 252 type 8 taken");
    if (!okStatus) zltfuzz::check(cleared(status), "a refused command 252 type 8 keeps fields");

    int code = -1;
    const bool header = hart::ReplyResponseCode(reply, &code);
    if (header) zltfuzz::check(code >= 0 && code <= 255, "response code");
    hart::ReplyOutcome(reply, okLog, "fuzz");

    // The same text as a command the groups send: refused unless hexadecimal; the bytes are the digits' pairs.
    std::vector<std::uint8_t> frame;
    const bool sent = HartCommandBytes(reply, &frame);
    if (sent) {
        const QString back = HartResponseText(frame);
        zltfuzz::check(reply.toLower().startsWith(back) && back.size() >= reply.size() - 1, "command frame bytes",
                       reply + QStringLiteral(" -> ") + back);
    } else {
        zltfuzz::check(frame.empty(), "a refused command leaves bytes");
    }
    return 0;
}
