/*
 * Keeps one process-wide context pointer and answers through it; while none is installed, a
 * built-in test context answers. The two post functions look the main dialog up anew at each call,
 * so they follow a later install. The test context passes its dialog and user name through one
 * mutex.
 */
#include "scheduler/device/SchedulerContext.h"

#include "device/Locked.h"
#include "platform/Messages.h"

namespace qzsched {

namespace {
std::atomic<ISchedulerContext*> g_installed{nullptr};

TestSchedulerContext& builtInContext() {
    static TestSchedulerContext context;
    return context;
}
}  // namespace

ISchedulerContext& ISchedulerContext::instance() {
    // The acquire pairs with the release in install, so a thread that sees the pointer also sees
    // the context as it was set up before.
    ISchedulerContext* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : builtInContext();
}

void ISchedulerContext::install(ISchedulerContext* context) { g_installed.store(context, std::memory_order_release); }

bool PostReadFailureWarning(WPARAM wParam) {
    return zlt::PostMessage(ISchedulerContext::instance().GetMainDialog(), WM_SHOW_READ_FAILURE_WARNING, wParam, 0);
}

bool PostConnRetryMessage(WPARAM wParam) {
    return zlt::PostMessage(ISchedulerContext::instance().GetMainDialog(), WM_SHOW_CONN_RETRY_MESSAGE, wParam, 0);
}

HWND TestSchedulerContext::GetMainDialog() const { return zlt::readLocked(m_valuesLock, m_mainDialog); }

QString TestSchedulerContext::GetKrvUserName() const { return zlt::readLocked(m_valuesLock, m_krvUserName); }

void TestSchedulerContext::setMainDialog(HWND hwnd) { zlt::writeLocked(m_valuesLock, m_mainDialog, hwnd); }

void TestSchedulerContext::setKrvUserName(const QString& name) { zlt::writeLocked(m_valuesLock, m_krvUserName, name); }

}  // namespace qzsched
