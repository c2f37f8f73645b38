// Every page of the wizard and every dialog of the test program as a user first sees it, laid out offscreen at the
// size it opens with: no enabled button or menu entry that is connected to nothing, no label, button, field or
// column heading whose text is wider than the space it gets, no name from the code shown as words, and no control
// that moves when a page's notice or status line appears.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/StatusLine.h"
#include "tests/support/WidgetAudit.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/AboutDlg.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/ConfigPage.h"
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
    EXPECT_TRUE(internalNames(&window).isEmpty()) << lines(internalNames(&window));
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
        EXPECT_TRUE(internalNames(wizard.get()).isEmpty()) << lines(internalNames(wizard.get()));
        // The device-connection notice comes and goes on the page without moving a control, and reads whole.
        auto* page = dynamic_cast<ConfigPage*>(wizard->GetActivePage());
        ASSERT_TRUE(page);
        if (!page->NoticeLabel()->isVisible()) {
            const QStringList moved = controlsMovedBy(
                wizard.get(), [&] { SendMessage(page->hwnd(), WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW, 0); });
            EXPECT_TRUE(moved.isEmpty()) << lines(moved);
            EXPECT_TRUE(clippedTexts(wizard.get()).isEmpty()) << lines(clippedTexts(wizard.get()));
            const QStringList back = controlsMovedBy(
                wizard.get(), [&] { SendMessage(page->hwnd(), WM_READ_FAILURE_WARNING, READ_FAILURE_HIDE, 0); });
            EXPECT_TRUE(back.isEmpty()) << lines(back);
        }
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
        // The title names the device after the dash the caption string ends with.
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Quazle - ") + IAppContext::instance().GetKrvTag());
        EXPECT_FALSE(IAppContext::instance().GetKrvTag().isEmpty());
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
        // What Save did appears under the buttons; Print, Save and View stay where they were.
        const QStringList moved = controlsMovedBy(wizard.get(), [&] {
            qobject_cast<QPushButton*>(sheet.Page5().GetDlgItem(CRuruZidAVPropertyPage5::IDC_SAVE_REPORT))->click();
        });
        EXPECT_FALSE(sheet.Page5().StatusText().isEmpty());
        EXPECT_TRUE(moved.isEmpty()) << lines(moved);
        expectPageSound("report, saved");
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

// The audit itself: it finds a control that a status line pushes aside and a label that shows a name from the code,
// and passes the same window once the line keeps its room and the label reads as words.
TEST(WindowAudit, FindsControlsMovedByAStatusLineAndNamesFromTheCode) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* name = new QLabel(QStringLiteral("KRV Tag"), &window);
    auto* status = new QLabel(&window);
    auto* save = new QPushButton(QStringLiteral("Save Report"), &window);
    layout->addWidget(name);
    layout->addWidget(status);
    layout->addWidget(save);
    layout->addStretch(1);
    status->hide();
    window.resize(320, 200);
    window.show();
    QApplication::processEvents();
    const auto showStatus = [&] {
        status->setText(QStringLiteral("The report was saved."));
        status->show();
    };
    const QStringList moved = controlsMovedBy(&window, showStatus);
    ASSERT_EQ(moved.size(), 1) << lines(moved);
    EXPECT_TRUE(moved[0].contains(QStringLiteral("Save Report"))) << lines(moved);
    status->hide();
    reserveStatusRoom(status, 1);
    QApplication::processEvents();
    EXPECT_TRUE(controlsMovedBy(&window, showStatus).isEmpty()) << lines(controlsMovedBy(&window, showStatus));

    const struct {
        const char* text;
        bool internal;
    } labels[] = {
        {"Status2", true},
        {"SisDevice", true},
        {"TextLabel", true},
        {"txtTransTag", true},
        {"IDC_STATUS", true},
        {"Status2:", true},
        {"Status 2", false},
        {"SIS Device", false},
        {"KRV Tag", false},
        {"FT-101", false},
        {"HART", false},
        {"K1", false},
        {"g/Cucm", false},
        {"\u00B5s", false},
        {"Quazlemark", false},
        {"Current Zero:", false},
        {"Quazle v2.4 - Test Definition", false},
    };
    for (const auto& l : labels) {
        name->setText(QString::fromUtf8(l.text));
        EXPECT_EQ(!internalNames(&window).isEmpty(), l.internal) << l.text;
    }
}
