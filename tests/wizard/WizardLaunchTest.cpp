// The launch runs the real wizard sheet: the application's launch handler, the sheet as the main window with its
// five pages, page 1 reading the device, and Cancel ending the launch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "tests/wizard/LaunchFixture.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/CRuruZidAVPropertySheetRunner.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {
class WizardLaunch : public LaunchFixture {
protected:
    void TearDown() override {
        // The factory is set through a static call, so one left in place would carry over into the
        // next test.
        CRuruZidAVPropertySheet::SetRetryPromptFactory({});
        LaunchFixture::TearDown();
    }
};

// Hidden sheets are skipped, so null means that no sheet is visible, not that none exists.
CRuruZidAVPropertySheet* shownSheet() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<CRuruZidAVPropertySheet*>(w); sheet && sheet->isVisible()) return sheet;
    return nullptr;
}
}  // namespace

TEST_F(WizardLaunch, ALaunchShowsTheWizardWithItsFivePages) {
    InstallWizardSheet();
    struct Seen {
        int pages = 0;
        bool isMainWindow = false;
        QString sensorSerial;
    } seen;
    QTimer driver;
    driver.setInterval(5);
    // The launch holds the test until the wizard ends, so the checks made while it is open run
    // from this timer, started beforehand.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        CRuruZidAVPropertySheet* sheet = shownSheet();
        if (!sheet) return;
        // Ticks before page 1 has its data change nothing; cancelling sooner would record the
        // serial number before the device was read.
        if (!sheet->Page1().HasDataArrived()) return;
        // Values are copied out here because the sheet is no longer showing once Cancel ends the
        // launch.
        seen.pages = sheet->GetPageCount();
        seen.isMainWindow = app->GetMainWindow() == sheet->hwnd();
        seen.sensorSerial = sheet->GetSensorSerialNumber();
        sheet->PressButton(IDCANCEL);
    });
    driver.start();
    launch(launchText(QStringLiteral("HART-101")));
    driver.stop();
    EXPECT_EQ(seen.pages, 5);
    EXPECT_TRUE(seen.isMainWindow);
    EXPECT_EQ(seen.sensorSerial, QString::number(plant->device(QStringLiteral("HART-101"))->config().sensorSerial));
    // After Cancel the application must be idle again, with no sheet window registered or visible.
    EXPECT_FALSE(app->IsBusy());
    EXPECT_EQ(app->GetSheetWindow(), 0);
    EXPECT_EQ(shownSheet(), nullptr);
}
