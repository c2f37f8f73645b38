/*
 * Receives the messages posted to the scheduler's hidden window and hands launch texts and due
 * tasks to the application.
 */
#include "scheduler/app/MainFrame.h"

#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/engine/CTimerThread.h"
#include "wizard/MainFrame.h"

namespace qzsched {

using namespace zlt;

CMainFrame::CMainFrame(CZltQzSchedulerApp& app) : m_app(app) {}

CMainFrame::~CMainFrame() { unregisterWindow(); }

LRESULT CMainFrame::windowProc(UINT msg, WPARAM, LPARAM, std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case quazle::WM_LAUNCH_PLIVON:
            if (const QString* text = payloadValue<QString>(payload)) m_app.OnLaunchPlivon(*text);
            return 0;
        case WM_SCHEDULER_QUIT:
            PostQuitMessage(0);
            return 0;
        case WM_RUN_SCHEDULED_TASK:
            // The type is tested before release, so a payload of another kind stays with the
            // unique_ptr and is freed on return. Only a due task changes owner, from the message
            // to the application.
            if (dynamic_cast<DueTaskItem*>(payload.get()))
                m_app.QueueDueTask(std::unique_ptr<DueTaskItem>(static_cast<DueTaskItem*>(payload.release())));
            return 0;
        default:
            return 0;
    }
}

}  // namespace qzsched
