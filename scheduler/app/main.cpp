// ZltQzScheduler, the scheduler: runs scheduled tests unattended from its tray-resident main dialog, and takes new
// tasks and the host's launch on the session bus.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "common/AppLog.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "wizard/ZltMsgBoxTemplate.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the program as its Close button does once answered Yes: open boxes and dialogs are
// closed, the main dialog ends, and the usual shut-down stops the threads and writes the audit trail.
void closeOnTerminate(qzsched::CZltQzSchedulerApp& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&app, notifier] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        notifier->setEnabled(false);
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Asked to end; closing");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w);
                dialog && dialog->isVisible() && dialog != app.GetMainDialogObject())
                dialog->done(QDialog::Rejected);
        if (qzsched::CZltQzSchedulerDlg* main = app.GetMainDialogObject())
            main->OnCancel();
        else
            zlt::quitApplication(0);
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
    QApplication::setApplicationName(QStringLiteral("ZltQzScheduler"));
    // Hidden to the tray the dialog has no visible window, and the program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    quazle::QuazlePromptService prompts;
    zlt::PromptService::install(&prompts);
    int code = 0;
    {
        qzsched::CZltQzSchedulerApp app;
        closeOnTerminate(app);
        QStringList args = QApplication::arguments();
        args.removeFirst();
        code = app.Run(args);
    }
    zlt::PromptService::install(nullptr);
    return code;
}
