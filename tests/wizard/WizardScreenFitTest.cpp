// The wizard and the program's dialogs on a screen of 1366 x 768 (the tests' screen): every window, whatever it
// shows, lies whole inside the screen's free area with its frame and title bar, and no button outside a scrolled
// area is beyond its edge, as the sheet is taken through a test, the report page's list of earlier tests is opened
// and a test from it shown, and a wizard is opened again for the meter that now has stored tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include "platform/ScreenFit.h"
#include "tests/support/WidgetAudit.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/AboutDlg.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/CRuruZidAVPropertyPage5.h"
#include "wizard/WinModelessMessage.h"
#include "wizard/ZltMsgBoxTemplate.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace zlt::test;

namespace {

std::string lines(const QStringList& findings) { return findings.join(QLatin1Char('\n')).toStdString(); }

void expectWhole(const QWidget& window, const char* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QStringList off = partsOffScreen(&window);
    EXPECT_TRUE(off.isEmpty()) << window.width() << "x" << window.height() << "\n" << lines(off);
}

class WizardScreenFit : public WizardRun {
protected:
    QPushButton* button(ZltPropertyPage& page, int id) { return qobject_cast<QPushButton*>(page.GetDlgItem(id)); }
};

}  // namespace

// The screen the tests run on is the one the windows must fit; a window of the screen's own size does not fit it
// (its frame would be off the edge), and the fitting moves and shrinks it inside.
TEST(ScreenFit, TheTestScreenAndTheFitting) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->geometry().size(), QSize(1366, 768)) << "the tests' screen configuration was not applied";
    QWidget window;
    window.setGeometry(QRect(QPoint(0, -20), screen->size()));
    window.show();
    EXPECT_FALSE(partsOffScreen(&window).isEmpty()) << "the audit finds a window larger than the screen";
    ASSERT_TRUE(fitToScreen(&window));
    EXPECT_TRUE(partsOffScreen(&window).isEmpty()) << lines(partsOffScreen(&window));
    EXPECT_FALSE(fitToScreen(&window)) << "a window that fits is left alone";

    // A minimum larger than the room wins over the size, but the title bar stays on the screen.
    const QRect room(0, 32, 1350, 728);
    EXPECT_EQ(fittedGeometry(room, QRect(100, -50, 400, 900), QSize(0, 0)), QRect(100, 32, 400, 728));
    EXPECT_EQ(fittedGeometry(room, QRect(1200, 700, 400, 300), QSize(500, 800)).topLeft(), QPoint(850, 32));
}

// Through a test to the report, the list of earlier tests opened and one of them opened, and a new wizard for the
// meter with stored tests: the sheet with its Finish, Cancel and Help stays on the screen at every step.
TEST_F(WizardScreenFit, TheWizardStaysOnTheScreenWhateverItShows) {
    toPage3(QStringLiteral("HART-103"));
    expectWhole(*wizard, "start page");
    ASSERT_TRUE(runOnce()) << promptTexts();
    wizard->PressButton(ID_WIZNEXT);
    expectWhole(*wizard, "results");
    wizard->PressButton(ID_WIZNEXT);
    CRuruZidAVPropertyPage5& report = wizard->Page5();
    ASSERT_EQ(wizard->GetActivePage(), &report);
    expectWhole(*wizard, "report");
    button(report, CRuruZidAVPropertyPage5::IDC_PREVIOUS_TESTS)->click();
    QTreeWidget* list = report.PreviousList();
    ASSERT_TRUE(list && list->topLevelItemCount() > 0);
    expectWhole(*wizard, "report with the earlier tests");
    report.OnPreviousTestOpen(list->topLevelItem(list->topLevelItemCount() - 1));
    expectWhole(*wizard, "an earlier test opened");
    closeWizard();

    // The meter now has a stored test, which page 1 shows.
    launch(QStringLiteral("HART-103"));
    openSheet();
    expectWhole(*wizard, "a new wizard");
    ASSERT_TRUE(waitForDeviceData());
    expectWhole(*wizard, "a new wizard with the device's data");
}

// The program's dialogs and message windows, a message box with a long text among them.
TEST(WizardDialogsScreenFit, EveryDialogOpensWhole) {
    ScopedTestAppContext app;
    {
        CZltQuazleDlg main;
        main.show();
        expectWhole(main, "main dialog");
        CAboutDlg about;
        about.show();
        expectWhole(about, "about box");
    }
    {
        QString changes;
        for (int i = 0; i < 60; ++i)
            changes += QStringLiteral(
                           "- K%1  (Current test value is: 1000.500000 µs, Previous test value is: "
                           "5000.000000 µs)\r\n")
                           .arg(i);
        CFcfvDetailsMsg details(changes, LoadString(140));
        details.show();
        expectWhole(details, "details of many changes");
        CFcfvDetailsSpcTest rules(1, 0, 1, 5);
        rules.show();
        expectWhole(rules, "control chart rules");
    }
    {
        CWinModelessMessage wait(LoadString(250));
        wait.show();
        expectWhole(wait, "wait window");
        CWinModelessConnRetryMessage retry;
        retry.show();
        expectWhole(retry, "connection retry question");
    }
    {
        FCFVStiffnessPrompt prompt;
        QTimer::singleShot(0, [&] {
            expectWhole(prompt, "output setting question");
            prompt.reject();
        });
        prompt.DoModal();
    }
    QString longText;
    for (int i = 0; i < 80; ++i) longText += LoadString(172) + QLatin1Char('\n');
    for (const QString& text : {LoadString(172), longText}) {
        ZltMsgBoxTemplate box(0, text, LoadString(127), MB_YESNO | MB_ICONEXCLAMATION);
        box.dialog()->show();
        expectWhole(*box.dialog(), "message box");
    }
}
