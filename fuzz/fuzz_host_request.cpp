// The OPC calls krv-host receives on the bus: each input is a client's conversation, a list of requests (a 16-bit
// little-endian length, then the request as HostProtocol.h lays it out), served in order by one host service on a
// plant of its own. A damaged request is refused with an empty answer; none may crash the host, leak or hang.
// Each request is sent first with a byte more, which makes it damaged: it must get nothing. An answer the host
// gives must be read whole in the shape the client reads for its call. The callbacks a client decodes
// (wire::CallbackMessage) are read from the same requests as well.
//
// With ZLT_FUZZ_WRITE_SEEDS=<folder> the target writes its seed conversations (the calls the programs make) there
// and ends.
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <tuple>

#include "fuzz/FuzzSupport.h"
#include "host/HostService.h"
#include "platform/Clock.h"
#include "simulator/HostProtocol.h"
#include "simulator/Plant.h"

using namespace plant;
using wire::Op;

namespace {

zlt::ScopedVirtualClock* g_clock = nullptr;

// Two devices of the default plant, one of each protocol: a whole plant for every input would be slow.
const char* const kPlantJson = R"({"devices": [
  {"id": "HART-101", "tag": "FT-101", "protocol": "HART", "deviceType": "0x24", "swRev": 6.0, "cpType": 50,
   "cpSwRev": 4.0, "serialNumber": 3410101, "hartDeviceId": 1630101, "cpDeviceId": 2210101, "sensorSerial": 1400101,
   "sensorModel": "KS-100 S", "test": {"runCounter": 6, "loggedRuns": 6}},
  {"id": "FF-201", "tag": "FT-201", "protocol": "FF", "deviceType": "0x2B", "swRev": 570, "deviceRevision": 6,
   "serialNumber": 3410201}]})";

std::shared_ptr<Plant> smallPlant() {
    QString error;
    auto p = Plant::fromJson(kPlantJson, &error);
    if (!p) zltfuzz::fail("the fuzz plant does not load", error);
    return p;
}

QByteArray conversation(const std::vector<QByteArray>& requests) {
    QByteArray out;
    for (const QByteArray& r : requests) {
        out.append(char(r.size() & 0xFF));
        out.append(char((r.size() >> 8) & 0xFF));
        out.append(r);
    }
    return out;
}

template <typename... T>
QByteArray request(std::uint32_t id, Op op, const T&... args) {
    wire::Writer w;
    w << id << op;
    ((w << args), ...);
    return w.take();
}

void writeSeeds(const QString& folder) {
    QDir().mkpath(folder);
    const auto plantNow = smallPlant();
    const QString frame = plantNow->itemId(QStringLiteral("HART-101"), QStringLiteral("HART_Frame"));
    const QString value = plantNow->itemId(QStringLiteral("HART-101"), QStringLiteral("POWER_ON_TIME"));
    const QString ff = plantNow->itemId(QStringLiteral("FF-201"), QStringLiteral("FCF_RUN_NUMBER_"));
    const auto group = [](const QString& name) {
        return request(1, Op::AddGroup, name, true, std::uint32_t(1000), std::uint32_t(7), false, std::int32_t(0),
                       false, 0.0f, std::uint32_t(0x409));
    };
    const auto item = [](const QString& id, std::uint32_t handle, std::uint16_t vt) {
        zlt::OPCITEMDEF def;
        def.szItemID = id;
        def.hClient = handle;
        def.vtRequestedDataType = vt;
        return def;
    };
    const std::vector<zlt::OPCITEMDEF> items = {item(frame, 3435, zlt::VT_ARRAY | zlt::VT_UI1),
                                                item(value, 1, zlt::VT_EMPTY), item(ff, 2, zlt::VT_I4)};
    const std::vector<zlt::OPCHANDLE> handles = {1, 2, 3};
    const std::vector<zlt::Variant> writes = {zlt::Variant::fromBytes({0xFC, 0x01, 0x08, 0x00}),
                                              zlt::Variant::fromI4(5), zlt::Variant::fromBstr(QStringLiteral("x"))};
    const std::map<QString, std::vector<QByteArray>> seeds = {
        {"create-release", {request(0, Op::CreateServer), request(1, Op::GetStatus), request(1, Op::Release)}},
        {"group-items",
         {request(0, Op::CreateServer), group(QStringLiteral("Identity")), request(2, Op::AddItems, items),
          request(2, Op::ValidateItems, items), request(2, Op::SyncRead, std::uint32_t(2), handles),
          request(2, Op::RemoveItems, handles), request(1, Op::RemoveGroup, std::uint32_t(1), false)}},
        {"write-read",
         {request(0, Op::CreateServer), group(QStringLiteral("Frame")), request(2, Op::AddItems, items),
          request(2, Op::SyncWrite, handles, writes), request(2, Op::SyncRead, std::uint32_t(1), handles)}},
        {"async",
         {request(0, Op::CreateServer), group(QStringLiteral("Async")), request(2, Op::AddItems, items),
          request(2, Op::Advise, std::uint32_t(9)), request(2, Op::AsyncRead, handles, std::uint32_t(11)),
          request(2, Op::AsyncWrite, handles, writes, std::uint32_t(12)),
          request(2, Op::Refresh2, std::uint32_t(1), std::uint32_t(13)), request(2, Op::Cancel2, std::uint32_t(1)),
          request(2, Op::SetEnable, false), request(2, Op::GetEnable), request(2, Op::Unadvise, std::uint32_t(1))}},
        {"state",
         {request(0, Op::CreateServer), group(QStringLiteral("State")), request(2, Op::GetState),
          request(2, Op::SetState, true, std::uint32_t(500), true, false, false, std::int32_t(0), false, 0.0f, false,
                  std::uint32_t(0), true, std::uint32_t(4)),
          request(2, Op::SetName, QStringLiteral("Renamed")), request(2, Op::SetActiveState, handles, true),
          request(2, Op::SetClientHandles, handles, handles),
          request(1, Op::GetErrorString, std::int32_t(0x80004005), std::uint32_t(0x409))}},
    };
    for (const auto& [name, requests] : seeds) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly)) std::exit(1);
        file.write(conversation(requests));
    }
    wire::CallbackMessage callback;
    callback.sink = 9;
    callback.kind = wire::Callback::ReadComplete;
    callback.clientHandles = {1, 2};
    callback.values = {zlt::Variant::fromR4(1.5f), zlt::Variant::fromBytes({0xFC, 0x02})};
    callback.qualities = {0xC0, 0xC0};
    callback.timeStamps = {zlt::FILETIME(), zlt::FILETIME()};
    callback.errors = {0, 0};
    wire::Writer w;
    w << callback;
    QFile file(folder + QStringLiteral("/callback"));
    if (!file.open(QIODevice::WriteOnly)) std::exit(1);
    file.write(conversation({w.take()}));
}

template <typename... T>
bool readsWhole(const QByteArray& answer) {
    wire::Reader in(answer);
    std::int32_t result = 0;
    std::tuple<T...> values;
    in >> result;
    std::apply([&](auto&... v) { ((in >> v), ...); }, values);
    return in.atEndOk();
}

// Whether an answer has the shape the client reads for the call (RemoteOpc.cpp): the result, then the call's values.
bool answerReadsWhole(Op op, const QByteArray& answer) {
    using Errors = std::vector<std::int32_t>;
    switch (op) {
        case Op::CreateServer:
        case Op::Refresh2:
        case Op::Advise:
            return readsWhole<std::uint32_t>(answer);
        case Op::AddGroup:
            return readsWhole<std::uint32_t, std::uint32_t, std::uint32_t>(answer);
        case Op::GetErrorString:
            return readsWhole<QString>(answer);
        case Op::GetStatus:
            return readsWhole<zlt::OPCSERVERSTATUS>(answer);
        case Op::RemoveGroup:
        case Op::SetName:
        case Op::Cancel2:
        case Op::SetEnable:
        case Op::Unadvise:
            return readsWhole<>(answer);
        case Op::AddItems:
        case Op::ValidateItems:
            return readsWhole<std::vector<zlt::OPCITEMRESULT>, Errors>(answer);
        case Op::RemoveItems:
        case Op::SetActiveState:
        case Op::SetClientHandles:
        case Op::SyncWrite:
            return readsWhole<Errors>(answer);
        case Op::GetState:
            return readsWhole<std::uint32_t, bool, QString, std::int32_t, float, std::uint32_t, std::uint32_t,
                              std::uint32_t>(answer);
        case Op::SetState:
            return readsWhole<std::uint32_t>(answer);
        case Op::SyncRead:
            return readsWhole<std::vector<zlt::OPCITEMSTATE>, Errors>(answer);
        case Op::AsyncRead:
        case Op::AsyncWrite:
            return readsWhole<std::uint32_t, Errors>(answer);
        case Op::GetEnable:
            return readsWhole<bool>(answer);
        case Op::Release:
            return answer.isEmpty();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    // Plant time stands still: nothing waits for real time, and each run is the same.
    g_clock = new zlt::ScopedVirtualClock;
    if (qEnvironmentVariableIsSet("ZLT_FUZZ_WRITE_SEEDS")) {
        writeSeeds(qEnvironmentVariable("ZLT_FUZZ_WRITE_SEEDS"));
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<QByteArray> requests;
    for (std::size_t i = 0; i + 2 <= size;) {
        const std::size_t n = data[i] | (std::size_t(data[i + 1]) << 8);
        i += 2;
        const std::size_t take = std::min(n, size - i);
        requests.push_back(zltfuzz::bytes(data + i, take));
        i += take;
    }
    if (requests.size() > 64) requests.resize(64);

    // The client's side: a callback signal's body.
    for (const QByteArray& r : requests) {
        wire::Reader in(r);
        wire::CallbackMessage message;
        in >> message;
    }

    HostService service(smallPlant(), QDBusConnection(QStringLiteral("zlt-fuzz-no-bus")));
    for (const QByteArray& r : requests) {
        zltfuzz::check(service.Opc(r + '\0').isEmpty(), "a damaged request got an answer",
                       QString::fromLatin1(r.toHex()));
        const QByteArray answer = service.Opc(r);
        if (answer.isEmpty()) continue;
        wire::Reader in(r);
        std::uint32_t id = 0;
        std::uint8_t op = 0;
        in >> id >> op;
        zltfuzz::check(in.ok() && answerReadsWhole(Op(op), answer), "an answer is not read whole as its call reads it",
                       QStringLiteral("op %1\nrequest %2\nanswer %3")
                           .arg(op)
                           .arg(QString::fromLatin1(r.toHex()), QString::fromLatin1(answer.toHex())));
    }
    return 0;
}
