#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "reports/ReportSheet.h"
#include "reports/TSpread.h"
#include "tests/reports/PdfText.h"

using quazle::ReportSheet;
using quazle::SheetCellType;
using quazle::SheetPrintFormat;
using quazle::TSpread;
namespace SheetStyle = quazle::SheetStyle;

namespace {

SheetCellType textType(int style) { return SheetCellType{SheetCellType::Kind::Text, style, {}}; }

// Counts the dark pixels of an image area.
int ink(const QImage& image, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    return dark;
}

QRect pixels(const QRectF& r) { return r.toAlignedRect().adjusted(1, 1, -1, -1); }

// A sheet of one column of `rows` rows, each `height` units tall, with a text in each row.
ReportSheet tallSheet(int rows, double height) {
    ReportSheet sheet;
    sheet.SetMaxCols(1);
    sheet.SetMaxRows(rows);
    sheet.SetColWidth(1, 40);
    for (int row = 1; row <= rows; ++row) {
        sheet.SetRowHeight(row, height);
        sheet.SetText(1, row, QStringLiteral("row %1").arg(row));
    }
    return sheet;
}

SheetPrintFormat formatAtScale(double scale) {
    SheetPrintFormat format;
    format.printType = SheetPrintFormat::kPrintArea;
    format.marginLeft = format.marginRight = 0.2;
    format.marginTop = format.marginBottom = 0.5;
    format.scale = scale;
    return format;
}

const QPageLayout kA4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());

}  // namespace

TEST(ReportSheet, SpanCoversItsBlockAndHidesTheCellsUnderIt) {
    ReportSheet sheet;
    sheet.SetMaxCols(4);
    sheet.SetMaxRows(4);
    sheet.AddCellSpan(2, 2, 2, 2);
    EXPECT_EQ(sheet.CellRect(2, 2),
              QRectF(sheet.ColX(2), sheet.RowY(2), sheet.ColX(4) - sheet.ColX(2), sheet.RowY(4) - sheet.RowY(2)));
    EXPECT_EQ(sheet.CellRect(3, 3), sheet.CellRect(2, 2));  // any cell of the block is the block

    sheet.SetFont(-1, -1, QFont(QStringLiteral("Liberation Sans"), 10));
    sheet.SetText(3, 3, QStringLiteral("hidden"));
    // A cell under the block is never drawn; the block shows its first cell's content.
    EXPECT_EQ(ink(sheet.Render(), pixels(sheet.CellRect(2, 2))), 0);
    sheet.SetCellType(2, 2, textType(SheetStyle::Center | SheetStyle::VCenter));
    sheet.SetText(2, 2, QStringLiteral("XXXX"));
    EXPECT_GT(ink(sheet.Render(), pixels(sheet.CellRect(2, 2))), 0);

    // A later span over part of the block replaces it.
    sheet.AddCellSpan(3, 3, 2, 1);
    int c = 0, r = 0, nc = 0, nr = 0;
    sheet.CellBlock(2, 2, &c, &r, &nc, &nr);
    EXPECT_EQ(nc * nr, 1);
}

TEST(ReportSheet, TextRunsOnOverEmptyNeighboursOnly) {
    ReportSheet sheet;
    sheet.SetMaxCols(3);
    sheet.SetMaxRows(1);
    sheet.SetRowHeight(1, 20);
    for (int col = 1; col <= 3; ++col) sheet.SetColWidth(col, 4);
    sheet.SetCellType(1, 1, textType(SheetStyle::Left | SheetStyle::VCenter));
    sheet.SetText(1, 1, QStringLiteral("A long heading that runs on"));
    const QRect second = pixels(QRectF(sheet.ColX(2), 0, sheet.ColX(3) - sheet.ColX(2), sheet.RowY(2)));
    EXPECT_GT(ink(sheet.Render(), second), 0);

    sheet.SetText(2, 1, QStringLiteral(" "));  // an occupied neighbour stops the text, even a blank one
    EXPECT_EQ(ink(sheet.Render(), second), 0);
}

TEST(ReportSheet, WrappedTextNeedsMoreHeightInANarrowerBlock) {
    ReportSheet sheet;
    sheet.SetMaxCols(3);
    sheet.SetMaxRows(2);
    for (int col = 1; col <= 3; ++col) sheet.SetColWidth(col, 20);
    const QString paragraph = QStringLiteral(
        "The stiffness of the flow tubes determines how the meter turns tube "
        "motion into mass flow and density.");
    double height = 0;
    EXPECT_FALSE(sheet.TextRowHeight(1, &height));  // no text, no height

    sheet.SetCellType(1, 1, textType(SheetStyle::Left | SheetStyle::Top | SheetStyle::WordWrap));
    sheet.SetText(1, 1, paragraph);
    ASSERT_TRUE(sheet.TextRowHeight(1, &height));
    double spanned = 0;
    sheet.AddCellSpan(1, 1, 3, 1);
    ASSERT_TRUE(sheet.TextRowHeight(1, &spanned));
    EXPECT_GT(height, spanned * 1.5);
    EXPECT_GT(spanned, 0);
}

TEST(ReportSheet, PictureFromAFileFillsItsCellKeepingItsShape) {
    QTemporaryDir dir;
    QImage red(200, 100, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString file = dir.filePath(QStringLiteral("chart.png"));
    ASSERT_TRUE(red.save(file));

    TSpread spread;
    spread.SetMaxCols(2);
    spread.SetMaxRows(2);
    spread.SetColWidth(1, 40);    // 300 px
    spread.SetRowHeight(1, 105);  // 140 px: the picture is 280 x 140 at the left
    SheetCellType type;
    spread.SetCellType(1, 1, spread.SetTypePicture(&type, 0x220020, file));
    const QImage image = spread.Sheet().Render();
    EXPECT_EQ(image.pixelColor(140, 70), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(270, 130), QColor(Qt::red));

    // A file that cannot be read leaves the cell empty.
    spread.SetCellType(1, 1, spread.SetTypePicture(&type, 0x220020, dir.filePath(QStringLiteral("none.png"))));
    EXPECT_EQ(spread.Sheet().Render().pixelColor(140, 70), QColor(Qt::white));
}

TEST(ReportSheet, PagesFollowTheScaleAndNeverSplitARow) {
    // 40 rows of 30 units (40 px) on A4 with half-inch margins at the top and bottom: 1122 - 96 = 1026 px.
    const ReportSheet sheet = tallSheet(40, 30);
    struct Case {
        double scale;
        int pages;
    };
    for (const Case c : {Case{1.0, 2}, Case{0.5, 1}, Case{1.5, 3}, Case{2.0, 4}}) {
        const auto pages = sheet.Paginate(kA4, formatAtScale(c.scale));
        EXPECT_EQ(static_cast<int>(pages.size()), c.pages) << c.scale;
        for (const auto& page : pages) {
            // Each page starts and ends on a row boundary.
            const double first = page.area.top() / 40.0, last = page.area.bottom() / 40.0;
            EXPECT_DOUBLE_EQ(first, std::round(first));
            EXPECT_DOUBLE_EQ(last, std::round(last));
        }
    }
    // A row taller than a page gets a page of its own.
    ReportSheet huge = tallSheet(3, 30);
    huge.SetRowHeight(2, 2000);
    EXPECT_EQ(huge.Paginate(kA4, formatAtScale(1.0)).size(), 3u);
}

TEST(ReportSheet, PrintAreaAndPageRangeLimitWhatIsPrinted) {
    const ReportSheet sheet = tallSheet(40, 30);
    SheetPrintFormat format = formatAtScale(1.0);
    format.row1 = 1;
    format.row2 = 20;  // half the rows fit one page
    format.col2 = 1;
    EXPECT_EQ(sheet.Paginate(kA4, format).size(), 1u);

    format = formatAtScale(2.0);  // four pages
    format.printType |= SheetPrintFormat::kPageRange;
    format.pageStart = 1;
    format.pageEnd = 2;
    EXPECT_EQ(sheet.Paginate(kA4, format).size(), 4u);
    EXPECT_EQ(sheet.PagesToPrint(kA4, format).size(), 2u);
}

TEST(ReportSheet, PrintsIntoAPdfWithTheTextOfEachPage) {
    QTemporaryDir dir;
    TSpread spread;
    spread.SetMaxCols(2);
    spread.SetMaxRows(40);
    spread.SetColWidth(1, 40);
    for (int row = 1; row <= 40; ++row) {
        spread.SetRowHeight(row, 30);
        spread.SetText(1, row, QStringLiteral("row%1").arg(row));
    }
    spread.SetPageLayout(kA4);
    const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
    spread.SetPrintToFile(pdf);
    const SheetPrintFormat format = formatAtScale(1.0);
    ASSERT_TRUE(spread.SSSetPrintOptions(&format));
    ASSERT_EQ(spread.SSGetPrintPageCount(), 2);
    ASSERT_TRUE(spread.Print(QStringLiteral("Sheet job"), &format));

    const QStringList pages = pdftest::pageTexts(pdf);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("row1\n")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("row25\n")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("row26\n")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("row26\n")));
    EXPECT_TRUE(pages[1].contains(QStringLiteral("row40\n")));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray title;  // the job name is the document's title, in UTF-16
    for (const QChar c : QStringLiteral("Sheet job")) title += QByteArray{'\0', static_cast<char>(c.unicode())};
    EXPECT_TRUE(file.readAll().contains(title));

    // A file that cannot be created is a failed print.
    spread.SetPrintToFile(dir.filePath(QStringLiteral("no/such/folder/sheet.pdf")));
    EXPECT_FALSE(spread.Print(QStringLiteral("Sheet job"), &format));
}
