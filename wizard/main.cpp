// ZltQuazle, the test program: waits hidden for the host's launch of one device and runs the wizard for it.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "common/AppLog.h"
#include "platform/DisplayCheck.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/TerminateSignal.h"
#include "wizard/CRuruZidAVPropertyPage3.h"
#include "wizard/CRuruZidAVPropertySheetRunner.h"
#include "wizard/HeadlessRun.h"
#include "wizard/MainFrame.h"
#include "wizard/ZltMsgBoxTemplate.h"
#include "wizard/ZltQuazleApp.h"

namespace {

// SIGTERM, SIGINT and SIGHUP end the program the way Cancel answered Yes and closing its windows would: a running test
// is aborted (and the audit trail says so), open dialogs are closed, the launch ends as it does after the wizard, and
// the usual shut-down runs.
void closeForEnd(quazle::CZltQuazleApp& app) {
    // Gathered first: the abort's wait handles events, which may close windows.
    QList<QPointer<quazle::CRuruZidAVPropertyPage3>> pages;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* page = qobject_cast<quazle::CRuruZidAVPropertyPage3*>(w)) pages << page;
        for (auto* page : w->findChildren<quazle::CRuruZidAVPropertyPage3*>()) pages << page;
    }
    for (const auto& page : pages)
        if (page) page->EndTestForExit();
    bool closed = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
            closed = true;
        }
    if (!app.GetMainFrame() || !app.GetMainFrame()->IsLaunchRunning()) {
        zlt::quitApplication(0);
        return;
    }
    // Asked while the launch still connects to its device: the sheet or box it shows next is closed as it comes.
    if (!closed) QTimer::singleShot(50, QApplication::instance(), [&app] { closeForEnd(app); });
}

void closeOnTerminate(quazle::CZltQuazleApp& app) {
    zlt::onTerminateSignal([&app] {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Asked to end; closing");
        closeForEnd(app);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (!zlt::checkDisplay("ZltQuazle", zlt::onlyRegistration(raw))) return 2;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZltQuazle"));
    // The program stays without any visible window until a launch comes.
    QApplication::setQuitOnLastWindowClosed(false);
    quazle::QuazlePromptService prompts;
    zlt::PromptService::install(&prompts);
    quazle::CZltQuazleApp app;
    quazle::InstallWizardSheet();
    closeOnTerminate(app);
    // The host's headless verification drives the sheet itself; a normal launch never has the driver.
    std::unique_ptr<quazle::HeadlessRun> driver;
    if (quazle::HeadlessRun::Requested()) driver = std::make_unique<quazle::HeadlessRun>(app);
    QStringList args = QApplication::arguments();
    args.removeFirst();
    int code = app.Run(args);
    if (driver && !driver->Succeeded() && code == 0) code = 1;
    driver.reset();
    zlt::PromptService::install(nullptr);
    return code;
}
