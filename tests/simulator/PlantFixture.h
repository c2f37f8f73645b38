// A simulated plant on a virtual clock with its OPC server, reached through ComRegistry and the OPC interfaces
// only, as a client reaches it.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "simulator/OpcServer.h"
#include "simulator/Plant.h"

namespace simtest {

using namespace zlt;

// An OPC group as a client holds it.
struct ClientGroup {
    ComPtr<IOPCItemMgt> mgt;
    ComPtr<IOPCSyncIO> sync;
    OPCHANDLE hServer = 0;
    std::vector<OPCHANDLE> handles;  // server handles of the items added, in order
};

// Records every callback with the thread it came on.
class RecordingSink final : public IOPCDataCallback {
public:
    struct Call {
        enum Kind { DataChange, ReadComplete, WriteComplete, CancelComplete } kind;
        DWORD transactionId = 0;
        OPCHANDLE hGroup = 0;
        std::vector<OPCHANDLE> clientHandles;
        std::vector<Variant> values;
        std::vector<std::uint16_t> qualities;
        std::vector<FILETIME> timeStamps;
        std::vector<HRESULT> errors;
        std::thread::id thread;
    };

    static ComPtr<RecordingSink> make() { return ComPtr<RecordingSink>::attach(new RecordingSink); }

    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid != IUnknown::iid && iid != IOPCDataCallback::iid) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IOPCDataCallback*>(this);
        return S_OK;
    }

    HRESULT OnDataChange(DWORD tid, OPCHANDLE hGroup, HRESULT, HRESULT, const std::vector<OPCHANDLE>& handles,
                         const std::vector<Variant>& values, const std::vector<std::uint16_t>& qualities,
                         const std::vector<FILETIME>& stamps, const std::vector<HRESULT>& errors) override {
        record({Call::DataChange, tid, hGroup, handles, values, qualities, stamps, errors, {}});
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD tid, OPCHANDLE hGroup, HRESULT, HRESULT, const std::vector<OPCHANDLE>& handles,
                           const std::vector<Variant>& values, const std::vector<std::uint16_t>& qualities,
                           const std::vector<FILETIME>& stamps, const std::vector<HRESULT>& errors) override {
        record({Call::ReadComplete, tid, hGroup, handles, values, qualities, stamps, errors, {}});
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD tid, OPCHANDLE hGroup, HRESULT, const std::vector<OPCHANDLE>& handles,
                            const std::vector<HRESULT>& errors) override {
        record({Call::WriteComplete, tid, hGroup, handles, {}, {}, {}, errors, {}});
        return S_OK;
    }
    HRESULT OnCancelComplete(DWORD tid, OPCHANDLE hGroup) override {
        record({Call::CancelComplete, tid, hGroup, {}, {}, {}, {}, {}, {}});
        return S_OK;
    }

    // Waits (real time, bounded) until at least n calls arrived; returns whether they did.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        std::unique_lock lock(m_callsLock);
        return m_arrived.wait_for(lock, limit, [&] { return m_calls.size() >= n; });
    }
    std::vector<Call> calls() {
        std::lock_guard lock(m_callsLock);
        return m_calls;
    }
    std::size_t count() {
        std::lock_guard lock(m_callsLock);
        return m_calls.size();
    }
    // A closed gate holds the server's callback thread inside the next callback until it is opened.
    void closeGate() {
        std::lock_guard lock(m_gateLock);
        m_gateClosed = true;
    }
    void openGate() {
        {
            std::lock_guard lock(m_gateLock);
            m_gateClosed = false;
        }
        m_gateChanged.notify_all();
    }
    // Waits (real time, bounded) until a callback is held at the closed gate.
    bool waitHeld(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
        std::unique_lock lock(m_gateLock);
        return m_gateChanged.wait_for(lock, limit, [&] { return m_held; });
    }
    // Counts callbacks that began after forbid() (there must be none after Unadvise or RemoveGroup returned).
    void forbid() { m_forbidden = true; }
    int violations() const { return m_violations.load(); }
    // Runs on the callback thread at the end of each callback.
    std::function<void()> onCall;

private:
    RecordingSink() = default;
    ~RecordingSink() override = default;
    friend class zlt::RefCounted;

    void record(Call c) {
        if (m_forbidden) ++m_violations;
        {
            std::unique_lock lock(m_gateLock);
            if (m_gateClosed) {
                m_held = true;
                m_gateChanged.notify_all();
                m_gateChanged.wait(lock, [&] { return !m_gateClosed; });
                m_held = false;
            }
        }
        c.thread = std::this_thread::get_id();
        {
            std::lock_guard lock(m_callsLock);
            m_calls.push_back(std::move(c));
        }
        m_arrived.notify_all();
        if (onCall) onCall();
    }

    RefCounted m_refs;
    std::mutex m_callsLock;
    std::condition_variable m_arrived;
    std::vector<Call> m_calls;
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_gateClosed = false;
    bool m_held = false;
    std::atomic<bool> m_forbidden{false};
    std::atomic<int> m_violations{0};
};

class PlantTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    void startServer() {
        registration = std::make_unique<plant::ServerRegistration>(plant);
        ASSERT_EQ(ComRegistry::instance().createInstance(plant::kServerProgId, QString(), &server), S_OK);
        ASSERT_TRUE(server);
    }

    void usePlant(std::shared_ptr<plant::Plant> p) {
        server.reset();
        registration.reset();
        plant = std::move(p);
        ASSERT_TRUE(plant);
        startServer();
    }

    ClientGroup addGroup(const QString& name = QStringLiteral("G"), bool active = false, DWORD rate = 1000) {
        ClientGroup g;
        ComPtr<IUnknown> unk;
        DWORD revised = 0;
        EXPECT_TRUE(SUCCEEDED(server->AddGroup(name, active, rate, 77, nullptr, nullptr, 0, &g.hServer, &revised,
                                               IOPCItemMgt::iid, unk.put())));
        EXPECT_EQ(unk.queryInterface(&g.mgt), S_OK);
        EXPECT_EQ(g.mgt.queryInterface(&g.sync), S_OK);
        return g;
    }

    // Advises sink on the group's data callbacks; *point keeps the connection point for the Unadvise.
    static void advise(const ClientGroup& g, IOPCDataCallback* sink, ComPtr<IConnectionPoint>* point, DWORD* cookie) {
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(g.mgt.queryInterface(&container), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IOPCDataCallback::iid, point->put()), S_OK);
        ASSERT_EQ((*point)->Advise(sink, cookie), S_OK);
    }

    // Adds items by (device, catalogue item or "HART_Frame"); returns each item's error.
    std::vector<HRESULT> addItems(ClientGroup& g, const QString& device, const std::vector<QString>& items,
                                  bool active = true) {
        std::vector<OPCITEMDEF> defs;
        for (const auto& name : items) {
            OPCITEMDEF d;
            d.szItemID = itemId(device, name);
            d.bActive = active;
            d.hClient = OPCHANDLE(1000 + g.handles.size() + defs.size());
            if (name == plant::kFrameItemName) d.vtRequestedDataType = VT_ARRAY | VT_UI1;
            defs.push_back(d);
        }
        std::vector<OPCITEMRESULT> results;
        std::vector<HRESULT> errors;
        g.mgt->AddItems(defs, &results, &errors);
        for (const auto& r : results) g.handles.push_back(r.hServer);
        return errors;
    }

    QString itemId(const QString& device, const QString& item) const {
        const QString id = plant->itemId(device, item);
        return id.isEmpty() ? plant::Plant::deviceMoniker(device) + "/Param/" + item + "/Value" : id;
    }

    Variant read(ClientGroup& g, OPCHANDLE h, HRESULT* error = nullptr, std::uint16_t* quality = nullptr,
                 OPCDATASOURCE source = OPC_DS_DEVICE) {
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        const HRESULT call = g.sync->Read(source, {h}, &states, &errors);
        EXPECT_TRUE(SUCCEEDED(call)) << std::hex << call;
        if (!SUCCEEDED(call)) return Variant();
        if (error) *error = errors.at(0);
        if (quality) *quality = states.at(0).wQuality;
        return states.at(0).vDataValue;
    }

    HRESULT write(ClientGroup& g, OPCHANDLE h, const Variant& v) {
        std::vector<HRESULT> errors;
        const HRESULT call = g.sync->Write({h}, {v}, &errors);
        if (FAILED(call)) return call;
        return errors.at(0);
    }

    // Sends a HART command through the frame item and reads the reply back from the cache, as the clients do.
    std::vector<std::uint8_t> hart(ClientGroup& g, OPCHANDLE frame, std::vector<std::uint8_t> request,
                                   HRESULT* writeError = nullptr) {
        const HRESULT w = write(g, frame, Variant::fromBytes(std::move(request)));
        if (writeError) *writeError = w;
        if (FAILED(w)) return {};
        return read(g, frame, nullptr, nullptr, OPC_DS_CACHE).bytes();
    }

    void advance(double seconds) {
        clock.clock.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    // Declared first: the clock outlives the plant and the server made on it.
    ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    std::unique_ptr<plant::ServerRegistration> registration;
    ComPtr<IOPCServer> server;
};

// Big-endian helpers for reply frames.
inline unsigned u16At(const std::vector<std::uint8_t>& b, std::size_t at) { return (unsigned(b[at]) << 8) | b[at + 1]; }
inline std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}
inline float floatAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    const std::uint32_t bits = u32At(b, at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
// The command 245 frame the programs send: enable byte, output state, stiffness limit 0.04.
inline std::vector<std::uint8_t> cmd245(std::uint8_t enable, std::uint8_t output) {
    return {0xF5, 0x06, enable, output, 0x3D, 0x23, 0xD7, 0x0A};
}

}  // namespace simtest
