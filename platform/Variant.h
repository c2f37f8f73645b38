// A value tagged with its COM type code. The item conversions of the programs depend on the type codes and on the
// raw bits of the value, so this keeps both; QVariant appears only at widget and SQL edges.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace zlt {

using VARTYPE = std::uint16_t;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
};

constexpr std::int16_t VARIANT_TRUE = -1;
constexpr std::int16_t VARIANT_FALSE = 0;

class Variant {
public:
    Variant() = default;

    static Variant fromI2(std::int16_t v);
    static Variant fromI4(std::int32_t v);
    static Variant fromInt(std::int32_t v);
    static Variant fromR4(float v);
    static Variant fromR8(double v);
    static Variant fromBool(bool v);
    static Variant fromUI1(std::uint8_t v);
    static Variant fromUI2(std::uint16_t v);
    static Variant fromUI4(std::uint32_t v);
    static Variant fromUInt(std::uint32_t v);
    static Variant fromDate(double oleDate);
    static Variant fromBstr(const QString& v);
    static Variant fromBytes(std::vector<std::uint8_t> v);  // VT_ARRAY | VT_UI1
    static Variant null();

    VARTYPE vt() const { return m_vt; }
    bool isEmpty() const { return m_vt == VT_EMPTY; }
    void clear() { *this = Variant(); }

    std::int16_t iVal() const { return static_cast<std::int16_t>(m_raw); }
    std::int32_t lVal() const { return static_cast<std::int32_t>(m_raw); }
    std::uint8_t bVal() const { return static_cast<std::uint8_t>(m_raw); }
    std::uint16_t uiVal() const { return static_cast<std::uint16_t>(m_raw); }
    std::uint32_t ulVal() const { return static_cast<std::uint32_t>(m_raw); }
    std::int16_t boolVal() const { return static_cast<std::int16_t>(m_raw); }
    float fltVal() const;
    double dblVal() const;
    const QString& bstrVal() const { return m_bstr; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

    // The value field's raw bits (low bytes first), as a union member of another type would see them.
    std::uint64_t rawBits() const { return m_raw; }
    std::uint32_t low32() const { return static_cast<std::uint32_t>(m_raw); }

    // Converts to another scalar type the way VariantChangeType does for the types the programs use: numbers
    // round half to even into integers, texts are parsed in the C locale. Returns false (leaving *out empty)
    // when the value does not fit or cannot be parsed.
    bool changeType(VARTYPE to, Variant* out) const;

    // Text of the value for logs and tests ("" for empty).
    QString toDebugString() const;

    friend bool operator==(const Variant& a, const Variant& b);

private:
    VARTYPE m_vt = VT_EMPTY;
    std::uint64_t m_raw = 0;
    QString m_bstr;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace zlt
