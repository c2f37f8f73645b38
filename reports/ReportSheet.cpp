/*
 * Keeps a sheet as sparse maps of sizes, spans and cells keyed by column and row, both counted
 * from 1, and paints it through QPainter. Positions are not stored: ColX and RowY add up the sizes
 * on demand, and CellRect builds each block from them. Print divides the sheet into page areas
 * with Paginate, then places and scales the painter for each page. Both Print and Render end in
 * the same Draw, so image and paper share one layout.
 */
#include "reports/ReportSheet.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace quazle {

namespace {

constexpr double kTextPadding = 2.0;  // sheet pixels between a cell's edge and its text

// Center wins over Right and Top over VCenter; with no bit set the result is left and bottom.
// Style 0x24, for example, is centred both ways.
Qt::Alignment alignmentOf(int style) {
    Qt::Alignment align;
    if (style & SheetStyle::Center)
        align |= Qt::AlignHCenter;
    else if (style & SheetStyle::Right)
        align |= Qt::AlignRight;
    else
        align |= Qt::AlignLeft;
    if (style & SheetStyle::Top)
        align |= Qt::AlignTop;
    else if (style & SheetStyle::VCenter)
        align |= Qt::AlignVCenter;
    else
        align |= Qt::AlignBottom;
    return align;
}

double inchesToSheetPixels(double inches) { return inches * 96.0; }

}  // namespace

// A pixel size rather than a point size ties the text to sheet pixels, so it grows and shrinks
// with the painter's scale like the cells do.
ReportSheet::ReportSheet() : m_defaultFont(QStringLiteral("Liberation Sans")) { m_defaultFont.setPixelSize(13); }

// Lowering a count deletes nothing: cells beyond it stay stored, Draw skips them, and they show
// again if the count is raised.
void ReportSheet::SetMaxCols(int cols) { m_cols = std::max(0, cols); }
void ReportSheet::SetMaxRows(int rows) { m_rows = std::max(0, rows); }

void ReportSheet::SetColWidth(int col, double width) {
    // Columns below 1 are ignored and negative widths become 0, which hides the column.
    if (col >= 1) m_colWidths[col] = std::max(0.0, width);
}

void ReportSheet::SetRowHeight(int row, double height) {
    if (row >= 1) m_rowHeights[row] = std::max(0.0, height);
}

double ReportSheet::ColWidth(int col) const {
    const auto it = m_colWidths.find(col);
    return it == m_colWidths.end() ? kDefaultColWidth : it->second;
}

double ReportSheet::RowHeight(int row) const {
    const auto it = m_rowHeights.find(row);
    return it == m_rowHeights.end() ? kDefaultRowHeight : it->second;
}

// Columns past the last add nothing, so any larger number gives the sheet's width. With default
// widths ColX(3) is 2 * 9 * 7.5 = 135.
double ReportSheet::ColX(int col) const {
    double x = 0.0;
    for (int c = 1; c < col && c <= m_cols; ++c) x += ColWidth(c) * kPixelsPerWidthUnit;
    return x;
}

// Works like ColX for rows: with default heights RowY(3) is 2 * 15 * 4/3 = 40.
double ReportSheet::RowY(int row) const {
    double y = 0.0;
    for (int r = 1; r < row && r <= m_rows; ++r) y += RowHeight(r) * kPixelsPerHeightUnit;
    return y;
}

void ReportSheet::AddCellSpan(int col, int row, int numCols, int numRows) {
    if (col < 1 || row < 1 || numCols < 1 || numRows < 1) return;
    // A new span replaces any earlier one it overlaps, so no cell belongs to two blocks.
    for (auto it = m_spans.begin(); it != m_spans.end();) {
        const auto [c, r] = it->first;
        // Both ranges exclude their end, so blocks that merely touch do not overlap: an old span
        // on columns 1 and 2 survives a new one that starts at column 3.
        const bool overlaps =
            c < col + numCols && col < c + it->second.cols && r < row + numRows && row < r + it->second.rows;
        it = overlaps ? m_spans.erase(it) : std::next(it);
    }
    // A 1 x 1 span is not stored, so adding one just dissolves the spans over that cell.
    // isEmptyForOverflow relies on this, since it takes a stored span as an occupied block.
    if (numCols > 1 || numRows > 1) m_spans[key(col, row)] = Span{numCols, numRows};
}

// Any cell inside a span gives the whole block, not just its first cell. The four pointers are
// written unconditionally and must not be null.
void ReportSheet::CellBlock(int col, int row, int* firstCol, int* firstRow, int* numCols, int* numRows) const {
    const auto [c, r] = blockOwner(col, row);
    const auto it = m_spans.find(key(c, r));
    *firstCol = c;
    *firstRow = r;
    *numCols = it == m_spans.end() ? 1 : it->second.cols;
    *numRows = it == m_spans.end() ? 1 : it->second.rows;
}

// The first match is the only one, because AddCellSpan keeps spans from overlapping.
std::pair<int, int> ReportSheet::blockOwner(int col, int row) const {
    for (const auto& [k, span] : m_spans) {
        if (col >= k.first && col < k.first + span.cols && row >= k.second && row < k.second + span.rows) return k;
    }
    return key(col, row);
}

QRectF ReportSheet::CellRect(int col, int row) const {
    int c = 0, r = 0, nc = 1, nr = 1;
    CellBlock(col, row, &c, &r, &nc, &nr);
    const double x = ColX(c), y = RowY(r);
    // A span that reaches past the last column or row ends at the sheet's edge, because ColX and
    // RowY stop growing there.
    return {x, y, ColX(c + nc) - x, RowY(r + nr) - y};
}

void ReportSheet::SetFont(int col, int row, const QFont& font) {
    // Set the default font before the cells' own fonts, since this call switches those off.
    if (col == -1 && row == -1) {
        m_defaultFont = font;
        for (auto& [k, cell] : m_cells) cell.hasFont = false;
        return;
    }
    // Creates the cell if it is new. A cell made this way has no text, so a neighbour's text can
    // still run over it.
    Cell& cell = m_cells[key(col, row)];
    cell.font = font;
    cell.hasFont = true;
}

QFont ReportSheet::Font(int col, int row) const {
    const Cell* cell = cellAt(col, row);
    return cell && cell->hasFont ? cell->font : m_defaultFont;
}

// Replaces the whole type, picture included, and leaves the cell's text and font alone.
void ReportSheet::SetCellType(int col, int row, const SheetCellType& type) { m_cells[key(col, row)].type = type; }

SheetCellType ReportSheet::CellType(int col, int row) const {
    const Cell* cell = cellAt(col, row);
    return cell ? cell->type : SheetCellType{};
}

void ReportSheet::SetText(int col, int row, const QString& text) { m_cells[key(col, row)].text = text; }

QString ReportSheet::Text(int col, int row) const {
    const Cell* cell = cellAt(col, row);
    return cell ? cell->text : QString();
}

// The default font survives too.
void ReportSheet::Clear() {
    m_cells.clear();
    m_spans.clear();
    m_borders.clear();
}

const ReportSheet::Cell* ReportSheet::cellAt(int col, int row) const {
    const auto it = m_cells.find(key(col, row));
    return it == m_cells.end() ? nullptr : &it->second;
}

// Decides whether a neighbour's text may run over this cell. The sheet's edge, a cell in a span
// and a picture cell all stop it, even if the span or picture shows nothing.
bool ReportSheet::isEmptyForOverflow(int col, int row) const {
    if (col < 1 || col > m_cols) return false;
    const auto owner = blockOwner(col, row);
    if (owner != key(col, row)) return false;
    const auto spanIt = m_spans.find(owner);
    if (spanIt != m_spans.end()) return false;
    const Cell* cell = cellAt(col, row);
    return !cell || (cell->type.kind == SheetCellType::Kind::Text && cell->text.isEmpty());
}

bool ReportSheet::TextRowHeight(int row, double* height) const {
    // A negative value marks that no text has been found, so a row without text can be told from a
    // very low one.
    double needed = -1.0;
    for (const auto& [k, cell] : m_cells) {
        if (k.second != row || cell.type.kind != SheetCellType::Kind::Text || cell.text.isEmpty()) continue;
        // Text hidden under a span is not drawn and must not make the row taller.
        if (blockOwner(k.first, k.second) != k) continue;
        const QFontMetricsF metrics(cell.hasFont ? cell.font : m_defaultFont);
        const QRectF block = CellRect(k.first, k.second);
        // The same padding as in drawCell, so the text wraps here at the width it is drawn with.
        const double width = std::max(1.0, block.width() - 2 * kTextPadding);
        const int flags = (cell.type.style & SheetStyle::WordWrap) ? Qt::TextWordWrap : 0;
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), flags, cell.text);
        needed = std::max(needed, bounds.height());
    }
    // On false the caller's height is left untouched. Otherwise pixels are turned back into height
    // units: 20 pixels give 15.
    if (needed < 0.0) return false;
    *height = needed / kPixelsPerHeightUnit;
    return true;
}

void ReportSheet::drawCell(QPainter& painter, int col, int row, const Cell& cell) const {
    const QRectF block = CellRect(col, row);
    const int style = cell.type.style;
    if (cell.type.kind == SheetCellType::Kind::Picture) {
        if (cell.type.picture.isNull() || block.isEmpty()) return;
        QSizeF size = cell.type.picture.size();
        // The picture fills the block as far as its proportions allow: 200 x 100 in a block of 120
        // x 90 becomes 120 x 60, and vertical centring then moves it down by 15.
        size.scale(block.size(), Qt::KeepAspectRatio);
        const Qt::Alignment align = alignmentOf(style);
        double x = block.left();
        if (align & Qt::AlignHCenter)
            x += (block.width() - size.width()) / 2;
        else if (align & Qt::AlignRight)
            x += block.width() - size.width();
        double y = block.top();
        if (align & Qt::AlignVCenter)
            y += (block.height() - size.height()) / 2;
        else if (align & Qt::AlignBottom)
            y += block.height() - size.height();
        painter.drawImage(QRectF(QPointF(x, y), size), cell.type.picture);
        return;
    }
    if (cell.text.isEmpty()) return;
    // Must come before the width is measured below, which reads the font back from the painter.
    painter.setFont(cell.hasFont ? cell.font : m_defaultFont);
    const Qt::Alignment align = alignmentOf(style);
    const bool wrap = style & SheetStyle::WordWrap;
    QRectF clip = block;
    if (!wrap) {
        // A text wider than its cell runs on over empty neighbours in the direction it is aligned, as far as needed.
        const double needed = QFontMetricsF(painter.font()).horizontalAdvance(cell.text) + 2 * kTextPadding;
        int firstCol = 0, firstRow = 0, numCols = 1, numRows = 1;
        CellBlock(col, row, &firstCol, &firstRow, &numCols, &numRows);
        int left = firstCol, right = firstCol + numCols - 1;
        // Left-aligned text grows to the right, right-aligned text to the left and centred text
        // both ways.
        const bool growRight = !(align & Qt::AlignRight);
        const bool growLeft = (align & Qt::AlignRight) || (align & Qt::AlignHCenter);
        // Takes one free column per side and round. Left-aligned text needing 150 pixels in
        // columns of 67.5 goes from 67.5 over 135 to 202.5, so it uses two neighbours. When no
        // side is free the text is cut at the clip.
        while (ColX(right + 1) - ColX(left) < needed) {
            const bool canRight = growRight && isEmptyForOverflow(right + 1, row);
            const bool canLeft = growLeft && isEmptyForOverflow(left - 1, row);
            if (!canRight && !canLeft) break;
            if (canRight) ++right;
            if (canLeft) --left;
        }
        clip.setLeft(ColX(left));
        clip.setRight(ColX(right + 1));
    }
    // Centred text stays centred on its own block even if only one side could grow; centring it in
    // the clip would shift it sideways.
    QRectF textRect = (align & Qt::AlignHCenter)
                          ? QRectF(block.center().x() - clip.width() / 2, block.top(), clip.width(), block.height())
                          : clip;
    textRect.adjust(kTextPadding, 0, -kTextPadding, 0);
    painter.save();
    // Intersecting keeps the page area's clip from Draw in force, and the restore below stops this
    // cell's clip from affecting the next.
    painter.setClipRect(clip, Qt::IntersectClip);
    painter.setPen(Qt::black);
    painter.drawText(textRect, static_cast<int>(align) | (wrap ? Qt::TextWordWrap : 0), cell.text);
    painter.restore();
}

void ReportSheet::drawBorder(QPainter& painter, const SheetBorder& border) const {
    // Corners that lie in a span count with their whole block, so the border encloses merged cells
    // completely.
    const QRectF first = CellRect(border.col1, border.row1);
    const QRectF last = CellRect(border.col2, border.row2);
    const QRectF block = first.united(last);
    QPen pen(border.colour);
    pen.setWidthF(1.0);
    pen.setStyle(border.style == 1 ? Qt::SolidLine : Qt::DotLine);
    painter.setPen(pen);
    if (border.type == 4)
        painter.drawLine(block.bottomLeft(), block.bottomRight());
    else
        painter.drawRect(block);
}

void ReportSheet::Draw(QPainter& painter, const QRectF& area) const {
    painter.save();
    // Moves the sheet so that the area's corner lands on the origin. The clip follows the move
    // because it is given in sheet coordinates.
    painter.translate(-area.topLeft());
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& [k, cell] : m_cells) {
        const auto [col, row] = k;
        if (col < 1 || row < 1 || col > m_cols || row > m_rows) continue;
        if (blockOwner(col, row) != k) continue;  // hidden under a span
        // Non-wrapped text may run on beyond its cell, so whole rows are tested, not the cell's own rectangle.
        const QRectF block = CellRect(col, row);
        // A block that only touches the area's edge belongs to the neighbouring page.
        if (block.bottom() <= area.top() || block.top() >= area.bottom()) continue;
        drawCell(painter, col, row, cell);
    }
    // Borders come last so that pictures and text do not cover them.
    for (const SheetBorder& border : m_borders) drawBorder(painter, border);
    painter.restore();
}

QImage ReportSheet::Render(double scale) const {
    const QSizeF size = SheetSize() * scale;
    // Rounded up so that a partial last pixel is kept, and at least 1 x 1 because a QImage of size
    // zero is null and cannot be painted on.
    QImage image(std::max(1, static_cast<int>(std::ceil(size.width()))),
                 std::max(1, static_cast<int>(std::ceil(size.height()))), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    Draw(painter, QRectF(QPointF(0, 0), SheetSize()));
    return image;
}

QPageLayout ReportSheet::PrintPageLayout(const QPageLayout& base, const SheetPrintFormat& format) {
    QPageLayout layout = base;
    layout.setOrientation(format.orientation == 2 ? QPageLayout::Landscape : QPageLayout::Portrait);
    // The minimum is dropped first, because QPageLayout in its standard mode refuses margins below
    // it.
    layout.setMinimumMargins(QMarginsF());
    layout.setMargins(QMarginsF());
    return layout;
}

std::vector<ReportSheet::PrintPage> ReportSheet::Paginate(const QPageLayout& page,
                                                          const SheetPrintFormat& format) const {
    // Without this bit the four area fields are ignored and the whole sheet is paged.
    const bool area = format.printType & SheetPrintFormat::kPrintArea;
    const int col1 = area ? std::clamp(format.col1, 1, std::max(1, m_cols)) : 1;
    const int row1 = area ? std::clamp(format.row1, 1, std::max(1, m_rows)) : 1;
    const int col2 = area && format.col2 > 0 ? std::clamp(format.col2, col1, m_cols) : m_cols;
    const int row2 = area && format.row2 > 0 ? std::clamp(format.row2, row1, m_rows) : m_rows;
    if (m_cols < 1 || m_rows < 1) return {};

    // A scale of zero or less counts as 1. Print applies the same rule, and the two must agree or
    // the pages would not match the drawing.
    const double scale = format.scale > 0.0 ? format.scale : 1.0;
    const QRectF paper = PrintPageLayout(page, format).fullRect(QPageLayout::Point);
    // A smaller scale makes more sheet fit: paper 600 points wide holds 800 sheet pixels at scale
    // 1, or 704 after two half-inch margins, and at scale 0.5 twice as much, 1408.
    const double pointsToSheet = 96.0 / 72.0 / scale;
    const double availWidth = std::max(
        1.0, paper.width() * pointsToSheet - inchesToSheetPixels(format.marginLeft + format.marginRight) / scale);
    const double availHeight = std::max(
        1.0, paper.height() * pointsToSheet - inchesToSheetPixels(format.marginTop + format.marginBottom) / scale);

    // Breaks before the first column (row) that would not fit; a single one too big for a page is cut.
    auto breaks = [](int first, int last, double avail, auto edge) {
        std::vector<std::pair<int, int>> bands;
        int start = first;
        while (start <= last) {
            // Starting with one column or row guarantees progress. edge(end + 2) is the far edge
            // of the next candidate, and the tiny tolerance keeps an exact fit from being lost to
            // rounding. Twelve columns of 67.5 in 704 pixels give 1 to 10 (675) and 11 to 12.
            int end = start;
            while (end + 1 <= last && edge(end + 2) - edge(start) <= avail + 1e-9) ++end;
            bands.emplace_back(start, end);
            start = end + 1;
        }
        return bands;
    };
    const auto colBands = breaks(col1, col2, availWidth, [this](int c) { return ColX(c); });
    const auto rowBands = breaks(row1, row2, availHeight, [this](int r) { return RowY(r); });

    std::vector<PrintPage> pages;
    // Pages run down all rows of one column band before moving right to the next.
    for (const auto& [c1, c2] : colBands) {
        for (const auto& [r1, r2] : rowBands) {
            pages.push_back({QRectF(QPointF(ColX(c1), RowY(r1)), QPointF(ColX(c2 + 1), RowY(r2 + 1)))});
        }
    }
    return pages;
}

std::vector<ReportSheet::PrintPage> ReportSheet::PagesToPrint(const QPageLayout& page,
                                                              const SheetPrintFormat& format) const {
    std::vector<PrintPage> pages = Paginate(page, format);
    if (!(format.printType & SheetPrintFormat::kPageRange)) return pages;
    // Pages count from 1 and the range is cut to those that exist: 2 to 5 of 3 pages gives pages 2
    // and 3. A range wholly outside gives none, and Print then returns false.
    const int first = std::max(1, format.pageStart);
    const int last = std::min(static_cast<int>(pages.size()), format.pageEnd);
    if (first > last) return {};
    return {pages.begin() + (first - 1), pages.begin() + last};
}

bool ReportSheet::Print(QPagedPaintDevice& device, const SheetPrintFormat& format, bool* started) const {
    if (started) *started = false;
    const QPageLayout layout = PrintPageLayout(device.pageLayout(), format);
    // Set before the painter begins, so the first page already has this orientation, and the pages
    // are computed from the same layout.
    device.setPageLayout(layout);
    const std::vector<PrintPage> pages = PagesToPrint(layout, format);
    if (pages.empty()) return false;

    QPainter painter;
    if (!painter.begin(&device)) return false;
    if (started) *started = true;
    const double scale = format.scale > 0.0 ? format.scale : 1.0;
    // Device dots per sheet pixel: 1200 dots to the inch at scale 0.8 give 1200 / 96 * 0.8 = 10.
    const double toDevice = device.logicalDpiX() / 96.0 * scale;
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const double paperWidth = paper.width() / 72.0 * device.logicalDpiX();
    const double paperHeight = paper.height() / 72.0 * device.logicalDpiY();
    bool ok = true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Beginning the painter already opened the first page, so a new one is requested only
        // between pages.
        if (i > 0 && !device.newPage()) {
            ok = false;
            break;
        }
        const QRectF& area = pages[i].area;
        // The layout's own margins are zero, so the origin is the paper's corner and the margins
        // are added here.
        double left = format.marginLeft * device.logicalDpiX();
        double top = format.marginTop * device.logicalDpiY();
        if (format.centreH) {
            const double room = paperWidth - left - format.marginRight * device.logicalDpiX();
            // Half the spare room goes on the left: 8000 dots of room for an area of 6000 adds
            // 1000. An area wider than the room stays at the margin.
            left += std::max(0.0, (room - area.width() * toDevice) / 2);
        }
        // Vertical centring only for a report of one page: a report of several reads on from page to page.
        if (format.centreV && pages.size() == 1) {
            const double room = paperHeight - top - format.marginBottom * device.logicalDpiY();
            top += std::max(0.0, (room - area.height() * toDevice) / 2);
        }
        painter.save();
        // Moved before scaling, because left and top are in device dots and must not be scaled
        // themselves.
        painter.translate(left, top);
        painter.scale(toDevice, toDevice);
        Draw(painter, area);
        painter.restore();
    }
    // end() stands first so that the print job is closed even after a failed page.
    return painter.end() && ok;
}

}  // namespace quazle
