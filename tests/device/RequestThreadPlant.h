// The simulated plant of the device tests with the request thread running: data callbacks of the server go through
// the request queue and the request thread to a recording window on the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/DoServerRequestsThread.h"
#include "device/ServerRequestQueue.h"
#include "tests/device/DevicePlant.h"

namespace quazle::test {

// The messages a group sends to its owner window.
inline constexpr zlt::UINT WM_GROUP_DATA_CHANGED = 0x465;
inline constexpr zlt::UINT WM_GROUP_WRITE_COMPLETE = 0x49A;

// Handles the GUI thread's events until pred holds or the real-time limit passes. Returns pred().
inline bool spinUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < limit.count()) {
        zlt::PumpWaitingMessages();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return pred();
}

// A group's owner window: records what reaches it and on which thread, and answers the update query as told.
class RecordingWindow : public zlt::MessageWindow {
public:
    struct Message {
        zlt::UINT msg;
        zlt::WPARAM wParam;
        zlt::LPARAM lParam;
        bool onGuiThread;
    };

    std::atomic<zlt::LRESULT> updateAnswer{WINDOW_ACCEPTS_UPDATE};
    // Runs on the window's thread when the update query arrives, before it is answered.
    std::function<void()> onUpdateQuery;

    std::vector<Message> messages() const {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    int count(zlt::UINT msg) const {
        int n = 0;
        for (const Message& m : messages()) n += m.msg == msg;
        return n;
    }

protected:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload>) override {
        {
            std::lock_guard lock(m_lock);
            m_messages.push_back({msg, wParam, lParam, QThread::currentThread() == qApp->thread()});
        }
        if (msg != WM_QUERY_ACCEPT_UPDATE) return 0;
        if (onUpdateQuery) onUpdateQuery();
        return updateAnswer.load();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

class RequestThreadPlant : public zlt::test::DevicePlant {
protected:
    void SetUp() override {
        DevicePlant::SetUp();
        startRequestThread();
    }
    void TearDown() override {
        stopRequestThread();
        DevicePlant::TearDown();
    }

    void startRequestThread() {
        requestThread = std::make_unique<DoServerRequestsThread>(queue);
        requestThread->start();
        app.context.setRequestQueue(&queue);
        app.context.setRequestThread(requestThread.get());
    }

    // Asks the thread to quit as the application does at exit, answering its messages until it has ended.
    void stopRequestThread() {
        if (!requestThread) return;
        zlt::PostThreadMessage(requestThread.get(), WM_QUIT_SERVER_THREAD);
        QElapsedTimer timer;
        timer.start();
        while (!requestThread->wait(QDeadlineTimer(std::chrono::milliseconds(2))) && timer.elapsed() < 3000)
            zlt::PumpWaitingMessages();
        app.context.setRequestThread(nullptr);
        app.context.setRequestQueue(nullptr);
        requestThread.reset();
    }

    ServerRequestQueue queue;
    std::unique_ptr<DoServerRequestsThread> requestThread;
};

}  // namespace quazle::test
