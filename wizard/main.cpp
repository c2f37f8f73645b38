// ZltQuazle, the test program: waits hidden for the host's launch of one device and runs the wizard for it.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "common/AppLog.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "wizard/CRuruZidAVPropertySheetRunner.h"
#include "wizard/HeadlessRun.h"
#include "wizard/MainFrame.h"
#include "wizard/ZltMsgBoxTemplate.h"
#include "wizard/ZltQuazleApp.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the program the way closing its windows would: open dialogs are closed, the launch ends
// as it does after the wizard, and the usual shut-down runs.
void closeOnTerminate(quazle::CZltQuazleApp& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&app, notifier] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        notifier->setEnabled(false);
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Asked to end; closing");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        if (!app.GetMainFrame() || !app.GetMainFrame()->IsLaunchRunning()) zlt::quitApplication(0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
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
