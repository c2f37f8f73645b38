/*
 * Checks number, text and message-box helpers and the exchange of values between edit fields and
 * variables. Much of it depends on process-wide state: the user locale, the negative-number
 * format, the prompt service and the application context. Small scope objects set the first three,
 * and the first two of these put the old setting back. Number tests often run a value through its
 * shown form and back to the device or variable, so both directions must agree on separators and
 * signs. Message boxes go to a recorder, which lets a test count them and read their text.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryFile>
#include <QTextCursor>
#include <cmath>
#include <limits>
#include <vector>

#include "common/ZltUtility.h"
#include "platform/AppContext.h"
#include "platform/Locale.h"
#include "platform/Prompts.h"
#include "tests/device/LogCapture.h"

using namespace zlt;

namespace {

// Records every box and answers with a fixed button.
class RecordingPrompts : public PromptService {
public:
    // Takes over the boxes of the whole process from construction on. The destructor installs null
    // and not the service before it, so two recorders must not overlap: the end of one would cut
    // off the other.
    explicit RecordingPrompts(int answer = IDOK) : m_answer(answer) { PromptService::install(this); }
    ~RecordingPrompts() override { PromptService::install(nullptr); }
    int show(const PromptRequest& request) override {
        // Keeps a copy, so a test can look at the request after the call that raised it has
        // returned.
        requests.push_back(request);
        return m_answer;
    }
    std::vector<PromptRequest> requests;

private:
    int m_answer;
};

// Sets the user locale for a scope.
class ScopedLocale {
public:
    // The old locale is read in the initialiser list, before the body sets the new one. Scopes can
    // nest, as each puts back what it found.
    explicit ScopedLocale(const QLocale& locale) : m_saved(userLocale()) { setUserLocale(locale); }
    ~ScopedLocale() { setUserLocale(m_saved); }

private:
    QLocale m_saved;
};

// Sets the negative-number order and leading-zero setting for a scope.
class ScopedNumberFormat {
public:
    // Both settings are read before either is changed, so a scope inside another restores the
    // outer scope's values and not the defaults.
    ScopedNumberFormat(int negativeOrder, bool leadingZero)
        : m_order(userNegativeNumberOrder()), m_leadingZero(userLeadingZero()) {
        setUserNegativeNumberOrder(negativeOrder);
        setUserLeadingZero(leadingZero);
    }
    ~ScopedNumberFormat() {
        setUserNegativeNumberOrder(m_order);
        setUserLeadingZero(m_leadingZero);
    }

private:
    int m_order;
    bool m_leadingZero;
};

const QLocale kGerman(QLocale::German, QLocale::Germany);
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

}  // namespace

TEST(DoubleToString, FormsByMagnitudeAndPrecision) {
    ScopedLocale english(kEnglish);
    struct Case {
        double value;
        int precision;
        const char* expected;
    };
    // Magnitudes from 1e-8 to 1e8 take fixed notation with the given decimals. Beyond that the
    // text has ten significant digits whatever the precision: 1e9 still fits without an exponent,
    // 123456789012 does not and becomes 1.234567890e+11. Zero counts the precision as significant
    // digits, hence four decimals for 5.
    const Case cases[] = {
        {0.0, 5, "0.0000"},  // zero keeps the %#.*g form
        {12.5, 5, "12.50000"},
        {-12.5, 5, "-12.50000"},  // negatives take the form of their magnitude
        {-12345.678, 5, "-12345.67800"},
        {1234.5, 2, "1234.50"},
        {-2.5, 2, "-2.50"},
        {2e-9, 5, "2.000000000e-09"},  // %#.*g would show an exponent: %#.10g
        {-2e-9, 5, "-2.000000000e-09"},
        {1e-8, 5, "0.00000"},  // the lower bound itself is in the fixed range
        {1e8, 2, "100000000.00"},
        {1e9, 5, "1000000000."},
        {-1.5e9, 2, "-1500000000."},
        {123456789012.0, 3, "1.234567890e+11"},
        {1.0, -1, "1.00000"},     // below 0: 5
        {1.0, 12, "1.00000000"},  // above 8: 8
        {0.5, 0, "0."},
        {3.14159265, 8, "3.14159265"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoubleToString(c.value, c.precision, false).toStdString(), c.expected)
            << c.value << " precision " << c.precision;
}

TEST(DoubleToString, LocalisedUsesLocaleDecimalWithoutGrouping) {
    {
        ScopedLocale german(kGerman);
        EXPECT_EQ(DoubleToString(1234.5, 2, true), QStringLiteral("1234,50"));
        EXPECT_EQ(DoubleToString(-12345.678, 2, true), QStringLiteral("-12345,68"));
        EXPECT_EQ(DoubleToString(1234567.0, 0, true), QStringLiteral("1234567"));
        // In the localised form zero gets all five decimals, where the plain form above shows
        // 0.0000.
        EXPECT_EQ(DoubleToString(0.0, 5, true), QStringLiteral("0,00000"));
        EXPECT_EQ(DoubleToString(2e-9, 5, true), QStringLiteral("2.000000000e-09"));  // not a plain number
    }
    ScopedLocale english(kEnglish);
    EXPECT_EQ(DoubleToString(1234567.891, 2, true), QStringLiteral("1234567.89"));
}

TEST(LocaleNumberText, FormatRoundsAndSeparators) {
    ScopedLocale german(kGerman);
    struct Case {
        const char* in;
        int digits;
        const char* out;
    };
    // Rounding works on the decimal digits, halves away from zero: 9.995 gives 10,00, although the
    // nearest double lies just below 9.995 and would round to 9,99. A result of zero loses its
    // minus sign, and text that is not a plain number comes back unchanged.
    const Case cases[] = {
        {"9.995", 2, "10,00"}, {"-0.001", 2, "0,00"}, {".5", 1, "0,5"},  {"12", 3, "12,000"}, {"12346.", 0, "12346"},
        {"-7.25", 1, "-7,3"},  {"", 2, ""},           {"abc", 2, "abc"}, {"1 2", 2, "1 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetLocaleFormatedString(QString::fromLatin1(c.in), c.digits).toStdString(), c.out) << c.in;
}

TEST(LocaleNumberText, SeparatorRemovalAndDeviceForm) {
    {
        ScopedLocale german(kGerman);
        QString text = QStringLiteral("1.234");
        RemoveDigitSeperator(text);
        EXPECT_EQ(text, QStringLiteral("1.234"));  // no decimal separator: left alone
        text = QStringLiteral("1.234.567,25");
        RemoveDigitSeperator(text);
        EXPECT_EQ(text, QStringLiteral("1234567,25"));
        // Grouping goes and the decimal comma becomes a point, the form the device takes.
        EXPECT_EQ(GetWriteFormatString(QStringLiteral("1.234,5")), QStringLiteral("1234.5"));
        EXPECT_EQ(GetWriteFormatString(QStringLiteral("0,001")), QStringLiteral("0.001"));
    }
    ScopedLocale english(kEnglish);
    EXPECT_EQ(GetWriteFormatString(QStringLiteral("1,234.5")), QStringLiteral("1234.5"));
    // Without a decimal separator the grouping rule of the German case holds here too: the comma
    // stays, and the text is not turned into 1234.
    EXPECT_EQ(GetWriteFormatString(QStringLiteral("1,234")), QStringLiteral("1,234"));
}

TEST(LocaleNumberText, NegativeOrderAndLeadingZeroSurviveTheWayBackToTheDevice) {
    ScopedLocale german(kGerman);
    struct Case {
        int order;
        bool leadingZero;
        const char* in;
        const char* shown;
        const char* device;
    };
    // The order picks where the minus goes: 0 brackets, 1 in front, 2 in front with a space, 3
    // behind, 4 behind with a space. Whatever the user sees, the device text has a hyphen in front
    // and a point. A dropped leading zero is not put back: (,25) becomes -.25.
    const Case cases[] = {
        {0, true, "-1234.5", "(1234,50)", "-1234.50"},
        {1, true, "-1234.5", "-1234,50", "-1234.50"},
        {2, true, "-1234.5", "- 1234,50", "-1234.50"},
        {3, true, "-1234.5", "1234,50-", "-1234.50"},
        {4, true, "-1234.5", "1234,50 -", "-1234.50"},
        {0, false, "-0.25", "(,25)", "-.25"},
        {3, false, "0.5", ",50", ".50"},
        {1, false, "0", ",00", ".00"},
        {0, true, "-0.001", "0,00", "0.00"},  // rounds to zero: no sign in any order
        {7, true, "-1.5", "-1.5", "-1.5"},    // no such order: the text stays as given
    };
    for (const Case& c : cases) {
        ScopedNumberFormat format(c.order, c.leadingZero);
        const QString shown = GetLocaleFormatedString(QString::fromLatin1(c.in), 2);
        EXPECT_EQ(shown.toStdString(), c.shown) << "order " << c.order << " " << c.in;
        // Feeds in the text just shown, not the input, so formatting and parsing must undo each
        // other under the same settings.
        EXPECT_EQ(GetWriteFormatString(shown).toStdString(), c.device) << "order " << c.order << " " << c.in;
    }
    // A whole number keeps its zero whatever the setting.
    ScopedNumberFormat noLeadingZero(1, false);
    // With no decimals, dropping the zero would leave an empty text.
    EXPECT_EQ(GetLocaleFormatedString(QStringLiteral("0.4"), 0), QStringLiteral("0"));
}

TEST(LocaleNumberText, ALocaleMinusSignReachesTheDeviceAsAHyphen) {
    ScopedLocale swedish(QLocale(QLocale::Swedish, QLocale::Sweden));
    const QString shown = DoubleToString(-1.5, 2, true);
    EXPECT_NE(shown, QStringLiteral("-1,50"));  // the locale's own minus sign
    // Swedish locale data uses U+2212 as its minus, so the sign has to be recognised by locale and
    // replaced, not just copied.
    EXPECT_EQ(GetWriteFormatString(shown), QStringLiteral("-1.50"));
}

TEST(DBValueToString, ByType) {
    struct Case {
        QVariant value;
        DBVariantType type;
        const char* text;
    };
    // The type is read from the variant itself. A 64-bit integer also counts as DBVT_LONG and must
    // keep its digits beyond 32 bits. Floats print with six decimals, doubles with an exponent,
    // and date parts without padding zeros, so 09:05:07 reads 9:5:7. Binary data and nulls give an
    // empty text.
    const Case cases[] = {
        {QVariant(true), DBVT_BOOL, "1"},
        {QVariant(false), DBVT_BOOL, "0"},
        {QVariant::fromValue<uchar>('A'), DBVT_UCHAR, "A"},
        {QVariant::fromValue<short>(-12), DBVT_SHORT, "-12"},
        {QVariant(123456), DBVT_LONG, "123456"},
        {QVariant(qlonglong(-5000000000LL)), DBVT_LONG, "-5000000000"},
        {QVariant(1.5f), DBVT_SINGLE, "1.500000"},
        {QVariant(1234.5), DBVT_DOUBLE, "1.234500e+03"},
        {QVariant(QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7))), DBVT_DATE, "3/2/2026 9:5:7"},
        {QVariant(QStringLiteral("S/N \u00e9")), DBVT_WSTRING, "S/N \u00e9"},
        {QVariant(QByteArray("\x01\x02", 2)), DBVT_BINARY, ""},
        {QVariant(), DBVT_NULL, ""},
        {QVariant(QMetaType::fromType<int>()), DBVT_NULL, ""},  // SQL NULL of an integer column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DBValueType(c.value), c.type) << c.text;
        EXPECT_EQ(DBValueToString(c.value).toStdString(), c.text);
    }
}

TEST(TextHelpers, Table) {
    QString t = QStringLiteral("value \t\r\n ");
    TrimTrailingWhitespace(t);
    EXPECT_EQ(t, QStringLiteral("value"));
    t = QStringLiteral(" \n");
    TrimTrailingWhitespace(t);
    EXPECT_EQ(t, QString());

    // Takes what follows the last dot, without the dot; a name that has no dot comes back whole.
    EXPECT_EQ(GetExtension(QStringLiteral("report.final.csv")), QStringLiteral("csv"));
    EXPECT_EQ(GetExtension(QStringLiteral("README")), QStringLiteral("README"));
    EXPECT_EQ(PrefixIfNotEmpty(QStringLiteral("x"), QStringLiteral("pre-")), QStringLiteral("pre-x"));
    EXPECT_EQ(PrefixIfNotEmpty(QString(), QStringLiteral("pre-")), QString());
    // The third field ends at the next dot or at the end of the text. With fewer than three fields
    // the result is empty.
    EXPECT_EQ(GetThirdDottedField(QStringLiteral("1.2.3.4")), QStringLiteral("3"));
    EXPECT_EQ(GetThirdDottedField(QStringLiteral("1.2.33")), QStringLiteral("33"));
    EXPECT_EQ(GetThirdDottedField(QStringLiteral("1.2")), QString());

    // Slower lines get longer timeouts. A rate outside the four known ones, 0 included, gets the
    // longest, 5000.
    const int rates[][2] = {{4800, 4000}, {9600, 3000}, {19200, 2000}, {38400, 1000}, {1200, 5000}, {0, 5000}};
    for (const auto& r : rates) EXPECT_EQ(GetTimeoutForBaudRate(r[0]), r[1]) << r[0];
}

TEST(FormatIntBounded, RefusesShortBuffers) {
    char buffer[32];
    // 12 is the smallest size accepted for "%d": the format's two characters plus 10. It is also
    // just what the longest int needs, eleven characters and the terminator.
    EXPECT_TRUE(FormatIntBounded(buffer, 12, "%d", std::numeric_limits<int>::min()));
    EXPECT_STREQ(buffer, "-2147483648");
    // Filled with x first, so that the terminator expected after a refusal must come from the call
    // itself.
    std::memset(buffer, 'x', sizeof buffer);
    // The bound looks at the format and not at the number, so even a single digit is refused here.
    EXPECT_FALSE(FormatIntBounded(buffer, 11, "%d", 5));  // less than the format's length + 10
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(FormatIntBounded(buffer, 0, "%d", 5));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(FormatIntBounded(buffer, 12, "%20d", 5));  // would not fit
    EXPECT_TRUE(FormatIntBounded(buffer, 32, "n=%s", 7));   // a text conversion takes the number's text
    EXPECT_STREQ(buffer, "n=7");
}

// The narrow form of a text as the device frames take it: whole or not at all.
TEST(ConvertToMultiByte, WholeTextOrNothing) {
    // Starts with old text, so a success must replace it and not append. Six characters fit a
    // limit of 6: no room for a terminator is asked for.
    QByteArray out = "old";
    EXPECT_TRUE(ConvertToMultiByte(QStringLiteral("FC0207"), &out, 6));
    EXPECT_EQ(out, "FC0207");
    EXPECT_TRUE(ConvertToMultiByte(QString(), &out, 0));
    EXPECT_TRUE(out.isEmpty());

    out = "old";
    EXPECT_FALSE(ConvertToMultiByte(QStringLiteral("FC0207"), &out, 5)) << "never shortened";
    EXPECT_TRUE(out.isEmpty());
    out = "old";
    // The limit of 100 is ample, so the refusal comes from the surrogate, which has no narrow
    // form.
    EXPECT_FALSE(ConvertToMultiByte(QStringLiteral("FC") + QChar(0xD800), &out, 100)) << "a lone surrogate";
    EXPECT_TRUE(out.isEmpty());
    // A character beyond ASCII takes its narrow bytes, which count against the limit.
    EXPECT_TRUE(ConvertToMultiByte(QStringLiteral("\u00E9"), &out, 2));
    // Compared with Qt's own conversion because the bytes depend on the system's encoding; in
    // UTF-8 they are two, which just fits the limit.
    EXPECT_EQ(out, QStringLiteral("\u00E9").toLocal8Bit());
}

TEST(GetFileVersion, OnlyTheProgramsOwnFileHasItsVersion) {
    // The nines mark untouched outputs: success must overwrite all four, and each refusal below
    // must leave them.
    std::uint16_t v[4] = {9, 9, 9, 9};
    EXPECT_TRUE(GetFileVersion(QCoreApplication::applicationFilePath(), &v[0], &v[1], &v[2], &v[3]));
    // The running test binary counts as the program's own file here. These numbers have to change
    // along with the program's version.
    EXPECT_EQ(std::vector<std::uint16_t>(v, v + 4), (std::vector<std::uint16_t>{2, 4, 0, 0}));

    QTemporaryFile other;
    ASSERT_TRUE(other.open());
    // Three kinds of foreign path: a file that exists but is not the program, one that does not
    // exist, and an empty path.
    for (const QString& path : {other.fileName(), other.fileName() + QStringLiteral(".missing"), QString()}) {
        std::uint16_t w[4] = {9, 9, 9, 9};
        EXPECT_FALSE(GetFileVersion(path, &w[0], &w[1], &w[2], &w[3])) << path.toStdString();
        EXPECT_EQ(std::vector<std::uint16_t>(w, w + 4), (std::vector<std::uint16_t>{9, 9, 9, 9}));
    }
}

TEST(MessageBoxes, BrandCaptionAndConfirmation) {
    TestAppContext app;
    // The context is a local object installed for the whole process, so it is taken out again at
    // the end, before it is destroyed.
    IAppContext::install(&app);
    {
        // The block ends this recorder before the next one is made; overlapping, its destructor
        // would remove the new one.
        RecordingPrompts prompts(IDCANCEL);
        // The answer is the recorder's fixed button passed through. An empty caption is filled
        // with the brand name, which follows the context's setting at the time of the call; a
        // caption given by the caller is kept.
        EXPECT_EQ(ZltMessageBox(0, QStringLiteral("text"), QString(), MB_ICONERROR), IDCANCEL);
        app.setQuazlemark(true);
        ZltMessageBox(42, QStringLiteral("text"), QString(), MB_OK);
        ZltMessageBox(0, QStringLiteral("text"), QStringLiteral("Own"), MB_OK);
        EXPECT_FALSE(ShowConfirmMessage());
        ASSERT_EQ(prompts.requests.size(), 4u);
        EXPECT_EQ(prompts.requests[0].caption, QStringLiteral("Quazle"));
        EXPECT_EQ(prompts.requests[0].type, std::uint32_t(MB_ICONERROR));
        EXPECT_EQ(prompts.requests[1].caption, QStringLiteral("Quazlemark"));
        EXPECT_EQ(prompts.requests[1].owner, 42);
        EXPECT_EQ(prompts.requests[2].caption, QStringLiteral("Own"));
        EXPECT_EQ(prompts.requests[3].text, QStringLiteral("Death By stupidity message "));
        // 0x31 is MB_OKCANCEL (1) with MB_ICONEXCLAMATION (0x30). Of the two buttons, OK confirms
        // and Cancel does not.
        EXPECT_EQ(prompts.requests[3].type, 0x31u);
    }
    {
        RecordingPrompts prompts(IDOK);
        EXPECT_TRUE(ShowConfirmMessage());
    }
    IAppContext::install(nullptr);
}

namespace {

// One dialog's worth of edit fields.
class DataExchangeTest : public ::testing::Test {
protected:
    QLineEdit edit;
    // Made anew with each test's fixture, so the box counts start at zero and no real dialog opens
    // when an exchange fails.
    RecordingPrompts prompts;
};

}  // namespace

TEST_F(DataExchangeTest, EmptyFieldLeavesEveryMemberAsItWas) {
    // true means saving, from the field into the variables; false, used further down, means
    // loading the field from them.
    CDataExchange save(true);
    edit.setText(QString());
    std::uint8_t b = 7;
    short s = -7;
    // The starting values lie beyond the next smaller type where they can: 70000 needs more than
    // 16 bits and -7000000000 more than 32, so a pass through a narrower type would show as well
    // as a reset to 0.
    int i = 70000;
    unsigned int u = 7u;
    long l = -7000000000L;
    unsigned long ul = 7ul;
    QString text = QStringLiteral("kept");
    float f = 1.5f;
    double d = 2.5;
    ZltDDX_Text(&save, &edit, b);
    ZltDDX_Text(&save, &edit, s);
    ZltDDX_Text(&save, &edit, i);
    ZltDDX_Text(&save, &edit, u);
    ZltDDX_Text(&save, &edit, l);
    ZltDDX_Text(&save, &edit, ul);
    ZltDDX_Text(&save, &edit, text);
    ZltDDX_Text(&save, &edit, f);
    ZltDDX_Text(&save, &edit, d);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(s, -7);
    EXPECT_EQ(i, 70000);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(l, -7000000000L);
    EXPECT_EQ(ul, 7ul);
    EXPECT_EQ(text, QStringLiteral("kept"));
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.5);
    // An empty field is no error: the exchange goes on and the user sees no box.
    EXPECT_FALSE(save.Failed());
    EXPECT_TRUE(prompts.requests.empty());
}

TEST_F(DataExchangeTest, SaveParsesAndRefusesBadNumbers) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Blanks around a number are accepted. One step outside the range at either end and trailing
    // letters are refused, and the variable then keeps its 3.
    const Case byteCases[] = {{"255", true}, {" 12 ", true}, {"256", false}, {"-1", false}, {"1x", false}};
    for (const Case& c : byteCases) {
        // Failure is recorded in the exchange object, so each text needs a new one for its result
        // to be its own.
        CDataExchange save(true);
        std::uint8_t b = 3;
        edit.setText(QString::fromLatin1(c.text));
        ZltDDX_Text(&save, &edit, b);
        EXPECT_EQ(!save.Failed(), c.ok) << c.text;
        const int expected = c.ok ? QString::fromLatin1(c.text).trimmed().toInt() : 3;
        EXPECT_EQ(b, expected) << c.text;
    }
    // One box for each of the three refused texts; the two good ones raise none.
    ASSERT_EQ(prompts.requests.size(), 3u);
    EXPECT_EQ(prompts.requests[0].text, QStringLiteral("Please enter an integer between 0 and 255."));
    EXPECT_EQ(prompts.requests[0].type, std::uint32_t(MB_ICONEXCLAMATION));

    CDataExchange save(true);
    short s = 0;
    // 40000 is above the largest short, 32767. It is refused, not wrapped to a negative number.
    edit.setText(QStringLiteral("40000"));
    ZltDDX_Text(&save, &edit, s);
    EXPECT_TRUE(save.Failed());
    EXPECT_EQ(s, 0);

    CDataExchange save2(true);
    unsigned int u = 0;
    // Too large for a signed int but within an unsigned one, so it must not be parsed as signed.
    edit.setText(QStringLiteral("4000000000"));
    ZltDDX_Text(&save2, &edit, u);
    EXPECT_FALSE(save2.Failed());
    EXPECT_EQ(u, 4000000000u);

    CDataExchange save3(true);
    double d = 0;
    edit.setText(QStringLiteral("twelve"));
    ZltDDX_Text(&save3, &edit, d);
    EXPECT_TRUE(save3.Failed());
    EXPECT_EQ(prompts.requests.back().text, QStringLiteral("Please enter a number."));
}

TEST_F(DataExchangeTest, LoadFillsOnlyTheLoadingForms) {
    CDataExchange load(false);
    // The forms for int, long and byte leave the field alone when loading, while those for
    // unsigned int, text and double below replace its text.
    edit.setText(QStringLiteral("untouched"));
    int i = 5;
    long l = 5;
    std::uint8_t b = 5;
    ZltDDX_Text(&load, &edit, i);
    ZltDDX_Text(&load, &edit, l);
    ZltDDX_Text(&load, &edit, b);
    EXPECT_EQ(edit.text(), QStringLiteral("untouched"));

    unsigned int u = 4000000000u;
    ZltDDX_Text(&load, &edit, u);
    EXPECT_EQ(edit.text(), QStringLiteral("4000000000"));
    QString text = QStringLiteral("tag-1");
    ZltDDX_Text(&load, &edit, text);
    EXPECT_EQ(edit.text(), QStringLiteral("tag-1"));
    double d = 0.1;
    ZltDDX_Text(&load, &edit, d);
    // The short form that stands for the double, without the digits of its binary error or padding
    // zeros.
    EXPECT_EQ(edit.text(), QStringLiteral("0.1"));
}

TEST_F(DataExchangeTest, FloatAndDoubleNanAndLocaleRoundTrip) {
    ScopedLocale german(kGerman);
    CDataExchange load(false);
    // NaN has no number text, so the field shows a word in its place. The saves below must know
    // that word, or opening and closing a dialog would raise an error.
    float f = std::numeric_limits<float>::quiet_NaN();
    ZltDDX_Text(&load, &edit, f);
    EXPECT_EQ(edit.text(), QStringLiteral("NAN"));

    // Saving a field that shows NAN leaves the member as it was, for float and double.
    CDataExchange save(true);
    float f2 = 3.0f;
    double d2 = 4.0;
    ZltDDX_Text(&save, &edit, f2);
    ZltDDX_Text(&save, &edit, d2);
    EXPECT_EQ(f2, 3.0f);
    EXPECT_EQ(d2, 4.0);
    EXPECT_FALSE(save.Failed());

    // A float shown in the locale's notation reads back to the same value.
    float f3 = -1234.5f;
    ZltDDX_Text(&load, &edit, f3);
    // Loading a float shows five decimals with the locale's comma and no grouping.
    EXPECT_EQ(edit.text(), QStringLiteral("-1234,50000"));
    float back = 0;
    ZltDDX_Text(&save, &edit, back);
    // Exact equality is fair here, as 1234.5 has an exact binary form and five decimals lose
    // nothing of it.
    EXPECT_EQ(back, -1234.5f);

    // Typed grouping is accepted as well, although loading never writes it: the dot goes and the
    // comma is read as the decimal separator.
    edit.setText(QStringLiteral("1.234,5"));
    double d3 = 0;
    ZltDDX_Text(&save, &edit, d3);
    EXPECT_DOUBLE_EQ(d3, 1234.5);
    EXPECT_FALSE(save.Failed());
    EXPECT_TRUE(prompts.requests.empty());
}

// Saving a text beyond the limit is refused with the message, which names the field when it has a name. Loading caps
// the field at the limit, so typing stops there; a longer text loaded (a stored one) is kept whole and grows no
// further, and the cap follows it down as the user shortens it.
TEST_F(DataExchangeTest, MaxCharsWarnsOnSaveAndCapsTheFieldOnLoad) {
    QString text = QStringLiteral("abcdef");
    edit.setText(text);
    CDataExchange save(true);
    ZltDDX_Text(&save, &edit, text);
    // The limit check is given no field; it works on the one that the ZltDDX_Text call just before
    // it left in the same exchange, so the two must stay together and in this order.
    LogDDVMaxChars(&save, text, 5);
    EXPECT_TRUE(save.Failed());
    ASSERT_EQ(prompts.requests.size(), 1u);
    EXPECT_EQ(prompts.requests[0].text, QStringLiteral("Character limit exceeded. Character limit is 5 characters."));
    EXPECT_EQ(prompts.requests[0].caption, QStringLiteral("Quazle"));
    // 0x30 is MB_ICONEXCLAMATION with just an OK button.
    EXPECT_EQ(prompts.requests[0].type, 0x30u);
    EXPECT_EQ(prompts.requests[0].owner, 0);

    CDataExchange saveShort(true);
    edit.setText(QStringLiteral("abc"));
    QString shortText;
    ZltDDX_Text(&saveShort, &edit, shortText);
    DDVMaxChars(&saveShort, shortText, 5);
    EXPECT_FALSE(saveShort.Failed());
    // Compared with a newly made QLineEdit, whose length limit is the default.
    EXPECT_EQ(edit.maxLength(), QLineEdit().maxLength()) << "saving sets no cap";

    CDataExchange load(false);
    const QString longText = QStringLiteral("too long for the limit");
    QString member = longText;
    ZltDDX_Text(&load, &edit, member);
    // The text has 22 characters against a limit of 8, so the field cannot simply be given a
    // maximum length of 8, which would cut it.
    DDVMaxChars(&load, member, 8);  // loading never warns
    EXPECT_FALSE(load.Failed());
    EXPECT_EQ(edit.text(), longText) << "a stored text is not cut";
    edit.end(false);
    edit.insert(QStringLiteral("!"));
    EXPECT_EQ(edit.text(), longText) << "nor can it grow";
    // The selection runs from position 3 to the end, so deleting it leaves "too". Of the twelve
    // characters put in next, five fit under the limit of 8.
    edit.setSelection(3, 100);
    edit.del();
    edit.insert(QStringLiteral(" long for it"));
    EXPECT_EQ(edit.text(), QStringLiteral("too long")) << "shortened, it takes up to the limit again";
    // Loaded again on the next visit: the longer text is still shown whole.
    ZltDDX_Text(&load, &edit, member);
    DDVMaxChars(&load, member, 8);
    EXPECT_EQ(edit.text(), longText);
    // Still the one box from the first save: neither loading nor typing past the cap warned.
    EXPECT_EQ(prompts.requests.size(), 1u);

    // The accessible name is what the message puts in front as the field's name.
    edit.setAccessibleName(QStringLiteral("Company"));
    edit.setText(QStringLiteral("abcdef"));
    CDataExchange named(true);
    ZltDDX_Text(&named, &edit, text);
    DDVMaxChars(&named, text, 5);
    EXPECT_TRUE(named.Failed());
    ASSERT_EQ(prompts.requests.size(), 2u);
    EXPECT_EQ(prompts.requests[1].text,
              QStringLiteral("Company: Character limit exceeded. Character limit is 5 characters."));
    EXPECT_EQ(edit.selectedText(), QStringLiteral("abcdef")) << "the field is selected for the user to shorten";
}

// A multi-line field takes typing and pasting up to its cap: what goes in past it is taken back from the end of what
// was added, wherever the cursor was; a longer text put in by the program is kept whole.
TEST(TextCap, APlainTextFieldTakesUpToItsCapWhereverTheTextGoesIn) {
    QPlainTextEdit note;
    LimitText(&note, 10);
    // Twelve characters into an empty field with a cap of 10: the last two are taken back.
    note.insertPlainText(QStringLiteral("abcdefghijkl"));
    EXPECT_EQ(note.toPlainText(), QStringLiteral("abcdefghij"));

    // Selects "def". Replacing it leaves seven characters, so three of the six inserted stay. The
    // cut falls on the insertion, not on the end of the note, and "ghij" survives.
    QTextCursor cursor = note.textCursor();
    cursor.setPosition(3);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    note.setTextCursor(cursor);
    note.insertPlainText(QStringLiteral("XYZW\nV"));  // replaces three characters: room for three
    EXPECT_EQ(note.toPlainText(), QStringLiteral("abcXYZghij"));
    // The cursor stands right after the part that was kept, at 3 + 3, so typing goes on where the
    // user was.
    EXPECT_EQ(note.textCursor().position(), 6);

    const QString stored = QStringLiteral("a stored note longer than ten");
    SetEditText(&note, stored);
    EXPECT_EQ(note.toPlainText(), stored);
    note.moveCursor(QTextCursor::End);
    note.insertPlainText(QStringLiteral("!"));
    EXPECT_EQ(note.toPlainText(), stored);
    // Now below the cap, the field takes text up to 10 again and not up to the stored text's
    // length: five characters are there, and five more fit.
    note.setPlainText(QStringLiteral("short"));
    note.moveCursor(QTextCursor::End);
    note.insertPlainText(QStringLiteral(" and then some"));
    EXPECT_EQ(note.toPlainText(), QStringLiteral("short and "));
}

TEST_F(DataExchangeTest, ANegativeValueShownInTheLocaleOrderSavesBack) {
    ScopedLocale german(kGerman);
    // Order 1, the plain leading minus, is left out. With the leading zero off, order 0 shows
    // (,75000), so saving must cope with both settings at once.
    for (const int order : {0, 2, 3, 4}) {
        ScopedNumberFormat format(order, false);
        CDataExchange load(false);
        float shown = -0.75f;
        ZltDDX_Text(&load, &edit, shown);
        CDataExchange save(true);
        float back = 0;
        ZltDDX_Text(&save, &edit, back);
        EXPECT_FALSE(save.Failed()) << "order " << order << ": " << edit.text().toStdString();
        // -0.75 is exact in binary, so the value read back must match to the last bit.
        EXPECT_EQ(back, -0.75f) << "order " << order;
    }
    EXPECT_TRUE(prompts.requests.empty());
}

TEST_F(DataExchangeTest, CurrencySavesFourDecimalsWithinRangeAndNeverLoads) {
    zlt::test::LogCapture log;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // units counts ten-thousandths: 12.34 is 123400.
    struct Case {
        const QLocale* locale;
        const char* text;
        bool ok;
        std::int64_t units;
    };
    // The two limits are the 64-bit range divided by 10000, and the negative end reaches one unit
    // further. Rounding comes before the range check: 922337203685477.58075 rounds up to ...5808,
    // one unit too many, and is refused. Grouping and the decimal sign follow each case's locale.
    const Case cases[] = {
        {&kEnglish, "12.34", true, 123400},
        {&kEnglish, " -7 ", true, -70000},
        {&kEnglish, "+.5", true, 5000},
        {&kEnglish, "1,234.5", true, 12345000},
        {&kGerman, "1.234,5678", true, 12345678},
        {&kEnglish, "0.00005", true, 1},  // the fifth decimal rounds half away from zero
        {&kEnglish, "-0.00005", true, -1},
        {&kEnglish, "0.00004999", true, 0},
        {&kEnglish, "922337203685477.5807", true, kMax},
        {&kEnglish, "-922337203685477.5808", true, kMin},
        {&kEnglish, "922337203685477.5808", false, 0},  // one unit beyond the range is refused, not wrapped
        {&kEnglish, "922337203685477.58075", false, 0},
        {&kEnglish, "99999999999999999999", false, 0},
        {&kEnglish, "12.3.4", false, 0},
        {&kEnglish, "-", false, 0},
        {&kEnglish, "ten", false, 0},
    };
    for (const Case& c : cases) {
        ScopedLocale locale(*c.locale);
        CDataExchange save(true);
        // 42 is none of the expected results, so a refused text that still changed the value would
        // show.
        Currency value{42};
        edit.setText(QString::fromLatin1(c.text));
        ZltDDX_Text(&save, &edit, value);
        EXPECT_EQ(!save.Failed(), c.ok) << c.text;
        EXPECT_EQ(value.units, c.ok ? c.units : 42) << c.text;
    }
    // One box for each of the six refused texts.
    EXPECT_EQ(prompts.requests.size(), 6u);
    EXPECT_EQ(prompts.requests.back().text, QStringLiteral("Please enter a currency."));

    CDataExchange save(true);
    Currency kept{42};
    edit.setText(QString());
    ZltDDX_Text(&save, &edit, kept);
    EXPECT_EQ(kept.units, 42);

    CDataExchange load(false);
    edit.setText(QStringLiteral("untouched"));
    ZltDDX_Text(&load, &edit, kept);
    EXPECT_EQ(edit.text(), QStringLiteral("untouched"));
    // Loading a currency only leaves this line in the log. The capture is made at the top of the
    // test, before the call that writes it.
    EXPECT_TRUE(log.contains(QStringLiteral("DDX_Text CDataExchange* pDX, int nIDC, COleCurrency& value")));
}

TEST_F(DataExchangeTest, DateTimeSavesIsoAndLocaleFormsAndNeverLoads) {
    zlt::test::LogCapture log;
    // Day zero of OLE dates, used as the date when a text holds only a time.
    const QDate zeroDate(1899, 12, 30);
    struct Case {
        const QLocale* locale;
        const char* text;
        QDateTime expected;  // invalid: the exchange fails
    };
    // ISO text is accepted besides the locale's own order, which decides between day and month:
    // 3/2/2026 in English and 2.3.2026 in German are both 2 March. The years 29 and 30 stand on
    // the two sides of the two-digit split. 30 February and hour 25 are refused, not rolled over.
    const Case cases[] = {
        {&kEnglish, "2026-03-02T09:05:07", QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7))},
        {&kEnglish, "2026-03-02", QDateTime(QDate(2026, 3, 2), QTime(0, 0))},
        {&kEnglish, "3/2/2026 9:05 PM", QDateTime(QDate(2026, 3, 2), QTime(21, 5))},
        {&kEnglish, "03/02/2026 9:05:07 AM", QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7))},
        {&kEnglish, "3/2/26", QDateTime(QDate(2026, 3, 2), QTime(0, 0))},  // two-digit years: 1930..2029
        {&kEnglish, "3/2/29 1:00 AM", QDateTime(QDate(2029, 3, 2), QTime(1, 0))},
        {&kEnglish, "3/2/30", QDateTime(QDate(1930, 3, 2), QTime(0, 0))},
        {&kEnglish, "9:05 AM", QDateTime(zeroDate, QTime(9, 5))},  // a time alone lies on the zero date
        {&kGerman, "2.3.2026 09:05", QDateTime(QDate(2026, 3, 2), QTime(9, 5))},
        {&kGerman, "02.03.26", QDateTime(QDate(2026, 3, 2), QTime(0, 0))},
        {&kGerman, "17:30", QDateTime(zeroDate, QTime(17, 30))},
        {&kEnglish, "2/30/2026", QDateTime()},
        {&kEnglish, "25:00", QDateTime()},
        {&kEnglish, "soon", QDateTime()},
    };
    // Matches no expected value, so it shows whether a refused or empty text left the variable
    // alone.
    const QDateTime before(QDate(2000, 1, 1), QTime(12, 0));
    for (const Case& c : cases) {
        ScopedLocale locale(*c.locale);
        CDataExchange save(true);
        QDateTime value = before;
        edit.setText(QString::fromLatin1(c.text));
        ZltDDX_Text(&save, &edit, value);
        // An invalid expected value stands for a refusal, so the same column gives both the
        // outcome and the result.
        EXPECT_EQ(save.Failed(), !c.expected.isValid()) << c.text;
        EXPECT_EQ(value, c.expected.isValid() ? c.expected : before) << c.text;
    }
    EXPECT_EQ(prompts.requests.size(), 3u);
    EXPECT_EQ(prompts.requests.back().text, QStringLiteral("Please enter a date and/or time."));

    CDataExchange save(true);
    QDateTime kept = before;
    edit.setText(QString());
    ZltDDX_Text(&save, &edit, kept);
    EXPECT_EQ(kept, before);

    CDataExchange load(false);
    edit.setText(QStringLiteral("untouched"));
    ZltDDX_Text(&load, &edit, kept);
    EXPECT_EQ(edit.text(), QStringLiteral("untouched"));
    EXPECT_TRUE(log.contains(QStringLiteral("DDX_Text CDataExchange* pDX, int nIDC, COleDateTime& value")));
}
