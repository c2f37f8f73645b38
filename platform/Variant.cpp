/*
 * Builds typed values, converts them between types and renders them as text. The factories set the
 * type code and exactly one store: the raw 64-bit field for numbers, the string for texts, the
 * vector for byte arrays; the rest stay at zero or empty, which equality relies on. A conversion
 * reads the source as a double, then checks, rounds and rebuilds it through the factory of the
 * target type. Conversion to text goes through toDebugString instead, so its formats are part of
 * the conversion results and not only of logs.
 */
#include "platform/Variant.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zlt {

namespace {
// Bytes beyond the size of T stay zero, so negative numbers are not sign-extended: the 16-bit
// value -1 gives 0xFFFF. T must not be larger than 8 bytes.
template <typename T>
std::uint64_t bitsOf(T v) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &v, sizeof(T));
    return raw;
}


// Rounds before it checks the range: for a 16-bit target 32767.4 becomes 32767 and fits, while
// 32767.5 becomes 32768 and is refused. Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4.
bool fitsAndRound(double d, double lo, double hi, double* rounded) {
    // NaN compares false with both bounds, so it would pass the range check below.
    if (std::isnan(d)) return false;
    const double r = std::nearbyint(d);  // default rounding mode: half to even
    if (r < lo || r > hi) return false;
    *rounded = r;
    return true;
}
}  // namespace

Variant Variant::fromI2(std::int16_t v) { Variant r; r.m_vt = VT_I2; r.m_raw = bitsOf(v); return r; }
Variant Variant::fromI4(std::int32_t v) { Variant r; r.m_vt = VT_I4; r.m_raw = bitsOf(v); return r; }
Variant Variant::fromInt(std::int32_t v) { Variant r; r.m_vt = VT_INT; r.m_raw = bitsOf(v); return r; }
Variant Variant::fromR4(float v) { Variant r; r.m_vt = VT_R4; r.m_raw = bitsOf(v); return r; }
Variant Variant::fromR8(double v) { Variant r; r.m_vt = VT_R8; r.m_raw = bitsOf(v); return r; }
// True is stored as 16 bits of ones, so low32() gives 65535 and boolVal() gives -1.
Variant Variant::fromBool(bool v) { Variant r; r.m_vt = VT_BOOL; r.m_raw = bitsOf<std::int16_t>(v ? VARIANT_TRUE : VARIANT_FALSE); return r; }
Variant Variant::fromUI1(std::uint8_t v) { Variant r; r.m_vt = VT_UI1; r.m_raw = v; return r; }
Variant Variant::fromUI2(std::uint16_t v) { Variant r; r.m_vt = VT_UI2; r.m_raw = v; return r; }
Variant Variant::fromUI4(std::uint32_t v) { Variant r; r.m_vt = VT_UI4; r.m_raw = v; return r; }
Variant Variant::fromUInt(std::uint32_t v) { Variant r; r.m_vt = VT_UINT; r.m_raw = v; return r; }
Variant Variant::fromDate(double d) { Variant r; r.m_vt = VT_DATE; r.m_raw = bitsOf(d); return r; }
Variant Variant::fromBstr(const QString& v) { Variant r; r.m_vt = VT_BSTR; r.m_bstr = v; return r; }
Variant Variant::fromBytes(std::vector<std::uint8_t> v) {
    Variant r;
    r.m_vt = VT_ARRAY | VT_UI1;
    r.m_bytes = std::move(v);
    return r;
}
Variant Variant::null() { Variant r; r.m_vt = VT_NULL; return r; }

// Reinterprets the low 32 bits without converting them, so the result is meaningful only for a
// value stored as VT_R4.
float Variant::fltVal() const {
    float f;
    const auto bits = static_cast<std::uint32_t>(m_raw);
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double Variant::dblVal() const {
    double d;
    std::memcpy(&d, &m_raw, sizeof d);
    return d;
}

namespace {
// A double holds every 32-bit integer exactly, so this common step loses nothing. Empty, null and
// array values have no number and return false.
bool asDouble(const Variant& v, double* d) {
    switch (v.vt()) {
        case VT_I2: *d = v.iVal(); return true;
        case VT_I4: case VT_INT: *d = v.lVal(); return true;
        case VT_R4: *d = v.fltVal(); return true;
        case VT_R8: case VT_DATE: *d = v.dblVal(); return true;
        // True counts as -1 here, so it converts to -1 in VT_I4.
        case VT_BOOL: *d = v.boolVal(); return true;
        case VT_UI1: *d = v.bVal(); return true;
        case VT_UI2: *d = v.uiVal(); return true;
        case VT_UI4: case VT_UINT: *d = v.ulVal(); return true;
        case VT_BSTR: {
            bool ok = false;
            *d = v.bstrVal().trimmed().toDouble(&ok);
            return ok;
        }
        default: return false;
    }
}
}  // namespace

// out must not point to this object: it is cleared before the source is read.
bool Variant::changeType(VARTYPE to, Variant* out) const {
    *out = Variant();
    if (to == m_vt) {
        *out = *this;
        return true;
    }
    if (to == VT_BSTR) {
        // Refused here because toDebugString would give an empty text or hex digits instead of
        // failing.
        if (m_vt == VT_EMPTY || (m_vt & VT_ARRAY)) return false;
        *out = fromBstr(toDebugString());
        return true;
    }
    // Other texts fall through to the number parse: "2" becomes true, "yes" fails.
    if (to == VT_BOOL && m_vt == VT_BSTR) {
        // Servers take the words as well as numbers for a boolean.
        const QString word = m_bstr.trimmed();
        if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return *out = fromBool(true), true;
        if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return *out = fromBool(false), true;
    }
    double d = 0;
    if (!asDouble(*this, &d)) return false;
    double r = 0;
    switch (to) {
        case VT_R8: *out = fromR8(d); return true;
        case VT_R4: *out = fromR4(static_cast<float>(d)); return true;
        // Tested without rounding, so 0.3 is true although it would become 0 as an integer.
        case VT_BOOL: *out = fromBool(d != 0); return true;
        case VT_I2:
            if (!fitsAndRound(d, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max(), &r)) return false;
            *out = fromI2(static_cast<std::int16_t>(r)); return true;
        case VT_I4: case VT_INT:
            if (!fitsAndRound(d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &r)) return false;
            *out = to == VT_I4 ? fromI4(static_cast<std::int32_t>(r)) : fromInt(static_cast<std::int32_t>(r)); return true;
        case VT_UI1:
            if (!fitsAndRound(d, 0, 255, &r)) return false;
            *out = fromUI1(static_cast<std::uint8_t>(r)); return true;
        case VT_UI2:
            if (!fitsAndRound(d, 0, 65535, &r)) return false;
            *out = fromUI2(static_cast<std::uint16_t>(r)); return true;
        case VT_UI4: case VT_UINT:
            if (!fitsAndRound(d, 0, std::numeric_limits<std::uint32_t>::max(), &r)) return false;
            *out = to == VT_UI4 ? fromUI4(static_cast<std::uint32_t>(r)) : fromUInt(static_cast<std::uint32_t>(r)); return true;
        default: return false;
    }
}

QString Variant::toDebugString() const {
    switch (m_vt) {
        case VT_EMPTY: case VT_NULL: return QString();
        case VT_I2: return QString::number(iVal());
        case VT_I4: case VT_INT: return QString::number(lVal());
        // Nine digits here, and 17 for a double, are enough to read the same value back from the
        // text.
        case VT_R4: return QString::number(fltVal(), 'g', 9);
        case VT_R8: case VT_DATE: return QString::number(dblVal(), 'g', 17);
        case VT_BOOL: return boolVal() ? QStringLiteral("True") : QStringLiteral("False");
        case VT_UI1: return QString::number(bVal());
        case VT_UI2: return QString::number(uiVal());
        case VT_UI4: case VT_UINT: return QString::number(ulVal());
        case VT_BSTR: return m_bstr;
        // Byte arrays come out as two lowercase hex digits per byte: 1, 171 gives "01ab".
        default: {
            QString s;
            for (auto b : m_bytes) s += QString::asprintf("%02x", b);
            return s;
        }
    }
}

// Compares type and bits, not numeric value: VT_I4 5 differs from VT_INT 5, 0.0 differs from -0.0,
// and a NaN equals one with the same bits.
bool operator==(const Variant& a, const Variant& b) {
    return a.m_vt == b.m_vt && a.m_raw == b.m_raw && a.m_bstr == b.m_bstr && a.m_bytes == b.m_bytes;
}

}  // namespace zlt
