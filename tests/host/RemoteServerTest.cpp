// The plant's OPC server reached over the bus gives what the in-process server gives: the same results, item
// errors, values and callbacks; a host that goes away is a silent server; a client that leaves is cleaned up.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDir>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "HostFixture.h"

using namespace zlt;
using namespace hosttest;
using simtest::ClientGroup;
using simtest::cmd245;
using simtest::RecordingSink;

namespace {

QString hex(HRESULT h) { return QStringLiteral("0x") + QString::number(std::uint32_t(h), 16); }

// Runs the same calls on a server and writes down everything that comes back.
class Transcript {
public:
    explicit Transcript(IOPCServer* server) : m_server(server) {}

    QStringList run(plant::Plant& plant) {
        // Group creation, with a rate the server revises.
        ComPtr<IUnknown> unk;
        OPCHANDLE hGroup = 0;
        DWORD revised = 0;
        note("AddGroup", m_server->AddGroup("G", false, 10, 5, nullptr, nullptr, 0x409, &hGroup, &revised,
                                            IOPCItemMgt::iid, unk.put()));
        noteValue("rate", revised);
        ComPtr<IOPCItemMgt> mgt;
        ComPtr<IOPCSyncIO> sync;
        ComPtr<IOPCGroupStateMgt> state;
        unk.queryInterface(&mgt);
        unk.queryInterface(&sync);
        unk.queryInterface(&state);

        // Items: good ones of both protocols, the frame, an unknown and a malformed id, a type the item refuses.
        std::vector<OPCITEMDEF> defs;
        const auto def = [&](const QString& id, VARTYPE vt = VT_EMPTY) {
            OPCITEMDEF d;
            d.szItemID = id;
            d.hClient = OPCHANDLE(100 + defs.size());
            d.vtRequestedDataType = vt;
            defs.push_back(d);
        };
        for (const char* item : {"DENS_CUTOFF", "DEVICE_TYPE", "K1", "TAG", "FRF_QZ_RECUR_TIME"})
            def(plant.itemId("HART-101", item));
        def(plant.itemId("HART-101", plant::kFrameItemName), VT_ARRAY | VT_UI1);
        def(plant.itemId("FF-201", "K1"), VT_R8);
        def(plant::Plant::deviceMoniker("HART-101") + "/Param/NO_SUCH_ITEM/Value");
        def(QStringLiteral("garbage"));
        def(plant.itemId("HART-101", "K1"), VT_ARRAY | VT_UI1);
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        note("ValidateItems", mgt->ValidateItems(defs, &results, &errors));
        notes(results, errors);
        note("AddItems", mgt->AddItems(defs, &results, &errors));
        notes(results, errors);
        std::vector<OPCHANDLE> handles;
        for (std::size_t i = 0; i < 7; ++i) handles.push_back(results[i].hServer);

        read(sync.get(), handles);
        // Writes with conversions and refusals, then read back.
        std::vector<HRESULT> writeErrors;
        note("Write",
             sync->Write({handles[0], handles[1], handles[2]},
                         {Variant::fromBstr("0.35"), Variant::fromI4(0x26), Variant::fromR4(5120.5f)}, &writeErrors));
        notes(writeErrors);
        note("Write bad text", sync->Write({handles[0]}, {Variant::fromBstr("much")}, &writeErrors));
        notes(writeErrors);
        // A HART command through the frame item: the device starts its test and answers.
        note("Write frame", sync->Write({handles[5]}, {Variant::fromBytes(cmd245(1, 1))}, &writeErrors));
        read(sync.get(), handles, OPC_DS_CACHE);

        // Bad handles, empty calls, group state.
        note("RemoveItems", mgt->RemoveItems({handles[3], 9999}, &writeErrors));
        notes(writeErrors);
        note("empty Read", sync->Read(OPC_DS_DEVICE, {}, nullptr, &writeErrors));
        std::vector<OPCITEMSTATE> states;
        note("empty Read", sync->Read(OPC_DS_DEVICE, {}, &states, &writeErrors));
        note("empty AddItems", mgt->AddItems({}, &results, &errors));
        const DWORD rate = 2000;
        const bool active = true;
        const float deadband = 150;
        note("SetState", state->SetState(&rate, &revised, &active, nullptr, nullptr, nullptr, nullptr));
        noteValue("revised", revised);
        note("SetState deadband", state->SetState(nullptr, nullptr, nullptr, nullptr, &deadband, nullptr, nullptr));
        note("SetName", state->SetName("Renamed"));
        note("SetName empty", state->SetName(QString()));
        QString name;
        DWORD lcid = 0, gotRate = 0;
        bool gotActive = false;
        OPCHANDLE hClient = 0, hServer = 0;
        note("GetState", state->GetState(&gotRate, &gotActive, &name, nullptr, nullptr, &lcid, &hClient, &hServer));
        m_lines << QStringLiteral("state %1 %2 %3 %4 %5 %6")
                       .arg(gotRate)
                       .arg(gotActive)
                       .arg(name)
                       .arg(lcid)
                       .arg(hClient)
                       .arg(hServer == hGroup);

        // The server's own calls.
        QString text;
        note("GetErrorString", m_server->GetErrorString(KRV_E_DEVICE_NO_RESPONSE, 0, &text));
        m_lines << text;
        note("GetErrorString unknown", m_server->GetErrorString(0x12345, 0, &text));
        OPCSERVERSTATUS status;
        note("GetStatus", m_server->GetStatus(&status));
        m_lines << QStringLiteral("status %1 %2 %3.%4 %5 %6 %7")
                       .arg(status.dwServerState)
                       .arg(status.dwGroupCount)
                       .arg(status.wMajorVersion)
                       .arg(status.wMinorVersion)
                       .arg(status.szVendorInfo)
                       .arg(status.ftCurrentTime.ticks())
                       .arg(status.ftStartTime.ticks());

        // A device that stops answering.
        plant.silenceDevice("HART-101", 0);
        read(sync.get(), handles);
        note("Write silent", sync->Write({handles[0]}, {Variant::fromR4(1)}, &writeErrors));
        notes(writeErrors);

        note("RemoveGroup unknown", m_server->RemoveGroup(hGroup + 100, false));
        note("RemoveGroup", m_server->RemoveGroup(hGroup, false));
        note("Read removed", sync->Read(OPC_DS_DEVICE, {handles[0]}, &states, &writeErrors));
        return m_lines;
    }

private:
    void noteValue(const char* what, DWORD value) { m_lines << QStringLiteral("%1 %2").arg(what).arg(value); }
    void note(const char* what, HRESULT h) { m_lines << QStringLiteral("%1 %2").arg(what, hex(h)); }
    void notes(const std::vector<HRESULT>& errors) {
        QStringList l;
        for (HRESULT e : errors) l << hex(e);
        m_lines << l.join(' ');
    }
    void notes(const std::vector<OPCITEMRESULT>& results, const std::vector<HRESULT>& errors) {
        notes(errors);
        for (const auto& r : results)
            m_lines << QStringLiteral("item %1 %2 %3").arg(r.hServer).arg(r.vtCanonicalDataType).arg(r.dwAccessRights);
    }
    void read(IOPCSyncIO* sync, const std::vector<OPCHANDLE>& handles, OPCDATASOURCE source = OPC_DS_DEVICE) {
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        note("Read", sync->Read(source, handles, &states, &errors));
        notes(errors);
        for (const auto& s : states)
            m_lines << QStringLiteral("value %1 %2 %3 %4 %5")
                           .arg(s.hClient)
                           .arg(s.vDataValue.vt())
                           .arg(s.vDataValue.toDebugString())
                           .arg(s.wQuality)
                           .arg(s.ftTimeStamp.ticks());
    }

    IOPCServer* m_server;
    QStringList m_lines;
};

class RemoteServer : public RemotePlantTest {};

TEST_F(RemoteServer, GivesWhatTheInProcessServerGives) {
    // The same calls on a twin plant in this process, at the same clock time.
    auto twin = plant::Plant::createDefault();
    ComPtr<IUnknown> local;
    ASSERT_EQ(plant::activatePlantServer(twin, local.put()), S_OK);
    ComPtr<IOPCServer> localServer;
    ASSERT_EQ(local.queryInterface(&localServer), S_OK);

    const QStringList expected = Transcript(localServer.get()).run(*twin);
    const QStringList remote = Transcript(server.get()).run(*plant);
    ASSERT_EQ(remote.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_EQ(remote[i], expected[i]) << "line " << i;
    // The transcript saw the frame reply and both kinds of item refusal.
    EXPECT_TRUE(expected.join('\n').contains(hex(OPC_E_UNKNOWNITEMID)));
    EXPECT_TRUE(expected.join('\n').contains(hex(KRV_E_DEVICE_NO_RESPONSE)));
}

TEST_F(RemoteServer, DeliversCallbacksOnItsOwnThreadAndNoneAfterUnadvise) {
    ClientGroup g = addGroup("CB", true, 1000);
    addItems(g, "HART-101", {"DENS_CUTOFF", "K1"});
    ComPtr<IConnectionPoint> point;
    auto sink = RecordingSink::make();
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(advise(g, sink.get(), &point, &cookie));
    EXPECT_EQ(point->Advise(sink.get(), &cookie), CONNECT_E_ADVISELIMIT);

    // The first update reports every active item, as the sync read sees them.
    ASSERT_TRUE(sink->waitFor(1));
    auto first = sink->calls().at(0);
    EXPECT_EQ(first.kind, RecordingSink::Call::DataChange);
    EXPECT_EQ(first.hGroup, 77u);
    EXPECT_EQ(first.clientHandles, (std::vector<OPCHANDLE>{1000, 1001}));
    EXPECT_EQ(first.values.at(1), read(g, g.handles[1]));
    EXPECT_NE(first.thread, std::this_thread::get_id());

    // Async read and write complete through the sink with their transaction ids.
    ComPtr<IOPCAsyncIO2> async;
    ASSERT_EQ(g.mgt.queryInterface(&async), S_OK);
    DWORD cancelId = 0;
    std::vector<HRESULT> errors;
    ASSERT_EQ(async->Write({g.handles[0]}, {Variant::fromR4(0.5f)}, 41, &cancelId, &errors), S_OK);
    ASSERT_EQ(async->Read({g.handles[0], 4242}, 42, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE}));
    ASSERT_TRUE(sink->waitFor(3));
    std::vector<DWORD> completions;
    for (const auto& c : sink->calls())
        if (c.kind != RecordingSink::Call::DataChange) completions.push_back(c.transactionId);
    EXPECT_EQ(completions, (std::vector<DWORD>{41, 42}));
    for (const auto& c : sink->calls())
        if (c.kind == RecordingSink::Call::ReadComplete) {
            EXPECT_EQ(c.values.at(0), Variant::fromR4(0.5f));
        }

    // After Unadvise returns nothing reaches the sink, whatever changes.
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    sink->forbid();
    const std::size_t before = sink->count();
    std::vector<HRESULT> writeErrors;
    g.sync->Write({g.handles[0]}, {Variant::fromR4(0.25f)}, &writeErrors);
    advance(5);
    EXPECT_FALSE(sink->waitFor(before + 1, std::chrono::milliseconds(300)));
    EXPECT_EQ(sink->violations(), 0);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(RemoteServer, AHostThatGoesAwayIsASilentServer) {
    ClientGroup g = addGroup("SILENT", true, 1000);
    addItems(g, "HART-101", {"DENS_CUTOFF", "K1"});
    ComPtr<IConnectionPoint> point;
    auto sink = RecordingSink::make();
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(advise(g, sink.get(), &point, &cookie));
    ASSERT_TRUE(sink->waitFor(1));

    // The host process ends: its connection to the bus goes with it.
    endHost();

    std::vector<OPCITEMSTATE> states;
    std::vector<HRESULT> errors;
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, g.handles, &states, &errors), S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>(2, KRV_E_DEVICE_NO_RESPONSE)));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].hClient, 1001u);  // the client's own handles, as a silent device answers
    EXPECT_EQ(states[1].wQuality & OPC_QUALITY_MASK, OPC_QUALITY_BAD);
    EXPECT_TRUE(states[1].vDataValue.isEmpty());
    EXPECT_EQ(g.sync->Write({g.handles[0]}, {Variant::fromR4(1)}, &errors), S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{KRV_E_DEVICE_NO_RESPONSE}));
    std::vector<OPCITEMRESULT> results;
    OPCITEMDEF def;
    def.szItemID = plant->itemId("HART-101", "TAG");
    EXPECT_EQ(g.mgt->AddItems({def}, &results, &errors), S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>{KRV_E_DEVICE_NO_RESPONSE}));
    OPCSERVERSTATUS status;
    EXPECT_TRUE(FAILED(server->GetStatus(&status)));

    // Letting go never fails and never waits.
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(server->RemoveGroup(g.hServer, false), S_OK);
    g = ClientGroup();
    point.reset();
    server.reset();
}

// A sink that lets go of the last references to the client inside a callback: the client's thread is joined
// before the client goes, so nothing of it runs on into what the caller destroys next.
TEST_F(RemoteServer, TheLastReferenceLetGoOfInACallbackStillEndsTheClientsThread) {
    ClientGroup g = addGroup("LAST", true, 1000);
    addItems(g, "HART-101", {"DENS_CUTOFF"});
    auto sink = RecordingSink::make();
    struct Held {
        ClientGroup group;
        ComPtr<IConnectionPoint> point;
        ComPtr<IOPCServer> server;
    };
    std::mutex heldLock;  // guards held and released
    std::condition_variable releasedChanged;
    // On the heap: the references change hands as one pointer.
    std::unique_ptr<Held> held;
    bool released = false;
    QPointer<QThread> callbackThread;  // set on that thread before it lets go
    sink->onCall = [&] {
        std::unique_ptr<Held> mine;
        {
            std::lock_guard lock(heldLock);
            if (!held) return;
            callbackThread = QThread::currentThread();
            mine = std::move(held);
        }
        mine.reset();  // the client's last reference goes here, on its own thread
        std::lock_guard lock(heldLock);
        released = true;
        releasedChanged.notify_all();
    };
    sink->closeGate();
    ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(advise(g, sink.get(), &point, &cookie));
    ASSERT_TRUE(sink->waitHeld());

    // The first callback waits at the gate while the sink is handed every reference the test holds.
    {
        std::lock_guard lock(heldLock);
        held = std::make_unique<Held>(Held{std::move(g), std::move(point), std::move(server)});
    }
    client.reset();
    host.client.reset();
    sink->openGate();
    {
        std::unique_lock lock(heldLock);
        ASSERT_TRUE(releasedChanged.wait_for(lock, std::chrono::seconds(30), [&] { return released; }));
    }
    // What was posted to this thread runs (no deferred deletes: no event loop runs here). The client's thread has
    // ended and is gone with it.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(callbackThread.isNull());
}

// A host that takes the name over after the first one went: the server, its group, the group's items (with the
// handles the caller holds), their states and the callback connection are made again there on first use.
TEST_F(RemoteServer, AHostThatTakesOverGetsTheObjectsMadeAgainUnderTheCallersHandles) {
    ClientGroup g = addGroup("AGAIN", true, 1000);
    addItems(g, "HART-101", {"DENS_CUTOFF", "K1", "TAG"});
    std::vector<HRESULT> errors;
    ASSERT_EQ(g.mgt->SetActiveState({g.handles[2]}, false, &errors), S_OK);
    ComPtr<IConnectionPoint> point;
    auto sink = RecordingSink::make();
    DWORD cookie = 0;
    ASSERT_NO_FATAL_FAILURE(advise(g, sink.get(), &point, &cookie));
    ASSERT_TRUE(sink->waitFor(1));

    endHost();
    std::vector<OPCITEMSTATE> states;
    ASSERT_TRUE(eventually([&] { return !client->hostPresent(); }));
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, g.handles, &states, &errors), S_FALSE);
    EXPECT_EQ(errors, (std::vector<HRESULT>(3, KRV_E_DEVICE_NO_RESPONSE)));

    // Another host with a plant of its own takes the name.
    auto otherPlant = plant::Plant::createDefault();
    QDBusConnection otherBus = bus.connect();
    plant::HostService other(otherPlant, otherBus);
    QString error;
    ASSERT_TRUE(other.start(&error)) << error.toStdString();
    ASSERT_TRUE(eventually([&] { return client->hostPresent(); }));

    const std::size_t before = sink->count();
    ASSERT_EQ(g.sync->Write({g.handles[1]}, {Variant::fromR4(2.5f)}, &errors), S_OK);
    ASSERT_EQ(g.sync->Read(OPC_DS_DEVICE, g.handles, &states, &errors), S_OK);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].hClient, 1000u);
    EXPECT_FLOAT_EQ(states[1].vDataValue.fltVal(), 2.5f);
    EXPECT_EQ(other.counts().objects, 2);  // the server and the group
    // The callbacks come again, from the new host, for the active items only: the one made inactive stays so.
    ASSERT_TRUE(sink->waitFor(before + 1));
    const auto calls = sink->calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
        if (calls[i].kind != RecordingSink::Call::DataChange) continue;
        EXPECT_EQ(calls[i].hGroup, 77u);  // the client group handle the group was made with
        EXPECT_EQ(std::count(calls[i].clientHandles.begin(), calls[i].clientHandles.end(), 1002u), 0);
    }

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(server->RemoveGroup(g.hServer, false), S_OK);
    g = ClientGroup();
    point.reset();
    server.reset();
    EXPECT_TRUE(eventually([&] { return other.counts().objects == 0; }));
    other.stop();
}

// An OPC call sent as a program sends it; the answer's bytes, empty when there was none.
QByteArray opcCall(QDBusConnection& bus, plant::wire::Writer& request) {
    QDBusMessage m = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                    plant::wire::kHostInterface, "Opc");
    m << request.take();
    const QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().at(0).toByteArray() : QByteArray();
}

TEST_F(RemoteServer, AClientThatLeavesLetsGoOfItsObjectsAndTheOthersGoOn) {
    ClientGroup mine = addGroup("MINE");
    addItems(mine, "HART-101", {"K1"});
    EXPECT_EQ(hostObjects(), 2);

    // Another program makes a server and a group, then crashes: its connection goes without a word.
    QString otherName;
    {
        QDBusConnection other = bus.connect();
        otherName = other.name();
        plant::wire::Writer create;
        create << std::uint32_t(0) << plant::wire::Op::CreateServer;
        plant::wire::Reader created(opcCall(other, create));
        HRESULT h = E_FAIL;
        std::uint32_t serverId = 0;
        created >> h >> serverId;
        ASSERT_EQ(h, S_OK);
        plant::wire::Writer addGroup;
        addGroup << serverId << plant::wire::Op::AddGroup << QStringLiteral("OTHER") << true << DWORD(100)
                 << OPCHANDLE(1) << false << std::int32_t(0) << false << 0.0f << DWORD(0);
        plant::wire::Reader added(opcCall(other, addGroup));
        added >> h;
        ASSERT_EQ(h, S_OK);
        EXPECT_EQ(hostObjects(), 4);
        EXPECT_EQ(service->counts().clients, 2);
    }
    bus.disconnect(QDBusConnection(otherName));

    // Its objects on the host go with it; this client's stay and work.
    EXPECT_TRUE(eventually([&] { return hostObjects() == 2; })) << hostObjects();
    EXPECT_EQ(service->counts().clients, 1);
    HRESULT error = E_FAIL;
    read(mine, mine.handles[0], &error);
    EXPECT_EQ(error, S_OK);
}

int threadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A client that makes server after server, or group after group, gets its share and then a refusal, without a
// thread for each server; what it holds and what the other clients hold go on working, and what it lets go of
// makes room again.
TEST_F(RemoteServer, AClientThatFloodsTheHostWithObjectsGetsItsShareAndNoThreadEach) {
    const int threadsBefore = threadsOfThisProcess();
    QDBusConnection flood = bus.connect();
    const auto create = [&](std::uint32_t* id) {
        plant::wire::Writer request;
        request << std::uint32_t(0) << plant::wire::Op::CreateServer;
        plant::wire::Reader answer(opcCall(flood, request));
        HRESULT h = E_FAIL;
        answer >> h >> *id;
        return answer.atEndOk() ? h : E_UNEXPECTED;
    };
    const auto addGroupOn = [&](std::uint32_t serverId) {
        plant::wire::Writer request;
        request << serverId << plant::wire::Op::AddGroup << QStringLiteral("FLOOD") << true << DWORD(1000)
                << OPCHANDLE(1) << false << std::int32_t(0) << false << 0.0f << DWORD(0);
        plant::wire::Reader answer(opcCall(flood, request));
        HRESULT h = E_FAIL;
        answer >> h;
        return answer.ok() ? h : E_UNEXPECTED;
    };

    std::vector<std::uint32_t> servers;
    for (int i = 0; i < plant::HostService::kMaxServersPerClient + 50; ++i) {
        std::uint32_t id = 0;
        const HRESULT h = create(&id);
        if (h == S_OK) {
            servers.push_back(id);
        } else {
            ASSERT_EQ(h, E_OUTOFMEMORY) << i;
        }
    }
    EXPECT_EQ(int(servers.size()), plant::HostService::kMaxServersPerClient);
    // A server costs no thread until it has a callback to deliver.
    EXPECT_LE(threadsOfThisProcess(), threadsBefore + 2);

    int groups = 0;
    for (int i = 0; i < plant::HostService::kMaxObjectsPerClient + 50; ++i) {
        const HRESULT h = addGroupOn(servers.front());
        if (h == S_OK) {
            ++groups;
        } else {
            ASSERT_EQ(h, E_OUTOFMEMORY) << i;
        }
    }
    EXPECT_EQ(groups + int(servers.size()), plant::HostService::kMaxObjectsPerClient);

    // The other clients are served as before.
    ClientGroup mine = addGroup("MINE");
    addItems(mine, "HART-101", {"K1"});
    HRESULT error = E_FAIL;
    read(mine, mine.handles[0], &error);
    EXPECT_EQ(error, S_OK);

    // A server let go of makes room for another.
    plant::wire::Writer release;
    release << servers.back() << plant::wire::Op::Release;
    opcCall(flood, release);
    std::uint32_t again = 0;
    EXPECT_EQ(create(&again), S_OK);
    EXPECT_EQ(addGroupOn(again), E_OUTOFMEMORY);  // its groups are still at their limit
}

TEST_F(RemoteServer, DamagedRequestsAreRefusedAndTheHostGoesOn) {
    QDBusConnection raw = bus.connect();
    const auto send = [&](const QByteArray& bytes) {
        QDBusMessage m = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                        plant::wire::kHostInterface, "Opc");
        m << bytes;
        return raw.call(m, QDBus::Block, 5000);
    };
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x00\x00\x00\x00\x63", 5),
                                    QByteArray("\x00\x00\x00\x01\x0F\xFF\xFF\xFF\xFF", 9), QByteArray(100000, '\xFF')})
        EXPECT_EQ(send(bytes).type(), QDBusMessage::ErrorMessage);

    // Another client's object ids name nothing of this caller's.
    plant::wire::Writer request;
    request << std::uint32_t(1) << plant::wire::Op::GetStatus;
    const QDBusMessage reply = send(request.take());
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    plant::wire::Reader answer(reply.arguments().at(0).toByteArray());
    HRESULT h = S_OK;
    answer >> h;
    EXPECT_EQ(h, RPC_E_DISCONNECTED);

    OPCSERVERSTATUS status;
    EXPECT_EQ(server->GetStatus(&status), S_OK);
}

}  // namespace
