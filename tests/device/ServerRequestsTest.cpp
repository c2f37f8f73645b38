// Server notifications on their way from the server's callback thread through the request queue and the request
// thread to the group's items and its owner window on the GUI thread.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>

#include "device/OPCDataCallback.h"
#include "tests/device/LogCapture.h"
#include "tests/device/RequestThreadPlant.h"

using namespace quazle;
using namespace quazle::test;
using zlt::ClientSideItem;
using zlt::LPARAM;
using zlt::Variant;

namespace {

// A page's group: three items, each shown by one control.
class WindowGroup : public zlt::ZltGroup {
public:
    explicit WindowGroup(bool active, int updateRate = 1000)
        : ZltGroup(1, QStringLiteral("TEST_WINDOW_GROUP"), active, updateRate) {
        CreateItem(QStringLiteral("TAG"), nullptr, {1, 1001});
        CreateItem(QStringLiteral("MASS_FLOW_DAMPING"), nullptr, {1, 1002});
        CreateItem(QStringLiteral("SERIAL_NUMBER"), nullptr, {1, 1003});
    }
    ClientSideItem* item(const char* name) { return FindUsingItemVarName(QString::fromLatin1(name)); }
};

LPARAM groupParam(zlt::ZltGroup& group) { return reinterpret_cast<LPARAM>(&group); }

zlt::FILETIME nowStamp() { return zlt::fileTimeFromDateTime(zlt::Clock::instance().currentDateTimeUtc()); }

class ServerRequests : public RequestThreadPlant {
protected:
    // A group without a window, read after the group under test: the request thread handles records in order,
    // so once the marker's read completed, every earlier record has been dealt with.
    void drainRecords() {
        zlt::test::PlantGroup marker({QStringLiteral("TAG")});
        ASSERT_EQ(marker.Init(0, 0, 0, false), 0);
        ASSERT_EQ(marker.AsyncReadAllItems(false, false), 0);
        ASSERT_TRUE(spinUntil([&] { return marker.GetLastCompletion() == READ_COMPLETE; }));
    }
};

}  // namespace

TEST_F(ServerRequests, DataChangeReachesTheWindowOnTheGuiThread) {
    RecordingWindow window;
    WindowGroup group(false);
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);

    // Once active, the group hears of all its items at once, then of whatever changed at each update.
    ASSERT_EQ(group.SetGroupActiveState(true), 0);
    // The completion is recorded last, after the message went out.
    ASSERT_TRUE(spinUntil(
        [&] { return window.count(WM_GROUP_DATA_CHANGED) == 1 && group.GetLastCompletion() == DATA_CHANGE; }));
    for (ClientSideItem* item : group.GetAllItems()) EXPECT_FALSE(item->GetValue().isEmpty());
    EXPECT_EQ(group.item("TAG")->GetValue().bstrVal(), "FT-101");

    device()->setValue(QStringLiteral("TAG"), Variant::fromBstr(QStringLiteral("FT-101-B")));
    advance(1.0);
    ASSERT_TRUE(spinUntil([&] { return window.count(WM_GROUP_DATA_CHANGED) == 2; }));
    EXPECT_EQ(group.item("TAG")->GetValue().bstrVal(), "FT-101-B");
    EXPECT_EQ(group.item("TAG")->GetPreviousValue().bstrVal(), "FT-101");
    EXPECT_TRUE(group.item("TAG")->IsChanged());
    EXPECT_FALSE(group.item("SERIAL_NUMBER")->IsChanged()) << "not in the update";

    const auto messages = window.messages();
    ASSERT_EQ(messages.size(), 4u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].onGuiThread);
        // Each delivery is asked for first.
        EXPECT_EQ(messages[i].msg, i % 2 == 0 ? WM_QUERY_ACCEPT_UPDATE : WM_GROUP_DATA_CHANGED);
        if (messages[i].msg == WM_GROUP_DATA_CHANGED) {
            EXPECT_EQ(messages[i].lParam, groupParam(group));
        }
    }
}

TEST_F(ServerRequests, BusyWindowGetsNothingAndIsAskedAgainNextTime) {
    RecordingWindow window;
    window.updateAnswer = -1;
    WindowGroup group(false);
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);

    ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
    drainRecords();
    EXPECT_EQ(window.count(WM_QUERY_ACCEPT_UPDATE), 1);
    EXPECT_EQ(window.count(WM_GROUP_DATA_CHANGED), 0);
    EXPECT_TRUE(group.item("TAG")->GetValue().isEmpty()) << "a refused record is not applied";
    EXPECT_EQ(group.GetLastCompletion(), zlt::LAST_COMPLETION_NONE);

    window.updateAnswer = WINDOW_ACCEPTS_UPDATE;
    ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
    ASSERT_TRUE(spinUntil(
        [&] { return window.count(WM_GROUP_DATA_CHANGED) == 1 && group.GetLastCompletion() == READ_COMPLETE; }));
    EXPECT_EQ(window.count(WM_QUERY_ACCEPT_UPDATE), 2);
    EXPECT_EQ(group.item("TAG")->GetValue().bstrVal(), "FT-101");
}

TEST_F(ServerRequests, DataForAClosedPageIsDropped) {
    // The window goes before its group's read completes.
    auto window = std::make_unique<RecordingWindow>();
    WindowGroup orphan(false);
    ASSERT_EQ(orphan.Init(window->hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    window.reset();
    ASSERT_EQ(orphan.AsyncReadAllItems(false, false), 0);
    drainRecords();
    EXPECT_TRUE(orphan.item("TAG")->GetValue().isEmpty());
    EXPECT_EQ(orphan.GetLastCompletion(), zlt::LAST_COMPLETION_NONE);

    // The page destroys its group while the request thread waits for the page's answer: the record in hand
    // must not reach the freed group.
    RecordingWindow page;
    auto group = std::make_unique<WindowGroup>(false);
    ASSERT_EQ(group->Init(page.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    page.onUpdateQuery = [&] { group.reset(); };
    WindowGroup* gone = group.get();
    ASSERT_EQ(gone->AsyncReadAllItems(false, false), 0);
    ASSERT_TRUE(spinUntil([&] { return !group; }));
    drainRecords();
    EXPECT_EQ(page.count(WM_GROUP_DATA_CHANGED), 0);
}

// A request thread that, once it has told the window, waits until the window has handled the message: whatever
// the thread still did to the group after telling would come after the window looked (or destroyed it).
class HandshakeRequestThread : public DoServerRequestsThread {
public:
    using DoServerRequestsThread::DoServerRequestsThread;

    static void windowHandled() {
        std::lock_guard lock(s_lock);
        s_handled = true;
        s_changed.notify_all();
    }

protected:
    void NotifyOwner(zlt::HWND owner, zlt::UINT msg, zlt::ZltGroup& group) override {
        {
            std::lock_guard lock(s_lock);
            s_handled = false;
        }
        DoServerRequestsThread::NotifyOwner(owner, msg, group);
        std::unique_lock lock(s_lock);
        s_changed.wait_for(lock, std::chrono::seconds(60), [] { return s_handled; });
    }

private:
    static inline std::mutex s_lock;
    static inline std::condition_variable s_changed;
    static inline bool s_handled = false;
};

// Looks at its group the moment the data message arrives, as a page does.
class LookingWindow : public RecordingWindow {
public:
    zlt::ZltGroup* group = nullptr;
    std::vector<int> completionsSeen;

protected:
    void onMessage(zlt::UINT msg, zlt::WPARAM) override {
        if (msg != WM_GROUP_DATA_CHANGED) return;
        completionsSeen.push_back(group->GetLastCompletion());
        HandshakeRequestThread::windowHandled();
    }
};

TEST_F(ServerRequests, AGroupIsWhollyUpdatedWhenItsWindowHearsOfIt) {
    stopRequestThread();
    requests.start<HandshakeRequestThread>(app.context);

    LookingWindow window;
    WindowGroup group(false);
    window.group = &group;
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
    ASSERT_TRUE(spinUntil([&] { return window.completionsSeen.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(window.completionsSeen.front(), READ_COMPLETE)
        << "the request thread must be done with the group before it tells the window";
}

TEST_F(ServerRequests, ReadCompleteMarksEveryItemButEqualDataChangesDoNot) {
    RecordingWindow window;
    WindowGroup group(false);
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    const auto items = group.GetAllItems();
    auto allChanged = [&](bool changed) {
        for (ClientSideItem* item : items)
            if (item->IsChanged() != changed) return false;
        return true;
    };
    auto dataMessages = [&] { return window.count(WM_GROUP_DATA_CHANGED); };

    ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
    ASSERT_TRUE(spinUntil([&] { return dataMessages() == 1; }));
    ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
    ASSERT_TRUE(spinUntil([&] { return dataMessages() == 2; }));
    EXPECT_TRUE(allChanged(true)) << "a read completion counts every item as changed, equal or not";

    // A sink of this group as the server would call it, for values the server does not choose.
    auto sink = zlt::ComPtr<OPCDataCallback>::attach(new OPCDataCallback(&group, window.hwnd()));
    // The group does not know this sink, so it cannot cut it off when it goes: the sink is cut off first.
    struct Detach {
        OPCDataCallback* sink;
        ~Detach() { sink->DetachGroup(); }
    } detach{sink.get()};
    const zlt::OPCHANDLE hGroup = group.GetClientGroupHandle();
    auto change = [&](ClientSideItem* item, const Variant& value, zlt::FILETIME stamp = nowStamp()) {
        const int before = dataMessages();
        sink->OnDataChange(0, hGroup, 0, 0, {item->GetClientHandle()}, {value}, {item->GetQuality()}, {stamp},
                           {zlt::S_OK});
        EXPECT_TRUE(spinUntil([&] { return dataMessages() == before + 1; })) << "posted even when nothing changed";
        return item->IsChanged();
    };

    ClientSideItem* tag = group.item("TAG");
    EXPECT_FALSE(change(tag, tag->GetValue()));
    EXPECT_TRUE(allChanged(false));
    EXPECT_TRUE(change(tag, Variant::fromBstr(QStringLiteral("OTHER"))));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    ClientSideItem* damping = group.item("MASS_FLOW_DAMPING");
    EXPECT_TRUE(change(damping, Variant::fromR4(nan)));
    EXPECT_FALSE(change(damping, Variant::fromR4(nan))) << "two NaNs are the same value";
    EXPECT_TRUE(change(damping, Variant::fromR4(0.8f)));

    // A value older than the one the item holds is passed over; one without a time stamp counts as new.
    const QDateTime hourAgo = zlt::Clock::instance().currentDateTimeUtc().addSecs(-3600);
    change(tag, Variant::fromBstr(QStringLiteral("STALE")), zlt::fileTimeFromDateTime(hourAgo));
    EXPECT_EQ(tag->GetValue().bstrVal(), "OTHER");
    change(tag, Variant::fromBstr(QStringLiteral("UNSTAMPED")), zlt::FILETIME{});
    EXPECT_EQ(tag->GetValue().bstrVal(), "UNSTAMPED");

    // A VT_R8 from the server is held as VT_UI4.
    ClientSideItem* serial = group.item("SERIAL_NUMBER");
    change(serial, Variant::fromR8(3410101.0));
    EXPECT_EQ(serial->GetValue().vt(), zlt::VT_UI4);
    EXPECT_EQ(serial->GetValue().ulVal(), 3410101u);
}

TEST_F(ServerRequests, TransmitterCommErrorIsLoggedOnceUntilAGoodUpdate) {
    zlt::test::LogCapture log;
    const QString line =
        QStringLiteral("Async Read failed due to ZLTPRO_E_TRANSMITTER_COMM_ERROR, pErrors[0] = 8004f001");
    RecordingWindow window;
    WindowGroup group(false);
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    auto read = [&] {
        group.SetLastCompletion(zlt::LAST_COMPLETION_NONE);
        ASSERT_EQ(group.AsyncReadAllItems(false, false), 0);
        ASSERT_TRUE(spinUntil([&] { return group.GetLastCompletion() == READ_COMPLETE; }));
    };

    plant::FaultSpec fault;
    fault.kind = plant::FaultKind::TransmitterCommError;
    fault.device = QStringLiteral("HART-101");
    const int faultId = plant->injectFault(fault);
    read();
    read();
    EXPECT_TRUE(group.GetTransmitterCommError());
    EXPECT_EQ(log.count(line), 1);

    plant->removeFault(faultId);
    read();
    EXPECT_FALSE(group.GetTransmitterCommError());
    EXPECT_EQ(group.item("TAG")->GetValue().bstrVal(), "FT-101");

    plant->injectFault(fault);
    read();
    EXPECT_EQ(log.count(line), 2) << "logged again after the good update";
}

TEST_F(ServerRequests, WriteCompletionReachesTheWindow) {
    RecordingWindow window;
    WindowGroup group(false);
    ASSERT_EQ(group.Init(window.hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false), 0);
    ASSERT_EQ(group.AsyncNameItemWrite(QStringLiteral("TAG"), Variant::fromBstr(QStringLiteral("FT-NEW"))), 0);
    ASSERT_TRUE(spinUntil([&] { return window.count(WM_GROUP_WRITE_COMPLETE) == 1; }));
    for (const auto& m : window.messages()) {
        if (m.msg == WM_GROUP_WRITE_COMPLETE) {
            EXPECT_EQ(m.lParam, 0) << "the first item's error";
        }
    }
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-NEW");
    EXPECT_EQ(window.count(WM_GROUP_DATA_CHANGED), 0);
}

TEST_F(ServerRequests, QuitEndsTheThreadAndFreesWhatWaits) {
    queue.Push(std::make_unique<OPCDataCallback::ServerData>());
    queue.Push(std::make_unique<OPCDataCallback::ServerData>());
    stopRequestThread();
    EXPECT_EQ(queue.size(), 0u);
}

TEST_F(ServerRequests, DestroyingTheRunningThreadEndsItAndFreesWhatWaits) {
    queue.Push(std::make_unique<OPCDataCallback::ServerData>());
    queue.Push(std::make_unique<OPCDataCallback::ServerData>());
    app.context.setRequestThread(nullptr);
    requests.thread.reset();  // no quit message first, as when its owner goes
    EXPECT_EQ(queue.size(), 0u);
}
