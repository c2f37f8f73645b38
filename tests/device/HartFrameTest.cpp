// The hexadecimal reader, the command frames and the reply parsers of the HART pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "LogCapture.h"
#include "device/HartFrame.h"
#include "device/HartResponse.h"
#include "device/HexStringReader.h"

using namespace zlt;

namespace {

// Checks the text side of the HART pass-through in three layers: reading values from hexadecimal
// text, turning command texts into bytes, and parsing reply texts into records. Replies are
// composed here from known field values, so the tests need no device. Most fields get distinct
// values, which makes a parser that reads at a wrong offset fail. The tests of bad replies first
// fill a record from a good one, since a refused reply must not leave old fields behind.
float floatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The inverse of floatOf, as text with the most significant byte first, the order ReadFloat
// expects: 1.0f gives "3f800000". Padding to eight digits matters, because a dropped leading zero
// would shift every field after it.
QString hexOfFloat(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return QString::asprintf("%08x", bits);
}

}  // namespace

TEST(HexStringReader, ReadsBigEndianValuesAndStopsAtTheEnd) {
    // Eighteen digits: one 16-bit value, three single bytes and one float use them up exactly, so
    // the reads further down start at the very end. Upper and lower case are mixed because both
    // must be accepted.
    const QByteArray text = "1234abcdEF3F800000";
    HexStringReader r(text.constData(), std::size_t(text.size()));
    std::uint16_t u16 = 0;
    EXPECT_TRUE(r.ReadUInt16(&u16));
    EXPECT_EQ(u16, 0x1234);
    std::uint8_t b = 0;
    EXPECT_TRUE(r.ReadByte(&b));
    EXPECT_EQ(b, 0xAB);
    EXPECT_TRUE(r.ReadByte(&b));
    EXPECT_EQ(b, 0xCD);
    EXPECT_TRUE(r.ReadByte(&b));
    EXPECT_EQ(b, 0xEF);
    float f = 0;
    EXPECT_TRUE(r.ReadFloat(&f));
    EXPECT_EQ(f, 1.0f);
    // At the end every read leaves its output as it was.
    b = 0x5A;
    u16 = 0x1111;
    std::uint32_t u32 = 0x22222222;
    EXPECT_FALSE(r.ReadByte(&b));
    EXPECT_FALSE(r.ReadUInt16(&u16));
    EXPECT_FALSE(r.ReadUInt32(&u32));
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(u16, 0x1111);
    EXPECT_EQ(u32, 0x22222222u);
}

TEST(HexStringReader, CutShortAndForeignCharacters) {
    struct Case {
        // The return value tells only whether two characters were there, not whether they were
        // digits: "zz" reads as 0x00 and still returns true. Refusing foreign characters is left
        // to the callers, as the reply parsers do.
        const char* text;
        std::uint8_t before;
        std::uint8_t after;
        bool whole;
    };
    // For "A" the old value 0x07 is shifted up and the digit added, giving 0x7A, and the read
    // reports a short byte. For "zz" the first character counts as 0 and the second repeats that
    // 0.
    const Case cases[] = {
        {"0a", 0x00, 0x0A, true}, {"A", 0x07, 0x7A, false},  // one digit left: (old << 4) | digit
        {"x5", 0x00, 0x05, true},                            // a foreign first character counts as 0
        {"5x", 0x00, 0x55, true},                            // a foreign second character repeats the digit before it
        {"zz", 0xFF, 0x00, true},
    };
    for (const Case& c : cases) {
        HexStringReader r(c.text, std::strlen(c.text));
        std::uint8_t b = c.before;
        EXPECT_EQ(r.ReadByte(&b), c.whole) << c.text;
        EXPECT_EQ(b, c.after) << c.text;
    }
    // A float cut off reads zero bytes for its missing part.
    HexStringReader r("3F80", 4);
    // Unlike the reads at the very end, a float cut short does overwrite its output although it
    // returns false: 3F80 is completed to 3F800000, which is 1.0, and the 5 is lost.
    float f = 5;
    EXPECT_FALSE(r.ReadFloat(&f));
    EXPECT_EQ(f, floatOf(0x3F800000));
}

TEST(HartFrame, CommandTextsAndTheirBytes) {
    struct Case {
        QString text;
        std::vector<std::uint8_t> bytes;
    };
    // A command is its number, a count and the data: data set 3 gives A6 01 03, and log index 19
    // appears as 0x13. Command 245 carries two bytes and a float, so its count is 6.
    const Case cases[] = {
        {HartCommand166Text(3), {0xA6, 0x01, 0x03}},
        {HartCommand245Text(1, 2), {0xF5, 0x06, 0x01, 0x02, 0x3D, 0x23, 0xD7, 0x0A}},
        {HartCommand252T7Text(19), {0xFC, 0x02, 0x07, 0x13}},
        {HartCommand252T8Text(), {0xFC, 0x01, 0x08, 0x00}},
        {QStringLiteral("fc0207"), {0xFC, 0x02, 0x07}},  // lower case is upper-cased first
        {QStringLiteral("A6010"), {0xA6, 0x01}},         // a trailing odd digit is not sent
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(HartCommandBytes(c.text, &bytes)) << c.text.toStdString();
        EXPECT_EQ(bytes, c.bytes) << c.text.toStdString();
    }
    EXPECT_EQ(HartCommand166Text(0), QStringLiteral("A60100"));
    EXPECT_EQ(HartCommand245Text(0, 0), QStringLiteral("F50600003D23D70A"));
    EXPECT_EQ(floatOf(0x3D23D70A), 0.04f);

    // Nothing to send, or a text that would send mangled bytes, is refused.
    for (const QString& bad : {QString(), QStringLiteral("A"), QStringLiteral("A6 01"), QStringLiteral("A60G"),
                               QString(kMaxHartTextBytes + 2, u'A')}) {
        // The vector starts with one byte, so finding it empty proves that a refused text clears
        // the output and no caller can send leftovers. The text above the limit has an even length
        // and only valid digits, so nothing but its length can refuse it. A lone "A" holds no
        // whole byte and is refused, unlike "A6010", which loses only its last digit.
        std::vector<std::uint8_t> bytes{1};
        EXPECT_FALSE(HartCommandBytes(bad, &bytes)) << bad.toStdString();
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(HartFrame, ReplyBytesBecomeLowerCaseText) {
    // The zero byte must become two digits; a single "0" would shift the rest of the text.
    EXPECT_EQ(HartResponseText({0x0A, 0xFC, 0x00, 0x7f}), QStringLiteral("0afc007f"));
    EXPECT_EQ(HartResponseText({}), QString());
}

namespace {

// Reply text: header (command, byte count, response code, device status) then data.
QString reply(int command, int responseCode, const QString& data) {
    // The count includes the response code and the device status, hence the 2: a command-245 reply
    // with two bytes and a float has 6 data bytes and a count of 8.
    return QString::asprintf("%02x%02x%02x%02x", command, int(data.size() / 2 + 2), responseCode, 0x40) + data;
}

// Builds a 15-byte head, the same for both reply layouts, followed by the values 10, 11, 12 and so
// on. Five values make the single layout with 35 data bytes and twelve make the pair layout with
// 63. The first byte, 2, is the data set, and the tests must pass the same number to the parser.
QString command166Data(int floats) {
    QString data = QStringLiteral(
                       "02"
                       "01"
                       "03") +
                   hexOfFloat(1.5f) +
                   QStringLiteral(
                       "2a"
                       "05"
                       "09"
                       "0b"
                       "0102"
                       "01"
                       "00");
    for (int i = 0; i < floats; ++i) data += hexOfFloat(10.0f + float(i));
    return data;
}

}  // namespace

TEST(HartResponse, EveryParserFillsItsRecord) {
    HartCommand166Reply r166;
    ASSERT_TRUE(hart::ParseHARTCommand166Response(reply(0xA6, 0, command166Data(5)), 2, &r166));
    EXPECT_EQ(r166.header.command, 0xA6);
    EXPECT_EQ(r166.header.DeviceStatus(), 0x40);
    EXPECT_EQ(r166.head.dataSet, 2);
    EXPECT_EQ(r166.head.testState, 1);
    EXPECT_EQ(r166.head.outputState, 3);
    EXPECT_EQ(r166.head.stiffnessLimitSetPoint, 1.5f);
    EXPECT_EQ(r166.head.algorithmProgress, 0x2a);
    EXPECT_EQ(r166.head.algorithmState, 5);
    EXPECT_EQ(r166.head.abortCode, 9);
    EXPECT_EQ(r166.head.abortState, 11);
    EXPECT_EQ(r166.head.testCounter, 0x0102);
    EXPECT_EQ(r166.head.lpoStiffnessOutOfLimits, 1);
    EXPECT_EQ(r166.head.rpoStiffnessOutOfLimits, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r166.values[i], 10.0f + float(i));

    HartCommand166PairReply pair;
    ASSERT_TRUE(hart::ParseHARTCommand166PairResponse(reply(0xA6, 0, command166Data(12)), 2, &pair));
    EXPECT_EQ(pair.head.testCounter, 0x0102);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(pair.values[i], 10.0f + float(i));

    HartCommand245Reply r245;
    // Response code 16 does not stop the parsing: a reply with complete data fills its record
    // whatever code it carries, and the caller has to look at the code itself.
    ASSERT_TRUE(hart::ParseHARTCommand245Response(reply(0xF5, 16, "0102" + hexOfFloat(0.04f)), &r245));
    EXPECT_EQ(r245.header.ResponseCode(), 16);
    EXPECT_EQ(r245.enable, 1);
    EXPECT_EQ(r245.outputState, 2);
    EXPECT_EQ(r245.value, 0.04f);

    HartCommand252T7Reply r7;
    // After the type and index come a 16-bit run number, the result byte, a 32-bit hour count and
    // two floats. The hour count has four different bytes, so a wrong byte order would show.
    ASSERT_TRUE(hart::ParseHARTCommand252T7Response(reply(0xFC, 0,
                                                          "07"
                                                          "03"
                                                          "0123"
                                                          "01"
                                                          "00010203" +
                                                              hexOfFloat(0.25f) + hexOfFloat(-0.5f)),
                                                    &r7));
    EXPECT_EQ(r7.type, 7);
    EXPECT_EQ(r7.logIndex, 3);
    EXPECT_EQ(r7.runNumber, 0x0123);
    EXPECT_EQ(r7.testResult, 1);
    EXPECT_EQ(r7.timeInitiatedHours, 0x00010203u);
    EXPECT_EQ(r7.lpoNormData, 0.25f);
    EXPECT_EQ(r7.rpoNormData, -0.5f);

    HartCommand252T8Reply r8;
    ASSERT_TRUE(hart::ParseHARTCommand252T8Response(reply(0xFC, 0, "08" + hexOfFloat(2.0f) + "4b"), &r8));
    EXPECT_EQ(r8.type, 8);
    EXPECT_EQ(r8.value, 2.0f);
    EXPECT_EQ(r8.progress, 75);
}

TEST(HartResponse, BadRepliesClearThePreviousAnswer) {
    // Each parser first gets a good reply, then a bad one: nothing of the good one may survive.
    struct Bad {
        // Names the case in the failure message; the texts themselves would be hard to tell apart.
        const char* why;
        QString text;
    };
    const QString good166 = reply(0xA6, 0, command166Data(5));
    const Bad bad166[] = {
        {"short by one byte", good166.left(good166.size() - 2)},
        {"header only", reply(0xA6, 64, QString())},
        {"odd length", good166 + "0"},
        {"not hexadecimal", QString(good166).replace(10, 2, "zz")},
        {"another command's reply", reply(0xFC, 0, command166Data(5))},
        {"empty", QString()},
    };
    for (const Bad& bad : bad166) {
        HartCommand166Reply record;
        // A new record is filled for each case, so the zeros checked below can come only from the
        // refusal.
        ASSERT_TRUE(hart::ParseHARTCommand166Response(good166, 2, &record));
        test::LogCapture log;
        // Each text breaks one rule. The "zz" replaces the second data byte and leaves the data
        // set byte at 2, so the foreign characters and not a wrong data set cause the refusal.
        EXPECT_FALSE(hart::ParseHARTCommand166Response(bad.text, 2, &record)) << bad.why;
        EXPECT_EQ(record.head.testCounter, 0) << bad.why;
        EXPECT_EQ(record.head.stiffnessLimitSetPoint, 0.0f) << bad.why;
        // The last value was 14 in the good reply, so the zero shows that the record is cleared to
        // its end.
        EXPECT_EQ(record.values[4], 0.0f) << bad.why;
        EXPECT_TRUE(log.contains("HART reply for command 166")) << bad.why;
    }

    // A reply with only its header keeps the header, so the caller still sees the device's response code.
    HartCommand245Reply r245;
    ASSERT_TRUE(hart::ParseHARTCommand245Response(reply(0xF5, 0, "0102" + hexOfFloat(0.04f)), &r245));
    EXPECT_FALSE(hart::ParseHARTCommand245Response(reply(0xF5, 7, QString()), &r245));
    EXPECT_EQ(r245.header.ResponseCode(), 7);
    EXPECT_EQ(r245.enable, 0);
    EXPECT_EQ(r245.value, 0.0f);

    // The other layouts, each one byte short.
    HartCommand166PairReply pair;
    const QString goodPair = reply(0xA6, 0, command166Data(12));
    ASSERT_TRUE(hart::ParseHARTCommand166PairResponse(goodPair, 2, &pair));
    // The five-value reply has the right command and data set but lacks seven floats, 28 bytes, of
    // the pair layout; the length alone must refuse it.
    EXPECT_FALSE(hart::ParseHARTCommand166PairResponse(reply(0xA6, 0, command166Data(5)), 2, &pair));
    EXPECT_EQ(pair.values[0], 0.0f);

    HartCommand252T7Reply r7;
    const QString good7 = reply(0xFC, 0,
                                "07"
                                "03"
                                "0123"
                                "01"
                                "00010203" +
                                    hexOfFloat(0.25f) + hexOfFloat(-0.5f));
    ASSERT_TRUE(hart::ParseHARTCommand252T7Response(good7, &r7));
    // Two characters are one byte, so this cuts into the last float; the run number, though
    // complete in the text, must be cleared too.
    EXPECT_FALSE(hart::ParseHARTCommand252T7Response(good7.left(good7.size() - 2), &r7));
    EXPECT_EQ(r7.runNumber, 0);
    EXPECT_EQ(r7.lpoNormData, 0.0f);

    HartCommand252T8Reply r8;
    const QString good8 = reply(0xFC, 0, "08" + hexOfFloat(2.0f) + "4b");
    ASSERT_TRUE(hart::ParseHARTCommand252T8Response(good8, &r8));
    EXPECT_FALSE(hart::ParseHARTCommand252T8Response(good8.left(good8.size() - 2), &r8));
    EXPECT_EQ(r8.progress, 0);
    EXPECT_EQ(r8.value, 0.0f);
}

// A device's frame is at most a few hundred bytes, so a reply text longer than the limit is not a reply: the fuzzer's
// result-log record padded with hexadecimal digits past the limit is refused whole, at the limit it is still read.
TEST(HartResponse, ReplyLongerThanAnyFrameIsRefused) {
    const QString record = QStringLiteral("fc130040070301230100010203") + hexOfFloat(0.25f) + hexOfFloat(-0.5f);
    // The digits after the record are ignored as long as the text is within the limit, so the
    // length is the only difference between the accepted and the refused text.
    const QString atLimit = record + QString(kMaxHartTextBytes - record.size(), u'a');
    // Two digits are added to keep the length even; with one, the odd length could explain the
    // refusal.
    const QString overLimit = atLimit + QStringLiteral("0A");

    HartCommand252T7Reply r7;
    ASSERT_TRUE(hart::ParseHARTCommand252T7Response(atLimit, &r7));
    EXPECT_EQ(r7.runNumber, 0x0123);
    EXPECT_EQ(r7.rpoNormData, -0.5f);
    int code = -1;
    EXPECT_TRUE(hart::ReplyResponseCode(atLimit, &code));

    test::LogCapture log;
    EXPECT_FALSE(hart::ParseHARTCommand252T7Response(overLimit, &r7));
    EXPECT_EQ(r7.runNumber, 0);
    EXPECT_EQ(r7.rpoNormData, 0.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("longer than %1 bytes").arg(kMaxHartTextBytes)));
    // The limit holds for the response code as well, although its digits stand at the front of the
    // text and could be read.
    EXPECT_FALSE(hart::ReplyResponseCode(overLimit, &code));
    EXPECT_EQ(hart::ReplyOutcome(overLimit, false, "command 252 type 7"), ZLTPRO_S_COMM_FAILURE);
}

TEST(HartResponse, ResponseCodeIsReadAsAHexadecimalByte) {
    int code = -1;
    // The code is the third byte, digits 5 and 6: "0a" is 10 and "10" is 16, not ten. A text that
    // ends before that byte, such as "f504", has no code and is refused.
    EXPECT_TRUE(hart::ReplyResponseCode(QStringLiteral("f5040a00"), &code));
    EXPECT_EQ(code, 10);
    EXPECT_TRUE(hart::ReplyResponseCode(QStringLiteral("f5041000"), &code));
    EXPECT_EQ(code, 16);
    EXPECT_FALSE(hart::ReplyResponseCode(QStringLiteral("Error"), &code));
    EXPECT_FALSE(hart::ReplyResponseCode(QStringLiteral("f504"), &code));
}
