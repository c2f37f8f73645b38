/*
 * Keeps the client's copy of one server item: its value, quality, time stamp and flags, plus the
 * value waiting to be written. Data comes in through StoreSyncRead after a synchronous read or
 * ApplyServerData on a delivery, and goes out through GetValue and the typed conversions. Text to
 * be written is parsed into the type of the last good value. Everything in m_guarded is shared
 * between threads under m_valueLock, while names, handles and argument lists are used without it.
 * A synchronous read leaves two flags behind that change how the next delivery is judged.
 */
#include "device/ClientSideItem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "device/GroupIo.h"
#include "device/Locked.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Strings.h"

namespace zlt {

namespace {

// "NAN": the two programs keep the text under different ids.
constexpr unsigned kStringNan = 104;
constexpr unsigned kSchedulerStringNan = 108;

// Modifier bits that sit above the 12-bit base type in a VARTYPE. SetNewWriteValue refuses any
// type that carries one.
constexpr VARTYPE VT_VECTOR = 0x1000;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_RESERVED = 0x8000;

// Used both to show a NaN and to recognise one that was typed, so text from toString can be
// written back. The fixed word stands in when the string table yields nothing.
QString nanText() {
    const QString text =
        LoadString(selectedStringTable() == StringTableId::Scheduler ? kSchedulerStringNan : kStringNan);
    return text.isEmpty() ? QStringLiteral("NAN") : text;
}

// A whole number typed for an integer item of the given range; ZLTPRO_E_NOT_A_NUMBER for text that is no whole
// number, ZLTPRO_E_OUT_OF_RANGE for one the item cannot hold. Nothing is cut or wrapped into a different value.
HRESULT wholeNumberOf(const QString& text, double low, double high, std::int64_t* out) {
    double v = 0;
    // Accepts 2.0 but not 2.5. A NaN would fail here too, since it never equals its own
    // truncation, while an infinity would pass and be stopped by the range test.
    if (!ParseUserNumber(text, &v) || v != std::trunc(v)) return ZLTPRO_E_NOT_A_NUMBER;
    // Must come before the cast, because converting a double that lies outside the integer type is
    // undefined. On either error *out is left as it was.
    if (v < low || v > high) return ZLTPRO_E_OUT_OF_RANGE;
    *out = static_cast<std::int64_t>(v);
    return S_OK;
}

// Local time of a FILETIME in the clock's zone; invalid when it lies outside what a time_t-based time holds
// (before 1970 or after 3000).
QDateTime localTimeOf(const FILETIME& ft) {
    const QDateTime utc = dateTimeFromFileTime(ft);
    // Both limit years are included, and they are tested before the conversion to the clock's
    // zone.
    if (!utc.isValid() || utc.date().year() < 1970 || utc.date().year() > 3000) return QDateTime();
    return utc.toTimeZone(Clock::instance().timeZone());
}

// Decides whether a delivery counts as a change. A different type is a different value, even when
// the numbers match: a VT_I4 of 5 and a VT_UI4 of 5 are not the same.
bool sameValue(const Variant& a, const Variant& b) {
    if (a.vt() != b.vt()) return false;
    if (a.vt() == VT_R4) {
        const float x = a.fltVal(), y = b.fltVal();
        // NaN never equals NaN, so without this an item that stays at NaN would be reported as
        // changed on each delivery.
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        return x == y;
    }
    if (a.vt() == VT_UI4) return a.ulVal() == b.ulVal();
    return a == b;
}

bool hasNoValue(const Variant& v) { return v.vt() == VT_EMPTY || v.vt() == VT_NULL; }

// Logs that an unknown type was met and gives its code.
HRESULT unknownType(VARTYPE vt) {
    WriteLog(GetAppLog(), ScopedTypeProbe::MissLevel(), " default - ZLTPRO_E_UNKNOWN_DATATYPE ");
    WriteLog(GetAppLog(), ScopedTypeProbe::MissLevel(), " m_varValue.vt = %d ", int(vt));
    return ZLTPRO_E_UNKNOWN_DATATYPE;
}

// The debug lines around a conversion: entering at construction, exiting at destruction.
class ConversionTrace {
public:
    ConversionTrace(const char* who, const QString& itemName) : m_who(who), m_itemName(itemName) {
        WriteLog(GetAppLog(), LOG_DEBUG, "Entering ClientSideItem::%s for %s", m_who, m_itemName);
    }
    ~ConversionTrace() { WriteLog(GetAppLog(), LOG_DEBUG, "Exiting ClientSideItem::%s for %s", m_who, m_itemName); }
    ConversionTrace(const ConversionTrace&) = delete;
    ConversionTrace& operator=(const ConversionTrace&) = delete;

private:
    const char* m_who;
    // A reference, not a copy, so the item must outlive the trace. That holds as long as traces
    // are locals in the item's own methods.
    const QString& m_itemName;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// construction

QDateTime ClientSideItem::NeverReadTime() {
    // Early enough that an ordinary server stamp is later, so IsStaleUpdate does not reject the
    // first delivery. Being two days into 1970, it stays inside that year in UTC whatever the
    // zone.
    return QDateTime(QDate(1970, 1, 3), QTime(1, 1, 1), Clock::instance().timeZone());
}

// Brings a new item to its starting state without locking, so it belongs in constructors. The time
// stamp is set after the guarded state is replaced, or it would be wiped again. The item name,
// callback and group are not touched.
void ClientSideItem::InitMe() {
    for (auto& list : m_fixedArgs) list.clear();
    m_guarded = GuardedState{};
    m_guarded.timeStamp = NeverReadTime();
    m_precision = kDefaultPrecision;
    m_serverHandle = 0;
    m_canonicalType = VT_EMPTY;
    m_accessRights = 0;
    m_clientHandle = 0;
    m_hasControls = true;
    m_addFailed = false;
    m_active = true;
}

void ClientSideItem::InitFixedArgs(const QString& protocolItemName, AccessCallback callback) {
    m_protocolItemName = protocolItemName;
    m_accessCallback = callback;
}

// Splits a flat list of numbers in which each part starts with its length: 2, 7, 8, 1, 9 gives {7,
// 8} as the first list and {9} as the second. A negative length ends the reading, a length larger
// than the rest takes what is left, and lists not reached stay empty.
void ClientSideItem::ReadArgs(ItemArgs args) {
    std::size_t pos = 0;
    for (int list = 0; list < kFixedArgLists && pos < args.size(); ++list) {
        const int count = args[pos++];
        if (count < 0) break;
        for (int i = 0; i < count && pos < args.size(); ++i) m_fixedArgs[list].push_back(args[pos++]);
    }
}

ClientSideItem::ClientSideItem() {
    InitMe();
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem constructor 4");
}

ClientSideItem::ClientSideItem(ZltGroup* group, const QString& protocolItemName, AccessCallback callback,
                               ItemArgs args) {
    // Has to run before ReadArgs, which appends to the lists that this call empties.
    InitMe();
    InitFixedArgs(protocolItemName, callback);
    m_group = group;
    ReadArgs(args);
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem constructor 2");
}

ClientSideItem::ClientSideItem(ZltGroup* group, const QString& protocolItemName, AccessCallback callback,
                               const ClientSideItem& listsFrom) {
    // Only the argument lists are taken from the other item. Value, handles and flags start fresh,
    // unlike in a copy.
    InitMe();
    InitFixedArgs(protocolItemName, callback);
    m_group = group;
    for (int i = 0; i < kFixedArgLists; ++i) m_fixedArgs[i] = listsFrom.m_fixedArgs[i];
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem constructor 3");
}

// The new item gets its own lock, and CopyFrom fills in the rest, so InitMe is not needed first.
ClientSideItem::ClientSideItem(const ClientSideItem& other) {
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem constructor 5");
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem::clone");
    CopyFrom(other);
}

ClientSideItem& ClientSideItem::operator=(const ClientSideItem& other) {
    WriteLog(GetAppLog(), LOG_DEBUG, "ClientSideItem operator=");
    if (this != &other) CopyFrom(other);
    return *this;
}

// Only the guarded state is copied under a lock. The other members are copied bare, so no other
// thread may be changing them meanwhile. Copy constructor and assignment both rely on this list,
// so a new member that should be copied has to be added here by hand.
void ClientSideItem::CopyFrom(const ClientSideItem& other) {
    // Copy other's guarded part under its lock first, then store it under ours: never both locks at once.
    writeLocked(m_valueLock, m_guarded, readLocked(other.m_valueLock, other.m_guarded));
    m_protocolItemName = other.m_protocolItemName;
    m_itemVarName = other.m_itemVarName;
    for (int i = 0; i < kFixedArgLists; ++i) m_fixedArgs[i] = other.m_fixedArgs[i];
    m_precision = other.m_precision;
    m_serverHandle = other.m_serverHandle;
    m_canonicalType = other.m_canonicalType;
    m_accessRights = other.m_accessRights;
    m_clientHandle = other.m_clientHandle;
    m_accessCallback = other.m_accessCallback;
    m_group = other.m_group;
    m_hasControls = other.m_hasControls;
    m_addFailed = other.m_addFailed;
    m_active = other.m_active;
}

ClientSideItem::~ClientSideItem() = default;

// Lists are numbered from 1, so n = 1 is m_fixedArgs[0]. Any number out of range gives a shared
// empty list, which lets FixedArgListHolds answer false without a check of its own. The reference
// is into the item and must not outlive it.
const std::vector<int>& ClientSideItem::GetFixedArgList(int n) const {
    static const std::vector<int> kNone;
    return n >= 1 && n <= kFixedArgLists ? m_fixedArgs[n - 1] : kNone;
}

bool ClientSideItem::FixedArgListHolds(int n, int value) const {
    const auto& list = GetFixedArgList(n);
    return std::find(list.begin(), list.end(), value) != list.end();
}

// ---------------------------------------------------------------------------------------------------------------
// conversions

HRESULT ClientSideItem::toBool(bool* out) const {
    const ConversionTrace trace("toBool", m_protocolItemName);
    // Takes a copy under the lock, so the type test and the reading below see the same value even
    // if a delivery arrives in between. The other conversions do the same.
    const Variant v = GetValue();
    if (hasNoValue(v)) {
        *out = false;
        return ZLTPRO_E_EMPTY_VALUE;
    }
    if (v.vt() == VT_I2 || v.vt() == VT_I4 || v.vt() == VT_UI4) {
        *out = v.low32() != 0;
        return S_OK;
    }
    if (v.vt() == VT_BOOL) {
        *out = v.boolVal() != 0;
        return S_OK;
    }
    // Floats and texts end here with *out unchanged, whereas an empty value sets it to false.
    return unknownType(v.vt());
}

HRESULT ClientSideItem::toUint(std::uint32_t* out) const {
    const ConversionTrace trace("toUint", m_protocolItemName);
    const Variant v = GetValue();
    // Leaves *out unchanged, unlike toBool and toFloat, which set it for an empty value. Callers
    // must look at the result first.
    if (hasNoValue(v)) return ZLTPRO_E_EMPTY_VALUE;
    switch (v.vt()) {
        // These types hand over their low 32 bits without a range check, so a VT_I4 of -1 comes
        // out as 4294967295.
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_UI4:
        case VT_INT:
            *out = v.low32();
            return S_OK;
        case VT_R8: {
            // Kept as R8 only when it did not fit an unsigned 32-bit: its raw bits are no value at all.
            Variant asUi4;
            // StoreSyncRead has already converted a VT_R8 that fits, but SetValue and
            // ApplyServerData store values as they come, so one that fits can still turn up here.
            if (!v.changeType(VT_UI4, &asUi4)) {
                WriteLog(GetAppLog(), LOG_ERROR, "%s: VT_R8 value %g is no unsigned 32-bit value", m_protocolItemName,
                         v.dblVal());
                return ZLTPRO_E_OUT_OF_RANGE;
            }
            *out = asUi4.ulVal();
            return S_OK;
        }
        default:
            return unknownType(v.vt());
    }
}

HRESULT ClientSideItem::toFloatFromUlong(float* out) const {
    const ConversionTrace trace("toFloatFromUlong", m_protocolItemName);
    const Variant v = GetValue();
    if (hasNoValue(v)) {
        *out = 0;
        return ZLTPRO_E_EMPTY_VALUE;
    }
    if (v.vt() != VT_UI4) return unknownType(v.vt());
    const std::uint32_t bits = v.ulVal();
    // Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216. Copying the bytes avoids reading an integer through a float pointer, which the
    // language does not allow.
    std::memcpy(out, &bits, sizeof bits);
    return S_OK;
}

// Works on a value passed in, so toStringImpl can use it on the copy it already holds instead of
// reading the item a second time.
HRESULT ClientSideItem::toFloatOf(const Variant& v, float* out) const {
    switch (v.vt()) {
        case VT_EMPTY:
        case VT_NULL:
            *out = 0;
            return ZLTPRO_E_EMPTY_VALUE;
        // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
        // 16777216.
        case VT_I4:
            *out = static_cast<float>(v.lVal());
            return S_OK;
        case VT_R4:
            *out = v.fltVal();
            return S_OK;
        default:
            return unknownType(v.vt());
    }
}

HRESULT ClientSideItem::toFloat(float* out) const {
    const ConversionTrace trace("toFloat", m_protocolItemName);
    return toFloatOf(GetValue(), out);
}

namespace {
// The integer conversions take only the two signed integer types; texts count as empty.
HRESULT integerOf(const Variant& v, const char* who, long* out) {
    switch (v.vt()) {
        case VT_EMPTY:
        case VT_NULL:
        // A text is not parsed, even if it holds digits: "12" gives 0 and the empty-value error.
        case VT_BSTR:
            *out = 0;
            return ZLTPRO_E_EMPTY_VALUE;
        case VT_I2:
            *out = v.iVal();
            return S_OK;
        case VT_I4:
            *out = v.lVal();
            return S_OK;
        default:
            WriteLog(GetAppLog(), ScopedTypeProbe::MissLevel(), " ClientSideItem::%s ZLTPRO_E_UNKNOWN_DATATYPE ", who);
            WriteLog(GetAppLog(), ScopedTypeProbe::MissLevel(), " m_varValue.vt = %d ", int(v.vt()));
            return ZLTPRO_E_UNKNOWN_DATATYPE;
    }
}
}  // namespace

HRESULT ClientSideItem::toInt(int* out) const {
    const ConversionTrace trace("toInt", m_protocolItemName);
    long value = 0;
    const HRESULT result = integerOf(GetValue(), "toInt", &value);
    // An empty value or a text sets *out to 0 although the result is an error. Only an unknown
    // type leaves the caller's value alone.
    if (result != ZLTPRO_E_UNKNOWN_DATATYPE) *out = static_cast<int>(value);
    return result;
}

HRESULT ClientSideItem::toLongInt(long* out) const {
    const ConversionTrace trace("toLongInt", m_protocolItemName);
    return integerOf(GetValue(), "toLongInt", out);
}

HRESULT ClientSideItem::toStringImpl(const char* who, QString* out, bool showEmpty, bool localise,
                                     int precision) const {
    const ConversionTrace trace(who, m_protocolItemName);
    out->clear();
    const Variant v = GetValue();
    HRESULT result = S_OK;
    switch (v.vt()) {
        // A missing value is no failure here, unlike in the numeric conversions: the result stays
        // S_OK and the text is empty unless showEmpty asks for the type's name.
        case VT_EMPTY:
            if (showEmpty) *out = QStringLiteral("VT_EMPTY");
            break;
        case VT_NULL:
            if (showEmpty) *out = QStringLiteral("VT_NULL");
            break;
        case VT_I2:
            *out = QString::number(v.iVal());
            break;
        case VT_I4:
        case VT_INT:
            *out = QString::number(v.lVal());
            break;
        case VT_UI4:
            *out = QString::number(v.ulVal());
            break;
        case VT_BOOL:
            *out = v.boolVal() ? QStringLiteral("1") : QStringLiteral("0");
            break;
        case VT_BSTR: {
            // Only white space at the end is dropped; leading spaces are kept.
            QString s = v.bstrVal();
            while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
            *out = s;
            break;
        }
        case VT_R8:
            *out = DoubleToString(v.dblVal(), precision, localise);
            break;
        case VT_R4: {
            float f = 0;
            result = toFloatOf(v, &f);
            // NaN is given the program's own word, which SetNewWriteValue accepts again for a
            // VT_R4 item. Precision and localisation apply only to the two floating-point types.
            if (result == S_OK) *out = std::isnan(f) ? nanText() : DoubleToString(f, precision, localise);
            break;
        }
        default:
            result = unknownType(v.vt());
    }
    return result;
}

HRESULT ClientSideItem::toString(QString* out, bool showEmpty, bool localise) const {
    return toStringImpl("toString", out, showEmpty, localise, m_precision);
}

HRESULT ClientSideItem::toString8(QString* out, bool showEmpty, bool localise) const {
    return toStringImpl("toString8", out, showEmpty, localise, 8);
}

// ---------------------------------------------------------------------------------------------------------------
// write values

void ClientSideItem::SetNewWriteValue(const Variant& value) {
    {
        std::lock_guard lock(m_valueLock);
        m_guarded.vNewWriteValue = value;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, " SetNewWriteValue : m_vNewWriteValue.vt = %d ", int(value.vt()));
}

HRESULT ClientSideItem::SetNewWriteValue(const QString& text, const ClientSideItem* model) {
    if (!model) model = this;
    // The last good value is used because it outlives ClearValue, so the type is still known while
    // the item has no current value. Without a model the item's own type decides.
    const VARTYPE vt = model->GetLastGoodValue().vt();
    const VARTYPE base = vt & 0x0FFF;
    Variant newValue;
    HRESULT result = S_OK;
    // Stays 0 when the text is refused, so the cases below can build a value before the result is
    // looked at. That value is then dropped.
    std::int64_t whole = 0;
    if (vt & (VT_VECTOR | VT_ARRAY | VT_BYREF | VT_RESERVED)) {
        result = ZLTPRO_E_UNKNOWN_DATATYPE;
        WriteLog(GetAppLog(), LOG_ERROR, "ClientSideItem::SetNewWriteValue");
        WriteLog(GetAppLog(), LOG_ERROR, " m_varValue.vt = %d ", int(vt));
    } else {
        switch (base) {
            case VT_I2:
                // The range is tested before narrowing: 40000 is refused, where a plain cast to 16
                // bits would give -25536.
                result = wholeNumberOf(text, INT16_MIN, INT16_MAX, &whole);
                newValue = Variant::fromI2(static_cast<std::int16_t>(whole));
                break;
            case VT_I4:
                result = wholeNumberOf(text, INT32_MIN, INT32_MAX, &whole);
                newValue = Variant::fromI4(static_cast<std::int32_t>(whole));
                break;
            case VT_R4: {
                double v = 0;
                // Compared before parsing, because the word need not be a number to the parser.
                // Surrounding spaces are ignored, but the case must match.
                if (text.trimmed() == nanText()) {
                    newValue = Variant::fromR4(std::numeric_limits<float>::quiet_NaN());
                } else if (!ParseUserNumber(text, &v)) {
                    result = ZLTPRO_E_NOT_A_NUMBER;
                } else if (std::fabs(v) > std::numeric_limits<float>::max()) {
                    // Refused before the cast, since a double such as 1e39 has no finite float to
                    // become.
                    result = ZLTPRO_E_OUT_OF_RANGE;
                } else {
                    newValue = Variant::fromR4(static_cast<float>(v));
                }
                break;
            }
            case VT_BSTR:
                // The text is stored as typed, spaces included.
                newValue = Variant::fromBstr(text);
                break;
            case VT_BOOL:
                // Any whole number in the 32-bit range is taken, and all but 0 mean true, so 2
                // writes true.
                result = wholeNumberOf(text, INT32_MIN, INT32_MAX, &whole);
                newValue = Variant::fromBool(whole != 0);
                break;
            case VT_UI4: {
                // The server takes a 32-bit unsigned parameter as a VT_I4 with its 16-bit halves exchanged.
                result = wholeNumberOf(text, 0, UINT32_MAX, &whole);
                const auto v = static_cast<std::uint32_t>(whole);
                // For 65538, which is 0x00010002, the exchange gives 0x00020001, so 131073 is
                // sent. The result may be negative as a VT_I4: 32768 is 0x00008000 and becomes
                // 0x80000000, which is -2147483648 with the same bits.
                newValue = Variant::fromI4(static_cast<std::int32_t>((v << 16) | (v >> 16)));
                break;
            }
            default:
                // Types the programs never write from text: logged when they are numeric or date types.
                if (base == VT_R8 || base == VT_CY || base == VT_DATE || (base >= 12 && base <= 14) ||
                    (base >= 16 && base <= 18) || (base >= 22 && base <= 31) || (base >= 64 && base <= 72)) {
                    WriteLog(GetAppLog(), LOG_ERROR, "ClientSideItem::SetNewWriteValue");
                    WriteLog(GetAppLog(), LOG_ERROR, " m_varValue.vt = %d ", int(vt));
                }
                // An item that has never held a good value also ends here, without an error line,
                // because its type is still VT_EMPTY. It needs a value, or a model that has one,
                // before text can be written to it.
                result = ZLTPRO_E_UNKNOWN_DATATYPE;
        }
    }
    // A refused text leaves the earlier write value in place, and GetNewWriteValue would still
    // return it. Callers must therefore check the result before they write.
    if (result == S_OK) {
        std::lock_guard lock(m_valueLock);
        m_guarded.vNewWriteValue = newValue;
    } else if (result != ZLTPRO_E_UNKNOWN_DATATYPE) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: \"%s\" refused (%x); nothing to write", m_protocolItemName, text,
                 static_cast<std::uint32_t>(result));
    }
    WriteLog(GetAppLog(), LOG_DEBUG, " SetNewWriteValue pItem->m_lastGoodValue.vt = %d ", int(vt));
    return result;
}

Variant ClientSideItem::GetNewWriteValue() const { return readLocked(m_valueLock, m_guarded.vNewWriteValue); }

// ---------------------------------------------------------------------------------------------------------------
// values

Variant ClientSideItem::GetValue() const { return readLocked(m_valueLock, m_guarded.varValue); }

Variant ClientSideItem::GetLastGoodValue() const { return readLocked(m_valueLock, m_guarded.lastGoodValue); }

Variant ClientSideItem::GetPreviousValue() const { return readLocked(m_valueLock, m_guarded.previousValue); }

std::uint16_t ClientSideItem::GetQuality() const { return readLocked(m_valueLock, m_guarded.quality); }

std::uint16_t ClientSideItem::GetPreviousQuality() const { return readLocked(m_valueLock, m_guarded.previousQuality); }

QDateTime ClientSideItem::GetTimeStamp() const { return readLocked(m_valueLock, m_guarded.timeStamp); }

// The last good value, the previous value and the time stamp stay, so the item keeps its type for
// later writes.
void ClientSideItem::ClearValue() {
    std::lock_guard lock(m_valueLock);
    m_guarded.varValue.clear();
}

// Leaves previous value, quality and the change flags alone, so a value set this way is not
// reported as a change by itself.
void ClientSideItem::SetValue(const Variant& value) {
    std::lock_guard lock(m_valueLock);
    m_guarded.varValue = value;
    if (!value.isEmpty()) m_guarded.lastGoodValue = value;
}

// Records the result of a synchronous read. The changed flag is not set here; the next
// ApplyServerData reports the change instead.
void ClientSideItem::StoreSyncRead(const Variant& value, std::uint16_t quality, const QDateTime& localTimeStamp) {
    Variant stored = value;
    if (value.vt() == VT_R8) {
        // Readers of these items expect VT_UI4; a value that does not fit stays as it came.
        Variant asUi4;
        if (value.changeType(VT_UI4, &asUi4)) {
            stored = asUi4;
            WriteLog(GetAppLog(), LOG_DEBUG, "item Type VT_r8 to VT_UI4");
        } else {
            WriteLog(GetAppLog(), LOG_ERROR, "%s: VT_R8 value %g does not fit VT_UI4; kept as VT_R8",
                     m_protocolItemName, value.dblVal());
        }
    }
    // Locked only after the conversion and its logging, so other threads wait just for the
    // assignments.
    std::lock_guard lock(m_valueLock);
    // The old quality and value must be saved before the lines below overwrite them.
    m_guarded.previousQuality = m_guarded.quality;
    m_guarded.previousValue = m_guarded.varValue;
    m_guarded.varValue = stored;
    if (!stored.isEmpty()) m_guarded.lastGoodValue = stored;
    m_guarded.quality = quality;
    // An invalid stamp keeps the old one, so later staleness tests still have a usable time to
    // compare with.
    if (localTimeStamp.isValid()) m_guarded.timeStamp = localTimeStamp;
    // The first flag makes the next delivery count as a change even if it brings the same value.
    // The second lets that delivery through IsStaleUpdate even if its stamp is older than this
    // read.
    m_guarded.updated = true;
    m_guarded.lastRead = true;
}

// Stores a delivery and returns whether a change is pending, which is not always whether this
// delivery differs. Once set, the flag stays until SetChanged(false), so a change followed by an
// identical delivery still returns true. The value keeps the type it came in; a VT_R8 is not
// converted here.
bool ClientSideItem::ApplyServerData(const Variant& value, std::uint16_t quality, const QDateTime& localTimeStamp,
                                     bool markChanged) {
    std::lock_guard lock(m_valueLock);
    if (localTimeStamp.isValid()) m_guarded.timeStamp = localTimeStamp;
    // Saved before the new value is stored, because the comparison at the end needs both.
    m_guarded.previousValue = m_guarded.varValue;
    m_guarded.previousQuality = m_guarded.quality;
    m_guarded.varValue = value;
    if (!value.isEmpty()) m_guarded.lastGoodValue = value;
    m_guarded.quality = quality;
    // A synchronous read forces the next delivery to count as a change, once.
    const bool forced = m_guarded.updated;
    // Cleared even when markChanged already decides the outcome, so the forced change is used up
    // by this delivery in either case.
    m_guarded.updated = false;
    m_guarded.lastRead = false;
    if (markChanged) {
        m_guarded.changed = true;
    } else if (!m_guarded.changed) {
        // A change of quality alone is enough: the same 1.5 arriving with another quality is
        // reported.
        m_guarded.changed = forced || m_guarded.quality != m_guarded.previousQuality ||
                            !sameValue(m_guarded.varValue, m_guarded.previousValue);
    }
    return m_guarded.changed;
}

bool ClientSideItem::IsChanged() const { return readLocked(m_valueLock, m_guarded.changed); }

void ClientSideItem::SetChanged(bool changed) { writeLocked(m_valueLock, m_guarded.changed, changed); }

bool ClientSideItem::IsUpdated() const { return readLocked(m_valueLock, m_guarded.updated); }

void ClientSideItem::SetUpdated(bool updated) { writeLocked(m_valueLock, m_guarded.updated, updated); }

bool ClientSideItem::IsLastRead() const { return readLocked(m_valueLock, m_guarded.lastRead); }

// Tells whether a delivery is older than what the item holds. ApplyServerData does not ask this
// itself, and it replaces the stamp and clears lastRead, so the question has to come before the
// data is applied.
bool ClientSideItem::IsStaleUpdate(const FILETIME& timeStamp) const {
    const QDateTime local = localTimeOf(timeStamp);
    bool stale = false;
    if (!local.isValid()) {
        WriteLog(GetAppLog(), LOG_ERROR, "%s: time stamp out of range (%u:%u); taken as not stale", m_protocolItemName,
                 timeStamp.dwHighDateTime, timeStamp.dwLowDateTime);
    } else {
        std::lock_guard lock(m_valueLock);
        // With a stored stamp of 10:00:05, a delivery from 10:00:03 is stale and one from 10:00:05
        // is not. After a synchronous read neither is.
        stale = local < m_guarded.timeStamp && !m_guarded.lastRead;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, " IsStaleUpdate = %d ", int(stale));
    return stale;
}

void ClientSideItem::floatByteSwap(std::uint8_t bytes[4]) const {
    WriteLog(GetAppLog(), LOG_DEBUG, "clientsideItem floatByteSwap");
    // Without a connected transmitter there is no byte order to correct.
    const IAppContext& app = IAppContext::instance();
    // Code 1 is none of the swapping cases in the overload below, so the bytes stay as they are.
    const int code = app.GetConnectedTransmitter() ? app.GetFloatSwapOrderCode() : 1;
    floatByteSwap(bytes, code);
}

// Bytes A B C D become C D A B for code 0, D C B A for code 2 and B A D C for code 3. Each of
// these orders undoes itself when applied twice, so the same code serves both directions.
void ClientSideItem::floatByteSwap(std::uint8_t bytes[4], int swapOrderCode) {
    // All four are copied first, since the assignments below overwrite bytes that are still
    // needed.
    const std::uint8_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    bool doTheSwap = true;
    switch (swapOrderCode) {
        case 0:
            bytes[0] = b2, bytes[1] = b3, bytes[2] = b0, bytes[3] = b1;
            break;
        case 2:
            bytes[0] = b3, bytes[1] = b2, bytes[2] = b1, bytes[3] = b0;
            break;
        case 3:
            bytes[0] = b1, bytes[1] = b0, bytes[2] = b3, bytes[3] = b2;
            break;
        // Code 1 and any unknown code leave the bytes untouched.
        default:
            doTheSwap = false;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "nFloatSwapOrderCode = %d bDoTheSwap = %d", swapOrderCode, int(doTheSwap));
}

// ---------------------------------------------------------------------------------------------------------------
// flags

void ClientSideItem::SetSyncIO() {
    {
        // All three flags change under one lock, so no thread can see the new synchronous
        // operation together with an error from the one before.
        std::lock_guard lock(m_valueLock);
        m_guarded.syncIO = true;
        m_guarded.writeError = false;
        m_guarded.readError = false;
    }
    WriteLog(GetAppLog(), LOG_DEBUG, " ClientSideItem::SetSyncIO for %s", m_protocolItemName);
}

// The error flags are kept, so the outcome can still be read after the operation has ended.
void ClientSideItem::ClearSyncIO() {
    std::lock_guard lock(m_valueLock);
    m_guarded.syncIO = false;
}

// Switches only the flag. Unlike SetSyncIO, it does not reset earlier read and write errors.
void ClientSideItem::SetSyncFlag(bool on) { writeLocked(m_valueLock, m_guarded.syncIO, on); }

bool ClientSideItem::GetSyncIO() const { return readLocked(m_valueLock, m_guarded.syncIO); }

// Each of these calls locks on its own, so two flags read one after the other may belong to
// different moments.
bool ClientSideItem::GetReadValid() const { return readLocked(m_valueLock, m_guarded.readValid); }

void ClientSideItem::SetReadValid(bool valid) { writeLocked(m_valueLock, m_guarded.readValid, valid); }

bool ClientSideItem::GetWriteError() const { return readLocked(m_valueLock, m_guarded.writeError); }

void ClientSideItem::SetWriteError(bool error) { writeLocked(m_valueLock, m_guarded.writeError, error); }

bool ClientSideItem::GetReadError() const { return readLocked(m_valueLock, m_guarded.readError); }

void ClientSideItem::SetReadError(bool error) { writeLocked(m_valueLock, m_guarded.readError, error); }

}  // namespace zlt
