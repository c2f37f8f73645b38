// What the wizard sheet and its pages need from the test program's application object beyond IAppContext: the
// busy state (wait cursor, input swallowed), the test-in-progress and cancel-confirmed flags that page 3 and the
// cancel rules share, and the help viewer. The application installs its own; until then (and in tests) a plain
// one keeps the flags and shows a wait cursor.
#pragma once

#include <QString>
#include <atomic>

namespace quazle {

class IWizardApp {
public:
    virtual ~IWizardApp() = default;

    // 1 sets the busy state (wait cursor, the application swallows mouse and keyboard input), -1 clears it, 0
    // restores the cursor of the current state.
    virtual void DoWaitCursor(int mode) = 0;
    virtual bool IsBusy() const = 0;

    virtual bool IsTestInProgress() const = 0;
    virtual void SetTestInProgress(bool on) = 0;
    virtual bool IsCancelConfirmed() const = 0;
    virtual void SetCancelConfirmed(bool on) = 0;

    // Opens the help at a context id (0: the contents). False when no help could be shown.
    virtual bool ShowHelp(unsigned contextId) = 0;
    // Hides the start-up splash window when one is shown.
    virtual void HideSplash() {}

    // The installed application; a built-in WizardAppState before any install.
    static IWizardApp& instance();
    // nullptr restores the built-in one. The caller keeps it alive while installed.
    static void install(IWizardApp* app);
};

// Flags kept in memory; the busy state shows an override wait cursor. Help is logged, not shown.
class WizardAppState : public IWizardApp {
public:
    void DoWaitCursor(int mode) override;
    bool IsBusy() const override { return m_busy.load(); }
    bool IsTestInProgress() const override { return m_testInProgress.load(); }
    void SetTestInProgress(bool on) override { m_testInProgress.store(on); }
    bool IsCancelConfirmed() const override { return m_cancelConfirmed.load(); }
    void SetCancelConfirmed(bool on) override { m_cancelConfirmed.store(on); }
    bool ShowHelp(unsigned contextId) override;

    // Help requests seen (tests).
    int HelpRequests() const { return m_helpRequests.load(); }
    unsigned LastHelpContext() const { return m_lastHelpContext.load(); }

private:
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_cursorShown{false};
    std::atomic<bool> m_testInProgress{false};
    std::atomic<bool> m_cancelConfirmed{false};
    std::atomic<int> m_helpRequests{0};
    std::atomic<unsigned> m_lastHelpContext{0};
};

// Installs a WizardAppState for a scope (tests).
class ScopedWizardApp {
public:
    ScopedWizardApp() { IWizardApp::install(&app); }
    ~ScopedWizardApp() { IWizardApp::install(nullptr); }
    ScopedWizardApp(const ScopedWizardApp&) = delete;
    ScopedWizardApp& operator=(const ScopedWizardApp&) = delete;
    WizardAppState app;
};

}  // namespace quazle
