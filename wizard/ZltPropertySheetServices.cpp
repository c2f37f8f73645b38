/*
 * Keeps the one process-wide pointer to the wizard's application object and falls back to an
 * in-memory object while none is installed. Callers reach either through instance(), so flags set
 * on one are not carried over when install() swaps them.
 */
#include "wizard/ZltPropertySheetServices.h"

#include <QApplication>
#include <QCursor>

#include "common/AppLog.h"

using namespace zlt;

namespace quazle {

namespace {
std::atomic<IWizardApp*> g_installed{nullptr};

WizardAppState& builtIn() {
    static WizardAppState state;
    return state;
}
}  // namespace

IWizardApp& IWizardApp::instance() {
    IWizardApp* app = g_installed.load(std::memory_order_acquire);
    return app ? *app : builtIn();
}

void IWizardApp::install(IWizardApp* app) { g_installed.store(app, std::memory_order_release); }

void WizardAppState::DoWaitCursor(int mode) {
    if (mode > 0) m_busy.store(true);
    if (mode < 0) m_busy.store(false);
    // One override cursor at most, whatever the balance of the calls: the state is a flag, not a count.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const bool busy = m_busy.load();
    // The exchange lets only the call that flips m_cursorShown touch Qt's cursor stack, so calls
    // 1, 1, -1 push once and pop once.
    if (busy && !m_cursorShown.exchange(true)) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!busy && m_cursorShown.exchange(false)) QApplication::restoreOverrideCursor();
}

bool WizardAppState::ShowHelp(unsigned contextId) {
    ++m_helpRequests;
    m_lastHelpContext.store(contextId);
    WriteLog(GetAppLog(), LOG_DEBUG, "Help requested for context %u", contextId);
    return false;
}

}  // namespace quazle
