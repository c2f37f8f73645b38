// The scheduler's hidden frame: the window that takes the host's launch, the timer's due tasks and the final quit,
// whether or not a dialog is open.
#pragma once

#include "platform/Messages.h"

namespace qzsched {

class CZltQzSchedulerApp;

inline constexpr zlt::UINT WM_SCHEDULER_QUIT = 0x4B8;

class CMainFrame : public zlt::MessageWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CZltQzSchedulerApp& app);
    ~CMainFrame() override;

protected:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload> payload) override;

private:
    CZltQzSchedulerApp& m_app;
};

}  // namespace qzsched
