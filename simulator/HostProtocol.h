// What krv-host and its clients say to each other on the session bus. The host owns one bus name with one object;
// OPC calls travel as one binary request and one binary answer (an object id, an operation and its arguments), over
// the host's socket (HostSocket.h) when the client has it, else as a bus call;
// data-change and completion callbacks as signals addressed to the one client they belong to. Audit events and
// the device export are plain bus methods.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/OpcDa.h"

namespace plant::wire {

inline const QString kHostBusName = QStringLiteral("KRV.Host");
inline const QString kHostPath = QStringLiteral("/KRV/Host");
inline const QString kHostInterface = QStringLiteral("zlt.KrvHost");
// Callbacks: a signal from kHostPath, sent to one client only.
inline const QString kCallbackSignal = QStringLiteral("OpcCallback");

// Object 0 is the host itself; every other id names a server or group object the caller created.
enum class Op : std::uint8_t {
    CreateServer = 1,  // host: -> hr, object
    Release,           // any object: no answer is awaited
    AddGroup,
    GetErrorString,
    GetStatus,
    RemoveGroup,
    AddItems,
    ValidateItems,
    RemoveItems,
    SetActiveState,
    SetClientHandles,
    GetState,
    SetState,
    SetName,
    SyncRead,
    SyncWrite,
    AsyncRead,
    AsyncWrite,
    Refresh2,
    Cancel2,
    SetEnable,
    GetEnable,
    Advise,
    Unadvise,
};

enum class Callback : std::uint8_t { DataChange = 1, ReadComplete, WriteComplete, CancelComplete };

// One callback as it travels; fields a kind does not use stay empty.
struct CallbackMessage {
    std::uint32_t sink = 0;
    Callback kind = Callback::DataChange;
    zlt::DWORD transactionId = 0;
    zlt::OPCHANDLE hGroup = 0;
    zlt::HRESULT masterQuality = zlt::S_OK;
    zlt::HRESULT masterError = zlt::S_OK;
    std::vector<zlt::OPCHANDLE> clientHandles;
    std::vector<zlt::Variant> values;
    std::vector<std::uint16_t> qualities;
    std::vector<zlt::FILETIME> timeStamps;
    std::vector<zlt::HRESULT> errors;
};

class Writer {
public:
    Writer();
    QByteArray take() { return std::move(m_bytes); }

    Writer& operator<<(bool v);
    Writer& operator<<(std::uint8_t v);
    Writer& operator<<(std::uint16_t v);
    Writer& operator<<(std::int32_t v);
    Writer& operator<<(std::uint32_t v);
    Writer& operator<<(float v);
    Writer& operator<<(const QString& v);
    Writer& operator<<(const zlt::Variant& v);
    Writer& operator<<(const zlt::FILETIME& v);
    Writer& operator<<(const zlt::OPCITEMDEF& v);
    Writer& operator<<(const zlt::OPCITEMRESULT& v);
    Writer& operator<<(const zlt::OPCITEMSTATE& v);
    Writer& operator<<(const zlt::OPCSERVERSTATUS& v);
    Writer& operator<<(const CallbackMessage& v);
    Writer& operator<<(Op v) { return *this << static_cast<std::uint8_t>(v); }
    template <typename T>
    Writer& operator<<(const std::vector<T>& list) {
        *this << static_cast<std::uint32_t>(list.size());
        for (const T& item : list) *this << item;
        return *this;
    }

private:
    QByteArray m_bytes;
    QDataStream m_stream;
};

// The most elements a list in a request may hold: the programs add a few dozen items at a time, and a request's
// lists are what it makes the host allocate.
constexpr std::uint32_t kMaxRequestList = 10000;

// Reads what a Writer wrote; anything short or malformed leaves ok() false (and the values read as defaults). A
// list longer than maxList is malformed too.
class Reader {
public:
    explicit Reader(const QByteArray& bytes, std::uint32_t maxList = UINT32_MAX);
    bool ok() const { return m_stream.status() == QDataStream::Ok; }
    // True when everything was read and nothing is left over.
    bool atEndOk() const { return ok() && m_stream.atEnd(); }

    Reader& operator>>(bool& v);
    Reader& operator>>(std::uint8_t& v);
    Reader& operator>>(std::uint16_t& v);
    Reader& operator>>(std::int32_t& v);
    Reader& operator>>(std::uint32_t& v);
    Reader& operator>>(float& v);
    Reader& operator>>(QString& v);
    Reader& operator>>(zlt::Variant& v);
    Reader& operator>>(zlt::FILETIME& v);
    Reader& operator>>(zlt::OPCITEMDEF& v);
    Reader& operator>>(zlt::OPCITEMRESULT& v);
    Reader& operator>>(zlt::OPCITEMSTATE& v);
    Reader& operator>>(zlt::OPCSERVERSTATUS& v);
    Reader& operator>>(CallbackMessage& v);
    Reader& operator>>(Op& v);
    template <typename T>
    Reader& operator>>(std::vector<T>& list) {
        std::uint32_t count = 0;
        *this >> count;
        list.clear();
        // Every element takes at least one byte: a count beyond what is left is a damaged message.
        if (!ok() || count > std::uint32_t(m_bytes.size()) || count > m_maxList) {
            fail();
            return *this;
        }
        list.resize(count);
        for (T& item : list) *this >> item;
        return *this;
    }

private:
    void fail() { m_stream.setStatus(QDataStream::ReadCorruptData); }

    QByteArray m_bytes;
    QDataStream m_stream;
    std::uint32_t m_maxList;
};

}  // namespace plant::wire
