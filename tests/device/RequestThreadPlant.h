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
class RecordingWindow : public zlt::test::RecordingWindow {
public:
    std::atomic<zlt::LRESULT> updateAnswer{WINDOW_ACCEPTS_UPDATE};
    // Runs on the window's thread when the update query arrives, before it is answered.
    std::function<void()> onUpdateQuery;

protected:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload> payload) override {
        zlt::test::RecordingWindow::windowProc(msg, wParam, lParam, std::move(payload));
        if (msg != WM_QUERY_ACCEPT_UPDATE) return 0;
        if (onUpdateQuery) onUpdateQuery();
        return updateAnswer.load();
    }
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

    void startRequestThread() { requests.start(app.context); }
    void stopRequestThread() { requests.stop(app.context); }

    zlt::test::RequestThreadRunner requests;
    ServerRequestQueue& queue = requests.queue;
};

}  // namespace quazle::test
