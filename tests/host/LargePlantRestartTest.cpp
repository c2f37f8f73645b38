// The real krv-host on a plant large enough to keep its devices' changes in the journal beside its state: a change of
// one session, taken back by the next, survives that next session's own changes and its end by power failure before
// its whole state is on disk.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "common/ItemCatalogue.h"
#include "host/PlantState.h"

using namespace hosttest;

namespace {

constexpr int kDevices = 20000;

QString writeLargePlant(const TestBus& bus) {
    QByteArray json = "{\"devices\": [";
    for (int i = 0; i < kDevices; ++i)
        json += QStringLiteral(
                    "%1{\"id\": \"D%2\", \"protocol\": \"HART\", \"deviceType\": 36, \"swRev\": 6.0, "
                    "\"cpType\": 50, \"cpSwRev\": 4.0, \"hartDeviceId\": %2, \"serialNumber\": %2}")
                    .arg(i ? "," : "")
                    .arg(i)
                    .toUtf8();
    json += "]}";
    const QString path = bus.path(QStringLiteral("plant.json"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    return path;
}

// One device's density cut-off, as a program reaches it through the host.
class CutOff {
public:
    CutOff(TestBus& bus, const QString& device) {
        QString error;
        m_client = plant::HostClient::connect(bus.connect(), &error);
        EXPECT_TRUE(m_client) << error.toStdString();
        if (!m_client) return;
        ComPtr<IUnknown> unk;
        if (FAILED(m_client->createOpcServer(unk.put())) || FAILED(unk.queryInterface(&m_server))) return;
        OPCHANDLE hGroup = 0;
        ComPtr<IUnknown> group;
        if (FAILED(m_server->AddGroup("CUTOFF", false, 1000, 1, nullptr, nullptr, 0, &hGroup, nullptr, IOPCItemMgt::iid,
                                      group.put())))
            return;
        ComPtr<IOPCItemMgt> mgt;
        group.queryInterface(&mgt);
        group.queryInterface(&m_sync);
        OPCITEMDEF def;
        def.szItemID = "/DeviceID/" + device + "/Param/" +
                       ItemCatalogue::builtIn().find(QStringLiteral("DENS_CUTOFF"))->itemHARTName + "/Value";
        def.hClient = 1;
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        if (mgt && SUCCEEDED(mgt->AddItems({def}, &results, &errors)) && errors.at(0) == S_OK)
            m_item = results.at(0).hServer;
    }
    ~CutOff() {
        m_sync.reset();
        m_server.reset();
        m_client.reset();
    }
    HRESULT write(float value) {
        if (!m_sync) return E_FAIL;
        std::vector<HRESULT> errors;
        const HRESULT h = m_sync->Write({m_item}, {Variant::fromR4(value)}, &errors);
        return FAILED(h) ? h : errors.at(0);
    }
    float read() {
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        if (!m_sync || FAILED(m_sync->Read(OPC_DS_DEVICE, {m_item}, &states, &errors)) || errors.at(0) != S_OK)
            return -1;
        return states.at(0).vDataValue.fltVal();
    }

private:
    std::shared_ptr<plant::HostClient> m_client;
    ComPtr<IOPCServer> m_server;
    ComPtr<IOPCSyncIO> m_sync;
    OPCHANDLE m_item = 0;
};

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

TEST(LargePlantRestart, AChangeTakenBackFromTheJournalOutlivesTheNextSessionsChangesAndItsPowerFailure) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    const QString plantFile = writeLargePlant(bus);
    const QString state = bus.path(QStringLiteral("data/krv-plant-state.json"));
    const QString journal = state + QStringLiteral(".changes");
    const QStringList args = {QStringLiteral("--no-window"), plantFile};
    {
        // The first session: its whole state on disk, then one device's change in the journal beside it.
        HostProcess host(bus);
        host.startServing(args);
        ASSERT_TRUE(eventually([&] { return fileSize(state) > kDevices * 100; }, 120000))
            << host.output().toStdString();
        CutOff d7(bus, QStringLiteral("D7"));
        ASSERT_EQ(d7.write(0.25f), S_OK);
        host.terminate();
        ASSERT_EQ(host.waitForExit(60000), 0) << host.output().toStdString();
        ASSERT_TRUE(readFile(journal).contains("\"id\":\"D7\"")) << "the change is not in the journal";
    }
    {
        // The next session takes it back, changes another device while its whole state is still being written,
        // and ends on a power failure.
        HostProcess host(bus);
        host.startServing(args);
        CutOff d8(bus, QStringLiteral("D8"));
        ASSERT_EQ(d8.write(0.5f), S_OK);
        ASSERT_TRUE(eventually([&] { return readFile(journal).contains("\"id\":\"D8\""); }, 30000));
        host.kill();
    }
    HostProcess host(bus);
    host.startServing(args);
    EXPECT_FLOAT_EQ(CutOff(bus, QStringLiteral("D7")).read(), 0.25f) << host.output().toStdString();
    EXPECT_FLOAT_EQ(CutOff(bus, QStringLiteral("D8")).read(), 0.5f) << host.output().toStdString();
}

}  // namespace
