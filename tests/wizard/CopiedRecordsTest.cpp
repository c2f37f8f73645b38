// A meter's first verification in a fresh data folder, through the real wizard on the plant's FT-104, whose result
// log already holds two runs: the rows copied from that log are no previous test to compare the configuration and
// zero with, the report page lists them for what they are and shows no report of zeros for them, and the trend
// draws them with the marker of runs the device logged on its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/Folders.h"
#include "platform/Strings.h"
#include "reports/TrendPlot.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/CRuruZidAVPropertyPage5.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

using Page5 = CRuruZidAVPropertyPage5;

class CopiedRecords : public WizardRun {
protected:
    static constexpr const char* kMeter = "HART-104";

    Page5& page5() { return wizard->Page5(); }
    QPushButton* button(int id) { return qobject_cast<QPushButton*>(page5().GetDlgItem(id)); }

    // The audit events that speak of a configuration or zero change.
    int changeEvents() const {
        int n = 0;
        for (const QString& reason : auditReasons())
            n += reason.contains(QStringLiteral("Previous test value is")) ||
                 reason.contains(QStringLiteral("Previous Test Zero is"));
        return n;
    }
};

}  // namespace

TEST_F(CopiedRecords, TheFirstVerificationComparesWithNoCopiedRun) {
    Page3& page = toPage3(QString::fromLatin1(kMeter));
    const auto copied = rows(deviceKey(), sensorSerial(*launched()));
    ASSERT_EQ(copied.size(), 2u) << "the result log's two runs were copied before the test";
    for (const auto& row : copied) EXPECT_EQ(row.source, 0);

    EXPECT_FALSE(page.HasPreviousTest());
    EXPECT_EQ(text(page, Page3::IDC_CONFIG_TEXT), LoadString(168));
    EXPECT_EQ(text(page, Page3::IDC_ZERO_TEXT), LoadString(170));
    EXPECT_EQ(page.GetIndicator(Page3::IDC_CONFIG_ICON), Page3::Icon::Passed);
    EXPECT_FALSE(page.GetDlgItem(Page3::IDC_CONFIG_DETAILS)->isEnabled());
    EXPECT_FALSE(page.IsConfigurationChanged());
    EXPECT_FALSE(page.IsZeroChanged());
    EXPECT_EQ(changeEvents(), 0);

    // The test stores its configuration unchanged; it is the previous test of the next visit, not the copies.
    ASSERT_TRUE(runOnce()) << promptTexts();
    const auto stored = rows(deviceKey(), sensorSerial(*launched()));
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.back().source, 2);
    EXPECT_EQ(stored.back().runNumber, 3);
    wizard->PressButton(ID_WIZBACK);
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_TRUE(waitForCounter());
    EXPECT_TRUE(page.HasPreviousTest());
    EXPECT_EQ(text(page, Page3::IDC_CONFIG_TEXT), LoadString(168));
    EXPECT_EQ(changeEvents(), 0);
}

TEST_F(CopiedRecords, ReportsAndTrendShowCopiedRunsForWhatTheyAre) {
    toPage3(QString::fromLatin1(kMeter));
    ASSERT_TRUE(runOnce()) << promptTexts();
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &wizard->Page4());

    // The trend: the two copied runs with the other method's markers, this program's test with its own.
    ASSERT_NE(wizard->GetGraph(), nullptr);
    const TrendGraph& graph = wizard->GetGraph()->Graph();
    ASSERT_EQ(graph.legend.size(), 4);
    ASSERT_EQ(graph.points.size(), 3u);
    for (const TrendPlotPoint& point : graph.points) {
        SCOPED_TRACE(point.label.toStdString());
        EXPECT_TRUE(point.valid);
        EXPECT_EQ(point.byThisSystem, point.label == QStringLiteral("3"));
    }

    ASSERT_TRUE(wizard->GetWizardButtons() & PSWIZB_NEXT);
    wizard->PressButton(ID_WIZNEXT);
    ASSERT_EQ(wizard->GetActivePage(), &page5());
    EXPECT_TRUE(page5().Values().loaded);
    EXPECT_EQ(page5().Values().runNumber, 3) << "the newest test is shown, not a copied run";
    EXPECT_FALSE(page5().IsNoReportShown());

    button(Page5::IDC_PREVIOUS_TESTS)->click();
    QTreeWidget* list = page5().PreviousList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(2), "3");
    EXPECT_NE(list->topLevelItem(0)->text(1), QString::fromLatin1(Page5::kCopiedRunName));
    for (int row : {1, 2}) {
        EXPECT_EQ(list->topLevelItem(row)->text(1), QString::fromLatin1(Page5::kCopiedRunName));
        EXPECT_EQ(list->topLevelItem(row)->text(2), QString::number(3 - row));
    }

    // A copied run has no report: it cannot be chosen, and looking at it keeps this test's report with its Print
    // and Save; the page says why.
    QTreeWidgetItem* copied = list->topLevelItem(1);
    EXPECT_FALSE(copied->flags() & Qt::ItemIsSelectable);
    list->setCurrentItem(copied);
    EXPECT_FALSE(page5().GetDlgItem(Page5::IDC_PREVIOUS_OPEN)->isEnabled());
    EXPECT_EQ(page5().StatusText(), QStringLiteral("A run copied from the device's result log has no report."));
    EXPECT_FALSE(page5().IsNoReportShown());
    EXPECT_EQ(page5().Values().runNumber, 3);
    EXPECT_TRUE(page5().Grid().IsBuilt());
    EXPECT_TRUE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    EXPECT_TRUE(button(Page5::IDC_SAVE_REPORT)->isEnabled());
    // Opened all the same (a double click): the list closes on the report it showed.
    page5().OnPreviousTestOpen(copied);
    EXPECT_FALSE(page5().IsListShown());
    EXPECT_EQ(page5().Values().runNumber, 3);
    EXPECT_TRUE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    EXPECT_TRUE(button(Page5::IDC_SAVE_REPORT)->isEnabled());

    // This test's report is still unsaved: Esc asks before it is lost.
    prompts.script({IDNO});
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard.get(), &esc);
    EXPECT_EQ(promptsWith(QStringLiteral("The report of this test has not been saved. Close the wizard without "
                                         "saving it?")),
              1);
    ASSERT_TRUE(wizard->isVisible());

    EXPECT_FALSE(page5().IsNoReportShown());
    EXPECT_TRUE(page5().Values().loaded);
    EXPECT_EQ(page5().Values().runNumber, 3);
    EXPECT_TRUE(page5().Grid().IsBuilt());
    EXPECT_EQ(page5().Grid().Spread()->GetText(11, 34), "3");
    EXPECT_TRUE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    EXPECT_TRUE(button(Page5::IDC_SAVE_REPORT)->isEnabled());
}

// Before this program's first test the meter has only copied runs: page 1 offers them, page 4 shows their trend but
// offers no report, and page 5 shows no report of zeros, neither at first nor for a listed run.
TEST_F(CopiedRecords, OnlyCopiedRunsOfferNoReport) {
    launch(QString::fromLatin1(kMeter));
    CRuruZidAVPropertySheet& s = openSheet();
    ASSERT_TRUE(waitForDeviceData());
    ASSERT_TRUE(pace([&] { return s.IsSyncDone(); }));
    CRuruZidAVPropertyPage1& page1 = s.Page1();
    ASSERT_TRUE(pace([&] { return page1.GetDlgItem(CRuruZidAVPropertyPage1::IDC_VIEW_PREVIOUS)->isEnabled(); }));
    EXPECT_FALSE(page1.GetDlgItem(CRuruZidAVPropertyPage1::IDC_PREVIOUS_ZERO)->isVisibleTo(&page1));
    qobject_cast<QPushButton*>(page1.GetDlgItem(CRuruZidAVPropertyPage1::IDC_VIEW_PREVIOUS))->click();
    ASSERT_EQ(s.GetActivePage(), &s.Page4());
    EXPECT_FALSE(s.IsReportAvailable());
    EXPECT_EQ(text(s.Page4(), CRuruZidAVPropertyPage4::IDC_REPORT_TEXT), LoadString(252));
    ASSERT_NE(s.GetGraph(), nullptr);
    EXPECT_EQ(s.GetGraph()->Graph().points.size(), 2u);
    for (const TrendPlotPoint& point : s.GetGraph()->Graph().points) EXPECT_FALSE(point.byThisSystem);

    ASSERT_TRUE(s.SetActivePage(&page5()));
    EXPECT_FALSE(page5().Values().loaded);
    EXPECT_TRUE(page5().IsNoReportShown());
    EXPECT_FALSE(button(Page5::IDC_PRINT_REPORT)->isEnabled());
    button(Page5::IDC_PREVIOUS_TESTS)->click();
    QTreeWidget* list = page5().PreviousList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(page5().IsNoReportShown());
    EXPECT_FALSE(page5().Grid().GridExists());
    EXPECT_FALSE(button(Page5::IDC_SAVE_REPORT)->isEnabled());
    EXPECT_FALSE(page5().GetDlgItem(Page5::IDC_PREVIOUS_OPEN)->isEnabled());
    const int promptsBefore = prompts.count();
    s.PressButton(ID_WIZFINISH);
    EXPECT_EQ(prompts.count(), promptsBefore);
    EXPECT_FALSE(QDir(zlt::Folders::dataDir() + QStringLiteral("/Reports")).exists()) << "no report of zeros saved";
}
