/*
 * Expands a printf format one conversion at a time and leaves the actual formatting to the C
 * library. formatPrintf() rebuilds each conversion without its length modifier, takes the next
 * argument and asks it for the form needed, such as asSigned() or asText(). appendFormatted() then
 * hands snprintf a value whose C type matches the rebuilt conversion. That match is the rule to
 * keep: a new conversion letter needs the right accessor and the right modifier together.
 */
#include "common/PrintfFormat.h"

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace zlt {

// Null is remembered apart from empty text, so %s can print "(null)"; the number conversions still
// see empty text and give 0.
PrintfArg::PrintfArg(const char* v) : m_kind(Kind::Text) {
    if (v)
        m_text = QByteArray(v);
    else
        m_nullText = true;
}

PrintfArg::PrintfArg(const wchar_t* v) : m_kind(Kind::Text) {
    if (v)
        m_text = QString::fromWCharArray(v).toUtf8();
    else
        m_nullText = true;
}

long long PrintfArg::asSigned() const {
    switch (m_kind) {
        case Kind::Signed:
            return m_signed;
        case Kind::Unsigned:
            return static_cast<long long>(m_unsigned);
        case Kind::Double:
            return static_cast<long long>(m_double);
        case Kind::Text:
            // The text must be a number as a whole: " 42 " gives 42, but "42 V" gives 0.
            return m_text.trimmed().toLongLong();
        case Kind::Pointer:
            return static_cast<long long>(reinterpret_cast<std::uintptr_t>(m_pointer));
    }
    return 0;
}

unsigned long long PrintfArg::asUnsigned() const {
    switch (m_kind) {
        case Kind::Signed:
            // Cuts the sign extension back to the argument's own width: an int of -1 is all ones
            // in 64 bits and is masked to 0xFFFFFFFF, so %x prints ffffffff. Eight-byte values
            // must bypass the mask, since a shift by 64 is undefined.
            if (m_bytes < 8) return static_cast<unsigned long long>(m_signed) & ((1ULL << (8 * m_bytes)) - 1);
            return static_cast<unsigned long long>(m_signed);
        case Kind::Unsigned:
            return m_unsigned;
        case Kind::Double:
            // Converting a negative double straight to unsigned is undefined; by way of long long,
            // -1.0 wraps to all ones.
            return m_double < 0 ? static_cast<unsigned long long>(static_cast<long long>(m_double))
                                : static_cast<unsigned long long>(m_double);
        case Kind::Text:
            return m_text.trimmed().toULongLong();
        case Kind::Pointer:
            return reinterpret_cast<std::uintptr_t>(m_pointer);
    }
    return 0;
}

double PrintfArg::asDouble() const {
    switch (m_kind) {
        case Kind::Signed:
            return static_cast<double>(m_signed);
        case Kind::Unsigned:
            return static_cast<double>(m_unsigned);
        case Kind::Double:
            return m_double;
        case Kind::Text:
            return m_text.trimmed().toDouble();
        case Kind::Pointer:
            return 0;
    }
    return 0;
}

QByteArray PrintfArg::asText() const {
    switch (m_kind) {
        case Kind::Signed:
            return QByteArray::number(m_signed);
        case Kind::Unsigned:
            return QByteArray::number(m_unsigned);
        case Kind::Double:
            return QByteArray::number(m_double, 'g', 6);
        case Kind::Text:
            return m_nullText ? QByteArray("(null)") : m_text;
        case Kind::Pointer:
            return QByteArray::number(reinterpret_cast<std::uintptr_t>(m_pointer), 16);
    }
    return {};
}

const void* PrintfArg::asPointer() const {
    switch (m_kind) {
        case Kind::Pointer:
            return m_pointer;
        case Kind::Signed:
        case Kind::Unsigned:
            // Taken through asUnsigned() so that a negative 32-bit value is not sign-extended into
            // a 64-bit address.
            return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(asUnsigned()));
        default:
            return nullptr;
    }
}

namespace {

// Numbers are always written in the C locale, whatever LC_NUMERIC the process was given: the files, the device
// and the log expect '.' as the decimal point.
class CNumericLocale {
public:
    // uselocale() switches the calling thread only and returns what was set before, so other
    // threads keep their locale and the destructor can restore this one.
    CNumericLocale() : m_old(uselocale(cLocale())) {}
    ~CNumericLocale() { uselocale(m_old); }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    static locale_t cLocale() {
        // Created once and kept, so formatting a number does not build a locale each time. If
        // creation fails, the global locale is used.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c ? c : LC_GLOBAL_LOCALE;
    }
    locale_t m_old;
};

template <typename T>
void appendFormatted(QByteArray& out, const QByteArray& conversion, T value) {
    CNumericLocale cLocale;
    char small[128];
    // The result is the full length without the terminating zero, even when the text did not fit:
    // 127 fits in the 128 bytes, while 128 needs the second pass with a buffer of 129.
    const int n = std::snprintf(small, sizeof small, conversion.constData(), value);
    if (n < 0) return;
    if (n < int(sizeof small)) {
        out.append(small, n);
        return;
    }
    QByteArray big(n + 1, '\0');
    std::snprintf(big.data(), big.size(), conversion.constData(), value);
    out.append(big.constData(), n);
}

QByteArray utf8OfCodePoint(unsigned long long cp) {
    // Zero gives no text, because its byte would end the C string passed to snprintf. Values past
    // the last Unicode code point become the replacement character.
    if (cp == 0) return {};
    if (cp > 0x10FFFF) cp = 0xFFFD;
    const char32_t c = static_cast<char32_t>(cp);
    return QString::fromUcs4(&c, 1).toUtf8();
}

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }

}  // namespace

QByteArray formatPrintf(const char* format, std::span<const PrintfArg> args) {
    QByteArray out;
    if (!format) return out;
    std::size_t next = 0;
    const PrintfArg* const none = nullptr;
    // Hands out the arguments in order; once they are used up it gives null, which the callers
    // turn into 0 or empty text.
    auto take = [&]() -> const PrintfArg* { return next < args.size() ? &args[next++] : none; };

    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%') ++p;
            out.append(start, p - start);
            continue;
        }
        const char* specStart = p;
        ++p;
        if (*p == '%') {
            out.append('%');
            ++p;
            continue;
        }
        QByteArray conversion("%");
        while (isFlag(*p)) {
            if (*p != '\'') conversion.append(*p);  // grouping flag: locale-dependent, left out
            ++p;
        }
        if (*p == '*') {
            const PrintfArg* a = take();
            // A negative width needs no special case: -5 makes "%-5", which aligns left in a width
            // of 5, as C does.
            conversion.append(QByteArray::number(a ? a->asSigned() : 0));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') conversion.append(*p++);
        }
        if (*p == '.') {
            conversion.append(*p++);
            if (*p == '*') {
                const PrintfArg* a = take();
                const long long prec = a ? a->asSigned() : 0;
                conversion.append(QByteArray::number(prec < 0 ? 0 : prec));
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') conversion.append(*p++);
            }
        }
        // Length modifiers carry no meaning here: every argument already knows its own width.
        for (;;) {
            if (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'w') {
                ++p;
            } else if (*p == 'I') {
                ++p;
                // The digits of I64 and I32 belong to the modifier and are skipped with it.
                // Reading p[1] stays inside the string, since p[0] was already found to be a
                // digit.
                if ((p[0] == '6' && p[1] == '4') || (p[0] == '3' && p[1] == '2')) p += 2;
            } else {
                break;
            }
        }
        const char conv = *p;
        // The format ended inside a conversion, as in "50%". The text is kept as written, and the
        // loop must stop here because p may not step past the terminator.
        if (!conv) {
            out.append(specStart, p - specStart);
            break;
        }
        ++p;
        switch (conv) {
            case 'd':
            case 'i': {
                const PrintfArg* a = take();
                appendFormatted(out, conversion + "lld", a ? a->asSigned() : 0LL);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                const PrintfArg* a = take();
                appendFormatted(out, conversion + "ll" + conv, a ? a->asUnsigned() : 0ULL);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const PrintfArg* a = take();
                appendFormatted(out, conversion + conv, a ? a->asDouble() : 0.0);
                break;
            }
            case 'c':
            case 'C': {
                const PrintfArg* a = take();
                // A negative char is masked to its 8 bits on the way, so -23 becomes U+00E9.
                const QByteArray text = a ? utf8OfCodePoint(a->asUnsigned()) : QByteArray();
                // Precision means nothing for a character; keep width and the '-' flag.
                QByteArray charSpec = conversion;
                const int dot = charSpec.indexOf('.');
                // "%-5.0c" becomes "%-5s"; with the ".0" left in, no character would be printed.
                if (dot >= 0) charSpec.truncate(dot);
                appendFormatted(out, charSpec + 's', text.constData());
                break;
            }
            case 's':
            case 'S': {
                const PrintfArg* a = take();
                const QByteArray text = a ? a->asText() : QByteArray();
                appendFormatted(out, conversion + 's', text.constData());
                break;
            }
            case 'p': {
                const PrintfArg* a = take();
                appendFormatted(out, conversion + 'p', a ? a->asPointer() : nullptr);
                break;
            }
            case 'n':
                // The argument is used up though nothing is written, so later conversions still
                // get their own.
                take();
                break;
            default:
                // Not a conversion: keep the text as written.
                out.append(specStart, p - specStart);
                break;
        }
    }
    return out;
}

}  // namespace zlt
