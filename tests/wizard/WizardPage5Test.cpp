// Page 5 through the real sheet against the simulated plant: a whole test run to the report and saved by Finish, the
// choice of the test shown and the list of earlier tests over stored records, and the page without a usable test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/Folders.h"
#include "reports/ReportGenerator.h"
#include "reports/ReportPrint.h"
#include "tests/database/DbTestSupport.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/CRuruZidAVPropertyPage5.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

using Page5 = CRuruZidAVPropertyPage5;

class WizardPage5 : public WizardRun {
protected:
    Page5& page5() { return wizard->Page5(); }
    QString cell(int col, int row) { return page5().Grid().Spread()->GetText(col, row); }
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(page5().GetDlgItem(id)); }

    // Stores a test of the launched device as another program would; the columns given override the defaults.
    void store(const QVariantMap& overrides) {
        QVariantMap row{{"txtCPHartDeviceID", wizard->GetHartDeviceId()},
                        {"txtSensorSerial", wizard->GetSensorSerialNumber()},
                        {"txtTransTag", "FT-7"},
                        {"idMassFlowUnits", 73},
                        {"bQZState", 1},
                        {"idAbortStatus", 0},
                        {"idRunNumber", 0},
                        {"dfpUncertaintyLimit", 4.0},
                        {"dfpStiffnessLPO_0", 1.0},
                        {"dfpStiffnessLPO_2", 1.0},
                        {"dfpStiffnessLPO_3", 1.0}};
        for (auto it = overrides.begin(); it != overrides.end(); ++it) row[it.key()] = it.value();
        dbtest::RawDb raw(db.Database().GetDatabaseName());
        QStringList marks;
        for (int i = 0; i < row.size(); ++i) marks << QStringLiteral("?");
        ASSERT_TRUE(raw.exec(
            QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)").arg(row.keys().join(u','), marks.join(u',')),
            row.values()));
    }

    static QString date(int day) { return zlt::dateToDbText(QDateTime(QDate(2026, 2, day), QTime(10, 0, day))); }

    // The sheet of an earlier-generation device with its data read, the trend loaded as page 4 loads it, then
    // page 5 shown.
    void showPage5(const QString& id = QStringLiteral("HART-103"), bool storeFirst = true) {
        launch(id);
        openSheet();
        ASSERT_TRUE(waitForDeviceData());
        ASSERT_TRUE(pace([&] { return !wizard->IsSyncRunning(); }));
        if (storeFirst) storeTests();
        wizard->LoadTrendData();
        ASSERT_TRUE(wizard->SetActivePage(&page5()));
    }

    // Counter 3 newest but without units (not shown), 2 stored twice, 1 failed to a state of 0 (not usable).
    void storeTests() {
        store({{"dtsTestDate", date(1)}, {"idQZCount", 1}, {"bQZState", 0}, {"txtTestName", "first"}});
        store({{"dtsTestDate", date(2)}, {"idQZCount", 2}, {"txtTestName", "second"}});
        store({{"dtsTestDate", date(2)}, {"idQZCount", 2}, {"txtTestName", "second"}});
        store({{"dtsTestDate", date(4)}, {"idQZCount", 4}, {"bQZState", 2}, {"txtTestName", "fourth"}});
        store({{"dtsTestDate", date(5)}, {"idQZCount", 5}, {"idMassFlowUnits", -1}, {"txtTestName", "fifth"}});
    }

    void click(QWidget* widget) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
    }
};

}  // namespace

// The newest usable test is shown (one without units is skipped), the list holds each usable test once, a row
// shows its test, and a click elsewhere or Back hides the list.
TEST_F(WizardPage5, ShowsTheNewestUsableTestAndListsEachEarlierTestOnce) {
    showPage5();
    EXPECT_EQ(page5().Values().qzCount, 4);
    ASSERT_TRUE(page5().Grid().IsBuilt());
    EXPECT_EQ(cell(11, 34), "4");
    EXPECT_EQ(cell(11, 33), "FAIL");  // a state of 2 is usable but not a pass
    EXPECT_EQ(cell(9, 34), "Quazle Counter:");
    EXPECT_TRUE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_FINISH));

    button(Page5::IDC_PREVIOUS_TESTS)->click();
    QTreeWidget* list = page5().PreviousList();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(button(Page5::IDC_PREVIOUS_TESTS)->isEnabled());
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "fourth");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "FAIL");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "second");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "2");
    EXPECT_EQ(list->topLevelItem(1)->text(3), "PASS");
    EXPECT_EQ(list->headerItem()->text(2), "Quazle Counter");

    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(page5().Values().qzCount, 2);
    EXPECT_EQ(cell(11, 34), "2");
    EXPECT_EQ(cell(7, 25), "second");

    // Opened again: the rows are not added twice.
    click(page5().Grid().Spread()->viewport());
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(button(Page5::IDC_PREVIOUS_TESTS)->isEnabled());
    button(Page5::IDC_PREVIOUS_TESTS)->click();
    EXPECT_EQ(list->topLevelItemCount(), 2);

    // Back hides the list; coming back shows the newest usable test again.
    wizard->PressButton(ID_WIZBACK);
    EXPECT_FALSE(list->isVisibleTo(&page5()));
    ASSERT_TRUE(wizard->SetActivePage(&page5()));
    EXPECT_EQ(page5().Values().qzCount, 4);
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

// Without a usable test the page shows no report: no grid, neither Print nor Save offered, and Finish writes no
// report; it still writes the exit event.
TEST_F(WizardPage5, NoUsableTestShowsAnEmptyReportAndSavesNothing) {
    launch("HART-103");
    openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(pace([&] { return !wizard->IsSyncRunning(); }));
    store({{"dtsTestDate", date(1)}, {"idQZCount", 1}, {"bQZState", 0}});
    store({{"dtsTestDate", date(2)}, {"idQZCount", 2}, {"idMassFlowUnits", -1}});
    wizard->LoadTrendData();
    ASSERT_TRUE(wizard->SetActivePage(&page5()));
    EXPECT_FALSE(page5().Values().loaded);
    EXPECT_FALSE(page5().Grid().GridExists());
    EXPECT_FALSE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    EXPECT_FALSE(button(Page5::IDC_SAVE_REPORT)->isEnabled());
    const int promptsBefore = prompts.count();
    wizard->PressButton(ID_WIZFINISH);
    EXPECT_EQ(prompts.count(), promptsBefore);
    EXPECT_FALSE(QDir(zlt::Folders::dataDir() + QStringLiteral("/Reports")).exists());
    const auto reasons = auditReasons();
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), LoadString(209)), 0);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), LoadString(210)), 1);
}

// A report the user saved is not saved and audited again by Finish.
TEST_F(WizardPage5, FinishDoesNotSaveTheSavedReportAgain) {
    showPage5();
    ASSERT_TRUE(page5().Values().loaded);
    wizard->Page4().CreateGraph();
    wizard->PlotTrendGraph();
    button(Page5::IDC_SAVE_REPORT)->click();
    const auto savedOnce = [&] {
        const auto reasons = auditReasons();
        return std::count(reasons.begin(), reasons.end(), LoadString(209));
    };
    EXPECT_EQ(savedOnce(), 1);
    wizard->PressButton(ID_WIZFINISH);
    EXPECT_EQ(savedOnce(), 1) << "Save Report, then Finish: one report";
    const auto reasons = auditReasons();
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), LoadString(210)), 1);
}

// Esc on the report page is easily pressed by mistake: with the report not saved it asks first. No keeps the
// wizard and its report; Yes closes it without saving. A saved report closes at once.
TEST_F(WizardPage5, EscAsksBeforeAnUnsavedReportIsLost) {
    showPage5();
    ASSERT_TRUE(page5().Values().loaded);
    const QString reports = zlt::Folders::dataDir() + QStringLiteral("/Reports");
    const auto escape = [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(wizard.get(), &esc);
    };
    const QString question =
        QStringLiteral("The report of this test has not been saved. Close the wizard without saving it?");

    prompts.script({IDNO});
    escape();
    EXPECT_EQ(promptsWith(question), 1);
    EXPECT_EQ(prompts.requests().back().type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->GetActivePage(), &page5());

    prompts.script({IDYES});
    escape();
    EXPECT_EQ(promptsWith(question), 2);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(QDir(reports).exists()) << "closed without saving";
}

TEST_F(WizardPage5, EscAfterTheReportWasSavedClosesWithoutAQuestion) {
    showPage5();
    wizard->Page4().CreateGraph();
    wizard->PlotTrendGraph();
    button(Page5::IDC_SAVE_REPORT)->click();
    ASSERT_TRUE(QDir(zlt::Folders::dataDir() + QStringLiteral("/Reports")).exists());
    const int before = prompts.count();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard.get(), &esc);
    EXPECT_EQ(prompts.count(), before);
    EXPECT_FALSE(wizard->isVisible());
}

// An earlier test shown from the list does not stand in for this test's report: Esc still asks, and Finish saves
// this test's report, not the one shown.
TEST_F(WizardPage5, AnEarlierTestShownLeavesThisTestsReportUnsaved) {
    showPage5();
    wizard->Page4().CreateGraph();
    wizard->PlotTrendGraph();
    button(Page5::IDC_PREVIOUS_TESTS)->click();
    QTreeWidget* list = page5().PreviousList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(1));
    ASSERT_EQ(page5().Values().qzCount, 2);

    const QString question =
        QStringLiteral("The report of this test has not been saved. Close the wizard without saving it?");
    prompts.script({IDNO});
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard.get(), &esc);
    EXPECT_EQ(promptsWith(question), 1);
    ASSERT_TRUE(wizard->isVisible());

    wizard->PressButton(ID_WIZFINISH);
    const QString base = QDir::cleanPath(zlt::Folders::dataDir()) + QStringLiteral("/Reports/SI/FT-7-") +
                         wizard->GetTransmitterSerialNumber();
    EXPECT_TRUE(QFile::exists(base + QStringLiteral("-4/Report.html"))) << "this test's report";
    EXPECT_FALSE(QDir(base + QStringLiteral("-2")).exists()) << "not the earlier test that was shown";
}

// Without the sheet's drawing the page makes no grid and offers no print; the report is still saved.
TEST_F(WizardPage5, WithoutTheSheetDrawingSavingStillWorks) {
    Page5::SetSheetLibraryAvailable(false);
    showPage5();
    Page5::SetSheetLibraryAvailable(true);
    EXPECT_TRUE(page5().Values().loaded);
    EXPECT_FALSE(page5().Grid().GridExists());
    EXPECT_FALSE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    wizard->Page4().CreateGraph();
    wizard->PlotTrendGraph();
    button(Page5::IDC_SAVE_REPORT)->click();
    const QString folder = QDir::cleanPath(zlt::Folders::dataDir()) + QStringLiteral("/Reports/SI/FT-7-") +
                           wizard->GetTransmitterSerialNumber() + QStringLiteral("-4");
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Report.html"))) << folder.toStdString();
}

// The whole wizard on each protocol and test generation: a test run on page 3, its passed result and the report
// offer on page 4, its report on page 5, printed, and saved by Finish before the exit event.
class WizardPage5Devices : public WizardPage5, public ::testing::WithParamInterface<const char*> {};

TEST_P(WizardPage5Devices, AWholeTestEndsInItsSavedReport) {
    const bool later = device(QString::fromLatin1(GetParam()))->laterGeneration();
    toPage3(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(runOnce()) << promptTexts();
    ASSERT_EQ(lastPrompt(), LoadString(133));
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &wizard->Page4());
    EXPECT_EQ(wizard->Page4().GetResultPicture(), CRuruZidAVPropertyPage4::kPicturePassed);
    EXPECT_EQ(text(wizard->Page4(), CRuruZidAVPropertyPage4::IDC_REPORT_TEXT), LoadString(251));
    ASSERT_TRUE(wizard->GetWizardButtons() & PSWIZB_NEXT);
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &page5());

    const auto stored = rows(deviceKey(), sensorSerial(*launched()));
    ASSERT_FALSE(stored.empty());
    // The later generation counts its runs in the run number, the earlier in the test counter.
    const int counter = later ? stored.back().runNumber : stored.back().qzCount;
    ASSERT_GT(counter, 0);
    EXPECT_EQ(later ? page5().Values().runNumber : page5().Values().qzCount, counter);
    EXPECT_EQ(cell(9, 34), LoadString(later ? 64201 : 64164) + QLatin1Char(':'));
    EXPECT_EQ(cell(11, 34), QString::number(counter));
    EXPECT_EQ(cell(11, 33), "PASS");
    EXPECT_EQ(page5().Grid().Spread()->Sheet().CellType(1, 47).kind, SheetCellType::Kind::Picture);

    QTemporaryDir out;
    ScopedPrintDialog printDialog;
    printDialog.service.SetPdfFile(out.filePath(QStringLiteral("report.pdf")));
    button(Page5::IDC_PRINT_REPORT)->click();
    EXPECT_EQ(printDialog.service.Count(), 1);
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("report.pdf"))));

    wizard->PressButton(ID_WIZFINISH);
    const QString tag = ReportGenerator::CutAtReservedCharacter(page5().Values().transTag);
    const QString folder =
        QDir::cleanPath(zlt::Folders::dataDir()) +
        QStringLiteral("/Reports/SI/%1-%2-%3").arg(tag, page5().Values().transmitterSerial).arg(counter);
    for (const char* file : {"Report.html", "SIGraph.jpg", "zozudivuri.bmp", "rovovov.bmp"})
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + QLatin1String(file))) << folder.toStdString() << file;
    QFile html(folder + QStringLiteral("/Report.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().contains("PASS"));
    const auto reasons = auditReasons();
    const auto saved = std::find(reasons.begin(), reasons.end(), LoadString(209));
    ASSERT_NE(saved, reasons.end());
    EXPECT_NE(std::find(saved, reasons.end(), LoadString(210)), reasons.end());  // the exit event comes after
}

// Earlier generation first, then the later one, whose passed run the pages take by its run status.
INSTANTIATE_TEST_SUITE_P(Devices, WizardPage5Devices, ::testing::Values("HART-103", "FF-203", "HART-101", "FF-201"),
                         [](const auto& info) { return QString::fromLatin1(info.param).remove('-').toStdString(); });
