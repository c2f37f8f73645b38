// Ending a page's worker thread before the values it writes go: ask it to stop, then wait for it while this (the
// GUI) thread keeps answering, since the worker may be waiting for an answer of this thread (a message box, a sent
// message). A worker that does not end in time is handed over to free itself when it ends.
#pragma once

#include <QElapsedTimer>
#include <chrono>
#include <memory>

#include "common/AppLog.h"
#include "platform/Messages.h"

namespace quazle {

template <typename Worker>
void StopAndJoinWorker(std::unique_ptr<Worker>& worker, const char* what, int limitMs = 10000) {
    if (!worker) return;
    worker->Stop();
    QElapsedTimer timer;
    timer.start();
    while (!worker->Wait(std::chrono::milliseconds(2)) && timer.elapsed() < limitMs) zlt::PumpWaitingMessages();
    if (worker->Wait(std::chrono::milliseconds(0))) {
        worker.reset();
        return;
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "%s did not end before the wizard closed", what);
    worker->SetAutoDelete(true);
    (void)worker.release();
}

}  // namespace quazle
