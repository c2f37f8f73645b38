/*
 * Checks a report grid from creation to the printed PDF, reading results back as cell text, cell
 * types, page counts and extracted PDF text. The order of calls matters: the grid is created on a
 * placeholder widget, a build lays out the labels, and only then does an update fill in values.
 * Printing works from the built sheet and picks its own scale. Every test makes its own grid, so
 * no layout carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <limits>

#include "platform/Prompts.h"
#include "reports/ReportGrid.h"
#include "reports/TrendPlot.h"
#include "tests/reports/PdfText.h"
#include "tests/reports/ReportFixture.h"

using quazle::ReportContext;
using quazle::ReportGrid;
using quazle::ReportValues;
using quazle::SheetCellType;

namespace {

// Zero page margins: the margins of a print come from the sheet's print format instead.
const QPageLayout kA4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());

// The widget is declared before the grid, so it exists when the grid is created on it and is
// destroyed after it.
struct GridFixture {
    QWidget placeholder;
    ReportGrid grid;
    GridFixture() {
        placeholder.resize(700, 400);
        // EXPECT, not ASSERT: a fatal assertion returns from its function, which a constructor
        // does not allow.
        EXPECT_TRUE(grid.SS_CreateObject(&placeholder));
        grid.Spread()->SetPageLayout(kA4);
    }
    // Column first, then row: text(7, 2) is column 7 of row 2.
    QString text(int col, int row) const { return grid.Spread()->GetText(col, row); }
};

// A run number of 0 stands for a test without one, and the report then counts by qzCount: 0 shows
// 7, while 12 shows 12.
ReportValues sampleValues(int runNumber) {
    ReportValues v;
    v.loaded = true;
    v.testDate = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
    v.qzCount = 7;
    v.runNumber = runNumber;
    v.hasRunNumber = runNumber != 0;
    v.transTag = QStringLiteral("FT-101");
    v.qzState = 1;
    v.massFlowUnits = 73;
    // Already in percent, so it prints as 4.00%; it is not a fraction to be multiplied by 100.
    v.uncertaintyLimit = 4.0f;
    v.factoryZero = 1.5;
    return v;
}

}  // namespace

TEST(ReportGrid, CounterBrandAndFactoryZeroFollowTheTestShownWhenBuilt) {
    // Held in a variable so that it lasts for the whole test; the expected day and month names are
    // English.
    reporttest::EnglishLocale locale;
    struct Case {
        int runNumber;
        bool factoryZero;
        const char* brand;
        const char* counterLabel;
        const char* counter;
    };
    for (const Case c : {Case{0, false, "Quazle", "Quazle Counter:", "7"},
                         Case{12, true, "Quazlemark", "Quazle Run Counter:", "12"}}) {
        GridFixture f;
        const ReportValues values = sampleValues(c.runNumber);
        const ReportContext context{c.factoryZero, 1, nullptr};
        EXPECT_FALSE(f.grid.SS_UpdateReport(values, context));  // no values before the layout
        ASSERT_TRUE(f.grid.SS_BuildReport(values, context));
        ASSERT_TRUE(f.grid.SS_UpdateReport(values, context));
        EXPECT_EQ(f.text(7, 1), QString::fromLatin1(c.brand) + QStringLiteral("\nStructural Integrity Method"));
        EXPECT_EQ(f.text(9, 34), QLatin1String(c.counterLabel));
        EXPECT_EQ(f.text(11, 34), QLatin1String(c.counter));
        // Label and value of the factory zero go together: both cells have text with the flag set,
        // and both are empty without it.
        EXPECT_EQ(f.text(5, 22).isEmpty(), !c.factoryZero);
        EXPECT_EQ(f.text(7, 22).isEmpty(), !c.factoryZero);
        if (c.factoryZero) {
            // Five decimals, then two spaces before the unit: 1.5 becomes "1.50000  µs".
            EXPECT_EQ(f.text(7, 22), QStringLiteral("1.50000  µs"));
        }
        EXPECT_EQ(f.text(7, 2), QStringLiteral("Saturday, March 14, 2026"));
        EXPECT_EQ(f.text(7, 3), QStringLiteral("09:26:53"));
        EXPECT_EQ(f.text(7, 28), QStringLiteral("4.00%"));

        // The layout stays as built: a later test with another counter kind keeps the first wording.
        const ReportValues other = sampleValues(c.runNumber ? 0 : 5);
        // Building again succeeds but does not lay out anew. In the first case the label stays
        // "Quazle Counter:" although the number under test is now run 5; in the second "Quazle Run
        // Counter:" stays beside 7.
        ASSERT_TRUE(f.grid.SS_BuildReport(other, context));
        ASSERT_TRUE(f.grid.SS_UpdateReport(other, context));
        EXPECT_EQ(f.text(9, 34), QLatin1String(c.counterLabel));
        EXPECT_EQ(f.text(11, 34), QString::number(other.Counter()));
    }
}

TEST(ReportGrid, ValuesFromTheStoredTest) {
    reporttest::EnglishLocale locale;
    reporttest::ResultsFile file;
    // The two overrides force the edge cases checked below: a unit code with no name to find, and
    // a state that is neither 0 nor 1.
    file.add(reporttest::storedTest({{"idVolFlowUnits", 9999}, {"bQZState", 2}}));
    GridFixture f;
    const ReportValues values = file.newest(0);
    // The database goes along with the values because unit codes are turned into names through its
    // tables.
    const ReportContext context{false, 2, &file.db};
    ASSERT_TRUE(f.grid.SS_BuildReport(values, context));
    ASSERT_TRUE(f.grid.SS_UpdateReport(values, context));
    EXPECT_EQ(f.text(11, 25), QStringLiteral("12.50000  kg/s"));
    EXPECT_EQ(f.text(11, 26), QStringLiteral("0.75000  Units"));  // a code without a row in its table
    EXPECT_EQ(f.text(11, 28), QStringLiteral("21.40000  °C"));
    EXPECT_EQ(f.text(11, 20), QStringLiteral("0.00120  g/cm3"));  // Fieldbus density unit
    EXPECT_EQ(f.text(11, 33), QStringLiteral("FAIL"));            // only 1 is a pass
    EXPECT_EQ(f.text(7, 33), QStringLiteral("Yes"));
    EXPECT_EQ(f.text(7, 34), QStringLiteral("No"));
    EXPECT_EQ(f.text(7, 28), QStringLiteral("4.00%"));  // a stored fraction shown in percent
    EXPECT_EQ(f.text(7, 26), QStringLiteral("After the pump change"));
}

TEST(ReportGrid, PassOnlyForAStateOfOne) {
    // 2 and -1 are there to catch a plain non-zero test, which would pass them. The first pair
    // gives the list its element type, which the braced ones follow.
    for (const auto& [state, expected] : {std::pair{1, "PASS"}, {0, "FAIL"}, {2, "FAIL"}, {-1, "FAIL"}}) {
        GridFixture f;
        ReportValues values = sampleValues(0);
        values.qzState = state;
        ASSERT_TRUE(f.grid.SS_BuildReport(values, {}));
        ASSERT_TRUE(f.grid.SS_UpdateReport(values, {}));
        EXPECT_EQ(f.text(11, 33), QLatin1String(expected)) << state;
    }
}

TEST(ReportGrid, ValueThatIsNotANumberShowsNan) {
    GridFixture f;
    ReportValues values = sampleValues(0);
    values.density = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(f.grid.SS_BuildReport(values, {}));
    ASSERT_TRUE(f.grid.SS_UpdateReport(values, {}));
    // The unit is still appended to a value that is no number. With an empty context it reads
    // "Units", the same fallback as for an unknown code.
    EXPECT_EQ(f.text(11, 27), QStringLiteral("NAN  Units"));
}

TEST(ReportGrid, ChartBitmapIsPlacedAndItsFileRemoved) {
    QTemporaryDir dir;
    GridFixture f;
    const ReportValues values = sampleValues(3);
    ASSERT_TRUE(f.grid.SS_BuildReport(values, {}));
    const QString bitmap = dir.filePath(QStringLiteral("chart.bmp"));
    quazle::TrendGraph graph;
    graph.title = QStringLiteral("trend");
    // The path is passed by reference: the callback puts its own file name there, and the grid
    // reads the picture from that name once the callback returns true.
    ASSERT_TRUE(f.grid.SS_UpdateReport(values, {}, [&](QString& path) {
        path = bitmap;
        return quazle::TrendPlot::Save(graph, quazle::TrendPlot::kBitmapSize, path);
    }));
    const SheetCellType chart = f.grid.Spread()->Sheet().CellType(1, 47);
    EXPECT_EQ(chart.kind, SheetCellType::Kind::Picture);
    EXPECT_EQ(chart.picture.size(), quazle::TrendPlot::kBitmapSize);
    // The picture was checked after the update had removed the file, so the cell holds the image
    // itself and not a reference to the file.
    EXPECT_FALSE(QFile::exists(bitmap));

    // The sheet reporting a failure leaves the cell as it was.
    GridFixture g;
    // A second grid is needed, as the first already has a picture in this cell, which would hide
    // whether a failed chart changes it.
    ASSERT_TRUE(g.grid.SS_BuildReport(values, {}));
    // A chart that fails does not fail the update: the values are still filled in and the result
    // is true.
    ASSERT_TRUE(g.grid.SS_UpdateReport(values, {}, [](QString&) { return false; }));
    EXPECT_EQ(g.grid.Spread()->Sheet().CellType(1, 47).kind, SheetCellType::Kind::Text);
}

TEST(ReportGrid, PrintsScaledDownToTwoPages) {
    reporttest::EnglishLocale locale;
    QTemporaryDir dir;
    GridFixture f;
    const ReportValues values = sampleValues(0);
    ASSERT_TRUE(f.grid.SS_BuildReport(values, {true, 1, nullptr}));
    ASSERT_TRUE(f.grid.SS_UpdateReport(values, {true, 1, nullptr}));
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    f.grid.Spread()->SetPrintToFile(pdf);
    const QPageLayout a5(QPageSize(QPageSize::A5), QPageLayout::Portrait, QMarginsF());
    f.grid.Spread()->SetPageLayout(a5);

    // At full size the report needs more than two A5 pages.
    quazle::SheetPrintFormat full;
    // Area and margins must match those the grid prints with; otherwise the page counts here say
    // nothing about the scale it chose.
    full.printType = quazle::SheetPrintFormat::kPrintArea;
    full.col2 = 11;
    full.row2 = 63;
    full.marginLeft = full.marginRight = 0.2;
    full.marginTop = full.marginBottom = 0.5;
    // A precondition: if the report fitted at full size, no scaling would take place and the
    // checks below would prove nothing.
    ASSERT_GT(f.grid.Spread()->Sheet().Paginate(a5, full).size(), 2u);

    ASSERT_TRUE(f.grid.OnBnClickedBtnGenerateReport());
    EXPECT_LT(f.grid.LastPrintScale(), 1.0);
    EXPECT_GE(f.grid.LastPrintScale(), ReportGrid::kMinPrintScale);
    // One step less would not have fitted: the scale is the largest that fits.
    full.scale = f.grid.LastPrintScale() + ReportGrid::kScaleStep;
    EXPECT_GT(f.grid.Spread()->Sheet().Paginate(a5, full).size(), 2u);

    const QStringList pages = pdftest::pageTexts(pdf);
    ASSERT_EQ(pages.size(), 2);
    const QString all = pages.join(QLatin1Char('\n'));
    for (const char* key : {"FT-101", "PASS", "Quazle Counter:", "Customer Signature", "Transmitter Identification",
                            "1.50000  µs", "Saturday, March 14, 2026", "NOTES"}) {
        // Decoded as UTF-8 because one of the keys holds "µ", which Latin-1 decoding would turn
        // into two characters.
        EXPECT_TRUE(all.contains(QString::fromUtf8(key))) << key;
    }
}

TEST(ReportGrid, ReportTooTallForTwoPagesPrintsWholeAtTheFloor) {
    QTemporaryDir dir;
    GridFixture f;
    const ReportValues values = sampleValues(0);
    ASSERT_TRUE(f.grid.SS_BuildReport(values, {}));
    ASSERT_TRUE(f.grid.SS_UpdateReport(values, {}));
    // 45 rows of 400 units are 18000 units, or 24000 px at 40 px per 30 units. Two A4 pages of
    // 1122 px would need a scale below 0.1, so the search ends at its lower limit.
    for (int row = 2; row <= 46; ++row) f.grid.Spread()->SetRowHeight(row, 400);
    // Row 46 is the last of the tall rows, so its text would be lost if printing stopped after two
    // pages.
    f.grid.Spread()->SetText(5, 46, QStringLiteral("last of the tall rows"));
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    f.grid.Spread()->SetPrintToFile(pdf);
    ASSERT_TRUE(f.grid.OnBnClickedBtnGenerateReport());
    // The tolerance allows for rounding in a scale reached by repeated steps.
    EXPECT_NEAR(f.grid.LastPrintScale(), ReportGrid::kMinPrintScale, 1e-9);
    const QStringList pages = pdftest::pageTexts(pdf);
    EXPECT_GT(pages.size(), 2);
    EXPECT_TRUE(pages.join(QString()).contains(QStringLiteral("last of the tall rows")));  // nothing cut off
}

TEST(ReportGrid, FailedPrintIsToldToTheUser) {
    QTemporaryDir dir;
    // Takes the place of the message box, so the prompt is recorded for the checks below instead
    // of waiting for an answer.
    zlt::ScopedScriptedPrompts prompts;
    GridFixture f;
    // A build without an update is enough to print; the failure comes from the file, not from
    // absent values.
    ASSERT_TRUE(f.grid.SS_BuildReport(sampleValues(0), {}));
    const QString pdf = dir.filePath(QStringLiteral("no/such/folder/report.pdf"));
    f.grid.Spread()->SetPrintToFile(pdf);
    EXPECT_FALSE(f.grid.OnBnClickedBtnGenerateReport());
    // Fatal on a mismatch, since the next check reads the first request and there must be one.
    ASSERT_EQ(prompts.service.count(), 1);
    // Not just that it failed: which file could not be written.
    EXPECT_EQ(prompts.service.requests()[0].text,
              QStringLiteral("Unable to print the report.\nThe PDF file %1 could not be written.")
                  .arg(QDir::toNativeSeparators(pdf)));
}

TEST(ReportGrid, DestroyedWindowClearsBothFlags) {
    GridFixture f;
    ASSERT_TRUE(f.grid.SS_BuildReport(sampleValues(0), {}));
    EXPECT_TRUE(f.grid.IsBuilt());
    EXPECT_TRUE(f.grid.DestroyGrid());
    EXPECT_FALSE(f.grid.IsCreated());
    EXPECT_FALSE(f.grid.IsBuilt());
    // With the window gone, updating and printing both return false rather than working on the old
    // layout.
    EXPECT_FALSE(f.grid.SS_UpdateReport(sampleValues(0), {}));
    EXPECT_FALSE(f.grid.OnBnClickedBtnGenerateReport());
    // The next activation creates and builds it again.
    EXPECT_TRUE(f.grid.SS_CreateObject(&f.placeholder));
    EXPECT_TRUE(f.grid.SS_BuildReport(sampleValues(0), {}));
}
