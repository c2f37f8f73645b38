// Runs a call on a worker thread, as the procedure threads call the groups, while this (the GUI) thread delivers
// what is posted to its windows; and delivers posted messages until a condition holds. Both give up after a limit
// of real time so a broken test fails instead of hanging.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <thread>

namespace zlt::test {

template <typename R>
R runOnWorker(const std::function<R()>& fn, int limitMs) {
    R result{};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = fn();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    QCoreApplication::processEvents();
    return result;
}

inline bool pumpUntil(const std::function<bool()>& pred, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

}  // namespace zlt::test
