// The wizard as a user works it: every button of every page, found by its control id and pressed with the mouse
// (press and release on the widget, through the application's event filters), and what the user then sees: the page
// that follows, the dialog that opens, the file written, the record stored, the line that tells the outcome.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeWidget>

#include "database/RecordColumns.h"
#include "platform/Messages.h"
#include "reports/ReportPrint.h"
#include "tests/reports/PdfText.h"
#include "tests/wizard/UrlCatcher.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/AboutDlg.h"
#include "wizard/CFcfvDetailsMsg.h"
#include "wizard/QuazleResources.h"
#include "wizard/SaveFileDialog.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;

namespace {

using Page1 = CRuruZidAVPropertyPage1;
using Page5 = CRuruZidAVPropertyPage5;

QWidget* control(const QWidget* root, int id) { return qobject_cast<QWidget*>(findChildById(root, id)); }

void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Presses the control with this id under root as the mouse does; fails when the user could not press it.
::testing::AssertionResult press(const QWidget* root, int id) {
    QWidget* widget = control(root, id);
    if (!widget) return ::testing::AssertionFailure() << "no control " << id;
    if (!widget->isVisibleTo(root->window()) || !widget->isEnabled())
        return ::testing::AssertionFailure() << "control " << id << " cannot be pressed";
    // A radio button or check box takes the click on its mark and text, which start at its left.
    const bool marked = qobject_cast<QRadioButton*>(widget) || qobject_cast<QCheckBox*>(widget);
    const QPoint at = marked ? QPoint(std::min(8, widget->width() / 2), widget->height() / 2) : widget->rect().center();
    sendMouse(widget, QEvent::MouseButtonPress, at);
    sendMouse(widget, QEvent::MouseButtonRelease, at);
    return ::testing::AssertionSuccess();
}

// A double-click on a row of a list.
void doubleClick(QTreeWidget* list, QTreeWidgetItem* item) {
    QWidget* viewport = list->viewport();
    const QPoint at = list->visualItemRect(item).center();
    sendMouse(viewport, QEvent::MouseButtonPress, at);
    sendMouse(viewport, QEvent::MouseButtonRelease, at);
    sendMouse(viewport, QEvent::MouseButtonDblClick, at);
    sendMouse(viewport, QEvent::MouseButtonRelease, at);
}

// Runs `act` on the modal dialog of this type once its loop runs; `seen` tells that it opened.
template <typename Dialog>
void whenShown(bool& seen, std::function<void(Dialog&)> act) {
    QTimer::singleShot(0, [&seen, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            seen = true;
            act(*dialog);
        }
    });
}

class WizardUserActions : public WizardRun {
protected:
    bool isActive(ZltPropertyPage& page) const { return wizard->GetActivePage() == &page; }

    // A passed test of the launched device stored earlier, with this counter.
    void storeEarlierTest(int counter) {
        execSql(QStringLiteral("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, txtTransTag, "
                               "idQZCount, idRunNumber, idMassFlowUnits, bQZState, idAbortStatus, "
                               "dfpUncertaintyLimit, dtsTestDate) VALUES ('%1', '%2', 'FT-103', %3, 0, 73, 1, 0, 4.0, "
                               "'%4')")
                    .arg(deviceKey(), sensorSerial(*launched()))
                    .arg(counter)
                    .arg(dateToDbText(QDateTime(QDate(2026, 2, 1), QTime(10, 0)))));
    }

    ScopedSaveFileDialog saveDialog;
    ScopedPrintDialog printDialog;
    QTemporaryDir out;
};

}  // namespace

// One device from the first page to Finish, every button pressed along the way.
// Help and F1 show the active page's help in the program's own window, routed as the program routes help; the
// desktop's opener is never asked (one that reports success and shows nothing, as for root, would swallow it).
TEST_F(WizardUserActions, HelpAndF1ShowThePageInTheProgramsOwnWindow) {
    struct ProgramHelp : WizardAppState {
        bool ShowHelp(unsigned contextId) override { return OpenHelp(contextId); }
    } help;
    IWizardApp::install(&help);
    struct Restore {
        WizardAppState& app;
        ~Restore() { IWizardApp::install(&app); }
    } restore{wizardApp.app};
    launch(QStringLiteral("HART-103"));
    CRuruZidAVPropertySheet& s = openSheet();
    quazle::test::UrlCatcher desktop;
    const auto shown = [] {
        QTextBrowser* viewer = HelpWindow();
        return viewer && viewer->isVisible() ? viewer->source().path() : QString();
    };
    const std::function<void()> asks[] = {[&] { ASSERT_TRUE(press(&s, IDHELP)); },
                                          [&] {
                                              QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
                                              QApplication::sendEvent(&s, &f1);
                                          }};
    for (const auto& ask : asks) {
        ask();
        ASSERT_TRUE(pace([&] { return !ConfigPage::IsHelpPending() && !shown().isEmpty(); }));
        EXPECT_EQ(shown(), QStringLiteral("/help/quazle/131431.html"));  // page 1's own page
        EXPECT_FALSE(HelpWindow()->toPlainText().trimmed().isEmpty());
        HelpWindow()->close();
        QApplication::processEvents();
        EXPECT_TRUE(shown().isEmpty());
    }
    EXPECT_TRUE(desktop.urls.isEmpty());
}

TEST_F(WizardUserActions, EveryButtonOfAWholeRunDoesWhatItSays) {
    launch(QStringLiteral("HART-103"));
    storeEarlierTest(1);
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(pace([&] { return !s.IsSyncRunning(); }));

    // The sheet's Help, on any page: the page's help is asked for.
    const int helpBefore = wizardApp.app.HelpRequests();
    ASSERT_TRUE(press(&s, IDHELP));
    ASSERT_TRUE(pace([] { return !ConfigPage::IsHelpPending(); }));
    EXPECT_GT(wizardApp.app.HelpRequests(), helpBefore);

    // Page 1 -> 2, back and forth.
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    ASSERT_TRUE(isActive(s.Page2()));
    typeKeys(qobject_cast<QLineEdit*>(s.Page2().GetDlgItem(CRuruZidAVPropertyPage2::IDC_TEST_NAME)), "by mouse");
    ASSERT_TRUE(press(&s, ID_WIZBACK));
    ASSERT_TRUE(isActive(s.Page1()));
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    Page3& page3 = s.Page3();
    ASSERT_TRUE(isActive(page3));
    waitForRunThread();
    ASSERT_TRUE(waitForCounter());

    // Page 3: the output choice changes the note; Start runs the test to its passed box.
    ASSERT_TRUE(press(&page3, Page3::IDC_HOLD_AT_FAULT));
    EXPECT_EQ(text(page3, Page3::IDC_NOTE_TEXT), LoadString(244));
    ASSERT_TRUE(press(&page3, Page3::IDC_HOLD_LAST_VALUE));
    EXPECT_EQ(text(page3, Page3::IDC_NOTE_TEXT), LoadString(246));
    const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*launched())).size();
    const int outcomes = outcomePrompts();
    ASSERT_TRUE(press(&page3, Page3::IDC_START_ABORT));
    ASSERT_TRUE(pace([&] { return outcomePrompts() > outcomes && !page3.IsStarted(); }, 1s, 20s)) << promptTexts();
    EXPECT_EQ(lastPrompt(), LoadString(133));
    EXPECT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), storedBefore + 1);
    EXPECT_EQ(page3.GetShownProgress(), 100);

    // The stored test now differs from the device: its Details buttons open the details of each change.
    execSql(QStringLiteral("UPDATE tblTestInfo_SI SET dfpK1 = 1000.5, dfpCurrentZero = -3"));
    ASSERT_TRUE(press(&s, ID_WIZBACK));
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    ASSERT_TRUE(waitForCounter());
    for (const auto& [id, caption] : {std::pair{int(Page3::IDC_CONFIG_DETAILS), LoadString(140)},
                                      std::pair{int(Page3::IDC_ZERO_DETAILS), LoadString(141)}}) {
        bool opened = false;
        QString shownCaption;
        QString shownText;
        whenShown<CFcfvDetailsMsg>(opened, [&](CFcfvDetailsMsg& d) {
            shownCaption = d.windowTitle();
            shownText = d.TextControl()->toPlainText();
            EXPECT_TRUE(press(&d, IDOK));
        });
        ASSERT_TRUE(press(&page3, id));
        EXPECT_TRUE(opened) << id;
        EXPECT_EQ(shownCaption, caption);
        EXPECT_FALSE(shownText.isEmpty());
    }

    // Page 4: Export writes the stored tests where the user chose.
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    ASSERT_TRUE(isActive(s.Page4()));
    const QString csv = out.filePath(QStringLiteral("export.csv"));
    saveDialog.service.script(csv);
    ASSERT_TRUE(press(&s.Page4(), CRuruZidAVPropertyPage4::IDC_EXPORT_CSV));
    EXPECT_TRUE(QFile(csv).size() > 0);

    // Page 5: Print into a PDF file, Save, and the list of earlier tests opened, used and closed.
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    Page5& page5 = s.Page5();
    ASSERT_TRUE(isActive(page5));
    const QString pdf = out.filePath(QStringLiteral("report.pdf"));
    printDialog.service.SetPdfFile(pdf);
    ASSERT_TRUE(press(&page5, Page5::IDC_PRINT_REPORT));
    EXPECT_EQ(printDialog.service.Count(), 1);
    EXPECT_TRUE(pdftest::pageTexts(pdf).join(u'\n').contains(QStringLiteral("PASS")));
    EXPECT_EQ(page5.StatusText(), QStringLiteral("The report was printed to %1.").arg(QDir::toNativeSeparators(pdf)));
    EXPECT_TRUE(control(&page5, Page5::IDC_REPORT_STATUS)->isVisible());

    ASSERT_TRUE(press(&page5, Page5::IDC_SAVE_REPORT));
    EXPECT_TRUE(page5.StatusText().startsWith(LoadString(209))) << page5.StatusText().toStdString();
    const QString folder = page5.StatusText().section(u'(', 1).chopped(1);
    EXPECT_TRUE(QFile::exists(QDir::fromNativeSeparators(folder) + QStringLiteral("/Report.html")))
        << folder.toStdString();

    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_TESTS));
    QTreeWidget* list = page5.PreviousList();
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_FALSE(control(&page5, Page5::IDC_PREVIOUS_TESTS)->isEnabled());
    ASSERT_EQ(list->topLevelItemCount(), 2) << "the earlier test and the one just run";
    // The list lies inside the page, below the tabs, and each column shows its whole heading and entries.
    EXPECT_GE(list->mapTo(wizard.get(), QPoint(0, 0)).y(), page5.mapTo(wizard.get(), QPoint(0, 0)).y());
    for (int column = 0; column < list->columnCount(); ++column)
        EXPECT_GE(list->columnWidth(column), list->header()->sectionSizeHint(column)) << column;
    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_CLOSE));
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(control(&page5, Page5::IDC_PREVIOUS_TESTS)->isEnabled());

    // Esc closes the list, not the wizard.
    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_TESTS));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(list, &esc);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(s.isVisible());

    // A double-click shows that test and closes the list; Open does the same for the selected row.
    const int newest = page5.Values().qzCount;
    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_TESTS));
    doubleClick(list, list->topLevelItem(1));
    EXPECT_FALSE(list->isVisible());
    EXPECT_LT(page5.Values().qzCount, newest);
    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_TESTS));
    EXPECT_EQ(list->topLevelItemCount(), 2);  // opened again, nothing listed twice
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(press(&page5, Page5::IDC_PREVIOUS_OPEN));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(page5.Values().qzCount, newest);

    // Back and Next come round to the newest test; Finish saves its report and ends the wizard.
    ASSERT_TRUE(press(&s, ID_WIZBACK));
    ASSERT_TRUE(isActive(s.Page4()));
    ASSERT_TRUE(press(&s, ID_WIZNEXT));
    EXPECT_EQ(page5.Values().qzCount, newest);
    ASSERT_TRUE(press(&s, ID_WIZFINISH));
    EXPECT_FALSE(s.isVisible());
    const auto reasons = auditReasons();
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), LoadString(210)), reasons.end());
}

// The later generation's page 3 offers measuring on: each output choice shows its own note.
TEST_F(WizardUserActions, OutputChoicesOfTheLaterGeneration) {
    Page3& page = toPage3(QStringLiteral("HART-101"));
    ASSERT_TRUE(page.GetDlgItem(Page3::IDC_CONTINUE_MEASURING)->isVisibleTo(&page));
    const std::pair<int, unsigned> choices[] = {
        {Page3::IDC_HOLD_AT_FAULT, 243}, {Page3::IDC_HOLD_LAST_VALUE, 245}, {Page3::IDC_CONTINUE_MEASURING, 242}};
    for (const auto& [id, note] : choices) {
        ASSERT_TRUE(press(&page, id));
        EXPECT_TRUE(qobject_cast<QRadioButton*>(page.GetDlgItem(id))->isChecked()) << id;
        EXPECT_EQ(text(page, Page3::IDC_NOTE_TEXT), LoadString(note)) << id;
    }
}

// Page 1's "View Previous Test Results" goes to the stored results; Cancel ends the wizard.
TEST_F(WizardUserActions, ViewPreviousResultsAndCancel) {
    launch(QStringLiteral("HART-101"));  // a device whose logged tests are copied into the database
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(
        pace([&] { return !s.IsSyncRunning() && s.Page1().GetDlgItem(Page1::IDC_VIEW_PREVIOUS)->isEnabled(); }));
    ASSERT_TRUE(press(&s.Page1(), Page1::IDC_VIEW_PREVIOUS));
    EXPECT_TRUE(isActive(s.Page4()));
    ASSERT_TRUE(press(&s, IDCANCEL));
    EXPECT_FALSE(s.isVisible());
}

// Pressing Print when nothing can be written there tells why, in the page's own words and the file's name.
TEST_F(WizardUserActions, AFailedPrintSaysWhy) {
    launch(QStringLiteral("HART-103"));
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(pace([&] { return !s.IsSyncRunning(); }));
    storeEarlierTest(3);
    s.LoadTrendData();
    ASSERT_TRUE(s.SetActivePage(&s.Page5()));
    ASSERT_TRUE(s.Page5().Grid().IsBuilt());
    printDialog.service.SetPdfFile(out.path());  // a folder, not a file
    const int before = prompts.count();
    ASSERT_TRUE(press(&s.Page5(), Page5::IDC_PRINT_REPORT));
    ASSERT_EQ(prompts.count(), before + 1);
    EXPECT_EQ(lastPrompt(), QStringLiteral("Unable to print the report.\n%1 is a folder, not a file.")
                                .arg(QDir::toNativeSeparators(out.path())));
    EXPECT_TRUE(s.Page5().StatusText().isEmpty());
}

// The program's main dialog: its window menu's "About Quazle..." opens the about box, whose OK closes it; its Help
// opens the help.
TEST(MainDialogActions, AboutItemOpensTheAboutBox) {
    ScopedWizardApp wizardApp;
    CZltQuazleDlg dialog;
    ASSERT_EQ(dialog.actions().size(), 1);
    bool opened = false;
    whenShown<CAboutDlg>(opened, [](CAboutDlg& about) {
        for (QPushButton* b : about.findChildren<QPushButton*>()) {
            const QPoint centre = b->rect().center();
            sendMouse(b, QEvent::MouseButtonPress, centre);
            sendMouse(b, QEvent::MouseButtonRelease, centre);
        }
    });
    dialog.actions()[0]->trigger();
    EXPECT_TRUE(opened);

    dialog.show();
    const int before = wizardApp.app.HelpRequests();
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() != QStringLiteral("&Help") && b->text() != QStringLiteral("Help")) continue;
        sendMouse(b, QEvent::MouseButtonPress, b->rect().center());
        sendMouse(b, QEvent::MouseButtonRelease, b->rect().center());
    }
    EXPECT_EQ(wizardApp.app.HelpRequests(), before + 1);
}

// The control chart rules' details close with their OK.
TEST(DetailsDialogActions, RulesDetailsCloseWithOk) {
    CFcfvDetailsSpcTest rules(1, 0, 1, 5);
    bool opened = false;
    whenShown<CFcfvDetailsSpcTest>(opened, [](CFcfvDetailsSpcTest& d) { EXPECT_TRUE(press(&d, IDOK)); });
    EXPECT_EQ(rules.DoModal(), IDOK);
    EXPECT_TRUE(opened);
}
