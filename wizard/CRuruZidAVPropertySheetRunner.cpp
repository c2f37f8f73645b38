#include "wizard/CRuruZidAVPropertySheetRunner.h"

#include <QTimer>
#include <memory>

#include "common/AppLog.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/SheetRunner.h"
#include "wizard/SplashWnd.h"
#include "wizard/WinModelessMessage.h"
#include "wizard/ZltPropertySheetServices.h"
#include "wizard/ZltQuazleApp.h"

using namespace zlt;

namespace quazle {

namespace {

// The application object as the sheet's pages see it.
class QuazleWizardApp final : public IWizardApp {
public:
    explicit QuazleWizardApp(CZltQuazleApp& app) : m_app(app) {}
    void DoWaitCursor(int mode) override { m_app.DoWaitCursor(mode); }
    bool IsBusy() const override { return m_app.IsBusy(); }
    bool IsTestInProgress() const override { return m_app.IsTestInProgress(); }
    void SetTestInProgress(bool on) override { m_app.SetTestInProgress(on); }
    bool IsCancelConfirmed() const override { return m_app.IsCancelPending(); }
    void SetCancelConfirmed(bool on) override { m_app.SetCancelPending(on); }
    bool ShowHelp(unsigned contextId) override {
        m_app.WinHelp(contextId);
        return true;
    }
    void HideSplash() override { CSplashWnd::HideSplashScreen(); }

private:
    CZltQuazleApp& m_app;
};

// The application's retry window: Yes and No store the user's choice; a close because the device answered again
// ends it without a choice.
class ConnRetryWindow final : public IConnRetryPrompt {
public:
    int DoModal() override { return m_window.exec(); }
    void Close() override {
        if (m_window.isVisible()) m_window.done(QDialog::Rejected);
    }

private:
    CWinModelessConnRetryMessage m_window;
};

int runWizard(CZltQuazleApp& app) {
    QuazleWizardApp wizardApp(app);
    IWizardApp::install(&wizardApp);
    int result = 0;
    {
        CRuruZidAVPropertySheet sheet;
        app.SetSheetWindow(sheet.hwnd());
        // Said once the window is up (the program's tests wait for it).
        QTimer::singleShot(0, &sheet, [] { WriteLog(GetAppLog(), LOG_INFO, "The wizard sheet is shown"); });
        result = sheet.DoModal();
        app.SetSheetWindow(0);
    }
    IWizardApp::install(nullptr);
    return result;
}

}  // namespace

void InstallWizardSheet() {
    SetSheetRunner(&runWizard);
    CRuruZidAVPropertySheet::SetRetryPromptFactory(
        [](HWND) -> std::unique_ptr<IConnRetryPrompt> { return std::make_unique<ConnRetryWindow>(); });
}

}  // namespace quazle
