/*
 * Runs the wizard sheet through a replaceable function and returns that function's result. The
 * runner is one process-wide value guarded by a mutex; when it is empty, a small dialog listing
 * four launch values is run instead.
 */
#include "wizard/SheetRunner.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <mutex>

#include "common/AppLog.h"
#include "platform/Messages.h"
#include "platform/Strings.h"
#include "wizard/MainFrame.h"
#include "wizard/ZltQuazleApp.h"

namespace quazle {

namespace {

std::mutex g_runnerLock;
SheetRunner g_runner;  // process-wide: the one wizard of the process

// The stand-in: the launch values in a window the user closes.
int runStandIn(CZltQuazleApp& app) {
    QDialog sheet;
    const QString brand = zlt::LoadString(app.IsQuazlemark() ? 64171 : 64170);
    sheet.setWindowTitle(zlt::LoadString(IDS_SHEET_CAPTION) + QLatin1Char(' ') + brand);
    auto* form = new QFormLayout(&sheet);
    const LaunchValues v = app.GetLaunchValues();
    form->addRow(QStringLiteral("Device"), new QLabel(v.deviceId));
    form->addRow(QStringLiteral("Tag"), new QLabel(v.krvTag));
    form->addRow(QStringLiteral("Protocol"), new QLabel(v.protocolText));
    form->addRow(QStringLiteral("Plant server"), new QLabel(v.plantServerName));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    form->addRow(buttons);
    // Declared after the sheet, the handle is destroyed before the window it refers to. Its
    // handler answers each message with 0.
    zlt::WindowHandle handle(&sheet, [](zlt::UINT, zlt::WPARAM, zlt::LPARAM, std::unique_ptr<zlt::MessagePayload>) {
        return zlt::LRESULT(0);
    });
    app.SetSheetWindow(handle.hwnd());
    sheet.show();
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "The wizard sheet is shown");
    const int result = sheet.exec();
    // Cleared while the handle still exists, so the application does not keep the handle of a
    // window that is gone.
    app.SetSheetWindow(0);
    return result;
}

}  // namespace

void SetSheetRunner(SheetRunner runner) {
    std::lock_guard lock(g_runnerLock);
    g_runner = std::move(runner);
}

// The runner is copied under the lock and called outside it. It may run for as long as the sheet
// is open, and a SetSheetRunner() call made meanwhile would otherwise block, or deadlock on the
// same thread; such a call takes effect from the next run.
int RunSheet(CZltQuazleApp& app) {
    SheetRunner runner;
    {
        std::lock_guard lock(g_runnerLock);
        runner = g_runner;
    }
    return runner ? runner(app) : runStandIn(app);
}

}  // namespace quazle
