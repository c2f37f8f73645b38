/*
 * Turns the requests, answers and callbacks exchanged with the host into bytes and back. Compound
 * types are built from the small operators, so a message is a plain run of fields without names or
 * tags, and each Reader operator must take the fields in the order and width in which its Writer
 * twin put them. Errors do not stop a chain of reads: the stream keeps its first error status, and
 * the caller checks ok() or atEndOk() once at the end, before using the values. A field added on
 * one side has to be added at the same place on the other.
 */
#include "simulator/HostProtocol.h"

#include <QIODevice>
#include <cstring>

namespace plant::wire {

using namespace zlt;

namespace {

// Floating-point values travel as their bit pattern, so NaN payloads and -0.0 survive, and a float
// stays 4 bytes: at its default precision QDataStream would write it as a double. For example,
// 1.0f goes out as 0x3F800000. memcpy is used because reading the value through a cast pointer
// would break the aliasing rules.
std::uint32_t floatBits(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

float bitsFloat(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::uint64_t doubleBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

double bitsDouble(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

// The stream writes straight into m_bytes, which must therefore be declared before it. The pinned
// version fixes how Qt encodes strings and byte arrays; it must equal the Reader's, whichever Qt
// each side runs.
Writer::Writer() : m_stream(&m_bytes, QIODevice::WriteOnly) { m_stream.setVersion(QDataStream::Qt_6_4); }

Writer& Writer::operator<<(bool v) {
    m_stream << static_cast<quint8>(v ? 1 : 0);
    return *this;
}
Writer& Writer::operator<<(std::uint8_t v) {
    m_stream << static_cast<quint8>(v);
    return *this;
}
Writer& Writer::operator<<(std::uint16_t v) {
    m_stream << static_cast<quint16>(v);
    return *this;
}
Writer& Writer::operator<<(std::int32_t v) {
    m_stream << static_cast<qint32>(v);
    return *this;
}
Writer& Writer::operator<<(std::uint32_t v) {
    m_stream << static_cast<quint32>(v);
    return *this;
}
Writer& Writer::operator<<(float v) { return *this << floatBits(v); }
Writer& Writer::operator<<(const QString& v) {
    m_stream << v;
    return *this;
}

// The type code, then the value in the narrowest form that gives the same value back.
Writer& Writer::operator<<(const Variant& v) {
    *this << static_cast<std::uint16_t>(v.vt());
    // Signed and unsigned types of one width share a form, since the type code already written
    // tells the Reader how to take the bits: 0xFFFB after VT_I2 is read as -5, after VT_UI2 as
    // 65531.
    switch (v.vt()) {
        case VT_I2:
        case VT_BOOL:
        case VT_UI2:
            return *this << static_cast<std::uint16_t>(v.uiVal());
        case VT_I4:
        case VT_INT:
        case VT_UI4:
        case VT_UINT:
            return *this << v.ulVal();
        case VT_UI1:
            return *this << v.bVal();
        case VT_R4:
            return *this << v.fltVal();
        case VT_R8:
        case VT_DATE:
            m_stream << static_cast<quint64>(doubleBits(v.dblVal()));
            return *this;
        case VT_BSTR:
            return *this << v.bstrVal();
        case VT_ARRAY | VT_UI1:
            m_stream << QByteArray(reinterpret_cast<const char*>(v.bytes().data()), qsizetype(v.bytes().size()));
            return *this;
        // Any other type also goes out as its bare code; the Reader accepts that only for VT_EMPTY
        // and VT_NULL and fails the message otherwise.
        default:
            return *this;  // empty and null carry nothing
    }
}

Writer& Writer::operator<<(const FILETIME& v) {
    m_stream << static_cast<quint64>(v.ticks());
    return *this;
}

Writer& Writer::operator<<(const OPCITEMDEF& v) {
    return *this << v.szAccessPath << v.szItemID << v.bActive << v.hClient
                 << static_cast<std::uint16_t>(v.vtRequestedDataType);
}

Writer& Writer::operator<<(const OPCITEMRESULT& v) {
    return *this << v.hServer << static_cast<std::uint16_t>(v.vtCanonicalDataType) << v.dwAccessRights;
}

Writer& Writer::operator<<(const OPCITEMSTATE& v) {
    return *this << v.hClient << v.ftTimeStamp << v.wQuality << v.vDataValue;
}

Writer& Writer::operator<<(const OPCSERVERSTATUS& v) {
    // The state is widened to 32 bits here, and the Reader takes it through a local of that same
    // width.
    return *this << v.ftStartTime << v.ftCurrentTime << v.ftLastUpdateTime
                 << static_cast<std::uint32_t>(v.dwServerState) << v.dwGroupCount << v.dwBandWidth << v.wMajorVersion
                 << v.wMinorVersion << v.wBuildNumber << v.szVendorInfo;
}

Writer& Writer::operator<<(const CallbackMessage& v) {
    // Each list carries its own 32-bit count, so the five lists of a callback that uses none of
    // them still take 20 bytes.
    return *this << v.sink << static_cast<std::uint8_t>(v.kind) << v.transactionId << v.hGroup << v.masterQuality
                 << v.masterError << v.clientHandles << v.values << v.qualities << v.timeStamps << v.errors;
}

// ---------------------------------------------------------------------------------------------------------------

Reader::Reader(const QByteArray& bytes, std::uint32_t maxList) : m_bytes(bytes), m_stream(m_bytes), m_maxList(maxList) {
    // The stream reads from the Reader's own copy of the bytes, so the caller's array need not
    // outlive it.
    m_stream.setVersion(QDataStream::Qt_6_4);
}

Reader& Reader::operator>>(bool& v) {
    quint8 b = 0;
    m_stream >> b;
    // The Writer sends only 0 or 1; any other byte shows that the two sides are out of step, and
    // it reads as false.
    if (b > 1) fail();
    v = b == 1;
    return *this;
}
Reader& Reader::operator>>(std::uint8_t& v) {
    // Read through a local that starts at 0, so a message that ends early gives 0 and not an unset
    // value.
    quint8 b = 0;
    m_stream >> b;
    v = b;
    return *this;
}
Reader& Reader::operator>>(std::uint16_t& v) {
    quint16 b = 0;
    m_stream >> b;
    v = b;
    return *this;
}
Reader& Reader::operator>>(std::int32_t& v) {
    qint32 b = 0;
    m_stream >> b;
    v = b;
    return *this;
}
Reader& Reader::operator>>(std::uint32_t& v) {
    quint32 b = 0;
    m_stream >> b;
    v = b;
    return *this;
}
Reader& Reader::operator>>(float& v) {
    std::uint32_t bits = 0;
    *this >> bits;
    v = bitsFloat(bits);
    return *this;
}
Reader& Reader::operator>>(QString& v) {
    m_stream >> v;
    return *this;
}

Reader& Reader::operator>>(Variant& v) {
    std::uint16_t vt = 0;
    *this >> vt;
    // Cleared first, so a variant reused from an earlier read does not keep its old value when the
    // type code is unknown.
    v = Variant();
    switch (vt) {
        case VT_EMPTY:
            return *this;
        case VT_NULL:
            v = Variant::null();
            return *this;
        case VT_I2:
        case VT_BOOL:
        case VT_UI2: {
            std::uint16_t x = 0;
            *this >> x;
            v = vt == VT_I2     ? Variant::fromI2(static_cast<std::int16_t>(x))
                : vt == VT_BOOL ? Variant::fromBool(x != 0)
                                : Variant::fromUI2(x);
            return *this;
        }
        case VT_I4:
        case VT_INT:
        case VT_UI4:
        case VT_UINT: {
            std::uint32_t x = 0;
            *this >> x;
            v = vt == VT_I4    ? Variant::fromI4(static_cast<std::int32_t>(x))
                : vt == VT_INT ? Variant::fromInt(static_cast<std::int32_t>(x))
                : vt == VT_UI4 ? Variant::fromUI4(x)
                               : Variant::fromUInt(x);
            return *this;
        }
        case VT_UI1: {
            std::uint8_t x = 0;
            *this >> x;
            v = Variant::fromUI1(x);
            return *this;
        }
        case VT_R4: {
            float x = 0;
            *this >> x;
            v = Variant::fromR4(x);
            return *this;
        }
        case VT_R8:
        case VT_DATE: {
            quint64 bits = 0;
            m_stream >> bits;
            v = vt == VT_R8 ? Variant::fromR8(bitsDouble(bits)) : Variant::fromDate(bitsDouble(bits));
            return *this;
        }
        case VT_BSTR: {
            QString text;
            *this >> text;
            v = Variant::fromBstr(text);
            return *this;
        }
        case VT_ARRAY | VT_UI1: {
            QByteArray bytes;
            m_stream >> bytes;
            v = Variant::fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            return *this;
        }
        default:
            // The length of an unknown type's value cannot be known, so nothing is skipped and
            // whatever is read after this point is meaningless.
            fail();  // a type the programs never exchange
            return *this;
    }
}

Reader& Reader::operator>>(FILETIME& v) {
    quint64 ticks = 0;
    m_stream >> ticks;
    v = FILETIME::fromTicks(ticks);
    return *this;
}

Reader& Reader::operator>>(OPCITEMDEF& v) {
    std::uint16_t vt = 0;
    *this >> v.szAccessPath >> v.szItemID >> v.bActive >> v.hClient >> vt;
    v.vtRequestedDataType = vt;
    return *this;
}

Reader& Reader::operator>>(OPCITEMRESULT& v) {
    std::uint16_t vt = 0;
    *this >> v.hServer >> vt >> v.dwAccessRights;
    v.vtCanonicalDataType = vt;
    return *this;
}

Reader& Reader::operator>>(OPCITEMSTATE& v) {
    return *this >> v.hClient >> v.ftTimeStamp >> v.wQuality >> v.vDataValue;
}

Reader& Reader::operator>>(OPCSERVERSTATUS& v) {
    std::uint32_t state = 0;
    *this >> v.ftStartTime >> v.ftCurrentTime >> v.ftLastUpdateTime >> state >> v.dwGroupCount >> v.dwBandWidth >>
        v.wMajorVersion >> v.wMinorVersion >> v.wBuildNumber >> v.szVendorInfo;
    v.dwServerState = static_cast<OPCSERVERSTATE>(state);
    return *this;
}

Reader& Reader::operator>>(CallbackMessage& v) {
    std::uint8_t kind = 0;
    *this >> v.sink >> kind >> v.transactionId >> v.hGroup >> v.masterQuality >> v.masterError >> v.clientHandles >>
        v.values >> v.qualities >> v.timeStamps >> v.errors;
    // Valid kinds are 1 to 4, so 0 and 5 both fail. The bounds name the first and last
    // enumerators: a kind added after CancelComplete is refused until the upper one is moved. The
    // cast below is done even after a failure, so kind means something only when ok() holds.
    if (kind < std::uint8_t(Callback::DataChange) || kind > std::uint8_t(Callback::CancelComplete)) fail();
    v.kind = static_cast<Callback>(kind);
    return *this;
}

Reader& Reader::operator>>(Op& v) {
    std::uint8_t op = 0;
    *this >> op;
    // The same check for operations, 1 to 24. Inserting one in the middle of the enum renumbers
    // those after it, and both sides must then be built from the same list.
    if (op < std::uint8_t(Op::CreateServer) || op > std::uint8_t(Op::Unadvise)) fail();
    v = static_cast<Op>(op);
    return *this;
}

}  // namespace plant::wire
