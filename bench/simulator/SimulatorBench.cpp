// Costs of the simulated plant: a synchronous read of 50 items, one whole test run on the virtual clock, and
// loading a plant of 500 devices.
#include <benchmark/benchmark.h>

#include <QString>

#include "common/ItemCatalogue.h"
#include "platform/Clock.h"
#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "simulator/Plant.h"

using namespace zlt;

namespace {

// A client holding one group on a simulated plant's server. The three interfaces are obtained in
// turn, each from the one before, and handles keeps the server's item handles that every read and
// write needs.
struct Client {
    ComPtr<IOPCServer> server;
    ComPtr<IOPCItemMgt> mgt;
    ComPtr<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;

    explicit Client(const std::shared_ptr<plant::Plant>& plant) {
        // This registration object lasts only until the constructor returns, so the server is
        // created here by name while it exists; later calls go through the interface pointers
        // held.
        plant::ServerRegistration registration(plant, QStringLiteral("Bench.OPCServer"));
        ComRegistry::instance().createInstance(QStringLiteral("Bench.OPCServer"), QString(), &server);
        OPCHANDLE h = 0;
        ComPtr<IUnknown> unk;
        // The group is added inactive, as values are fetched by explicit synchronous calls only.
        server->AddGroup("BENCH", false, 1000, 1, nullptr, nullptr, 0, &h, nullptr, IOPCItemMgt::iid, unk.put());
        unk.queryInterface(&mgt);
        mgt.queryInterface(&sync);
    }
    // Appends one handle per result in the order of the ids, also over repeated calls, so the
    // first id added is handles.at(0).
    void add(const std::vector<QString>& ids) {
        std::vector<OPCITEMDEF> defs;
        for (const auto& id : ids) {
            OPCITEMDEF d;
            d.szItemID = id;
            defs.push_back(d);
        }
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        mgt->AddItems(defs, &results, &errors);
        for (const auto& r : results) handles.push_back(r.hServer);
    }
    // One exchange: the request is written to the frame item and the answer is read back from the
    // same item. at(0) throws if the read gave no state.
    std::vector<std::uint8_t> hart(OPCHANDLE frame, std::vector<std::uint8_t> request) {
        std::vector<HRESULT> errors;
        sync->Write({frame}, {Variant::fromBytes(std::move(request))}, &errors);
        std::vector<OPCITEMSTATE> states;
        sync->Read(OPC_DS_CACHE, {frame}, &states, &errors);
        return states.at(0).vDataValue.bytes();
    }
};

void BM_SyncRead50Items(benchmark::State& state) {
    ScopedVirtualClock clock;
    auto plant = plant::Plant::createDefault();
    Client client(plant);
    std::vector<QString> ids;
    for (const auto& item : ItemCatalogue::builtIn().items()) {
        const QString id = plant->itemId("HART-101", item.itemName);
        // Items without an id in this plant are passed over; the first 50 others in catalogue
        // order are kept.
        if (!id.isEmpty() && ids.size() < 50) ids.push_back(id);
    }
    client.add(ids);
    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    for (auto _ : state) {
        client.sync->Read(OPC_DS_DEVICE, client.handles, &states, &errors);
        benchmark::DoNotOptimize(states.data());
    }
    // Counts the handles actually held, so the rate stays right if fewer than 50 items were found.
    state.SetItemsProcessed(state.iterations() * std::int64_t(client.handles.size()));
}
BENCHMARK(BM_SyncRead50Items);

// Plant, client and clock are shared by all iterations, so each run starts from the state and
// virtual time the last one left.
void BM_WholeTestRunOnVirtualClock(benchmark::State& state) {
    ScopedVirtualClock clock;
    auto plant = plant::Plant::createDefault();
    Client client(plant);
    client.add({plant->itemId("HART-101", "HART_Frame")});
    const OPCHANDLE frame = client.handles.at(0);
    for (auto _ : state) {
        // As the run thread does it: counter, output state, start, progress every 2 s, status and statistics.
        client.hart(frame, {0xFC, 0x02, 0x07, 0x00});
        client.hart(frame, {0xF5, 0x06, 0x00, 0x01, 0x3D, 0x23, 0xD7, 0x0A});
        client.hart(frame, {0xF5, 0x06, 0x01, 0x01, 0x3D, 0x23, 0xD7, 0x0A});
        for (;;) {
            // Virtual time moves only by this call; without it the run would make no progress and
            // the loop would not end.
            clock.clock.advance(std::chrono::seconds(2));
            // Byte 9 of the answer is zero once the run is over. An answer under ten bytes throws
            // instead of looping on.
            if (client.hart(frame, {0xFC, 0x01, 0x08, 0x00}).at(9) == 0) break;
        }
        for (std::uint8_t set = 0; set < 6; ++set) client.hart(frame, {0xA6, 0x01, set});
        benchmark::DoNotOptimize(client.hart(frame, {0xFC, 0x02, 0x07, 0x00}));
    }
}
BENCHMARK(BM_WholeTestRunOnVirtualClock);

void BM_LoadPlantOf500Devices(benchmark::State& state) {
    QByteArray json = "{\"devices\": [";
    for (int i = 0; i < 500; ++i) {
        // For i = 0 this gives D0 without a leading comma, FF, type 43; for i = 1 a comma, D1,
        // HART, type 36. Every third device is FF: 167 of the 500.
        json += QStringLiteral(
                    "%1{\"id\": \"D%2\", \"protocol\": \"%3\", \"deviceType\": %4, \"swRev\": %5, "
                    "\"cpType\": 50, \"cpSwRev\": 4.0, \"test\": {\"loggedRuns\": 10}, "
                    "\"params\": {\"K1\": 5001.5, \"TAG\": \"T%2\"}}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(i % 3 ? "HART" : "FF")
                    .arg(i % 3 ? 36 : 43)
                    .arg(i % 3 ? "6.0" : "570")
                    .toUtf8();
    }
    json += "]}";
    ScopedVirtualClock clock;
    for (auto _ : state) {
        QString error;
        // The plant is released at the end of each iteration, so the time includes its
        // destruction; the text is built once, untimed.
        auto plant = plant::Plant::fromJson(json, &error);
        if (!plant) state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(plant.get());
    }
}
BENCHMARK(BM_LoadPlantOf500Devices)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
