// The default simulated plant on a virtual clock, reached as a scheduler worker reaches it: through ProxyServer
// and the plant's OPC server. Between the groups and the server sits a recorder that notes every item the server
// took and every value written (HART frames included), so tests can check the exact traffic. The main dialog is a
// window that records the notices posted to it and answers the retry prompt as scripted.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device/CatalogueDataItemLookup.h"
#include "device/HartFrame.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/device/ProxyServer.h"
#include "scheduler/device/SchedulerContext.h"
#include "simulator/Plant.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/WorkerPump.h"

namespace qzsched::test {

using namespace zlt;

// What the groups asked of the server.
struct Traffic {
    // The item id is looked up from the handle given in the write; a handle the group never saw
    // accepted leaves it empty.
    struct Write {
        QString itemId;
        Variant value;
    };
    mutable std::mutex lock;          // guards the lists
    std::vector<QString> itemsAdded;  // item ids the server took, in order
    // Noted before the call is passed on, so a write the server then refuses is listed as well.
    std::vector<Write> writes;

    // Returns a copy, so callers walk it without holding the lock while a worker may still be
    // adding writes.
    std::vector<Write> writesSnapshot() const {
        std::lock_guard guard(lock);
        return writes;
    }
    // The HART frames written, as upper-case hexadecimal text.
    QStringList frames() const {
        QStringList out;
        // The snapshot is taken once and lives for the whole loop; writes arriving meanwhile are
        // not seen.
        for (const Write& w : writesSnapshot())
            if (w.itemId.endsWith(QLatin1String(kHartFrameItemSuffix)))
                out << HartResponseText(w.value.bytes()).toUpper();
        return out;
    }
    // The item writes that are not frames.
    std::vector<Write> itemWrites() const {
        std::vector<Write> out;
        for (const Write& w : writesSnapshot())
            if (!w.itemId.endsWith(QLatin1String(kHartFrameItemSuffix))) out.push_back(w);
        return out;
    }
    // Matches by substring, and an id counts once for each time it was added. With "A.PV", "A.PV"
    // and "A.SV" noted, the part "PV" gives 2 and "A." gives 3.
    int timesAdded(const QString& itemIdPart) const {
        std::lock_guard guard(lock);
        int n = 0;
        for (const QString& id : itemsAdded) n += id.contains(itemIdPart);
        return n;
    }
    // Forgets the lists only. The groups keep their handle maps, so later writes to items added
    // before this call still get their ids.
    void clear() {
        std::lock_guard guard(lock);
        itemsAdded.clear();
        writes.clear();
    }
};

// One server group as the client sees it, passing every call to the plant's group.
class RecordingGroup final : public IOPCItemMgt, public IOPCSyncIO, private RefCounted {
public:
    // Both pointers must belong to the same plant group, since handles handed out by AddItems are
    // used in Read and Write.
    RecordingGroup(ComPtr<IOPCItemMgt> items, ComPtr<IOPCSyncIO> io, std::shared_ptr<Traffic> traffic)
        : m_items(std::move(items)), m_io(std::move(io)), m_traffic(std::move(traffic)) {}

    unsigned long AddRef() override { return addRefImpl(); }
    unsigned long Release() override { return releaseImpl(this); }
    // Answers from the wrapper itself, so the client never gets past the recorder. Each of the two
    // bases derives from IUnknown, so IUnknown is always answered through IOPCItemMgt to keep one
    // identity.
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IOPCSyncIO::iid) {
            *out = static_cast<IOPCSyncIO*>(this);
        } else if (iid == IOPCItemMgt::iid || iid == IUnknown::iid) {
            *out = static_cast<IOPCItemMgt*>(this);
        } else {
            *out = nullptr;
            // Leaves before AddRef: a refused request must not add a reference nobody would
            // release.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT AddItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                     std::vector<HRESULT>* errors) override {
        // Passed on first, because the server's handles and per-item errors are needed for the
        // notes, and outside the lock.
        const HRESULT h = m_items->AddItems(items, results, errors);
        std::lock_guard guard(m_traffic->lock);
        // Bounded by all three lists, as a failed call may leave the results or errors shorter
        // than the request.
        for (std::size_t i = 0; i < items.size() && i < errors->size() && i < results->size(); ++i) {
            // Items are judged one by one: with errors of success, failure, success, only the
            // first and third are noted.
            if (FAILED((*errors)[i])) continue;
            m_traffic->itemsAdded.push_back(items[i].szItemID);
            // A handle given out again takes the id of its new item.
            m_ids[(*results)[i].hServer] = items[i].szItemID;
        }
        return h;
    }
    HRESULT ValidateItems(const std::vector<OPCITEMDEF>& items, std::vector<OPCITEMRESULT>* results,
                          std::vector<HRESULT>* errors) override {
        return m_items->ValidateItems(items, results, errors);
    }
    HRESULT RemoveItems(const std::vector<OPCHANDLE>& handles, std::vector<HRESULT>* errors) override {
        // The ids of removed handles stay in the map until the handle is reused.
        return m_items->RemoveItems(handles, errors);
    }
    HRESULT SetActiveState(const std::vector<OPCHANDLE>& handles, bool active, std::vector<HRESULT>* errors) override {
        return m_items->SetActiveState(handles, active, errors);
    }
    HRESULT SetClientHandles(const std::vector<OPCHANDLE>& handles, const std::vector<OPCHANDLE>& clients,
                             std::vector<HRESULT>* errors) override {
        return m_items->SetClientHandles(handles, clients, errors);
    }
    HRESULT Read(OPCDATASOURCE source, const std::vector<OPCHANDLE>& handles, std::vector<OPCITEMSTATE>* values,
                 std::vector<HRESULT>* errors) override {
        // Reads pass through without a note.
        return m_io->Read(source, handles, values, errors);
    }
    HRESULT Write(const std::vector<OPCHANDLE>& handles, const std::vector<Variant>& values,
                  std::vector<HRESULT>* errors) override {
        {
            // The lock is let go before the server is called, so a slow write does not hold up a
            // test reading the lists.
            std::lock_guard guard(m_traffic->lock);
            for (std::size_t i = 0; i < handles.size() && i < values.size(); ++i)
                m_traffic->writes.push_back({m_ids[handles[i]], values[i]});
        }
        return m_io->Write(handles, values, errors);
    }

private:
    ComPtr<IOPCItemMgt> m_items;
    ComPtr<IOPCSyncIO> m_io;
    std::shared_ptr<Traffic> m_traffic;
    // Kept per group because server handles are unique only within their group.
    std::map<OPCHANDLE, QString> m_ids;  // guarded by m_traffic->lock
};

// Wraps each group it creates in a RecordingGroup sharing one Traffic, so writes from different
// groups land in one list in order; the other calls pass straight through.
class RecordingServer final : public IOPCServer, private RefCounted {
public:
    RecordingServer(ComPtr<IOPCServer> server, std::shared_ptr<Traffic> traffic)
        : m_server(std::move(server)), m_traffic(std::move(traffic)) {}

    unsigned long AddRef() override { return addRefImpl(); }
    unsigned long Release() override { return releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override { return queryInterfaces<IOPCServer>(this, iid, out); }
    HRESULT AddGroup(const QString& name, bool active, DWORD rate, OPCHANDLE client, const std::int32_t* bias,
                     const float* deadband, DWORD lcid, OPCHANDLE* serverGroup, DWORD* revisedRate, const IID& riid,
                     IUnknown** out) override {
        // The plant group is always asked for IOPCItemMgt, whatever the client wants; the client's
        // riid is answered by the wrapper below.
        ComPtr<IUnknown> inner;
        const HRESULT h = m_server->AddGroup(name, active, rate, client, bias, deadband, lcid, serverGroup, revisedRate,
                                             IOPCItemMgt::iid, inner.put());
        if (FAILED(h)) return h;
        ComPtr<IOPCItemMgt> items;
        ComPtr<IOPCSyncIO> io;
        inner.queryInterface(&items);
        items.queryInterface(&io);
        auto* group = new RecordingGroup(items, io, m_traffic);
        const HRESULT q = group->QueryInterface(riid, reinterpret_cast<void**>(out));
        // Drops the reference held since creation. The client's own keeps the wrapper alive; if
        // riid was refused, the wrapper is freed here.
        group->Release();
        {
            // The two lists grow together under one lock, so equal indexes describe the same
            // group. Groups the server refused are not listed.
            std::lock_guard guard(m_namesLock);
            groupNames.push_back(name);
            updateRates.push_back(rate);
        }
        // Returns the server's own success code, which may be other than S_OK, for instance when
        // the update rate was revised.
        return FAILED(q) ? q : h;
    }
    HRESULT GetErrorString(HRESULT error, DWORD locale, QString* text) override {
        return m_server->GetErrorString(error, locale, text);
    }
    HRESULT GetStatus(OPCSERVERSTATUS* status) override { return m_server->GetStatus(status); }
    HRESULT RemoveGroup(OPCHANDLE group, bool force) override { return m_server->RemoveGroup(group, force); }

    std::mutex m_namesLock;
    std::vector<QString> groupNames;
    // The rates asked for, not the revised ones.
    std::vector<DWORD> updateRates;

private:
    ComPtr<IOPCServer> m_server;
    std::shared_ptr<Traffic> m_traffic;
};

// The main dialog as the groups see it: records the messages posted to it with their virtual time, and answers
// the retry prompt with the scripted choices.
class RecordingDialog : public zlt::test::RecordingWindow {
public:
    std::vector<int> promptAnswers;  // one per prompt shown, in order

protected:
    // With no answers left, the prompt stays unanswered and the stored choice is untouched.
    void onMessage(UINT msg, WPARAM wParam) override {
        if (msg == WM_SHOW_CONN_RETRY_MESSAGE && wParam == NOTICE_SHOW && !promptAnswers.empty()) {
            ISchedulerContext::instance().ConnRetryChoice().store(promptAnswers.front());
            promptAnswers.erase(promptAnswers.begin());
        }
    }
};

class SchedulerPlant : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion leaves SetUp with server still null; the test body is then skipped,
        // but TearDown runs.
        ASSERT_EQ(proxy.StartServer(QString(), OpcServerProgId()), 0);
        // attach takes over the creation reference without adding one. Only groups made through
        // this wrapper are recorded, not those made on the proxy's own pointer.
        server = ComPtr<RecordingServer>::attach(new RecordingServer(proxy.GetOPCServerPtr(), traffic));
        app.context.setMainDialog(dialog.hwnd());
    }
    void TearDown() override { proxy.StopServer(); }

    // Borrowed from the fixture, which keeps the reference.
    IOPCServer* opcServer() const { return server.get(); }
    // Goes by the id's prefix alone, without asking the plant: "HART-101" and any other id not
    // starting with "FF" count as HART.
    static int protocolOf(const QString& deviceId) {
        return deviceId.startsWith(QLatin1String("FF")) ? PROTOCOL_FF : PROTOCOL_HART;
    }
    // False for an unknown id and for a HART device of any revision; an FF device passes from
    // revision 7 up.
    bool itkOf(const QString& deviceId) const {
        auto device = plant->device(deviceId);
        return device && device->protocol() == plant::Protocol::FF && device->config().deviceRevision >= 7;
    }
    // The cast cuts off any fraction smaller than one clock tick.
    void advance(double seconds) {
        clock.clock.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    // R cannot be deduced from a lambda, so callers name it, as in runOnWorker<int>(...).
    template <typename R>
    R runOnWorker(const std::function<R()>& fn) {
        return zlt::test::runOnWorker<R>(fn, 20000);
    }

    // Declared first: the clock outlives the plant, the server and the groups made on it.
    ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    // Built before SetUp runs, so the server is registered when StartServer looks for its program
    // id.
    plant::ServerRegistration registration{plant};
    CatalogueDataItemLookup lookup;
    ScopedSchedulerContext app;
    ScopedScriptedPrompts prompts;
    RecordingDialog dialog;
    // Shared, because a group still held by a client may outlive the server wrapper.
    std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>();
    ProxyServer proxy;
    // Declared last, so it is released before the proxy, the registration and the plant go.
    ComPtr<RecordingServer> server;
};

}  // namespace qzsched::test
