// What the scheduler's device and database layer needs from the scheduler's application object: the main dialog
// that shows the read-failure notice and the connection-retry prompt, the host user name for the audit trail, and
// the process-wide answer of that prompt. The application implements it and installs itself at start-up; tests
// install a TestSchedulerContext.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>

#include "platform/AppContext.h"
#include "platform/WinTypes.h"

namespace qzsched {

using zlt::HWND;
using zlt::UINT;
using zlt::WPARAM;

// Messages the device groups post to the main dialog while a device does not answer.
inline constexpr UINT WM_SHOW_READ_FAILURE_WARNING = 0x4BF;  // wParam 1 show the notice, 0 hide it
inline constexpr UINT WM_SHOW_CONN_RETRY_MESSAGE = 0x4C0;    // wParam 1 show the retry prompt, 0 close it
inline constexpr WPARAM NOTICE_SHOW = 1;
inline constexpr WPARAM NOTICE_HIDE = 0;

// Values of ConnRetryChoice (the prompt's Yes and No), shared with the test program's prompt.
using zlt::RETRY_STATE_CLOSE;
using zlt::RETRY_STATE_NORMAL;
using zlt::RETRY_STATE_RETRY;

class ISchedulerContext {
public:
    virtual ~ISchedulerContext() = default;

    // The main dialog; 0 before it exists.
    virtual HWND GetMainDialog() const = 0;
    // The host user the scheduler runs for.
    virtual QString GetKrvUserName() const = 0;
    // The answer of the connection-retry prompt (RETRY_STATE_*), written by the prompt and read by the groups.
    virtual std::atomic<int>& ConnRetryChoice() = 0;

    // The installed context; before any install, a built-in TestSchedulerContext.
    static ISchedulerContext& instance();
    // Installs a context; nullptr restores the built-in one. The caller keeps it alive while installed.
    static void install(ISchedulerContext* context);
};

// Posts WM_SHOW_READ_FAILURE_WARNING / WM_SHOW_CONN_RETRY_MESSAGE to the main dialog; false when there is none.
bool PostReadFailureWarning(WPARAM wParam);
bool PostConnRetryMessage(WPARAM wParam);

// A context whose values tests set directly; safe from several threads.
class TestSchedulerContext : public ISchedulerContext {
public:
    HWND GetMainDialog() const override;
    QString GetKrvUserName() const override;
    std::atomic<int>& ConnRetryChoice() override { return m_connRetryChoice; }

    void setMainDialog(HWND hwnd);
    void setKrvUserName(const QString& name);

private:
    mutable std::mutex m_valuesLock;  // guards the two values below
    HWND m_mainDialog = 0;
    QString m_krvUserName;
    std::atomic<int> m_connRetryChoice{RETRY_STATE_NORMAL};
};

// Installs a TestSchedulerContext for the lifetime of a scope (tests).
class ScopedSchedulerContext {
public:
    ScopedSchedulerContext() { ISchedulerContext::install(&context); }
    ~ScopedSchedulerContext() { ISchedulerContext::install(nullptr); }
    ScopedSchedulerContext(const ScopedSchedulerContext&) = delete;
    ScopedSchedulerContext& operator=(const ScopedSchedulerContext&) = delete;
    TestSchedulerContext context;
};

}  // namespace qzsched
