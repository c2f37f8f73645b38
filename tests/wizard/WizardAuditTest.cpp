// Every page of the wizard and every dialog of the test program as a user first sees it, laid out offscreen at the
// size it opens with: no enabled button or menu entry that is connected to nothing, and no label, button, field or
// column heading whose text is wider than the space it gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include "platform/AppContext.h"
#include "tests/support/WidgetAudit.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/AboutDlg.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/WinModelessMessage.h"
#include "wizard/ZltMsgBoxTemplate.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace zlt::test;

namespace {

std::string lines(const QStringList& findings) { return findings.join(QLatin1Char('\n')).toStdString(); }

// Shows a window offscreen at the size it opens with, lets its layout place every child, and audits it.
void expectSound(QWidget& window, const char* name) {
    SCOPED_TRACE(name);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(unconnectedButtons(&window).isEmpty()) << lines(unconnectedButtons(&window));
    EXPECT_TRUE(clippedTexts(&window).isEmpty()) << lines(clippedTexts(&window));
}

class WizardAudit : public WizardRun {
protected:
    // The findings of the page shown now, within the whole sheet (its buttons and tabs included).
    void expectPageSound(const char* name) {
        SCOPED_TRACE(name);
        QApplication::processEvents();
        const QStringList unconnected = unconnectedButtons(wizard.get());
        const QStringList clipped = clippedTexts(wizard.get());
        EXPECT_TRUE(unconnected.isEmpty()) << lines(unconnected);
        EXPECT_TRUE(clipped.isEmpty()) << wizard->width() << "x" << wizard->height() << "\n" << lines(clipped);
        // The tab row cannot be scrolled (its tabs take no clicks): every title lies whole inside it, and the sheet
        // still fits a screen of 1366 x 768.
        const QTabBar* tabs = wizard->findChild<QTabBar*>();
        ASSERT_TRUE(tabs);
        for (int i = 0; i < tabs->count(); ++i) {
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << tabs->tabText(i).toStdString();
            EXPECT_GE(tabs->tabRect(i).width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
                << tabs->tabText(i).toStdString();
        }
        EXPECT_LE(wizard->frameGeometry().width(), 1366);
        EXPECT_LE(wizard->frameGeometry().height(), 768);
    }
};

}  // namespace

// The five pages in the order a user meets them, through a passed test, and page 5 with its list of earlier tests
// open; the later test generation too, whose pages show other labels.
TEST_F(WizardAudit, EveryPageIsConnectedAndUncut) {
    for (const char* id : {"HART-103", "HART-101"}) {
        SCOPED_TRACE(id);
        launch(QString::fromLatin1(id));
        CRuruZidAVPropertySheet& sheet = openSheet();
        ASSERT_TRUE(waitForDeviceData());
        ASSERT_TRUE(pace([&] { return !sheet.IsSyncRunning(); }));
        expectPageSound("configuration");
        sheet.PressButton(ID_WIZNEXT);
        expectPageSound("test definition");
        sheet.PressButton(ID_WIZNEXT);
        ASSERT_EQ(sheet.GetActivePage(), &sheet.Page3());
        waitForRunThread();
        ASSERT_TRUE(waitForCounter());
        expectPageSound("start");
        ASSERT_TRUE(runOnce()) << promptTexts();
        expectPageSound("start, after the test");
        sheet.PressButton(ID_WIZNEXT);
        expectPageSound("results");
        sheet.PressButton(ID_WIZNEXT);
        ASSERT_EQ(sheet.GetActivePage(), &sheet.Page5());
        expectPageSound("report");
        qobject_cast<QPushButton*>(sheet.Page5().GetDlgItem(CRuruZidAVPropertyPage5::IDC_PREVIOUS_TESTS))->click();
        QTreeWidget* list = sheet.Page5().PreviousList();
        ASSERT_TRUE(list && list->isVisible());
        ASSERT_GT(list->topLevelItemCount(), 0);
        expectPageSound("report with the earlier tests");
        EXPECT_TRUE(clippedColumns(list, list->header()).isEmpty()) << lines(clippedColumns(list, list->header()));
        closeWizard();
    }
}

// The program's dialogs and message windows.
TEST(WizardDialogsAudit, EveryDialogIsConnectedAndUncut) {
    ScopedTestAppContext app;
    {
        CZltQuazleDlg main;
        expectSound(main, "main dialog");
        CAboutDlg about;
        expectSound(about, "about box");
    }
    {
        CFcfvDetailsMsg details(QStringLiteral("- K1  (Current test value is: 1000.500000 µs, Previous test value is: "
                                               "5000.000000 µs)\r\n"),
                                LoadString(140));
        expectSound(details, "details");
        CFcfvDetailsSpcTest rules(1, 0, 1, 5);
        expectSound(rules, "control chart rules");
    }
    {
        FCFVStiffnessPrompt prompt;
        QTimer::singleShot(0, [&] {
            expectSound(prompt, "output setting question");
            prompt.reject();
        });
        prompt.DoModal();
    }
    {
        CWinModelessMessage wait(LoadString(250));
        expectSound(wait, "wait window");
        CWinModelessConnRetryMessage retry;
        expectSound(retry, "connection retry question");
    }
    for (const std::uint32_t type : {std::uint32_t(MB_OK | MB_ICONEXCLAMATION), std::uint32_t(MB_YESNO),
                                     std::uint32_t(MB_OKCANCEL | MB_ICONQUESTION), std::uint32_t(MB_RETRYCANCEL)}) {
        ZltMsgBoxTemplate box(0, LoadString(172), LoadString(127), type);
        expectSound(*box.dialog(), "message box");
    }
}
