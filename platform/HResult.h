// Result codes in the COM shape the programs use, and FILETIME time stamps.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace zlt {

using HRESULT = std::int32_t;
using DWORD = std::uint32_t;
using OPCHANDLE = std::uint32_t;

constexpr HRESULT hr(std::uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hr(0x80004001);
constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
constexpr HRESULT E_POINTER = hr(0x80004003);
constexpr HRESULT E_FAIL = hr(0x80004005);
constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
constexpr HRESULT E_INVALIDARG = hr(0x80070057);
constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = hr(0x800401F3);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hr(0x80080005);
constexpr HRESULT CONNECT_E_NOCONNECTION = hr(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = hr(0x80040201);
constexpr HRESULT RPC_E_DISCONNECTED = hr(0x80010108);

// OPC DA codes.
constexpr HRESULT OPC_E_INVALIDHANDLE = hr(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = hr(0xC0040004);
constexpr HRESULT OPC_E_PUBLIC = hr(0xC0040005);
constexpr HRESULT OPC_E_BADRIGHTS = hr(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = hr(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = hr(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER = hr(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH = hr(0xC004000A);
constexpr HRESULT OPC_E_RANGE = hr(0xC004000B);
constexpr HRESULT OPC_E_DUPLICATENAME = hr(0xC004000C);
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = hr(0x0004000D);
constexpr HRESULT OPC_S_CLAMP = hr(0x0004000E);
constexpr HRESULT OPC_S_INUSE = hr(0x0004000F);
constexpr HRESULT OPC_E_INVALIDCONFIGFILE = hr(0xC0040010);
constexpr HRESULT OPC_E_NOTFOUND = hr(0xC0040011);

// Item errors of the host's server when a transmitter does not answer.
constexpr HRESULT KRV_E_TRANSMITTER_COMM = hr(0x8004F001);
constexpr HRESULT KRV_E_DEVICE_NO_RESPONSE = hr(0x8004F002);
constexpr HRESULT KRV_E_DEVICE_COMM_ERROR = hr(0x8004F003);

// Private result codes of the programs (severity and customer bits set).
constexpr HRESULT ZLTPRO_E_ALLOCATION = hr(0xE1000204);
constexpr HRESULT ZLTPRO_E_UNEXPECTED = hr(0xE1000205);
constexpr HRESULT ZLTPRO_E_NOT_IMPLEMENTED = hr(0xE1000205);
constexpr HRESULT ZLTPRO_E_DB_OPEN_FAILED = hr(0xE1000207);
constexpr HRESULT ZLTPRO_E_DB_EXCEPTION = hr(0xE1000209);
constexpr HRESULT ZLTPRO_E_NO_RECORDSET = hr(0xE1000209);
constexpr HRESULT ZLTPRO_E_EOF = hr(0xE100020B);
constexpr HRESULT ZLTPRO_E_UNKNOWN_DATATYPE = hr(0xE100020C);
constexpr HRESULT ZLTPRO_E_EMPTY_VALUE = hr(0xE1000210);
// Text that is not a number of the item's type, and a number outside the range of the type it is wanted in.
constexpr HRESULT ZLTPRO_E_NOT_A_NUMBER = hr(0xE1000211);
constexpr HRESULT ZLTPRO_E_OUT_OF_RANGE = hr(0xE1000212);
constexpr HRESULT ZLTPRO_E_ACCESS_DENIED = hr(0xE100021B);
constexpr HRESULT ZLTPRO_E_UNSUPPORTED_DEVICE = hr(0xE100021E);
constexpr HRESULT ZLTPRO_E_ITEM_NOT_FOUND = hr(0xE100021F);
constexpr HRESULT ZLTPRO_E_TRANSMITTER_INIT = hr(0xE100022F);
constexpr HRESULT ZLTPRO_E_CP_NOT_SUPPORTED = hr(0xE1011007);
constexpr HRESULT ZLTPRO_S_DEVICE_RESPONSE = hr(0x61000226);
constexpr HRESULT ZLTPRO_S_COMM_FAILURE = hr(0x61000227);
constexpr HRESULT ZLTPRO_S_NO_RESPONSE = hr(0x61000228);

// "%x" text of a result code, as the programs log it.
QString hrToHex(HRESULT h);

// FILETIME: 100 ns intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;

    std::uint64_t ticks() const { return (std::uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
    static FILETIME fromTicks(std::uint64_t t) { return {DWORD(t & 0xFFFFFFFFu), DWORD(t >> 32)}; }
    bool isZero() const { return ticks() == 0; }
    friend bool operator==(const FILETIME& a, const FILETIME& b) { return a.ticks() == b.ticks(); }
    friend auto operator<=>(const FILETIME& a, const FILETIME& b) { return a.ticks() <=> b.ticks(); }
};

// Conversions between FILETIME and QDateTime (UTC). An invalid QDateTime gives a zero FILETIME.
FILETIME fileTimeFromDateTime(const QDateTime& utc);
QDateTime dateTimeFromFileTime(const FILETIME& ft);

}  // namespace zlt
