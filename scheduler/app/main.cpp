// ZltQzScheduler, the scheduler: runs scheduled tests unattended from its tray-resident main dialog, and takes new
// tasks and the host's launch on the session bus.
#include <QApplication>

#include "common/AppLog.h"
#include "platform/DisplayCheck.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/TerminateSignal.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "wizard/ZltMsgBoxTemplate.h"

int main(int argc, char** argv) {
    QStringList raw;
    for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (!zlt::checkDisplay("ZltQzScheduler", zlt::onlyRegistration(raw))) return 2;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZltQzScheduler"));
    // Hidden to the tray the dialog has no visible window, and the program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    quazle::QuazlePromptService prompts;
    zlt::PromptService::install(&prompts);
    int code = 0;
    {
        qzsched::CZltQzSchedulerApp app;
        // Asked to end, the scheduler closes as its Close button does once answered Yes: open boxes and dialogs are
        // closed, the main dialog ends, and the usual shut-down stops the threads and writes the audit trail.
        zlt::onTerminateSignal([&app] {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Asked to end; closing");
            qzsched::CZltQzSchedulerDlg* main = app.GetMainDialogObject();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog != main)
                    dialog->done(QDialog::Rejected);
            if (main)
                main->OnCancel();
            else
                zlt::quitApplication(0);
        });
        QStringList args = QApplication::arguments();
        args.removeFirst();
        code = app.Run(args);
    }
    zlt::PromptService::install(nullptr);
    return code;
}
