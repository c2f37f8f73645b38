// Asynchronous I/O and data changes, delivered on the server's own thread; the callback thread's lifetime.
#include <future>

#include "PlantFixture.h"

using namespace simtest;

namespace {

class Callbacks : public PlantTest {
protected:
    // An advised group on a Fieldbus device; items: K1 and the test's progress.
    void advised(bool active = true, DWORD rate = 1000) {
        g = addGroup("FCFV_P3_DATA_COLLECT", active, rate);
        ASSERT_EQ(addItems(g, "FF-201", {"K1", "ALG_PROGRESS", "ENABLE_QZ"}), std::vector<HRESULT>(3, S_OK));
        ASSERT_NO_FATAL_FAILURE(advise(g, sink.get(), &point, &cookie));
        ASSERT_EQ(g.mgt.queryInterface(&async), S_OK);
        ASSERT_EQ(g.mgt.queryInterface(&state), S_OK);
    }
    // Waits (real time, bounded) until the callback thread waits on the virtual clock again.
    bool pumpWaiting() {
        for (int i = 0; i < 2000; ++i) {
            if (clock.clock.waiters() > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    ClientGroup g;
    ComPtr<RecordingSink> sink = RecordingSink::make();
    ComPtr<IConnectionPoint> point;
    ComPtr<IOPCAsyncIO2> async;
    ComPtr<IOPCGroupStateMgt> state;
    DWORD cookie = 0;
};

TEST_F(Callbacks, AsyncReadAndWriteCompleteOnTheServersThread) {
    advised(false);
    DWORD cancelId = 0;
    std::vector<HRESULT> errors;
    ASSERT_EQ(async->Read({g.handles[0], 999, g.handles[1]}, 5, &cancelId, &errors), S_FALSE);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    ASSERT_TRUE(sink->waitFor(1));
    auto c = sink->calls().at(0);
    EXPECT_EQ(c.kind, RecordingSink::Call::ReadComplete);
    EXPECT_EQ(c.transactionId, 5u);
    EXPECT_EQ(c.hGroup, 77u);  // the client's group handle
    EXPECT_EQ(c.clientHandles, (std::vector<OPCHANDLE>{1000, 1001}));
    EXPECT_EQ(c.values[0], Variant::fromR4(5000));
    EXPECT_EQ(c.errors, (std::vector<HRESULT>{S_OK, S_OK}));
    EXPECT_NE(c.thread, std::this_thread::get_id());

    ASSERT_EQ(
        async->Write({g.handles[0], g.handles[2]}, {Variant::fromR4(5100), Variant::fromI4(7)}, 6, &cancelId, &errors),
        S_OK);
    ASSERT_TRUE(sink->waitFor(2));
    c = sink->calls().at(1);
    EXPECT_EQ(c.kind, RecordingSink::Call::WriteComplete);
    EXPECT_EQ(c.transactionId, 6u);
    EXPECT_EQ(c.errors, (std::vector<HRESULT>{S_OK, OPC_E_RANGE}));
    EXPECT_EQ(plant->device("FF-201")->value("K1"), Variant::fromR4(5100));

    plant::FaultSpec callFails;
    callFails.kind = plant::FaultKind::CallFails;
    callFails.item = "K1";
    callFails.code = E_OUTOFMEMORY;
    callFails.count = 1;
    plant->injectFault(callFails);
    EXPECT_EQ(async->Read({g.handles[1], g.handles[0]}, 8, &cancelId, &errors), E_OUTOFMEMORY);

    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(async->Read({g.handles[0]}, 7, &cancelId, &errors), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(Callbacks, DataChangesAtTheUpdateRateForChangedActiveItemsOnly) {
    advised(true, 1000);
    ASSERT_TRUE(sink->waitFor(1));  // the first update reports every active item
    auto first = sink->calls().at(0);
    EXPECT_EQ(first.kind, RecordingSink::Call::DataChange);
    EXPECT_EQ(first.transactionId, 0u);
    EXPECT_EQ(first.clientHandles.size(), 3u);

    plant->device("FF-201")->setValue("K1", Variant::fromR4(5200));
    ASSERT_TRUE(pumpWaiting());
    EXPECT_EQ(sink->count(), 1u);  // not before the update is due
    advance(1);
    ASSERT_TRUE(sink->waitFor(2));
    auto second = sink->calls().at(1);
    EXPECT_EQ(second.clientHandles, std::vector<OPCHANDLE>{1000});
    EXPECT_EQ(second.values, std::vector<Variant>{Variant::fromR4(5200)});

    // A run moves the progress; an item set inactive is not reported, and is reported again when reactivated.
    std::vector<HRESULT> errors;
    ASSERT_EQ(g.mgt->SetActiveState({g.handles[2]}, false, &errors), S_OK);
    plant->device("FF-201")->startTest(1);
    advance(1);
    ASSERT_TRUE(sink->waitFor(3));
    EXPECT_EQ(sink->calls().at(2).clientHandles, std::vector<OPCHANDLE>{1001});
    ASSERT_EQ(g.mgt->SetActiveState({g.handles[2]}, true, &errors), S_OK);
    advance(3);  // the progress moves a percent every 1.2 s of a two-minute run
    ASSERT_TRUE(sink->waitFor(4));
    EXPECT_EQ(sink->calls().at(3).clientHandles, (std::vector<OPCHANDLE>{1001, 1002}));
    EXPECT_EQ(sink->calls().at(3).values.at(1), Variant::fromI4(1));

    // Refresh2 reports every active item with the caller's transaction id.
    DWORD cancelId = 0;
    ASSERT_EQ(async->Refresh2(OPC_DS_DEVICE, 41, &cancelId), S_OK);
    ASSERT_TRUE(sink->waitFor(5));
    EXPECT_EQ(sink->calls().at(4).transactionId, 41u);
    EXPECT_EQ(sink->calls().at(4).clientHandles.size(), 3u);

    // An inactive group reports nothing and cannot be refreshed.
    const bool off = false;
    ASSERT_EQ(state->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(async->Refresh2(OPC_DS_DEVICE, 42, &cancelId), E_FAIL);
}

TEST_F(Callbacks, TransmitterCommErrorReachesTheCallbacks) {
    plant::FaultSpec f;
    f.kind = plant::FaultKind::TransmitterCommError;
    f.device = "FF-201";
    f.code = KRV_E_DEVICE_COMM_ERROR;
    plant->injectFault(f);
    advised(true);
    ASSERT_TRUE(sink->waitFor(1));
    const auto c = sink->calls().at(0);
    EXPECT_EQ(c.errors, std::vector<HRESULT>(3, KRV_E_DEVICE_COMM_ERROR));
    EXPECT_EQ(c.qualities, std::vector<std::uint16_t>(3, OPC_QUALITY_COMM_FAILURE));
    EXPECT_TRUE(c.values[0].isEmpty());
}

TEST_F(Callbacks, CancelTakesBackAQueuedRequest) {
    advised(false);
    sink->closeGate();
    DWORD first = 0, second = 0;
    std::vector<HRESULT> errors;
    ASSERT_EQ(async->Read({g.handles[0]}, 1, &first, &errors), S_OK);
    ASSERT_TRUE(sink->waitHeld());  // the callback thread is inside the first completion
    ASSERT_EQ(async->Read({g.handles[0]}, 2, &second, &errors), S_OK);
    EXPECT_EQ(async->Cancel2(second), S_OK);
    EXPECT_EQ(async->Cancel2(first), E_FAIL);  // already running
    sink->openGate();
    ASSERT_TRUE(sink->waitFor(2));
    const auto calls = sink->calls();
    EXPECT_EQ(calls[0].kind, RecordingSink::Call::ReadComplete);
    EXPECT_EQ(calls[1].kind, RecordingSink::Call::CancelComplete);
    EXPECT_EQ(calls[1].transactionId, 2u);
}

TEST_F(Callbacks, NoCallbackAfterUnadviseOrRemoveGroupReturned) {
    // A second subscribed group witnesses that the callback thread went through each update.
    auto witness = RecordingSink::make();
    ClientGroup w = addGroup("W", true, 1000);
    addItems(w, "FF-201", {"K1"});
    ComPtr<IConnectionPoint> wp;
    DWORD wcookie = 0;
    ASSERT_NO_FATAL_FAILURE(advise(w, witness.get(), &wp, &wcookie));
    advised(true, 1000);
    ASSERT_TRUE(sink->waitFor(1));
    ASSERT_TRUE(witness->waitFor(1));
    sink->closeGate();
    plant->device("FF-201")->setValue("K1", Variant::fromR4(1));
    advance(1);
    ASSERT_TRUE(sink->waitHeld());
    // Unadvise waits for the callback in flight.
    std::atomic<bool> returned{false};
    auto unadvise = std::async(std::launch::async, [&] {
        const HRESULT h = point->Unadvise(cookie);
        returned = true;
        sink->forbid();
        return h;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(returned.load());
    sink->openGate();
    EXPECT_EQ(unadvise.get(), S_OK);
    ASSERT_TRUE(witness->waitFor(2));
    for (std::size_t i = 0; i < 3; ++i) {
        plant->device("FF-201")->setValue("K1", Variant::fromR4(float(10 + i)));
        advance(1);
        ASSERT_TRUE(witness->waitFor(3 + i));
    }
    EXPECT_EQ(sink->violations(), 0);
    EXPECT_EQ(sink->count(), 2u);

    // The same for RemoveGroup, with a fresh sink, while callbacks keep coming at the fastest rate.
    auto second = RecordingSink::make();
    ClientGroup h = addGroup("H", true, plant::kMinUpdateRate);
    addItems(h, "FF-201", {"K1"});
    ComPtr<IConnectionPoint> cp;
    DWORD c2 = 0;
    ASSERT_NO_FATAL_FAILURE(advise(h, second.get(), &cp, &c2));
    std::atomic<bool> stop{false};
    std::thread mover([&] {
        for (int i = 0; !stop; ++i) {
            plant->device("FF-201")->setValue("K1", Variant::fromR4(float(i)));
            advance(0.05);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(second->waitFor(3));
    EXPECT_EQ(server->RemoveGroup(h.hServer, false), S_OK);
    second->forbid();
    const auto before = second->count();
    for (int i = 0; i < 20 && second->count() == before; ++i) std::this_thread::yield();
    stop = true;
    mover.join();
    EXPECT_EQ(second->violations(), 0);
}

TEST_F(Callbacks, LateAndSlowCallbackFaults) {
    plant::FaultSpec late;
    late.kind = plant::FaultKind::LateCallback;
    plant->injectFault(late);
    advised(true);
    ASSERT_TRUE(sink->waitFor(1));
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    g = ClientGroup();  // the client lets go of the group; the sink stays alive through the server's reference
    point.reset();
    async.reset();
    state.reset();
    ASSERT_TRUE(sink->waitFor(2));  // one callback after Unadvise returned
    EXPECT_EQ(sink->calls().at(1).kind, RecordingSink::Call::DataChange);
    EXPECT_EQ(sink->calls().at(1).hGroup, 77u);

    // RemoveGroup likewise: the group is gone, one more callback still reaches the sink.
    auto removedSink = RecordingSink::make();
    std::swap(sink, removedSink);
    advised(true);
    ASSERT_TRUE(sink->waitFor(1));
    ASSERT_EQ(server->RemoveGroup(g.hServer, false), S_OK);
    ASSERT_TRUE(sink->waitFor(2));
    EXPECT_EQ(sink->calls().at(1).kind, RecordingSink::Call::DataChange);
    plant->clearFaults();

    plant::FaultSpec slow;
    slow.kind = plant::FaultKind::SlowCallbacks;
    slow.device = "FF-201";
    slow.seconds = 5;
    plant->injectFault(slow);
    sink = RecordingSink::make();
    advised(false);
    DWORD cancelId = 0;
    std::vector<HRESULT> errors;
    ASSERT_EQ(async->Read({g.handles[0]}, 9, &cancelId, &errors), S_OK);
    ASSERT_TRUE(pumpWaiting());
    EXPECT_EQ(sink->count(), 0u);
    advance(5);
    ASSERT_TRUE(sink->waitFor(1));
    EXPECT_EQ(sink->calls().at(0).transactionId, 9u);
}

TEST_F(Callbacks, IdleServerDoesNotWaitOnTheClock) {
    advised(false);
    // No subscribed group: the callback thread sleeps on its own condition, with no deadline to poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(clock.clock.waiters(), 0);
    const bool on = true, off = false;
    ASSERT_EQ(state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(sink->waitFor(1));
    ASSERT_TRUE(pumpWaiting());  // waits for the next update on the clock
    ASSERT_EQ(state->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr), S_OK);
    advance(1);
    for (int i = 0; i < 2000 && clock.clock.waiters() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(clock.clock.waiters(), 0);
}

TEST_F(Callbacks, LastReferenceReleasedInsideACallback) {
    advised(false);
    std::promise<void> released;
    auto groupRef = std::make_shared<ClientGroup>(g);
    auto serverRef = std::make_shared<ComPtr<IOPCServer>>(server);
    sink->onCall = [&, groupRef, serverRef]() mutable {
        *groupRef = ClientGroup();
        serverRef->reset();
        released.set_value();
    };
    DWORD cancelId = 0;
    std::vector<HRESULT> errors;
    ASSERT_EQ(async->Read({g.handles[0]}, 1, &cancelId, &errors), S_OK);
    g = ClientGroup();
    point.reset();
    async.reset();
    state.reset();
    server.reset();
    groupRef.reset();
    serverRef.reset();
    // The server goes away on its own callback thread, which then ends by itself.
    ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

}  // namespace
