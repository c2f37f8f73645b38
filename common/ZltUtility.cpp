/*
 * Carries values between program data and the user's fields and messages. On load an exchange
 * writes formatted text into a line edit; on save it reads the text back, for real numbers and
 * currencies through GetWriteFormatString, which undoes the locale's number form. Text that does
 * not parse leaves the member unchanged, shows a message and marks the exchange as failed.
 * Character caps hang on the fields as child objects and let longer program text stand while
 * limiting typing. Message boxes share one routine that picks the title, and database values and
 * small text and file helpers stand on their own.
 */
#include "common/ZltUtility.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "common/AppLog.h"
#include "common/PrintfFormat.h"
#include "platform/AppContext.h"
#include "platform/Locale.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"

namespace zlt {

namespace {

// Ids for LoadString. The NaN and brand texts have a built-in fallback through stringOr; the
// confirm text is loaded without one.
constexpr unsigned kIdsNan = 104;
constexpr unsigned kIdsConfirm = 103;
constexpr unsigned kIdsBrand = 64170;
constexpr unsigned kIdsBrandLater = 64171;

// An empty loaded text counts as missing, so a string that is deliberately empty in the table
// would still show the fallback. The fallback is read as UTF-8.
QString stringOr(unsigned id, const char* fallback) {
    const QString text = LoadString(id);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// The text a NaN is shown with, loaded once for the process.
const QString& nanText() {
    // Loaded on first use and then fixed, so a later change of string table does not alter it. The
    // save direction compares a field's text with it, which works because the load direction wrote
    // the very same text.
    static const QString text = stringOr(kIdsNan, "NAN");
    return text;
}

// The formatted bytes are read as Latin-1, so this suits numbers and ASCII formats; UTF-8 text
// outside ASCII would come out garbled.
QString cFormat(const char* format, auto... args) { return QString::fromLatin1(formatPrintfArgs(format, args...)); }

// Adds one unit in the last place of a string of decimal digits.
QString incrementDigits(QString digits) {
    // The carry moves left through the nines and stops at the first other digit: 1299 becomes
    // 1300. If the loop runs out, the digits were all nines and the result is one longer: 999
    // becomes 1000.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] == QLatin1Char('9')) {
            digits[i] = QLatin1Char('0');
        } else {
            digits[i] = QChar(digits[i].unicode() + 1);
            return digits;
        }
    }
    return QLatin1Char('1') + digits;
}

// A negative number's digits in the given order (see userNegativeNumberOrder).
QString applyNegativeOrder(const QString& body, int order, const QString& sign) {
    // With body 1.5 and sign "-": 0 gives (1.5), 2 gives "- 1.5", 3 gives "1.5-", 4 gives "1.5 -"
    // and 1 falls to the default, "-1.5". GetWriteFormatString undoes these forms, so the two
    // switches must change together.
    switch (order) {
        case 0:
            return QLatin1Char('(') + body + QLatin1Char(')');
        case 2:
            return sign + QLatin1Char(' ') + body;
        case 3:
            return body + sign;
        case 4:
            return body + QLatin1Char(' ') + sign;
        default:
            return sign + body;
    }
}

}  // namespace

// ---- Number text -------------------------------------------------------------------------------------------

QString DoubleToString(double value, int precision, bool localise) {
    // A negative precision asks for the default of 5; larger requests are held to 8.
    if (precision < 0) precision = 5;
    if (precision > 8) precision = 8;
    // By magnitude: a negative number takes the same form as its positive counterpart.
    const double magnitude = std::fabs(value);
    QString text;
    // Zero comes this way too, as it is below 1e-8; the # flag keeps its trailing zeros, so
    // precision 5 gives 0.0000.
    if (magnitude < 1e-8 || magnitude > 1e8) {
        text = cFormat("%#.*g", precision, value);
        // An exponent is avoided where ten significant digits suffice: 123456789 at precision 5
        // first gives 1.2346e+08 and then 123456789.0. Tiny values such as 1e-9 keep their
        // exponent and so do not match the number pattern of GetLocaleFormatedString.
        if (text.contains(QLatin1Char('e'))) text = cFormat("%#.10g", value);
    } else {
        text = cFormat("%#.*f", precision, value);
    }
    if (localise) text = GetLocaleFormatedString(text, precision);
    return text;
}

// Rounds and pads on the digits of the text, not on a double, so no binary rounding error comes
// in. Sign, integer part and fraction are taken apart, brought to the requested number of decimals
// and joined again with the locale's signs.
QString GetLocaleFormatedString(const QString& numberText, int digits) {
    if (numberText.isEmpty()) return numberText;
    QString result = numberText;
    static const QRegularExpression number(QStringLiteral("^(-?)([0-9]*)(?:\\.([0-9]*))?$"));
    const QRegularExpressionMatch m = number.match(numberText);
    // The pattern also matches a lone "-" or ".", so at least one digit is required. Text that
    // fails here, such as one with an exponent, skips the formatting.
    if (m.hasMatch() && (m.capturedLength(2) + m.capturedLength(3)) > 0) {
        if (digits < 0) digits = 0;
        QString integer = m.captured(2);
        QString fraction = m.captured(3);
        if (fraction.size() > digits) {
            const bool roundUp = fraction[digits] >= QLatin1Char('5');
            fraction.truncate(digits);
            if (roundUp) {
                // The carry may run from the decimals into the integer part, so both are
                // incremented as one string and split again from the right. For -1.9996 and 3
                // digits, 1999 becomes 2000, split into 2 and 000.
                const QString all = incrementDigits(integer + fraction);
                integer = all.left(all.size() - digits);
                fraction = all.right(digits);
            }
        } else {
            fraction = fraction.leftJustified(digits, QLatin1Char('0'));
        }
        while (integer.size() > 1 && integer.startsWith(QLatin1Char('0'))) integer.remove(0, 1);
        // A text such as .5 has no integer digits; it gets a 0 so that it takes the same form as
        // 0.5.
        if (integer.isEmpty()) integer = QStringLiteral("0");
        // Tested after rounding, so that -0.0004 at 3 digits shows as 0.000 without a sign.
        const QString allDigits = integer + fraction;
        const bool zero =
            std::all_of(allDigits.cbegin(), allDigits.cend(), [](QChar c) { return c == QLatin1Char('0'); });

        // No thousand separators: the text goes back to the device and into fields that read it again.
        const QLocale locale = userLocale();
        const int negativeOrder = userNegativeNumberOrder();
        if (negativeOrder >= 0 && negativeOrder <= 4) {
            // The zero is dropped only when decimals follow; otherwise the number 0 would become
            // an empty text.
            if (!userLeadingZero() && integer == QLatin1String("0") && digits > 0) integer.clear();
            QString body = integer;
            if (digits > 0) body += locale.decimalPoint() + fraction;
            const bool negative = !m.captured(1).isEmpty() && !zero;
            result = negative ? applyNegativeOrder(body, negativeOrder, locale.negativeSign()) : body;
        }
        // Any other order is no format at all: the text stays as given.
    }
    // Also runs for text that did not match above, so 1,234.50 under a locale that groups with
    // commas becomes 1234.50.
    RemoveDigitSeperator(result);
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("GetLocaleFormatedString ") + result);
    return result;
}

void RemoveDigitSeperator(QString& text) {
    const QLocale locale = userLocale();
    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    if (!decimal.isEmpty() && !group.isEmpty()) {
        // Grouping is removed only in front of the first decimal separator; a text without one is
        // left as it is. Separators are compared by their first character.
        const qsizetype at = text.indexOf(decimal[0]);
        if (at >= 0) {
            QString head = text.left(at);
            head.remove(group[0]);
            text = head + text.mid(at);
        }
    }
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("RemoveDigitSeperator ") + text);
}

QString GetWriteFormatString(const QString& numberText) {
    QString text = numberText;
    // Grouping has to go before the decimal separator is replaced. With "." for groups and "," for
    // decimals, 1.234,5 becomes 1234,5 and then 1234.5; the other way round, the two kinds of dots
    // could not be told apart.
    RemoveDigitSeperator(text);
    const QLocale locale = userLocale();
    const QString decimal = locale.decimalPoint();
    if (!decimal.isEmpty()) text.replace(decimal, QStringLiteral("."));
    // The device reads a leading "-" only: undo the locale's negative form, which the display text may carry.
    const QString sign = locale.negativeSign();
    // Each case takes off exactly what applyNegativeOrder puts on and sets a plain "-" in front:
    // (1.5), "- 1.5", "1.5-" and "1.5 -" all become -1.5. Text without the negative form passes
    // through.
    switch (userNegativeNumberOrder()) {
        case 0:
            if (text.size() >= 2 && text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
                text = QLatin1Char('-') + text.mid(1, text.size() - 2);
            break;
        case 2:
            if (text.startsWith(sign + QLatin1Char(' '))) text = QLatin1Char('-') + text.mid(sign.size() + 1);
            break;
        case 3:
            if (text.size() > sign.size() && text.endsWith(sign)) text = QLatin1Char('-') + text.chopped(sign.size());
            break;
        case 4:
            if (text.endsWith(QLatin1Char(' ') + sign)) text = QLatin1Char('-') + text.chopped(sign.size() + 1);
            break;
        default:
            break;
    }
    // Covers locales whose minus sign is another character. It comes last, because the cases above
    // still look for the locale's own sign.
    if (!sign.isEmpty() && sign != QLatin1String("-")) text.replace(sign, QStringLiteral("-"));
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("GetWriteFormatString ") + text);
    return text;
}

// Tries the locale's own reading first, so that one wins when a text could be read both ways. On
// failure *value is left untouched.
bool ParseUserNumber(const QString& text, double* value) {
    bool ok = false;
    double v = userLocale().toDouble(text.trimmed(), &ok);
    // Typed in the device form, or in the locale's negative form that the locale's parser does not read.
    if (!ok) v = GetWriteFormatString(text.trimmed()).trimmed().toDouble(&ok);
    // Infinity and NaN can parse as numbers, but are refused here.
    if (!ok || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// ---- Database value ----------------------------------------------------------------------------------------

DBVariantType DBValueType(const QVariant& value) {
    // A null variant can still carry a type id, so this test has to come before the switch on the
    // type.
    if (!value.isValid() || value.isNull()) return DBVT_NULL;
    switch (value.typeId()) {
        case QMetaType::Bool:
            return DBVT_BOOL;
        case QMetaType::UChar:
        case QMetaType::Char:
        case QMetaType::SChar:
            return DBVT_UCHAR;
        case QMetaType::Short:
        case QMetaType::UShort:
            return DBVT_SHORT;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            // The integer types from int up share one class, signed or not; DBValueToString looks
            // at the type id again to print the large unsigned ones.
            return DBVT_LONG;
        case QMetaType::Float:
            return DBVT_SINGLE;
        case QMetaType::Double:
            return DBVT_DOUBLE;
        case QMetaType::QDateTime:
        case QMetaType::QDate:
        case QMetaType::QTime:
            return DBVT_DATE;
        case QMetaType::QString:
            return DBVT_WSTRING;
        case QMetaType::QByteArray:
            return DBVT_BINARY;
        default:
            // An unlisted type is classed like a null and so becomes an empty text.
            return DBVT_NULL;
    }
}

QString DBValueToString(const QVariant& value) {
    const DBVariantType type = DBValueType(value);
    QString text;
    switch (type) {
        case DBVT_BOOL:
            text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case DBVT_UCHAR: {
            // The value is treated as a character code, not as a number: 65 gives "A", and 0 gives
            // an empty text.
            const auto c = static_cast<unsigned char>(value.toUInt());
            if (c != 0) text = QChar(char16_t(c));
            break;
        }
        case DBVT_SHORT:
            text = cFormat("%d", value.toInt());
            break;
        case DBVT_LONG:
            // The wide unsigned types are printed as unsigned, since values above the signed
            // maximum would otherwise come out negative. A 32-bit unsigned value fits the signed
            // branch.
            text = value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong
                       ? cFormat("%lu", value.toULongLong())
                       : cFormat("%ld", value.toLongLong());
            break;
        case DBVT_SINGLE:
            text = cFormat("%f", value.toFloat());
            break;
        case DBVT_DOUBLE:
            // Six decimals with an exponent: 1234.5 gives 1.234500e+03, while a float of the same
            // value gives 1234.500000.
            text = cFormat("%e", value.toDouble());
            break;
        case DBVT_DATE: {
            QDateTime dt;
            // A time without a date is placed on 30 December 1899, the same zero date
            // parseDateTime uses.
            if (value.typeId() == QMetaType::QTime)
                dt = QDateTime(QDate(1899, 12, 30), value.toTime());
            else
                dt = value.toDateTime();
            const QDate d = dt.date();
            const QTime t = dt.time();
            // Month, day, year and an unpadded 24-hour time, whatever the locale: 5 January 2024,
            // 09:03:07 gives 1/5/2024 9:3:7.
            text = cFormat("%d/%d/%d %d:%d:%d", d.month(), d.day(), d.year(), t.hour(), t.minute(), t.second());
            break;
        }
        case DBVT_STRING:
        case DBVT_ASTRING:
        case DBVT_WSTRING:
            text = value.toString();
            break;
        default:
            // Null and binary values end here and give an empty text.
            break;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "DB toString type = %ld sRetVal = %s", long(type), text);
    return text;
}

// ---- Text and file helpers ---------------------------------------------------------------------------------

void TrimTrailingWhitespace(QString& text) {
    // Walks back over spaces, tabs and line ends, then cuts once. Leading and inner whitespace
    // stays, and a text of whitespace alone becomes empty.
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text[end - 1];
        if (c != QLatin1Char(' ') && c != QLatin1Char('\n') && c != QLatin1Char('\t') && c != QLatin1Char('\r')) break;
        --end;
    }
    text.truncate(end);
}

QString GetExtension(const QString& text) {
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    // Without a dot the whole text is returned, not an empty one; "a.tar.gz" gives "gz", and a dot
    // at the end gives an empty text.
    return dot < 0 ? text : text.mid(dot + 1);
}

QString PrefixIfNotEmpty(const QString& text, const QString& prefix) {
    return text.isEmpty() ? QString() : prefix + text;
}

QString GetThirdDottedField(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    return parts.size() >= 3 ? parts[2] : QString();
}

bool ConvertToMultiByte(const QString& text, QByteArray* out, qsizetype maxBytes) {
    // Cleared first, so a failed call leaves an empty result instead of an old one.
    out->clear();
    // Stateless makes an incomplete character at the end an error, instead of holding it back for
    // a next call.
    QStringEncoder encoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    QByteArray narrow = encoder.encode(text);
    // The limit counts encoded bytes, not characters, and leaves no room for a terminator. Text is
    // refused whole, not cut.
    if (encoder.hasError() || narrow.size() > maxBytes) {
        WriteLog(GetAppLog(), LOG_DEBUG, "ConvertToMultiByte: no narrow text of at most %d bytes for %s",
                 static_cast<int>(maxBytes), text.left(64));
        return false;
    }
    *out = std::move(narrow);
    return true;
}

int GetTimeoutForBaudRate(int baudRate) {
    // The slower the line, the longer the wait; a rate not listed gets the longest one.
    switch (baudRate) {
        case 4800:
            return 4000;
        case 9600:
            return 3000;
        case 19200:
            return 2000;
        case 38400:
            return 1000;
        default:
            return 5000;
    }
}

bool FormatIntBounded(char* out, std::size_t length, const char* format, int value) {
    if (!out || !format) return false;
    // Room for the format plus ten more is demanded up front. For "%d" that is 12, just enough for
    // -2147483648 with its 11 characters and the terminator. A shorter buffer is refused even if
    // this value would have fitted.
    if (length < std::strlen(format) + 10) {
        if (length > 0) out[0] = '\0';
        return false;
    }
    const QByteArray text = formatPrintfArgs(format, value);
    // A field width in the format, such as %40d, can still make the text longer than the first
    // check allows for.
    if (std::size_t(text.size()) >= length) {
        out[0] = '\0';
        return false;
    }
    // The extra byte is the terminating zero that QByteArray keeps behind its data.
    std::memcpy(out, text.constData(), std::size_t(text.size()) + 1);
    return true;
}

bool GetFileVersion(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                    std::uint16_t* revision) {
    // The four outputs are required together, and they are written only when the call succeeds.
    if (!major || !minor || !build || !revision) return false;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) return false;
    // Files here carry no version of their own: only this program's file is known to be of this version.
    const QCoreApplication* app = QCoreApplication::instance();
    // Canonical paths are compared, so a relative path or a symbolic link to the running program
    // also matches.
    if (!app || info.canonicalFilePath() != QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return false;
    *major = kProgramVersion[0];
    *minor = kProgramVersion[1];
    *build = kProgramVersion[2];
    *revision = kProgramVersion[3];
    return true;
}

// ---- Message boxes -----------------------------------------------------------------------------------------

int ZltMessageBox(HWND parent, const QString& text, const QString& caption, std::uint32_t type) {
    QString title = caption;
    // The caller's caption comes first; without one, the selected string table and then the
    // IsQuazlemark state choose the title.
    if (title.isEmpty() && selectedStringTable() == StringTableId::Scheduler) {
        title = QString::fromLatin1(kSchedulerAppTitle);
    } else if (title.isEmpty()) {
        title = IAppContext::instance().IsQuazlemark() ? stringOr(kIdsBrandLater, "Quazlemark")
                                                       : stringOr(kIdsBrand, "Quazle");
    }
    // MB_NOSOUND goes on: the box itself decides on its sound.
    return showPrompt(text, title, type, parent);
}

bool ShowConfirmMessage() {
    // At most 1024 characters of the loaded text are shown. Closing the box in another way than
    // with OK counts as a refusal.
    const QString text = LoadString(kIdsConfirm).left(1024);
    return ZltMessageBox(0, text, QString(), MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

// ---- Edit-field exchange -----------------------------------------------------------------------------------

void CDataExchange::Fail() {
    // Unlike its MFC namesake, this does not throw: control returns to the caller, which has to
    // leave the exchange itself without storing a value.
    m_failed = true;
    if (m_lastEdit) {
        m_lastEdit->setFocus();
        m_lastEdit->selectAll();
    }
}

namespace {

void failWith(CDataExchange* pDX, const char* message) {
    // The message comes before Fail, so the focus is set on the field after the box has been
    // closed and does not go to the box.
    ZltMessageBox(0, QString::fromLatin1(message), QString(), MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}

// Starts one exchange: logs the signature and tells whether there is anything to do.
bool beginExchange(CDataExchange* pDX, QLineEdit* edit, const char* typeName) {
    WriteLog(GetAppLog(), LOG_DEBUG, "DDX_Text CDataExchange* pDX, int nIDC, %s& value", typeName);
    // A null exchange or field makes the call do nothing, though its signature has been logged by
    // then.
    if (!pDX || !edit) return false;
    pDX->PrepareEditCtrl(edit);
    return true;
}

// Save direction for integers: empty text keeps the member; a non-number or a value out of [lo, hi] fails.
template <typename T>
void saveInteger(CDataExchange* pDX, QLineEdit* edit, T& value, long long lo, unsigned long long hi,
                 const char* message) {
    const QString text = edit->text();
    // Tested before trimming: an empty field is accepted, while one holding only spaces goes on,
    // fails to parse and brings up the message.
    if (text.isEmpty()) return;
    const QString trimmed = text.trimmed();
    bool ok = false;
    // Negative text is read as signed and checked against lo, other text as unsigned and checked
    // against hi, so the full range of both long and unsigned long fits. For a byte, -1 fails
    // against 0 and 256 fails against 255.
    if (trimmed.startsWith(QLatin1Char('-'))) {
        const long long v = trimmed.toLongLong(&ok, 10);
        if (ok && v >= lo) {
            value = static_cast<T>(v);
            return;
        }
    } else {
        const unsigned long long v = trimmed.toULongLong(&ok, 10);
        if (ok && v <= hi) {
            value = static_cast<T>(v);
            return;
        }
    }
    failWith(pDX, message);
}

// Takes the accepted range from the member's type, the lower bound as signed and the upper as
// unsigned, to match the two branches of saveInteger. Data moves in the save direction only.
template <typename T>
void exchangeInteger(CDataExchange* pDX, QLineEdit* edit, T& value, const char* typeName, const char* message) {
    if (!beginExchange(pDX, edit, typeName)) return;
    if (pDX->m_bSaveAndValidate)
        saveInteger(pDX, edit, value, static_cast<long long>(std::numeric_limits<T>::min()),
                    static_cast<unsigned long long>(std::numeric_limits<T>::max()), message);
}

// Save direction for float and double: the field's text in device form ("." decimals, no grouping).
bool parseReal(const QString& text, double* out) {
    bool ok = false;
    const double v = GetWriteFormatString(text).trimmed().toDouble(&ok);
    if (ok) *out = v;
    return ok;
}

// A currency text in device form: sign, digits, decimals. Decimals beyond the fourth round half away from zero;
// an amount outside the 64-bit range of 1/10000 units is refused rather than wrapped.
bool parseCurrency(const QString& text, Currency* out) {
    static const QRegularExpression number(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
    const QRegularExpressionMatch m = number.match(GetWriteFormatString(text.trimmed()).trimmed());
    if (!m.hasMatch() || m.capturedLength(2) + m.capturedLength(3) == 0) return false;
    QString fraction = m.captured(3);
    // The fifth decimal decides the rounding: 1.23456 keeps 2345 and rounds up, giving 12346
    // units, or 1.2346. It must be read before the next line cuts the fraction.
    const bool roundUp = fraction.size() > 4 && fraction[4] >= QLatin1Char('5');
    fraction = fraction.left(4).leftJustified(4, QLatin1Char('0'));
    std::uint64_t magnitude = 0;
    // The integer digits followed by exactly four decimals are read as one whole number, which
    // gives 1/10000 units without floating point: 12.5 becomes 125000. The built-ins report an
    // overflow at the digit where it happens.
    for (const QChar c : m.captured(2) + fraction) {
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, unsigned(c.digitValue()), &magnitude))
            return false;
    }
    if (roundUp && __builtin_add_overflow(magnitude, 1u, &magnitude)) return false;
    const bool negative = m.captured(1) == QLatin1String("-");
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one unit further than the positive one.
    if (magnitude > (negative ? largest + 1 : largest)) return false;
    // Negating the unsigned magnitude and then converting also works for the lowest 64-bit value,
    // whose positive counterpart does not fit the signed type.
    out->units = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// A locale format made tolerant of what people type: one-digit days, months and hours, no time-zone name.
QString relaxedFormat(QString format) {
    static const QRegularExpression zoneName(QStringLiteral("\\s*t$"));
    // The look-around tests leave longer runs such as ddd or MMMM alone, because these stand for
    // names. "dd/MM/yyyy" becomes "d/M/yyyy".
    static const QRegularExpression twoDigits[] = {
        QRegularExpression(QStringLiteral("(?<!d)dd(?!d)")), QRegularExpression(QStringLiteral("(?<!M)MM(?!M)")),
        QRegularExpression(QStringLiteral("(?<!H)HH(?!H)")), QRegularExpression(QStringLiteral("(?<!h)hh(?!h)"))};
    // Paired with twoDigits by position; both arrays must keep the same order and length.
    static const QString oneDigit[] = {QStringLiteral("d"), QStringLiteral("M"), QStringLiteral("H"),
                                       QStringLiteral("h")};
    format.remove(zoneName);
    for (std::size_t i = 0; i < std::size(twoDigits); ++i) format.replace(twoDigits[i], oneDigit[i]);
    return format;
}

bool hasTwoDigitYear(const QString& format) {
    return format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"));
}

// A typed two-digit year falls in 1930..2029.
QDate windowTwoDigitYear(QDate date) { return date.year() < 1930 ? date.addYears(100) : date; }

// A date, a time or both, in ISO form or in the user locale's short or long forms. A date alone is midnight; a
// time alone lies on the zero date, 30 December 1899.
bool parseDateTime(const QString& input, QDateTime* out) {
    const QString text = input.trimmed();
    // ISO text is tried first because it reads the same under every locale.
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid()) {
        *out = iso;
        return true;
    }
    const QLocale locale = userLocale();
    // Order matters, since the first format that fits wins: the short forms stand before the long
    // ones.
    QStringList dates;
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        const QString format = relaxedFormat(locale.dateFormat(type));
        // A four-digit year is tried before the locale's two-digit one, which Qt would put in the 1900s.
        if (hasTwoDigitYear(format)) dates << QString(format).replace(QLatin1String("yy"), QLatin1String("yyyy"));
        dates << format;
    }
    QStringList times;
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat})
        times << relaxedFormat(locale.timeFormat(type));

    // For each date form, date and time together are tried before the date alone; a time alone
    // comes last. Date and time are joined by a single space, date first.
    for (const QString& date : dates) {
        for (const QString& time : times) {
            QDateTime both = locale.toDateTime(text, date + QLatin1Char(' ') + time);
            if (both.isValid()) {
                // Under a two-digit form, 24 is read as 1924 and moved to 2024, while 75 stays
                // 1975.
                if (hasTwoDigitYear(date)) both.setDate(windowTwoDigitYear(both.date()));
                *out = both;
                return true;
            }
        }
        const QDate alone = locale.toDate(text, date);
        if (alone.isValid()) {
            *out = QDateTime(hasTwoDigitYear(date) ? windowTwoDigitYear(alone) : alone, QTime(0, 0));
            return true;
        }
    }
    for (const QString& time : times) {
        const QTime alone = locale.toTime(text, time);
        if (alone.isValid()) {
            *out = QDateTime(QDate(1899, 12, 30), alone);
            return true;
        }
    }
    return false;
}

// failWith reads these as Latin-1, so they should stay plain ASCII.
constexpr const char* kEnterInteger = "Please enter an integer.";
constexpr const char* kEnterPositiveInteger = "Please enter a positive integer.";
constexpr const char* kEnterNumber = "Please enter a number.";
constexpr const char* kEnterCurrency = "Please enter a currency.";
constexpr const char* kEnterDateTime = "Please enter a date and/or time.";

}  // namespace

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, std::uint8_t& value) {
    exchangeInteger(pDX, edit, value, "BYTE", "Please enter an integer between 0 and 255.");
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, short& value) {
    exchangeInteger(pDX, edit, value, "short", kEnterInteger);
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, int& value) {
    exchangeInteger(pDX, edit, value, "int", kEnterInteger);
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, unsigned int& value) {
    if (!beginExchange(pDX, edit, "UINT")) return;
    if (pDX->m_bSaveAndValidate)
        saveInteger(pDX, edit, value, 0, std::numeric_limits<unsigned int>::max(), kEnterPositiveInteger);
    else
        edit->setText(cFormat("%u", value));
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, long& value) {
    exchangeInteger(pDX, edit, value, "long", kEnterInteger);
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, unsigned long& value) {
    exchangeInteger(pDX, edit, value, "DWORD", kEnterPositiveInteger);
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, QString& value) {
    if (!beginExchange(pDX, edit, "CString")) return;
    if (pDX->m_bSaveAndValidate) {
        const QString text = edit->text();
        // An emptied field keeps the member's old text, as in the number exchanges.
        if (!text.isEmpty()) value = text;
    } else {
        // Goes through SetEditText so that a stored text longer than the field's cap is shown
        // whole.
        SetEditText(edit, value);
    }
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, float& value) {
    if (!beginExchange(pDX, edit, "float")) return;
    if (pDX->m_bSaveAndValidate) {
        const QString text = edit->text();
        // A field showing "NAN" was loaded from a NaN: leave the member as it is.
        if (text.isEmpty() || text == nanText()) return;
        double v = 0;
        // A finite number beyond FLT_MAX is refused, because converting it to float would be
        // undefined. An infinity converts without trouble and is let through.
        if (!parseReal(text, &v) || (std::isfinite(v) && std::fabs(v) > FLT_MAX)) {
            failWith(pDX, kEnterNumber);
            return;
        }
        value = static_cast<float>(v);
    } else {
        // Shows five decimals in the locale's form, so saving an unedited field can store a
        // rounded value: 0.1234567 is shown, and read back, as 0.12346.
        edit->setText(std::isnan(value) ? nanText() : DoubleToString(value, 5, true));
    }
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, double& value) {
    if (!beginExchange(pDX, edit, "double")) return;
    if (pDX->m_bSaveAndValidate) {
        const QString text = edit->text();
        if (text.isEmpty() || text == nanText()) return;
        double v = 0;
        if (!parseReal(text, &v)) {
            failWith(pDX, kEnterNumber);
            return;
        }
        value = v;
    } else {
        // DBL_DIG is 15 significant digits, enough to show 0.1 as 0.1. The text is not localised.
        edit->setText(cFormat("%.*g", DBL_DIG, value));
    }
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, Currency& value) {
    if (!beginExchange(pDX, edit, "COleCurrency")) return;
    if (!pDX->m_bSaveAndValidate) return;
    const QString text = edit->text();
    if (text.isEmpty()) return;
    // Parsed into a local first, so that a refused text leaves the member as it was.
    Currency parsed;
    if (!parseCurrency(text, &parsed)) {
        failWith(pDX, kEnterCurrency);
        return;
    }
    value = parsed;
}

void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, QDateTime& value) {
    if (!beginExchange(pDX, edit, "COleDateTime")) return;
    if (!pDX->m_bSaveAndValidate) return;
    const QString text = edit->text();
    if (text.isEmpty()) return;
    // As with the currency, the member changes only after the whole text has been read.
    QDateTime parsed;
    if (!parseDateTime(text, &parsed)) {
        failWith(pDX, kEnterDateTime);
        return;
    }
    value = parsed;
}

namespace {

unsigned limitTextId(unsigned textId) {
    // An id of 0 asks for the default, whose number depends on the selected string table;
    // limitCaption follows the same rule.
    if (textId != 0) return textId;
    return selectedStringTable() == StringTableId::Scheduler ? 107 : 228;
}

QString limitCaption(unsigned captionId) {
    if (captionId == 0) captionId = selectedStringTable() == StringTableId::Scheduler ? 175 : 127;
    return stringOr(captionId, "Quazle");
}

}  // namespace

// The loaded text serves as a printf format, so its placeholder must suit one int. It goes through
// UTF-8 both ways, which keeps translated text intact.
QString CharacterLimitMessage(int maxChars, const QString& fieldName, unsigned textId) {
    const QString format = stringOr(limitTextId(textId), "Character limit exceeded. Character limit is %d characters.");
    const QString text = QString::fromUtf8(formatPrintfArgs(format.toUtf8().constData(), maxChars));
    QString name = fieldName.trimmed();
    // Labels often end in a colon; removing it keeps "Tag:" from becoming "Tag::" in front of the
    // message.
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.isEmpty() ? text : name + QStringLiteral(": ") + text;
}

namespace {

// The object name by which TextCap::of finds a field's cap again; no other direct child of a field
// may use it.
constexpr const char* kTextCapName = "zltTextCap";

// A field's cap: the limit the user types against, and the cap now in force (the limit, or the length of a longer
// text the program put in while the user has not shortened it yet). A line edit keeps the cap as its max length.
class TextCap final : public QObject {
public:
    // Created as a child of the field, so it is deleted with the field and needs no other owner.
    TextCap(QWidget* field, int limit) : QObject(field), m_limit(limit) { setObjectName(QLatin1String(kTextCapName)); }

    // The class has no meta-object of its own, so the search goes by name and the cast relies on
    // that name being unique. Returns null for a null field or one without a cap.
    static TextCap* of(const QWidget* field) {
        return field ? static_cast<TextCap*>(
                           field->findChild<QObject*>(QLatin1String(kTextCapName), Qt::FindDirectChildrenOnly))
                     : nullptr;
    }

    int limit() const { return m_limit; }
    void setLimit(int limit) { m_limit = limit; }
    // With a limit of 10, a program text of 14 characters gives a cap of 14; shortened to 12 it
    // gives 12, and at 8 it is back to 10.
    int capFor(qsizetype length) const { return std::max<int>(m_limit, int(length)); }

    // Plain text: where the last change went in and how much it added, and the cap in force.
    int cap = 0;
    int changedAt = 0;
    int added = 0;

private:
    int m_limit;
};

// The document counts its closing paragraph mark as a character, so an empty one reports 1.
int plainLength(const QPlainTextEdit* edit) { return edit->document()->characterCount() - 1; }

// Takes back what the last change put in beyond the cap, from the end of what it added; a shorter text lowers the
// cap towards the limit.
void enforceCap(QPlainTextEdit* edit, TextCap* cap) {
    const int length = plainLength(edit);
    // A change that only removed text is not trimmed, even if the rest is still too long.
    if (length > cap->cap && cap->added > 0) {
        const int end = std::min(cap->changedAt + cap->added, length);
        // With a cap of 10, pasting 4 characters at position 2 into 9 gives 13. The end is 6 and
        // the start 6 - 3 = 3, so the last three pasted characters go and the text around them
        // stays.
        const int from = std::max(cap->changedAt, end - (length - cap->cap));
        QTextCursor cursor(edit->document());
        cursor.setPosition(from);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        // This raises textChanged again and so re-enters this function; once the excess is gone,
        // the length equals the cap and the inner call changes nothing.
        cursor.removeSelectedText();
        return;
    }
    if (length < cap->cap) cap->cap = cap->capFor(length);
}

}  // namespace

void LimitText(QLineEdit* edit, int maxChars) {
    // A limit of zero or less is ignored and leaves an existing cap as it was.
    if (!edit || maxChars <= 0) return;
    if (TextCap* cap = TextCap::of(edit)) {
        // A repeated call only changes the limit, so the signal is connected once per field.
        cap->setLimit(maxChars);
        edit->setMaxLength(cap->capFor(edit->text().size()));
        return;
    }
    auto* cap = new TextCap(edit, maxChars);
    // QLineEdit cuts text that is longer than a new max length, so the max length starts at the
    // present text's length if that is above the limit.
    edit->setMaxLength(cap->capFor(edit->text().size()));
    // Lowers the max length as the user shortens an overlong text, down to the limit. The cap is
    // the context object, so the connection ends with it.
    QObject::connect(edit, &QLineEdit::textChanged, cap, [edit, cap](const QString& text) {
        if (text.size() < edit->maxLength()) edit->setMaxLength(cap->capFor(text.size()));
    });
}

void LimitText(QPlainTextEdit* edit, int maxChars) {
    if (!edit || maxChars <= 0) return;
    TextCap* cap = TextCap::of(edit);
    if (cap) {
        cap->setLimit(maxChars);
    } else {
        cap = new TextCap(edit, maxChars);
        // contentsChange tells where text went in, textChanged does not. It is recorded first for
        // enforceCap to use when textChanged follows.
        QObject::connect(edit->document(), &QTextDocument::contentsChange, cap, [cap](int position, int, int added) {
            cap->changedAt = position;
            cap->added = added;
        });
        // After the change is whole: the edit's own handling of it is done before anything is taken back.
        QObject::connect(edit, &QPlainTextEdit::textChanged, cap, [edit, cap] { enforceCap(edit, cap); });
    }
    // Set for a new cap and for a changed limit alike, so text already in the field is not cut.
    cap->cap = cap->capFor(plainLength(edit));
}

void SetEditText(QLineEdit* edit, const QString& text) {
    if (!edit) return;
    // The max length has to be raised before setText, which would otherwise cut the text. A field
    // without a TextCap keeps the raised value.
    if (text.size() > edit->maxLength()) edit->setMaxLength(int(text.size()));
    edit->setText(text);
    if (const TextCap* cap = TextCap::of(edit)) edit->setMaxLength(cap->capFor(text.size()));
}

void SetEditText(QPlainTextEdit* edit, const QString& text) {
    if (!edit) return;
    TextCap* cap = TextCap::of(edit);
    // Raised before the text goes in, because setPlainText triggers enforceCap, which would trim
    // the new text against the old cap.
    if (cap) cap->cap = cap->capFor(text.size());
    edit->setPlainText(text);
    // Computed again from the document, whose count can be lower than text.size(), for instance
    // when a two-character line end becomes one break.
    if (cap) cap->cap = cap->capFor(plainLength(edit));
}

// Works on m_lastEdit, so it must directly follow the ZltDDX_Text call for the same field. On load
// it caps the field; on save it checks the value that was just stored.
void DDVMaxChars(CDataExchange* pDX, const QString& value, int maxChars, unsigned textId, unsigned captionId) {
    if (!pDX) return;
    if (!pDX->m_bSaveAndValidate) {
        LimitText(pDX->m_lastEdit, maxChars);
        return;
    }
    if (value.size() <= maxChars) return;
    // The field's accessible name leads the message; without one, the message stands alone.
    const QString field = pDX->m_lastEdit ? pDX->m_lastEdit->accessibleName() : QString();
    ZltMessageBox(0, CharacterLimitMessage(maxChars, field, textId), limitCaption(captionId),
                  MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}

// The same check and message as DDVMaxChars for callers without an exchange: false means that the
// user was told and the field, if given, has the focus with its text selected.
bool CheckFieldLength(QWidget* field, const QString& fieldName, const QString& text, int maxChars) {
    if (text.size() <= maxChars) return true;
    ZltMessageBox(0, CharacterLimitMessage(maxChars, fieldName), limitCaption(0), MB_OK | MB_ICONEXCLAMATION);
    if (field) {
        field->setFocus();
        // The two edit classes share no base with selectAll, so each is tried; another kind of
        // widget just gets the focus.
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            edit->selectAll();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
            plain->selectAll();
    }
    return false;
}

void LogDDVMaxChars(CDataExchange* pDX, const QString& value, int maxChars) {
    WriteLog(GetAppLog(), LOG_DEBUG, QStringLiteral("DDV_MaxChars ") + value);
    // Runs the usual check with the default message and caption, so the same call order applies.
    DDVMaxChars(pDX, value, maxChars);
}

}  // namespace zlt
