// The report sheet as a window: a scrollable view of a ReportSheet with the operations the report pages call, each
// one step on the sheet, and its printing on the default printer (or into a PDF file chosen for the window).
// Settings whose meaning belongs to no drawing here (display setting, boolean properties, per-cell flag, row
// setting) are kept as given, so callers keep their numbers and tests can read them back.
#pragma once

#include <QAbstractScrollArea>
#include <QPageLayout>
#include <QString>
#include <cstdint>
#include <map>

#include "reports/ReportSheet.h"

class QPrinter;

namespace quazle {

class TSpread : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Window style bits of Create.
    static constexpr std::uint32_t WS_CHILD = 0x40000000;
    static constexpr std::uint32_t WS_VISIBLE = 0x10000000;
    static constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
    static constexpr std::uint32_t WS_BORDER = 0x00800000;

    TSpread();

    // Places the window in the parent with the rectangle and control id; true when it exists.
    bool Create(std::uint32_t style, const QRect& rect, QWidget* parent, int id);
    int GetDlgCtrlID() const { return m_id; }

    ReportSheet& Sheet() { return m_sheet; }
    const ReportSheet& Sheet() const { return m_sheet; }

    bool SSAddCellSpan(int col, int row, int numCols, int numRows);
    void SetMaxCols(int cols);
    void SetMaxRows(int rows);
    void SetDisplaySetting(std::int16_t value) { m_displaySetting = value; }
    std::int16_t DisplaySetting() const { return m_displaySetting; }
    void SetBool(int property, bool value) { m_bools[property] = value; }
    bool GetBool(int property) const;
    void SetCellFlag(int col, int row, int value);
    int CellFlag() const { return m_cellFlag; }
    bool SetColWidth(int col, double width);
    bool SetRowHeight(int row, double height);
    void SetRowSetting(int row, int value) { m_rowSettings[row] = value; }
    // The height (the sheet's height unit) the row's texts need; false when the row has none.
    bool GetMaxTextRowHeight(int row, double* height) const;
    bool SetFont(int col, int row, const QFont& font, bool redraw);

    // Cell types: the record is filled and returned.
    SheetCellType* SetTypeStaticText(SheetCellType* type, int style);
    SheetCellType* SetTypePictureHandle(SheetCellType* type, int style, const QImage& picture);
    // The picture of a file; a file that cannot be read leaves the picture empty.
    SheetCellType* SetTypePicture(SheetCellType* type, int style, const QString& file);
    bool SetCellType(int col, int row, const SheetCellType* type);
    bool SetText(int col, int row, const QString& text);
    QString GetText(int col, int row) const { return m_sheet.Text(col, row); }
    bool SetBorderRange(int col1, int row1, int col2, int row2, int type, int style, const QColor& colour);

    // Printing: the settings, the page count they give on the printer's page, and the print itself.
    bool SSGetPrintOptions(SheetPrintFormat* format) const;
    bool SSSetPrintOptions(const SheetPrintFormat* format);
    int SSGetPrintPageCount() const;
    // Prints on the default printer (or the file set below) under the job name; true when every page went out.
    // A printer the user chose is printed on as it is set up (its page, its file), and nothing else is touched.
    // whyNot, when given, receives the reason of a failure in words for the user.
    bool Print(const QString& jobName, const SheetPrintFormat* format, QPrinter* chosen = nullptr,
               QString* whyNot = nullptr);
    // Sends prints into this PDF file instead of the printer (empty: the printer again).
    void SetPrintToFile(const QString& pdfPath) { m_printFile = pdfPath; }
    // The page that page counts and prints use; by default the default printer's.
    void SetPageLayout(const QPageLayout& layout) { m_pageLayout = layout; }
    QPageLayout PageLayout() const { return m_pageLayout; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void contentChanged();

    ReportSheet m_sheet;
    SheetPrintFormat m_printFormat;
    QPageLayout m_pageLayout;
    QString m_printFile;
    int m_id = 0;
    std::int16_t m_displaySetting = 0;
    std::map<int, bool> m_bools;
    std::map<int, int> m_rowSettings;
    int m_cellFlag = 0;
};

}  // namespace quazle
