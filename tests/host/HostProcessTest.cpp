// The real krv-host on a bus of the test's own, and programs in other processes that reach the plant through class
// activation: they share one plant, a crashed program leaves the others served, a second host and a bad plant
// file are refused with a clear message, and a host that goes away leaves the programs running.
#include <gtest/gtest.h>

#include <QDBusMessage>

#include "HostFixture.h"
#include "common/ItemCatalogue.h"
#include "simulator/HostClient.h"
#include "simulator/HostProtocol.h"
#include "simulator/HostSocket.h"

using namespace zlt;
using namespace hosttest;

namespace {

const char* const kRoleVariable = "ZLT_HOST_TEST_ROLE";

// A program's view of the plant: the server that activation gives, one group on HART-101.
struct Program {
    ComPtr<IOPCServer> server;
    ComPtr<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;

    // Activates the host's class as the programs do; fails the test when no host serves the bus.
    void connect(const std::vector<QString>& items) {
        plant::installHostActivation();
        ASSERT_EQ(ComRegistry::instance().createInstance(plant::kServerProgId, QString(), &server), S_OK);
        ComPtr<IUnknown> unk;
        OPCHANDLE hGroup = 0;
        ASSERT_EQ(server->AddGroup("PROGRAM", false, 1000, 1, nullptr, nullptr, 0, &hGroup, nullptr, IOPCItemMgt::iid,
                                   unk.put()),
                  S_OK);
        ComPtr<IOPCItemMgt> mgt;
        unk.queryInterface(&mgt);
        unk.queryInterface(&sync);
        std::vector<OPCITEMDEF> defs;
        for (const QString& item : items) {
            OPCITEMDEF d;
            // The HART item ids as the host names them, from the item catalogue.
            d.szItemID =
                item == plant::kFrameItemName
                    ? "/DeviceID/HART-101/Param/HART_Frame"
                    : "/DeviceID/HART-101/Param/" + ItemCatalogue::builtIn().find(item)->itemHARTName + "/Value";
            d.hClient = OPCHANDLE(defs.size() + 1);
            if (item == plant::kFrameItemName) d.vtRequestedDataType = VT_ARRAY | VT_UI1;
            defs.push_back(d);
        }
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        ASSERT_EQ(mgt->AddItems(defs, &results, &errors), S_OK);
        for (const auto& r : results) handles.push_back(r.hServer);
    }
    HRESULT read(std::size_t i, Variant* value) {
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        const HRESULT h = sync->Read(OPC_DS_DEVICE, {handles.at(i)}, &states, &errors);
        if (FAILED(h)) return h;
        *value = states.at(0).vDataValue;
        return errors.at(0);
    }
    HRESULT write(std::size_t i, const Variant& value) {
        std::vector<HRESULT> errors;
        const HRESULT h = sync->Write({handles.at(i)}, {value}, &errors);
        return FAILED(h) ? h : errors.at(0);
    }
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class HostProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }

    std::unique_ptr<ChildRun> program(const char* role) {
        QProcessEnvironment env = bus.environment();
        env.remove(QStringLiteral("ZLT_DATA_DIR"));  // each program its own, as the test main gives it
        env.insert(QString::fromLatin1(kRoleVariable), QString::fromLatin1(role));
        return std::make_unique<ChildRun>(QStringLiteral("HostProgram.DISABLED_Role"), env);
    }
    int hostObjects() { return hosttest::hostObjects(bus); }

    TestBus bus;
    HostProcess host{bus};
};

TEST_F(HostProcessTest, TwoProgramsShareOnePlant) {
    host.startServing();
    // One program writes a setting and starts the device's test ...
    auto first = program("write-and-start");
    ASSERT_TRUE(first->passed()) << first->output();
    // ... the other reads the setting and finds the test running.
    auto second = program("read-and-see-running");
    ASSERT_TRUE(second->passed()) << second->output();
}

TEST_F(HostProcessTest, AProgramThatCrashesMidCallLeavesTheOthersServed) {
    host.startServing();
    auto crashing = program("call-forever");
    ASSERT_TRUE(crashing->waitForOutput("calling")) << crashing->output();
    EXPECT_GT(hostObjects(), 0);
    crashing->kill();  // SIGKILL, somewhere in the middle of its calls
    EXPECT_TRUE(eventually([&] { return hostObjects() == 0; })) << hostObjects();
    auto other = program("read");
    EXPECT_TRUE(other->passed()) << other->output();
    EXPECT_EQ(host.waitForExit(100), -1) << host.output().toStdString();  // still running
}

// A program's OPC calls take the host's socket as the bus client it names: what it makes and lets go of there is
// that client's. The host serves a connection only as the bus name its own process owns, and a damaged request
// ends that connection alone.
TEST_F(HostProcessTest, TheSocketServesOnlyTheBusClientTheConnectingProcessIs) {
    host.startServing();
    QDBusConnection mine = bus.connect();
    QString error;
    std::shared_ptr<plant::HostClient> client = plant::HostClient::connect(mine, &error);
    ASSERT_TRUE(client) << error.toStdString();
    ComPtr<IUnknown> unk;
    ASSERT_EQ(client->createOpcServer(unk.put()), S_OK);
    EXPECT_TRUE(client->direct());
    EXPECT_EQ(hostObjects(), 1);

    const QDBusMessage asked = mine.call(QDBusMessage::createMethodCall(
        plant::wire::kHostBusName, plant::wire::kHostPath, plant::wire::kHostInterface, plant::wire::kOpcSocketMethod));
    const QString socketName = asked.arguments().value(0).toString();
    ASSERT_FALSE(socketName.isEmpty()) << asked.errorMessage().toStdString();
    const QString hostName = client->hostName();
    const QDeadlineTimer deadline(10000);

    plant::wire::OpcSocket impostor;
    EXPECT_FALSE(impostor.open(socketName, hostName, deadline, &error));  // the host's own name, not ours
    EXPECT_TRUE(error.contains("refused")) << error.toStdString();

    plant::wire::OpcSocket damaged;
    ASSERT_TRUE(damaged.open(socketName, mine.baseService(), deadline, &error)) << error.toStdString();
    QByteArray answer;
    EXPECT_FALSE(damaged.call(QByteArrayLiteral("\x07"), &answer, deadline));
    EXPECT_FALSE(damaged.isOpen());

    ComPtr<IOPCServer> server;
    ASSERT_EQ(unk.queryInterface(&server), S_OK);
    OPCSERVERSTATUS status;
    EXPECT_EQ(server->GetStatus(&status), S_OK);  // the program's own connection goes on
    server.reset();
    unk.reset();
    EXPECT_TRUE(eventually([&] { return hostObjects() == 0; })) << hostObjects();
    client.reset();
    EXPECT_EQ(host.waitForExit(100), -1) << host.output().toStdString();  // still running
}

TEST_F(HostProcessTest, AHostThatGoesAwayLeavesTheProgramsRunning) {
    host.startServing();
    auto program_ = program("outlive-the-host");
    ASSERT_TRUE(program_->waitForOutput("connected")) << program_->output();
    host.kill();
    EXPECT_TRUE(program_->passed()) << program_->output();
}

TEST_F(HostProcessTest, RefusesASecondHostABadPlantFileAndBadArguments) {
    host.startServing();
    HostProcess second(bus);
    second.start();
    EXPECT_EQ(second.waitForExit(), 3);
    EXPECT_TRUE(second.output().contains(QStringLiteral("Another krv-host (process %1)").arg(host.pid())))
        << second.output().toStdString();

    const QString badPlant = bus.path("bad.json");
    QFile f(badPlant);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\n  \"devices\": [\n    {\"id\": \"TX-1\", \"protocol\": \"HART\", \"deviceType\": \"big\"}\n  ]\n}\n");
    f.close();
    const struct {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{"--no-window", badPlant}, 2, "line 3"},
        {{"--no-window", badPlant}, 2, "deviceType"},
        {{"--no-window", bus.path("missing.json")}, 2, "missing.json"},
        {{"--colour"}, 2, "unknown option --colour"},
        {{"a.json", "b.json"}, 2, "one plant file only"},
        {{"--clock-rate=0"}, 2, "--clock-rate takes a number from 1 to 1000"},
        {{"--clock-rate=fast"}, 2, "--clock-rate takes a number from 1 to 1000"},
    };
    for (const auto& c : cases) {
        HostProcess refused(bus);
        refused.start(c.args);
        EXPECT_EQ(refused.waitForExit(), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(refused.output().contains(QLatin1String(c.message))) << refused.output().toStdString();
    }
    // The first host served on through all of it.
    EXPECT_EQ(hostObjects(), 0);
}

// The programs of the tests above, one role each.
TEST(HostProgram, DISABLED_Role) {
    const QString role = qEnvironmentVariable(kRoleVariable);
    if (role.isEmpty()) GTEST_SKIP() << "runs only as a program started by the host process tests";
    Program p;
    p.connect({"DENS_CUTOFF", plant::kFrameItemName, "CUR_ALG_STATE"});
    if (HasFatalFailure()) return;
    Variant value;
    if (role == QLatin1String("write-and-start")) {
        ASSERT_EQ(p.write(0, Variant::fromR4(0.42f)), S_OK);
        // Command 245: start the test, outputs held.
        ASSERT_EQ(p.write(1, Variant::fromBytes(simtest::cmd245(1, 1))), S_OK);
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        ASSERT_EQ(p.sync->Read(OPC_DS_CACHE, {p.handles[1]}, &states, &errors), S_OK);
        EXPECT_EQ(states.at(0).vDataValue.bytes().at(2), 0);  // accepted
    } else if (role == QLatin1String("read-and-see-running")) {
        ASSERT_EQ(p.read(0, &value), S_OK);
        EXPECT_EQ(value, Variant::fromR4(0.42f));
        ASSERT_EQ(p.read(2, &value), S_OK);
        EXPECT_NE(value.lVal(), 0) << "the test is not running";
    } else if (role == QLatin1String("read")) {
        EXPECT_EQ(p.read(0, &value), S_OK);
    } else if (role == QLatin1String("call-forever")) {
        say("calling");
        for (;;) p.read(0, &value);
    } else if (role == QLatin1String("outlive-the-host")) {
        ASSERT_EQ(p.read(0, &value), S_OK);
        say("connected");
        // Until the host is gone the reads succeed; then they answer as a silent device, and letting go is safe.
        HRESULT error = S_OK;
        QElapsedTimer timer;
        timer.start();
        while (error == S_OK && timer.elapsed() < 20000) error = p.read(0, &value);
        EXPECT_EQ(error, KRV_E_DEVICE_NO_RESPONSE);
        OPCSERVERSTATUS status;
        EXPECT_TRUE(FAILED(p.server->GetStatus(&status)));
    }
}

}  // namespace
