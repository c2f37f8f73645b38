/*
 * Shows a report sheet in a scrolling widget and prints it. Calls that edit the sheet pass their
 * values to m_sheet, then either recompute the scroll ranges, when the sheet's size may have
 * changed, or just ask for a repaint. Painting draws the part of the sheet that the scroll bars
 * point at. Page counting and printing share the stored page layout and print settings, so a
 * change to either affects both.
 */
#include "reports/TSpread.h"

#include <QDir>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <cmath>

namespace quazle {

namespace {

// A4 is the fallback in two cases: there is no default printer, or the printer reports no valid
// page size. This keeps page counts working on a system without a printer. The margins are zero
// here.
QPageLayout defaultPrinterPage() {
    const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
    const QPageSize size = printer.isNull() ? QPageSize(QPageSize::A4) : printer.defaultPageSize();
    return QPageLayout(size.isValid() ? size : QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF());
}

}  // namespace

TSpread::TSpread() : m_pageLayout(defaultPrinterPage()) {
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

// Without a parent nothing is changed. Of the style bits, only WS_BORDER and WS_VISIBLE have an
// effect: WS_CHILD | WS_VISIBLE gives a shown window without a frame.
bool TSpread::Create(std::uint32_t style, const QRect& rect, QWidget* parent, int id) {
    if (!parent) return false;
    setParent(parent);
    setGeometry(rect);
    m_id = id;
    setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
    // Has to come after setParent, because Qt hides a widget when its parent changes.
    setVisible(style & WS_VISIBLE);
    contentChanged();
    return true;
}

bool TSpread::SSAddCellSpan(int col, int row, int numCols, int numRows) {
    m_sheet.AddCellSpan(col, row, numCols, numRows);
    contentChanged();
    return true;
}

void TSpread::SetMaxCols(int cols) {
    m_sheet.SetMaxCols(cols);
    contentChanged();
}

void TSpread::SetMaxRows(int rows) {
    m_sheet.SetMaxRows(rows);
    contentChanged();
}

// Looks the property up with find, so asking for one that was never set gives false and adds no
// entry to the map.
bool TSpread::GetBool(int property) const {
    const auto it = m_bools.find(property);
    return it != m_bools.end() && it->second;
}

// The column and row are not used: one value is held for the whole sheet, and the last call
// decides it.
void TSpread::SetCellFlag(int, int, int value) { m_cellFlag = value; }

// Columns count from 1 and a width of 0 is accepted. A refused call leaves the sheet and the
// scroll ranges as they were.
bool TSpread::SetColWidth(int col, double width) {
    if (col < 1 || width < 0) return false;
    m_sheet.SetColWidth(col, width);
    contentChanged();
    return true;
}

bool TSpread::SetRowHeight(int row, double height) {
    if (row < 1 || height < 0) return false;
    m_sheet.SetRowHeight(row, height);
    contentChanged();
    return true;
}

// A null height gives false before the sheet is asked.
bool TSpread::GetMaxTextRowHeight(int row, double* height) const {
    return height && m_sheet.TextRowHeight(row, height);
}

// With redraw false the new font shows at the next repaint, so a caller can set many fonts and
// repaint once.
bool TSpread::SetFont(int col, int row, const QFont& font, bool redraw) {
    m_sheet.SetFont(col, row, font);
    if (redraw) viewport()->update();
    return true;
}

// Overwrites the whole record, so a picture left from an earlier use is dropped and one record can
// serve for many cells. The pointer must not be null, and the sheet is unchanged until SetCellType
// is called.
SheetCellType* TSpread::SetTypeStaticText(SheetCellType* type, int style) {
    *type = SheetCellType{SheetCellType::Kind::Text, style, {}};
    return type;
}

SheetCellType* TSpread::SetTypePictureHandle(SheetCellType* type, int style, const QImage& picture) {
    *type = SheetCellType{SheetCellType::Kind::Picture, style, picture};
    return type;
}

SheetCellType* TSpread::SetTypePicture(SheetCellType* type, int style, const QString& file) {
    QImageReader reader(file);
    // A failed read gives a null QImage, and the record still becomes a picture cell. No error is
    // reported, so a caller who needs to know has to test the picture in the returned record.
    return SetTypePictureHandle(type, style, reader.read());
}

bool TSpread::SetCellType(int col, int row, const SheetCellType* type) {
    if (!type) return false;
    m_sheet.SetCellType(col, row, *type);
    viewport()->update();
    return true;
}

bool TSpread::SetText(int col, int row, const QString& text) {
    m_sheet.SetText(col, row, text);
    viewport()->update();
    return true;
}

bool TSpread::SetBorderRange(int col1, int row1, int col2, int row2, int type, int style, const QColor& colour) {
    m_sheet.AddBorder({col1, row1, col2, row2, type, style, colour});
    viewport()->update();
    return true;
}

// Fills the caller's record with the current settings. Reading them first, changing one field and
// passing the record to SSSetPrintOptions keeps the other settings.
bool TSpread::SSGetPrintOptions(SheetPrintFormat* format) const {
    if (!format) return false;
    *format = m_printFormat;
    return true;
}

bool TSpread::SSSetPrintOptions(const SheetPrintFormat* format) {
    if (!format) return false;
    m_printFormat = *format;
    return true;
}

// Paginates afresh on each call, so the number follows later changes to cells, page layout and
// print settings, at the cost of a full layout pass.
int TSpread::SSGetPrintPageCount() const {
    return static_cast<int>(m_sheet.Paginate(m_pageLayout, m_printFormat).size());
}

namespace {

// Why a print did not go out, in words for the user.
QString printFailure(const QPrinter& printer, bool started, int pages) {
    // Checked first because an empty report fails in the same way on paper and in a file, and
    // blaming the printer would mislead the user.
    if (pages == 0) return QStringLiteral("The report has no page to print.");
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        const QString file = QDir::toNativeSeparators(printer.outputFileName());
        if (file.isEmpty()) return QStringLiteral("No file name was given for the PDF file.");
        // The started flag separates a target that could not be opened from one that broke off
        // midway, when part of the output may already exist.
        return started ? QStringLiteral("Writing the PDF file %1 stopped before the end.").arg(file)
                       : QStringLiteral("The PDF file %1 could not be written.").arg(file);
    }
    const QString name = printer.printerName().isEmpty() ? QStringLiteral("the printer") : printer.printerName();
    return started ? QStringLiteral("The printer %1 stopped before the end of the report.").arg(name)
                   : QStringLiteral("The printer %1 did not accept the report.").arg(name);
}

}  // namespace

// A format passed in replaces the stored settings for good, so later page counts and prints use it
// as well. With a null format the stored ones apply. The reason in whyNot is written on failure
// and left untouched on success.
bool TSpread::Print(const QString& jobName, const SheetPrintFormat* format, QPrinter* chosen, QString* whyNot) {
    if (format) m_printFormat = *format;
    const auto print = [&](QPrinter& printer) {
        // Counted apart from the print itself, so that printFailure can tell a report without
        // pages from a target that refused it.
        const int pages = static_cast<int>(
            m_sheet.PagesToPrint(ReportSheet::PrintPageLayout(m_pageLayout, m_printFormat), m_printFormat).size());
        bool started = false;
        if (m_sheet.Print(printer, m_printFormat, &started)) return true;
        if (whyNot) *whyNot = printFailure(printer, started, pages);
        return false;
    };
    // Returns before the default printer and m_printFile are looked at, so a file set for the
    // window does not redirect a print on a chosen printer.
    if (chosen) {
        chosen->setDocName(jobName);
        chosen->setFullPage(true);
        chosen->setPageLayout(m_pageLayout);
        return print(*chosen);
    }
    QPrinter printer(QPrinter::HighResolution);
    // The search for a default printer is made just on this branch, so writing a PDF works on a
    // system that has no printer.
    if (m_printFile.isEmpty()) {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull()) {  // no printer to send it to
            if (whyNot) *whyNot = QStringLiteral("There is no printer on this system.");
            return false;
        }
        printer.setPrinterName(info.printerName());
    } else {
        // Set explicitly, so the output is PDF even when the file name does not end in .pdf.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(m_printFile);
    }
    printer.setDocName(jobName);
    printer.setCreator(jobName);
    printer.setFullPage(true);
    printer.setPageLayout(m_pageLayout);
    return print(printer);
}

void TSpread::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    // The visible part in sheet coordinates: scrolled down by 120 in a view 600 high, it covers
    // 120 to 720. The painter itself is not shifted, so this rectangle is what tells Draw the
    // offset.
    const QRectF area(QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value()),
                      QSizeF(viewport()->size()));
    m_sheet.Draw(painter, area);
}

void TSpread::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The scroll ranges depend on the view's size as well as the sheet's, so they are stale after
    // each resize.
    contentChanged();
}

// Call this after any change that can alter the sheet's size; otherwise the scroll bars keep the
// old range and new rows or columns may be out of reach.
void TSpread::contentChanged() {
    const QSizeF size = m_sheet.SheetSize();
    const QSize view = viewport()->size();
    // Rounded up so that the last partial pixel can be reached: a sheet 1000.4 wide in a view of
    // 800 gives 1001 - 800 = 201. A sheet smaller than the view gives 0, which leaves nothing to
    // scroll. Qt moves the current position back into the range if it no longer fits.
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(size.width())) - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(size.height())) - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(20);
    viewport()->update();
}

}  // namespace quazle
