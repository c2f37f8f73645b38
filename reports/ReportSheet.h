// The printable report sheet: a grid of cells with spans, fonts, alignment styles, pictures and borders, and the
// one layout engine that draws it with QPainter on any paint device: a window, a printer, a PDF file or an image.
// Column widths and row heights are kept in the sheet's own units, so a layout written once draws the same on
// every device; the engine turns them into sheet pixels (96 to the inch) and scales those to the device.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <map>
#include <utility>
#include <vector>

class QPainter;
class QPagedPaintDevice;

namespace quazle {

// Style bits of a text cell: horizontal alignment, vertical alignment, word wrap. Bits the engine does not know
// are kept and ignored. Picture styles add kPictureBits; their alignment bits mean the same.
namespace SheetStyle {
inline constexpr int Left = 0x01;
inline constexpr int Right = 0x02;
inline constexpr int Center = 0x04;
inline constexpr int Top = 0x10;
inline constexpr int VCenter = 0x20;
inline constexpr int WordWrap = 0x40;
inline constexpr int kPictureBits = 0x220000;
}  // namespace SheetStyle

// How a cell shows its content.
struct SheetCellType {
    enum class Kind { Text, Picture };
    Kind kind = Kind::Text;
    int style = SheetStyle::Left | SheetStyle::VCenter;
    QImage picture;
};

struct SheetBorder {
    int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
    // Type 4 is a line under the block; any other type draws a frame around it.
    int type = 0;
    int style = 1;
    QColor colour = Qt::black;
};

// The print settings a sheet is printed with; every field has its number in the settings list (1 to 27).
struct SheetPrintFormat {
    int drawBorder = 0;         // 1
    int drawShadows = 0;        // 2
    int drawColours = 1;        // 3
    int showGrid = 0;           // 4
    int showColHeaders = 0;     // 5
    int showRowHeaders = 0;     // 6
    int useDataMax = 0;         // 7
    int printType = 0;          // 8: bit 16 the print area below, bit 4 only the pages from pageStart to pageEnd
    int col1 = 1, row1 = 1;     // 9, 10
    int col2 = 0, row2 = 0;     // 11, 12 (0: to the last)
    int pageStart = 1;          // 13
    int pageEnd = 1;            // 14
    double marginLeft = 0.5;    // 15 (inches)
    double marginTop = 0.5;     // 16
    double marginRight = 0.5;   // 17
    double marginBottom = 0.5;  // 18
    int orientation = 0;        // 19: 0 or 1 portrait, 2 landscape
    int bestFitPagesWide = 1;   // 20
    int bestFitPagesTall = 0;   // 21
    int scalingMethod = 2;      // 22: 2 uses the scale below
    double scale = 1.0;         // 23
    int centreH = 0;            // 24
    int centreV = 0;            // 25
    int smartPrint = 0;         // 26
    int printFirstPage = 1;     // 27

    static constexpr int kPrintArea = 16;
    static constexpr int kPageRange = 4;
};

class ReportSheet {
public:
    // Sheet pixels (96 to the inch) of one width unit and of one height unit.
    static constexpr double kPixelsPerWidthUnit = 7.5;
    static constexpr double kPixelsPerHeightUnit = 4.0 / 3.0;
    static constexpr double kDefaultColWidth = 9.0;
    static constexpr double kDefaultRowHeight = 15.0;

    ReportSheet();

    void SetMaxCols(int cols);
    void SetMaxRows(int rows);
    int MaxCols() const { return m_cols; }
    int MaxRows() const { return m_rows; }
    void SetColWidth(int col, double width);
    void SetRowHeight(int row, double height);
    double ColWidth(int col) const;
    double RowHeight(int row) const;

    // The block shows as one cell holding the first cell's content. A span that overlaps an earlier one replaces it.
    void AddCellSpan(int col, int row, int numCols, int numRows);
    // The block of the span whose first cell is (col, row): (first col, first row, cols, rows); 1 x 1 otherwise.
    void CellBlock(int col, int row, int* firstCol, int* firstRow, int* numCols, int* numRows) const;

    // (-1, -1): the default font, and every cell's own font is dropped.
    void SetFont(int col, int row, const QFont& font);
    QFont Font(int col, int row) const;
    void SetCellType(int col, int row, const SheetCellType& type);
    SheetCellType CellType(int col, int row) const;
    void SetText(int col, int row, const QString& text);
    QString Text(int col, int row) const;
    void AddBorder(const SheetBorder& border) { m_borders.push_back(border); }
    // Empties every cell, span and border; sizes and counts stay.
    void Clear();

    // Geometry in sheet pixels.
    double ColX(int col) const;  // left edge of a column; ColX(MaxCols() + 1) is the sheet's width
    double RowY(int row) const;
    QRectF CellRect(int col, int row) const;  // the whole block of a span
    QSizeF SheetSize() const { return {ColX(m_cols + 1), RowY(m_rows + 1)}; }

    // The height in height units that the texts starting in the row need (wrapped texts in their block's width);
    // false when the row holds no text.
    bool TextRowHeight(int row, double* height) const;

    // Draws the part of the sheet inside `area` (sheet pixels), with the area's top-left at the painter's origin.
    void Draw(QPainter& painter, const QRectF& area) const;
    // The whole sheet as an image at a scale.
    QImage Render(double scale = 1.0) const;

    // Printing: the pages of the print area on a page of this size, at the settings' scale. Rows and columns are
    // not split: a page ends before the first row (column) that would not fit, unless it is the page's only one.
    struct PrintPage {
        QRectF area;  // sheet pixels
    };
    std::vector<PrintPage> Paginate(const QPageLayout& page, const SheetPrintFormat& format) const;
    // The pages that printing sends: all of them, or with the page range bit only those in the range.
    std::vector<PrintPage> PagesToPrint(const QPageLayout& page, const SheetPrintFormat& format) const;
    // Prints onto a paged device (printer or PDF writer) that the caller has set up; false when nothing could be
    // drawn on it. started, when given, tells whether the device accepted the print at all.
    bool Print(QPagedPaintDevice& device, const SheetPrintFormat& format, bool* started = nullptr) const;
    // The page a printer takes with the settings' orientation, and margins of zero (the engine places the sheet).
    static QPageLayout PrintPageLayout(const QPageLayout& base, const SheetPrintFormat& format);

private:
    struct Cell {
        SheetCellType type;
        QString text;
        bool hasFont = false;
        QFont font;
    };
    struct Span {
        int cols = 1, rows = 1;
    };

    static std::pair<int, int> key(int col, int row) { return {col, row}; }
    const Cell* cellAt(int col, int row) const;
    // The first cell of the span that covers (col, row), or (col, row) itself.
    std::pair<int, int> blockOwner(int col, int row) const;
    bool isEmptyForOverflow(int col, int row) const;
    void drawCell(QPainter& painter, int col, int row, const Cell& cell) const;
    void drawBorder(QPainter& painter, const SheetBorder& border) const;

    int m_cols = 0;
    int m_rows = 0;
    std::map<int, double> m_colWidths;
    std::map<int, double> m_rowHeights;
    std::map<std::pair<int, int>, Span> m_spans;
    std::map<std::pair<int, int>, Cell> m_cells;
    std::vector<SheetBorder> m_borders;
    QFont m_defaultFont;
};

}  // namespace quazle
