// printf-style formatting that cannot be misled by its arguments. Each conversion takes the next argument and
// converts it to what the conversion expects, so a text passed for %d or a missing argument prints something
// harmless instead of reading the wrong stack slot. %s accepts every kind of text the programs hold.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace zlt {

class PrintfArg {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Pointer };

    template <typename T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) PrintfArg(T v)
        : m_kind(Kind::Signed), m_signed(v), m_bytes(sizeof(T)) {}
    template <typename T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) PrintfArg(T v)
        : m_kind(Kind::Unsigned), m_unsigned(v) {}
    template <typename T>
    requires std::is_enum_v<T> PrintfArg(T v) : PrintfArg(static_cast<std::underlying_type_t<T>>(v)) {}
    PrintfArg(bool v) : m_kind(Kind::Signed), m_signed(v ? 1 : 0) {}
    PrintfArg(double v) : m_kind(Kind::Double), m_double(v) {}
    PrintfArg(float v) : m_kind(Kind::Double), m_double(v) {}
    PrintfArg(long double v) : m_kind(Kind::Double), m_double(static_cast<double>(v)) {}
    PrintfArg(const char* v);
    PrintfArg(char* v) : PrintfArg(static_cast<const char*>(v)) {}
    PrintfArg(const wchar_t* v);
    PrintfArg(wchar_t* v) : PrintfArg(static_cast<const wchar_t*>(v)) {}
    PrintfArg(const std::string& v) : m_kind(Kind::Text), m_text(v.data(), qsizetype(v.size())) {}
    PrintfArg(std::string_view v) : m_kind(Kind::Text), m_text(v.data(), qsizetype(v.size())) {}
    PrintfArg(const std::wstring& v) : PrintfArg(v.c_str()) {}
    PrintfArg(const QString& v) : m_kind(Kind::Text), m_text(v.toUtf8()) {}
    PrintfArg(QStringView v) : m_kind(Kind::Text), m_text(v.toUtf8()) {}
    PrintfArg(QLatin1StringView v) : m_kind(Kind::Text), m_text(QString(v).toUtf8()) {}
    PrintfArg(const QByteArray& v) : m_kind(Kind::Text), m_text(v) {}
    PrintfArg(std::nullptr_t) : m_kind(Kind::Pointer) {}
    PrintfArg(const void* v) : m_kind(Kind::Pointer), m_pointer(v) {}

    Kind kind() const { return m_kind; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    // UTF-8 text of the argument; numbers give their decimal text.
    QByteArray asText() const;
    const void* asPointer() const;
    bool isNullText() const { return m_nullText; }

private:
    Kind m_kind;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    double m_double = 0;
    QByteArray m_text;
    const void* m_pointer = nullptr;
    bool m_nullText = false;
    // Width of a signed argument, so "%x" of a negative 32-bit code prints its 32 bits as C does.
    int m_bytes = 8;
};

// Expands a printf format (UTF-8) with the arguments. Conversions: d i u o x X c e E f F g G a A s S p and %%;
// length modifiers (h hh l ll L z j t I64 ...) are accepted and ignored, * takes width or precision from the
// arguments. %n is never honoured. A conversion without an argument prints as if given 0 or empty text.
QByteArray formatPrintf(const char* format, std::span<const PrintfArg> args);

template <typename... A>
QByteArray formatPrintfArgs(const char* format, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return formatPrintf(format, {});
    } else {
        const PrintfArg list[] = {PrintfArg(args)...};
        return formatPrintf(format, std::span<const PrintfArg>(list));
    }
}

}  // namespace zlt
