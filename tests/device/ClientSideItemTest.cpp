// The item record: its conversions by type code, the text-to-write rules, the float byte orders, the stale test
// and the way server data is applied.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "LogCapture.h"
#include "device/ClientSideItem.h"
#include "platform/Clock.h"
#include "platform/Locale.h"
#include "platform/OpcDa.h"

using namespace zlt;

namespace {

// Exercises the item record without a group or a server: an item is built, given a value directly
// or through StoreSyncRead and ApplyServerData, and then asked for its state. The conversion tests
// are tables whose rows name a stored value, one adapter function and the expected code and text,
// so a new case needs only a new row. The update tests are sequences instead, where each step
// depends on the state left by the one before and cannot be reordered. The last test runs the two
// sides at once, with one thread applying values while another converts them.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// SetValue alone is enough to make the value the last good one too: the text-to-write tests load
// their model type through this helper and never call a read.
ClientSideItem itemHolding(const Variant& v) {
    ClientSideItem item(nullptr, QStringLiteral("param"), nullptr, {});
    item.SetValue(v);
    return item;
}

// One conversion: its result code and its output as text ("-" when the output was left as it was).
using Conversion = std::function<std::pair<HRESULT, QString>(const ClientSideItem&)>;

// A bool has no spare value to mark an untouched output, so it starts as true. Rows expecting
// "false" with the empty code therefore show that the output was written, and "true" with the
// unknown-type code is the starting value left alone.
std::pair<HRESULT, QString> viaBool(const ClientSideItem& i) {
    bool out = true;
    const HRESULT r = i.toBool(&out);
    return {r, out ? "true" : "false"};
}
// The start value serves as the mark for an untouched output, so no row may expect 0xDEADBEEF
// itself. Eight padded hex digits make sign or zero extension visible.
std::pair<HRESULT, QString> viaUint(const ClientSideItem& i) {
    std::uint32_t out = 0xDEADBEEF;
    const HRESULT r = i.toUint(&out);
    return {r, out == 0xDEADBEEF ? QStringLiteral("-") : QString::asprintf("0x%08x", out)};
}
// -99 is exact in a float, so the equality test is reliable; no row may expect -99 as a result.
// Nine significant digits are enough to tell any two floats apart.
std::pair<HRESULT, QString> viaFloatFromUlong(const ClientSideItem& i) {
    float out = -99;
    const HRESULT r = i.toFloatFromUlong(&out);
    return {r, out == -99 ? QStringLiteral("-") : QString::number(out, 'g', 9)};
}
std::pair<HRESULT, QString> viaFloat(const ClientSideItem& i) {
    float out = -99;
    const HRESULT r = i.toFloat(&out);
    return {r, out == -99 ? QStringLiteral("-") : QString::number(out, 'g', 9)};
}
std::pair<HRESULT, QString> viaInt(const ClientSideItem& i) {
    int out = -99;
    const HRESULT r = i.toInt(&out);
    return {r, out == -99 ? QStringLiteral("-") : QString::number(out)};
}
std::pair<HRESULT, QString> viaLong(const ClientSideItem& i) {
    long out = -99;
    const HRESULT r = i.toLongInt(&out);
    return {r, out == -99 ? QStringLiteral("-") : QString::number(out)};
}
// The output starts as "old", so a row expecting an empty text proves that toString cleared it,
// which it does for an unknown type as well.
std::pair<HRESULT, QString> viaString(const ClientSideItem& i) {
    QString out = "old";
    const HRESULT r = i.toString(&out, false, false);
    return {r, out};
}
// Differs from viaString only in the second argument, which makes an empty or null value appear as
// its type name instead of as nothing.
std::pair<HRESULT, QString> viaStringShowEmpty(const ClientSideItem& i) {
    QString out = "old";
    const HRESULT r = i.toString(&out, true, false);
    return {r, out};
}
// toString8 gives a float eight decimals where toString gives five: 2.5 becomes "2.50000000"
// against "2.50000".
std::pair<HRESULT, QString> viaString8(const ClientSideItem& i) {
    QString out = "old";
    const HRESULT r = i.toString8(&out, false, false);
    return {r, out};
}

}  // namespace

TEST(ClientSideItem, ConversionsByTypeCode) {
    constexpr HRESULT EMPTY = ZLTPRO_E_EMPTY_VALUE;
    constexpr HRESULT UNKNOWN = ZLTPRO_E_UNKNOWN_DATATYPE;
    // The result code and the output are checked separately, because a failing conversion may
    // either zero its output (empty value) or leave it alone (unknown type), and callers can see
    // the difference.
    struct Row {
        const char* name;
        Variant value;
        Conversion convert;
        HRESULT result;
        QString out;
    };
    // The same stored bits can give different answers. An I2 of -2 is 0xFFFE: toInt extends the
    // sign and gives -2, while toUint fills with zeros and gives 0x0000fffe. An R4 of 1.0 gives
    // its pattern 0x3f800000 from toUint, but an R8 of 2.5 is converted by value and gives 2.
    const Row rows[] = {
        // never read: empty everywhere, text only when asked to show it
        {"empty bool", Variant(), viaBool, EMPTY, "false"},
        {"empty uint", Variant(), viaUint, EMPTY, "-"},
        {"empty float", Variant(), viaFloat, EMPTY, "0"},
        {"empty floatFromUlong", Variant(), viaFloatFromUlong, EMPTY, "0"},
        {"empty int", Variant(), viaInt, EMPTY, "0"},
        {"empty long", Variant(), viaLong, EMPTY, "0"},
        {"empty string", Variant(), viaString, 0, ""},
        {"empty string shown", Variant(), viaStringShowEmpty, 0, "VT_EMPTY"},
        {"null string shown", Variant::null(), viaStringShowEmpty, 0, "VT_NULL"},
        {"null int", Variant::null(), viaInt, EMPTY, "0"},
        // I2: sign-extended integers; toUint gives the raw 32 bits
        {"i2 int", Variant::fromI2(-2), viaInt, 0, "-2"},
        {"i2 long", Variant::fromI2(-2), viaLong, 0, "-2"},
        {"i2 uint", Variant::fromI2(-2), viaUint, 0, "0x0000fffe"},
        {"i2 bool", Variant::fromI2(4), viaBool, 0, "true"},
        {"i2 float", Variant::fromI2(4), viaFloat, UNKNOWN, "-"},
        {"i2 string", Variant::fromI2(-2), viaString, 0, "-2"},
        // I4
        {"i4 float", Variant::fromI4(65536), viaFloat, 0, "65536"},
        {"i4 int", Variant::fromI4(-70000), viaInt, 0, "-70000"},
        {"i4 bool zero", Variant::fromI4(0), viaBool, 0, "false"},
        {"i4 string", Variant::fromI4(-70000), viaString, 0, "-70000"},
        // R4: as is for floats, its bit pattern for toUint, no integer form
        {"r4 float", Variant::fromR4(1.0f), viaFloat, 0, "1"},
        {"r4 uint bits", Variant::fromR4(1.0f), viaUint, 0, "0x3f800000"},
        {"r4 int", Variant::fromR4(1.0f), viaInt, UNKNOWN, "-"},
        {"r4 bool", Variant::fromR4(1.0f), viaBool, UNKNOWN, "true"},
        {"r4 string", Variant::fromR4(2.5f), viaString, 0, "2.50000"},
        {"r4 string8", Variant::fromR4(2.5f), viaString8, 0, "2.50000000"},
        {"r4 nan string", Variant::fromR4(kNaN), viaString, 0, "NAN"},
        // R8 (as delivered without the read's coercion): text, and the first 32 bits for toUint
        {"r8 string", Variant::fromR8(12.25), viaString, 0, "12.25000"},
        {"r8 uint", Variant::fromR8(2.5), viaUint, 0, "0x00000002"},  // rounded half to even
        {"r8 float", Variant::fromR8(2.5), viaFloat, UNKNOWN, "-"},
        // UI4: unsigned text, its 32 bits as a float on request
        {"ui4 floatFromUlong", Variant::fromUI4(bitsOf(1.5f)), viaFloatFromUlong, 0, "1.5"},
        {"ui4 uint", Variant::fromUI4(4000000000u), viaUint, 0, "0xee6b2800"},
        {"ui4 string", Variant::fromUI4(4000000000u), viaString, 0, "4000000000"},
        {"ui4 bool", Variant::fromUI4(1), viaBool, 0, "true"},
        {"ui4 int", Variant::fromUI4(1), viaInt, UNKNOWN, "-"},
        {"ui4 float", Variant::fromUI4(1), viaFloat, UNKNOWN, "-"},
        {"i4 floatFromUlong", Variant::fromI4(1), viaFloatFromUlong, UNKNOWN, "-"},
        // BOOL
        {"bool bool", Variant::fromBool(true), viaBool, 0, "true"},
        {"bool string", Variant::fromBool(true), viaString, 0, "1"},
        {"bool string false", Variant::fromBool(false), viaString, 0, "0"},
        {"bool int", Variant::fromBool(true), viaInt, UNKNOWN, "-"},
        // BSTR: counts as empty for integers, trailing blanks dropped from text
        {"bstr int", Variant::fromBstr("42"), viaInt, EMPTY, "0"},
        {"bstr long", Variant::fromBstr("42"), viaLong, EMPTY, "0"},
        {"bstr string", Variant::fromBstr("  SN 42  "), viaString, 0, "  SN 42"},
        {"bstr bool", Variant::fromBstr("1"), viaBool, UNKNOWN, "true"},
        // INT: text and raw bits only
        {"int string", Variant::fromInt(-7), viaString, 0, "-7"},
        {"int uint", Variant::fromInt(7), viaUint, 0, "0x00000007"},
        {"int int", Variant::fromInt(7), viaInt, UNKNOWN, "-"},
        // types no conversion knows
        {"ui1 string", Variant::fromUI1(5), viaString, UNKNOWN, ""},
        {"bytes string", Variant::fromBytes({1, 2}), viaString, UNKNOWN, ""},
        {"ui1 uint", Variant::fromUI1(5), viaUint, UNKNOWN, "-"},
    };
    for (const Row& row : rows) {
        // The item is const here, so the conversions have to stay const member functions for this
        // table to compile.
        const ClientSideItem item = itemHolding(row.value);
        const auto [result, out] = row.convert(item);
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(out, row.out) << row.name;
    }
}

TEST(ClientSideItem, UnknownTypeIsLogged) {
    // The capture covers both calls below, so the three log checks together say what was written,
    // not which call wrote each line. VT_UI1 is type code 17, logged in decimal.
    test::LogCapture log;
    const ClientSideItem item = itemHolding(Variant::fromUI1(5));
    int i = 0;
    EXPECT_EQ(item.toInt(&i), ZLTPRO_E_UNKNOWN_DATATYPE);
    QString s;
    EXPECT_EQ(item.toString(&s, false, false), ZLTPRO_E_UNKNOWN_DATATYPE);
    EXPECT_TRUE(log.contains(" ClientSideItem::toInt ZLTPRO_E_UNKNOWN_DATATYPE "));
    EXPECT_TRUE(log.contains(" default - ZLTPRO_E_UNKNOWN_DATATYPE "));
    EXPECT_TRUE(log.contains(" m_varValue.vt = 17 "));
}

TEST(ClientSideItem, TextToWriteFollowsTheTypeOfTheLastGoodValue) {
    // The type of the last good value decides how the text is read: the same "2" is written for a
    // known number type but refused for an R8, a date or an array.
    struct Row {
        const char* name;
        Variant lastGood;
        QString text;
        Variant expected;  // VT_EMPTY: the value to write stays as it was
        bool logged;
    };
    // For the UI4 rows, 65536 is 0x00010000 and becomes 0x00000001, so 1 is expected; 4294901760
    // is 0xFFFF0000 and becomes 0x0000FFFF. Blanks around a number are dropped, but a string keeps
    // its trailing blank.
    const Row rows[] = {
        {"i2", Variant::fromI2(1), "123", Variant::fromI2(123), false},
        {"i4 with blanks", Variant::fromI4(1), " -7 ", Variant::fromI4(-7), false},
        {"r4", Variant::fromR4(1), "2.5", Variant::fromR4(2.5f), false},
        {"bstr", Variant::fromBstr("a"), "SN 1 ", Variant::fromBstr("SN 1 "), false},
        {"bool true", Variant::fromBool(false), "1", Variant::fromBool(true), false},
        {"bool false", Variant::fromBool(true), "0", Variant::fromBool(false), false},
        // a UI4 parameter travels as a VT_I4 with its 16-bit halves exchanged
        {"ui4 65536", Variant::fromUI4(0), "65536", Variant::fromI4(1), false},
        {"ui4 1", Variant::fromUI4(0), "1", Variant::fromI4(0x00010000), false},
        {"ui4 large", Variant::fromUI4(0), "4294901760", Variant::fromI4(0x0000FFFF), false},
        {"r8 refused", Variant::fromR8(1), "2", Variant(), true},
        {"date refused", Variant::fromDate(1), "2", Variant(), true},
        {"array refused", Variant::fromBytes({1}), "2", Variant(), true},
        {"empty model", Variant(), "2", Variant(), false},
    };
    for (const Row& row : rows) {
        ClientSideItem item = itemHolding(row.lastGood);
        // A known value is loaded first, so that a refused text, which must leave the value to
        // write alone, can be told from one that overwrote it with an empty value.
        const Variant marker = Variant::fromBstr("unchanged");
        item.SetNewWriteValue(marker);
        // Created after the marker is set, so only the parsing of the text can put the expected
        // line in the log.
        test::LogCapture log;
        item.SetNewWriteValue(row.text);
        // An empty expected value stands for "unchanged" and is replaced by the marker before the
        // comparison.
        const Variant expected = row.expected.isEmpty() ? marker : row.expected;
        EXPECT_EQ(item.GetNewWriteValue(), expected)
            << row.name << " got " << item.GetNewWriteValue().toDebugString().toStdString();
        // An item that was never read has no type to follow: its text is dropped without a log
        // line, unlike the refused types, which are logged.
        EXPECT_EQ(log.contains("ClientSideItem::SetNewWriteValue\n"), row.logged) << row.name;
    }

    // "NAN" writes a quiet NaN; another item can serve as the model.
    ClientSideItem model = itemHolding(Variant::fromR4(3));
    // The target has no value of its own, so the R4 type of the result can only come from the
    // model.
    ClientSideItem target = itemHolding(Variant());
    target.SetNewWriteValue(QStringLiteral("NAN"), &model);
    EXPECT_EQ(target.GetNewWriteValue().vt(), VT_R4);
    // A NaN compares unequal to itself, so the number is tested with isnan and the type
    // separately.
    EXPECT_TRUE(std::isnan(target.GetNewWriteValue().fltVal()));
}

// Typed text becomes a device value only when the whole text is a number of the item's type in the user's
// notation (or the device form); anything else is refused with a code and leaves nothing new to write.
TEST(ClientSideItem, TypedTextIsParsedStrictlyInTheUsersLocale) {
    // The user locale is shared by the whole process. Use only non-fatal EXPECT checks below: an
    // ASSERT that failed would return before the locale is put back, and later tests would run in
    // the wrong one.
    const QLocale saved = userLocale();
    struct Row {
        QLocale::Language language;
        Variant lastGood;
        const char* text;
        HRESULT code;
        // Read only when the code is S_OK; for the other rows the marker is expected, whatever
        // stands here.
        Variant expected;
    };
    const QLocale::Language en = QLocale::English, de = QLocale::German;
    // Group separators count only where they belong: in English "1,234" is 1234, but "12,5" is
    // refused rather than read as 125. In German the roles are exchanged, so "1.234" is 1234 for
    // an I4. A fraction for an integer type is no number at all, never a truncated one, while a
    // well-formed number too big for its type gets the range code: 2147483648 is one above the I4
    // maximum, and 1e39 exceeds the largest float, about 3.4e38.
    const Row rows[] = {
        {en, Variant::fromR4(1), "12,5", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromR4(1), "1,234.5", S_OK, Variant::fromR4(1234.5f)},
        {en, Variant::fromR4(1), "abc", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromR4(1), "", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromR4(1), "inf", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromR4(1), "1e39", ZLTPRO_E_OUT_OF_RANGE, Variant()},
        {en, Variant::fromI4(1), "12,5", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromI4(1), "12.5", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {en, Variant::fromI4(1), "1,234", S_OK, Variant::fromI4(1234)},
        {en, Variant::fromI4(1), "2147483648", ZLTPRO_E_OUT_OF_RANGE, Variant()},
        {en, Variant::fromI2(1), "70000", ZLTPRO_E_OUT_OF_RANGE, Variant()},
        {en, Variant::fromI2(1), "-32768", S_OK, Variant::fromI2(-32768)},
        {en, Variant::fromUI4(0), "-1", ZLTPRO_E_OUT_OF_RANGE, Variant()},
        {en, Variant::fromUI4(0), "4294967296", ZLTPRO_E_OUT_OF_RANGE, Variant()},
        {en, Variant::fromBool(false), "yes", ZLTPRO_E_NOT_A_NUMBER, Variant()},
        {de, Variant::fromR4(1), "12,5", S_OK, Variant::fromR4(12.5f)},
        {de, Variant::fromR4(1), "1.234,5", S_OK, Variant::fromR4(1234.5f)},
        {de, Variant::fromI4(1), "1.234", S_OK, Variant::fromI4(1234)},
        {de, Variant::fromR4(1), "12,5x", ZLTPRO_E_NOT_A_NUMBER, Variant()},
    };
    for (const Row& row : rows) {
        // Set before the text is parsed, because the notation is taken from the locale in force at
        // that moment.
        setUserLocale(QLocale(row.language));
        ClientSideItem item = itemHolding(row.lastGood);
        const Variant marker = Variant::fromBstr("unchanged");
        item.SetNewWriteValue(marker);
        EXPECT_EQ(item.SetNewWriteValue(QString::fromLatin1(row.text)), row.code) << row.text;
        EXPECT_EQ(item.GetNewWriteValue(), row.code == S_OK ? row.expected : marker)
            << row.text << " got " << item.GetNewWriteValue().toDebugString().toStdString();
    }
    setUserLocale(saved);
}

// An R8 is kept as R8 only when it does not fit an unsigned 32-bit; its raw bits are no answer.
TEST(ClientSideItem, UnsignedOfAnR8IsConvertedOrRefused) {
    // The start value 7 must survive both refusals. -1.0 lies below the unsigned range and 5e9
    // above its maximum of 4294967295.
    std::uint32_t out = 7;
    EXPECT_EQ(itemHolding(Variant::fromR8(-1.0)).toUint(&out), ZLTPRO_E_OUT_OF_RANGE);
    EXPECT_EQ(itemHolding(Variant::fromR8(5e9)).toUint(&out), ZLTPRO_E_OUT_OF_RANGE);
    EXPECT_EQ(out, 7u) << "left as it was";
    EXPECT_EQ(itemHolding(Variant::fromR8(12.0)).toUint(&out), S_OK);
    EXPECT_EQ(out, 12u);
}

TEST(ClientSideItem, FloatByteOrders) {
    struct Row {
        int code;
        std::uint8_t expected[4];
    };
    // The input bytes equal their own positions, so each expected array reads as "which source
    // byte lands here". Code 0 exchanges the two 16-bit halves, 2 reverses all four bytes, 3
    // exchanges the bytes within each half, and 1 changes nothing; codes outside the set, such as
    // 100 and -5, also change nothing.
    const Row rows[] = {
        {0, {2, 3, 0, 1}}, {1, {0, 1, 2, 3}},   {2, {3, 2, 1, 0}},
        {3, {1, 0, 3, 2}}, {100, {0, 1, 2, 3}}, {-5, {0, 1, 2, 3}},
    };
    for (const Row& row : rows) {
        std::uint8_t bytes[4] = {0, 1, 2, 3};
        ClientSideItem::floatByteSwap(bytes, row.code);
        EXPECT_EQ(std::memcmp(bytes, row.expected, 4), 0) << row.code;
    }
    // Without a connected transmitter there is nothing to swap.
    std::uint8_t bytes[4] = {0, 1, 2, 3};
    ClientSideItem item;
    item.floatByteSwap(bytes);
    const std::uint8_t same[4] = {0, 1, 2, 3};
    EXPECT_EQ(std::memcmp(bytes, same, 4), 0);
}

TEST(ClientSideItem, ArgumentListsAndDefaults) {
    // Each list is a count followed by that many arguments: 2 takes 1001 and 1002, 0 makes an
    // empty second list, 1 takes 7, and -1 stops the scan, so 3 and 9 are never used.
    const int args[] = {2, 1001, 1002, 0, 1, 7, -1, 3, 9};
    ClientSideItem item(nullptr, QStringLiteral("p"), nullptr, ItemArgs(args));
    // Lists are numbered from 1, and asking for a number past the last list gives an empty list,
    // not an error.
    EXPECT_EQ(item.GetFixedArgList(1), (std::vector<int>{1001, 1002}));
    EXPECT_TRUE(item.GetFixedArgList(2).empty());
    EXPECT_EQ(item.GetFixedArgList(3), (std::vector<int>{7}));
    EXPECT_TRUE(item.GetFixedArgList(4).empty());  // the negative count ended the lists
    EXPECT_EQ(item.GetPrecision(), 5);
    EXPECT_TRUE(item.GetReadValid());
    EXPECT_TRUE(item.GetHasControls());
    EXPECT_FALSE(item.IsUpdated());
    // An item that was never read carries a fixed, valid date instead of a null one, so code
    // comparing time stamps must allow for this value.
    EXPECT_EQ(item.GetTimeStamp(), ClientSideItem::NeverReadTime());
    EXPECT_EQ(item.GetTimeStamp().date(), QDate(1970, 1, 3));

    ClientSideItem copy(item);
    EXPECT_EQ(copy.GetFixedArgList(1), item.GetFixedArgList(1));
    EXPECT_EQ(copy.GetProtocolItemName(), QStringLiteral("p"));
}

TEST(ClientSideItem, SyncReadStoresR8AsUI4AndKeepsTheLastGoodValue) {
    ScopedVirtualClock clock;
    ClientSideItem item(nullptr, QStringLiteral("p"), nullptr, {});
    const QDateTime t = clock.clock.currentDateTimeLocal();
    // 41.5 lies halfway and goes to the even neighbour 42, just as 2.5 goes to 2 in the conversion
    // table. The stored type changes as well: later conversions see a UI4, which toInt and toFloat
    // do not accept.
    item.StoreSyncRead(Variant::fromR8(41.5), OPC_QUALITY_GOOD, t);
    EXPECT_EQ(item.GetValue(), Variant::fromUI4(42));  // half to even
    EXPECT_EQ(item.GetLastGoodValue(), Variant::fromUI4(42));
    EXPECT_EQ(item.GetTimeStamp(), t);
    EXPECT_TRUE(item.IsUpdated());
    EXPECT_TRUE(item.IsLastRead());

    // An R8 that no UI4 can hold stays R8 rather than wrapping into a plausible number.
    item.StoreSyncRead(Variant::fromR8(-3.0), OPC_QUALITY_GOOD, t);
    EXPECT_EQ(item.GetValue(), Variant::fromR8(-3.0));

    // A bad read empties the current value and moves the old one to the previous value, while the
    // last good value stays, so the type for text to write is still known after a failure.
    item.StoreSyncRead(Variant(), OPC_QUALITY_BAD, QDateTime());
    EXPECT_TRUE(item.GetValue().isEmpty());
    EXPECT_EQ(item.GetPreviousValue(), Variant::fromR8(-3.0));
    EXPECT_EQ(item.GetLastGoodValue(), Variant::fromR8(-3.0));
    EXPECT_EQ(item.GetQuality(), OPC_QUALITY_BAD);
    EXPECT_EQ(item.GetPreviousQuality(), OPC_QUALITY_GOOD);
    EXPECT_EQ(item.GetTimeStamp(), t);  // no time stamp given: the last good one stays
}

TEST(ClientSideItem, StaleUpdates) {
    ScopedVirtualClock clock;
    ClientSideItem item(nullptr, QStringLiteral("p"), nullptr, {});
    const QDateTime t = clock.clock.currentDateTimeLocal();
    // FILETIME counts in UTC, so the local time is converted first; without that the comparison
    // would be off by the zone's offset.
    const FILETIME earlier = fileTimeFromDateTime(t.addSecs(-1).toUTC());
    const FILETIME same = fileTimeFromDateTime(t.toUTC());

    item.StoreSyncRead(Variant::fromI4(1), OPC_QUALITY_GOOD, t);
    EXPECT_FALSE(item.IsStaleUpdate(earlier)) << "just read synchronously: never stale";
    // Applying server data ends the exemption given by the synchronous read. From here the time
    // stamps decide, and only a strictly older one is stale; an equal one is accepted.
    item.ApplyServerData(Variant::fromI4(2), OPC_QUALITY_GOOD, t, false);
    EXPECT_TRUE(item.IsStaleUpdate(earlier));
    EXPECT_FALSE(item.IsStaleUpdate(same));

    test::LogCapture log;
    EXPECT_FALSE(item.IsStaleUpdate(FILETIME{}));  // 1601: outside the calendar the programs use
    // Both extremes of FILETIME fall outside the range, and such a stamp counts as not stale
    // instead of blocking the update.
    EXPECT_FALSE(item.IsStaleUpdate(FILETIME{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(log.contains("time stamp out of range"));
}

TEST(ClientSideItem, AppliedServerDataMarksRealChanges) {
    ClientSideItem item(nullptr, QStringLiteral("p"), nullptr, {});
    const QDateTime t;
    item.ApplyServerData(Variant::fromR4(kNaN), OPC_QUALITY_GOOD, t, false);
    // The mark is cleared after every step that reports a change, so the next result cannot come
    // from a mark still pending.
    item.SetChanged(false);
    // A plain comparison would find NaN different from NaN and report a change on every update of
    // a parameter that stays NaN.
    EXPECT_FALSE(item.ApplyServerData(Variant::fromR4(kNaN), OPC_QUALITY_GOOD, t, false)) << "NaN equals NaN";
    EXPECT_TRUE(item.ApplyServerData(Variant::fromR4(1.0f), OPC_QUALITY_GOOD, t, false)) << "NaN to a number";
    item.SetChanged(false);
    EXPECT_FALSE(item.ApplyServerData(Variant::fromR4(1.0f), OPC_QUALITY_GOOD, t, false));
    EXPECT_TRUE(item.ApplyServerData(Variant::fromR4(1.0f), OPC_QUALITY_UNCERTAIN, t, false)) << "quality";
    item.SetChanged(false);
    // The number is still 1; only the type goes from R4 to I4, and that alone counts as a change.
    EXPECT_TRUE(item.ApplyServerData(Variant::fromI4(1), OPC_QUALITY_UNCERTAIN, t, false)) << "type";
    item.SetChanged(false);
    // The last argument marks a read completion, which reports a change even when value, type and
    // quality are the same.
    EXPECT_TRUE(item.ApplyServerData(Variant::fromI4(1), OPC_QUALITY_UNCERTAIN, t, true)) << "read completion";
    item.SetChanged(false);
    // After a synchronous read the next applied update reports a change even if nothing differs;
    // that update uses up the effect, so the one after it is compared normally.
    item.StoreSyncRead(Variant::fromI4(1), OPC_QUALITY_UNCERTAIN, t);
    EXPECT_TRUE(item.ApplyServerData(Variant::fromI4(1), OPC_QUALITY_UNCERTAIN, t, false)) << "forced by a read";
    item.SetChanged(false);
    EXPECT_FALSE(item.ApplyServerData(Variant::fromI4(1), OPC_QUALITY_UNCERTAIN, t, false)) << "forced once only";
}

TEST(ClientSideItem, ValuesAreSafeToShareBetweenThreads) {
    // The request thread applies server data while the owner converts and reads the same item.
    ClientSideItem item(nullptr, QStringLiteral("p"), nullptr, {});
    std::atomic<bool> stop{false};
    std::thread requestThread([&] {
        for (int i = 0; i < 2000; ++i) {
            // Switching between a float and a string on each round replaces a plain number by a
            // string and back, so a conversion running without protection could meet a
            // half-replaced value. The last index, 1999, is odd, which is why the final type is
            // R4.
            item.ApplyServerData(i % 2 ? Variant::fromR4(float(i)) : Variant::fromBstr(QString::number(i)),
                                 OPC_QUALITY_GOOD, QDateTime(), false);
            item.SetChanged(false);
        }
        stop = true;
    });
    int conversions = 0;
    // At least one round, however soon the other thread is done on a loaded machine.
    do {
        QString text;
        float f = 0;
        // The result codes are not checked, since the type may change between any two calls; the
        // point is that each call works on one consistent value.
        item.toString(&text, true, false);
        item.toFloat(&f);
        const Variant copy = item.GetValue();
        // VT_EMPTY is allowed because this loop can run before the first value has been applied.
        EXPECT_TRUE(copy.vt() == VT_EMPTY || copy.vt() == VT_R4 || copy.vt() == VT_BSTR);
        ++conversions;
    } while (!stop);
    // Joined before the final checks, so the last applied value is in place, and before the item
    // and the flag that the thread holds by reference go out of scope.
    requestThread.join();
    EXPECT_GT(conversions, 0);
    EXPECT_EQ(item.GetValue().vt(), VT_R4);
}
