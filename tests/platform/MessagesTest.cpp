#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/Messages.h"

using namespace zlt;

namespace {

// Counts live instances, so a test sees whether a payload was freed.
struct TrackedPayload : MessagePayload {
    explicit TrackedPayload(int v = 0) : value(v) { ++live; }
    ~TrackedPayload() override { --live; }
    int value;
    static inline std::atomic<int> live{0};
};

// Pumps the calling thread's events until pred holds or two seconds pass.
template <typename Pred>
bool pumpUntil(Pred pred) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > 2000) return false;
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    int payloadValue;  // -1 when none
    QThread* thread;
};

class RecordingWindow : public MessageWindow {
public:
    std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;
    std::vector<Received> received;  // read only once the window's thread is known to be done with it
    std::atomic<int> count{0};

protected:
    LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) override {
        auto* tracked = dynamic_cast<TrackedPayload*>(payload.get());
        received.push_back({msg, wParam, lParam, tracked ? tracked->value : -1, QThread::currentThread()});
        ++count;
        return onMessage ? onMessage(msg, wParam, lParam) : LRESULT(msg + 1);
    }
};

// A worker thread with an event loop, stopped and joined at the end of the test.
class Worker {
public:
    Worker() { thread.start(); }
    ~Worker() {
        thread.quit();
        thread.wait();
    }
    QThread thread;
};

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { TrackedPayload::live = 0; }
    void TearDown() override { EXPECT_EQ(TrackedPayload::live.load(), 0) << "a payload leaked"; }
};

TEST_F(MessagesTest, PostedMessagesArriveInOrderOnTheWindowThreadWithTheirPayload) {
    Worker worker;
    auto* window = new RecordingWindow;
    window->moveToThread(&worker.thread);
    const HWND hwnd = window->hwnd();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(windowHandle(window), hwnd);

    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 1, 7, -3, std::make_unique<TrackedPayload>(42)));
    EXPECT_TRUE(PostMessage(hwnd, WM_USER + 2));
    ASSERT_TRUE(pumpUntil([&] { return window->count == 2; }));

    ASSERT_EQ(window->received.size(), 2u);
    EXPECT_EQ(window->received[0].msg, WM_USER + 1);
    EXPECT_EQ(window->received[0].wParam, 7u);
    EXPECT_EQ(window->received[0].lParam, -3);
    EXPECT_EQ(window->received[0].payloadValue, 42);
    EXPECT_EQ(window->received[0].thread, &worker.thread);
    EXPECT_EQ(window->received[1].msg, WM_USER + 2);
    EXPECT_EQ(window->received[1].payloadValue, -1);

    // Through our own queue: Qt's blocking queued call hands over where the thread checker cannot see it.
    callOnThread(window->thread(), [window] {
        delete window;
        return LRESULT(0);
    });
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(windowObject(hwnd), nullptr);
}

TEST_F(MessagesTest, PayloadIsFreedWhenTheMessageCannotBeDelivered) {
    // No such window.
    EXPECT_FALSE(PostMessage(0x7fff0000, WM_USER, 0, 0, std::make_unique<TrackedPayload>()));
    EXPECT_EQ(TrackedPayload::live.load(), 0);

    // The window dies while the message waits in its queue.
    {
        auto* window = new RecordingWindow;
        const HWND hwnd = window->hwnd();
        EXPECT_TRUE(PostMessage(hwnd, WM_USER, 0, 0, std::make_unique<TrackedPayload>()));
        EXPECT_EQ(TrackedPayload::live.load(), 1);
        delete window;
        EXPECT_EQ(TrackedPayload::live.load(), 0);
        EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0, std::make_unique<TrackedPayload>()));
        QCoreApplication::processEvents();
    }

    // The handle is given up before the window object dies.
    {
        QObject owner;
        int calls = 0;
        auto handle = std::make_unique<WindowHandle>(&owner, [&](UINT, WPARAM, LPARAM, auto) {
            ++calls;
            return LRESULT(0);
        });
        const HWND hwnd = handle->hwnd();
        EXPECT_EQ(GetDlgItem(hwnd, 1), nullptr);
        EXPECT_TRUE(PostMessage(hwnd, WM_USER, 0, 0, std::make_unique<TrackedPayload>()));
        handle.reset();
        EXPECT_EQ(TrackedPayload::live.load(), 0);
        EXPECT_FALSE(IsWindow(hwnd));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(MessagesTest, HandlesAreNotReused) {
    HWND first;
    {
        RecordingWindow window;
        first = window.hwnd();
    }
    RecordingWindow next;
    EXPECT_NE(next.hwnd(), first);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(SendMessage(first, WM_USER), 0);
}

TEST_F(MessagesTest, SendMessageRunsOnTheReceiverThreadAndReturnsItsResult) {
    Worker worker;
    RecordingWindow sameThread;
    EXPECT_EQ(SendMessage(sameThread.hwnd(), WM_USER, 0, 0), LRESULT(WM_USER + 1));
    ASSERT_EQ(sameThread.received.size(), 1u);
    EXPECT_EQ(sameThread.received[0].thread, QThread::currentThread());

    auto* window = new RecordingWindow;
    // The sender's own stack is safe to hand over: it waits until the receiver is done.
    int answer = 0;
    window->onMessage = [](UINT, WPARAM wParam, LPARAM lParam) {
        *reinterpret_cast<int*>(lParam) = static_cast<int>(wParam) * 2;
        return LRESULT(10);
    };
    window->moveToThread(&worker.thread);
    EXPECT_EQ(
        SendMessage(window->hwnd(), 0x470, 21, reinterpret_cast<LPARAM>(&answer), std::make_unique<TrackedPayload>(5)),
        10);
    EXPECT_EQ(answer, 42);
    ASSERT_EQ(window->received.size(), 1u);
    EXPECT_EQ(window->received[0].thread, &worker.thread);
    EXPECT_EQ(window->received[0].payloadValue, 5);
    // Through our own queue: Qt's blocking queued call hands over where the thread checker cannot see it.
    callOnThread(window->thread(), [window] {
        delete window;
        return LRESULT(0);
    });
}

TEST_F(MessagesTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    Worker worker;
    RecordingWindow mainWindow;  // on this thread, which is blocked in SendMessage below
    auto* remote = new RecordingWindow;
    const HWND mainHwnd = mainWindow.hwnd();
    remote->onMessage = [mainHwnd](UINT, WPARAM, LPARAM) { return SendMessage(mainHwnd, WM_USER + 5) + 100; };
    remote->moveToThread(&worker.thread);

    EXPECT_EQ(SendMessage(remote->hwnd(), WM_USER), LRESULT(WM_USER + 6 + 100));
    ASSERT_EQ(mainWindow.received.size(), 1u);
    EXPECT_EQ(mainWindow.received[0].thread, QThread::currentThread());
    // Through our own queue: Qt's blocking queued call hands over where the thread checker cannot see it.
    callOnThread(remote->thread(), [remote] {
        delete remote;
        return LRESULT(0);
    });
}

TEST_F(MessagesTest, SenderIsReleasedWhenTheReceiverDiesWhileItWaits) {
    Worker worker;
    auto* window = new RecordingWindow;
    auto* killer = new RecordingWindow;
    std::atomic<bool> sendStarted{false};
    // The killer keeps the receiver's thread busy until the send is under way, then deletes the window.
    killer->onMessage = [&, window](UINT, WPARAM, LPARAM) -> LRESULT {
        while (!sendStarted) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        delete window;
        return 0;
    };
    window->moveToThread(&worker.thread);
    killer->moveToThread(&worker.thread);
    const HWND hwnd = window->hwnd();
    ASSERT_TRUE(PostMessage(killer->hwnd(), WM_USER));
    sendStarted = true;
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 1, 0, 0, std::make_unique<TrackedPayload>()), 0);
    EXPECT_EQ(TrackedPayload::live.load(), 0);
    // Through our own queue: Qt's blocking queued call hands over where the thread checker cannot see it.
    callOnThread(killer->thread(), [killer] {
        delete killer;
        return LRESULT(0);
    });
}

TEST_F(MessagesTest, SendToAWindowWhoseThreadHasStoppedReturnsZero) {
    Worker worker;
    auto window = std::make_unique<RecordingWindow>();
    window->moveToThread(&worker.thread);
    worker.thread.quit();
    ASSERT_TRUE(worker.thread.wait(QDeadlineTimer(2000)));
    EXPECT_EQ(SendMessage(window->hwnd(), WM_USER, 0, 0, std::make_unique<TrackedPayload>()), 0);
    EXPECT_EQ(TrackedPayload::live.load(), 0);
    EXPECT_EQ(window->count.load(), 0);
}

TEST_F(MessagesTest, ChildControlsAreFoundByTheirId) {
    constexpr int kCancelButton = 2;
    RecordingWindow dialog;
    QObject group(&dialog);
    QObject edit(&group);
    QObject button(&dialog);
    SetDlgCtrlID(&edit, 1030);
    SetDlgCtrlID(&button, kCancelButton);
    EXPECT_EQ(GetDlgItem(dialog.hwnd(), 1030), &edit);
    EXPECT_EQ(GetDlgItem(dialog.hwnd(), kCancelButton), &button);
    EXPECT_EQ(GetDlgItem(dialog.hwnd(), 1031), nullptr);
    EXPECT_EQ(GetDlgCtrlID(&edit), 1030);
    EXPECT_EQ(GetDlgCtrlID(&group), 0);
}

// A request thread as the programs have one: messages queue until its loop runs, WM_QUIT ends it.
class CollectingThread : public MessageThread {
public:
    std::vector<Received> received;  // read after the thread has finished

protected:
    void OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) override {
        auto* tracked = dynamic_cast<TrackedPayload*>(payload.get());
        received.push_back({msg, wParam, lParam, tracked ? tracked->value : -1, QThread::currentThread()});
    }
};

TEST_F(MessagesTest, ThreadMessagesReachTheWorkerLoopUntilItQuits) {
    CollectingThread thread;
    EXPECT_TRUE(PostThreadMessage(&thread, 0x401, 1, 2, std::make_unique<TrackedPayload>(3)));
    thread.start();
    EXPECT_TRUE(PostThreadMessage(&thread, 0x401, 4));
    EXPECT_TRUE(PostThreadMessage(&thread, WM_QUIT, 9));
    ASSERT_TRUE(thread.wait(QDeadlineTimer(2000)));

    ASSERT_EQ(thread.received.size(), 2u);
    EXPECT_EQ(thread.received[0].msg, 0x401u);
    EXPECT_EQ(thread.received[0].wParam, 1u);
    EXPECT_EQ(thread.received[0].lParam, 2);
    EXPECT_EQ(thread.received[0].payloadValue, 3);
    EXPECT_EQ(thread.received[0].thread, &thread);
    EXPECT_EQ(thread.received[1].wParam, 4u);

    EXPECT_FALSE(PostThreadMessage(&thread, 0x401, 0, 0, std::make_unique<TrackedPayload>()));
    EXPECT_EQ(TrackedPayload::live.load(), 0);

    QThread unknown;
    EXPECT_FALSE(PostThreadMessage(&unknown, 0x401, 0, 0, std::make_unique<TrackedPayload>()));
}

TEST_F(MessagesTest, UndeliveredThreadMessagesAreFreedWithTheThread) {
    {
        CollectingThread thread;  // never started
        EXPECT_TRUE(PostThreadMessage(&thread, 0x401, 0, 0, std::make_unique<TrackedPayload>()));
    }
    EXPECT_EQ(TrackedPayload::live.load(), 0);
}

// A thread that, as it winds down, asks a window of the thread that joins it (as the request thread asks a page
// whether it takes an update).
class AskingThread : public MessageThread {
public:
    explicit AskingThread(HWND window) : m_window(window) {}
    ~AskingThread() override { endAndWait(); }
    std::atomic<LRESULT> answer{0};

protected:
    int ExitInstance(int loopResult) override {
        answer = SendMessage(m_window, 0x402);
        return loopResult;
    }

private:
    HWND m_window;
};

TEST_F(MessagesTest, AJoinAnswersTheEndingThreadAndNothingElse) {
    RecordingWindow window;
    bool postedRan = false;
    window.onMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == 0x403) postedRan = true;
        return msg == 0x402 ? 7 : 0;
    };
    AskingThread thread(window.hwnd());
    thread.start();
    PostMessage(window.hwnd(), 0x403);
    PostThreadMessage(&thread, WM_QUIT);

    // A plain wait would never see the thread end: it waits for this thread's answer.
    ASSERT_TRUE(thread.joinAnswering(QDeadlineTimer(std::chrono::seconds(60))));
    EXPECT_EQ(thread.answer.load(), 7);
    EXPECT_FALSE(postedRan) << "a posted message must not run inside the join";
    EXPECT_TRUE(pumpUntil([&] { return postedRan; }));

    // A thread still running when the limit passes is reported, not waited for.
    CollectingThread running;
    running.start();
    EXPECT_FALSE(running.joinAnswering(QDeadlineTimer(20)));
    PostThreadMessage(&running, WM_QUIT);
    EXPECT_TRUE(running.joinAnswering());
}

TEST_F(MessagesTest, CallOnThreadRunsThereAndPostQuitMessageEndsThatLoop) {
    Worker worker;
    auto where = callOnThread(&worker.thread, [&] { return LRESULT(QThread::currentThread() == &worker.thread); });
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(*where, 1);

    EXPECT_TRUE(callOnThread(&worker.thread, [] {
                    PostQuitMessage(3);
                    return LRESULT(0);
                }).has_value());
    ASSERT_TRUE(worker.thread.wait(QDeadlineTimer(2000)));
    EXPECT_FALSE(callOnThread(&worker.thread, [] { return LRESULT(1); }).has_value());
}

TEST_F(MessagesTest, PostedCallRunsLaterOnItsContextThreadAndNotOnceTheContextIsGone) {
    Worker worker;
    auto* remote = new QObject;
    remote->moveToThread(&worker.thread);
    QThread* ranOn = nullptr;
    postCall(remote, [&ranOn] { ranOn = QThread::currentThread(); });
    // The worker's queue runs in order: once a later call came back, the posted one has run.
    callOnThread(&worker.thread, [remote] {
        delete remote;
        return LRESULT(0);
    });
    EXPECT_EQ(ranOn, &worker.thread);

    // On its own thread the call still waits for the event loop.
    QObject here;
    bool ranHere = false;
    postCall(&here, [&ranHere] { ranHere = true; });
    EXPECT_FALSE(ranHere);
    auto gone = std::make_unique<QObject>();
    bool ranGone = false;
    postCall(gone.get(), [&ranGone] { ranGone = true; });
    gone.reset();
    PumpWaitingMessages();
    EXPECT_TRUE(ranHere);
    EXPECT_FALSE(ranGone);
}

}  // namespace
