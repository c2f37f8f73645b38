// The report of one test as a printable sheet of 12 columns and 63 rows: the layout and labels are written once
// per sheet window, the shown test's values on every activation and choice of an earlier test, and the print goes
// to the default printer scaled down until the report fits two pages.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <functional>

#include "reports/ReportValues.h"
#include "reports/TSpread.h"

class QWidget;
class QPrinter;

namespace quazle {

class ReportGrid {
public:
    static constexpr int kCols = 12;
    static constexpr int kRows = 63;
    static constexpr int kGridId = 2538;
    // The print scale is lowered in these steps while the report needs more than two pages, never below the floor.
    static constexpr double kScaleStep = 0.025;
    static constexpr double kMinPrintScale = 0.3;

    // The seven fonts, all Arial (or its metric twin); Qt picks the glyphs of any language's text by itself. The
    // program chooses the column widths, the logos and the label styles its report has.
    explicit ReportGrid(ReportProgram program = ReportProgram::Quazle);

    // Creates the sheet window in the placeholder, once; true when it exists.
    bool SS_CreateObject(QWidget* placeholder);
    // Writes the layout and labels once per window; the brand and counter label follow the test shown now.
    bool SS_BuildReport(const ReportValues& values, const ReportContext& context);
    // Writes the test's values; false unless the window is created and built. chartBitmap writes the trend
    // graph's bitmap and names it (the file is removed once placed); none, or false, leaves the chart empty.
    bool SS_UpdateReport(const ReportValues& values, const ReportContext& context,
                         const std::function<bool(QString&)>& chartBitmap = {});
    // Prints the sheet on the default printer, or on the printer the user chose (the fit to two pages is measured
    // on that printer's page); false when nothing went to the printer. Without whyNot the user is told of a
    // failure and its reason here; with it the reason goes there and the caller tells the user.
    bool OnBnClickedBtnGenerateReport(QPrinter* chosen = nullptr, QString* whyNot = nullptr);

    // The window exists; clears both flags when it does not.
    bool GridExists();
    // Destroys the window (no usable test); true when there was one.
    bool DestroyGrid();
    bool IsCreated() const { return m_created; }
    bool IsBuilt() const { return m_built; }
    TSpread* Spread() const { return m_spread; }
    // The scale of the last print.
    double LastPrintScale() const { return m_lastScale; }

private:
    bool isScheduler() const { return m_program == ReportProgram::Scheduler; }
    void textCell(int col, int row, int style, const QFont& font, const QString& text);
    void labelCell(int col, int row, int style, const QFont& font, const char* label);
    void paragraph(int col, int row, int style, const QFont& font, const QString& text);

    ReportProgram m_program;
    QPointer<TSpread> m_spread;
    bool m_created = false;
    bool m_built = false;
    double m_lastScale = 1.0;
    SheetCellType m_cellType;
    QFont m_titleFont, m_labelBoldFont, m_headingFont, m_normalFont, m_notesHeadingFont, m_notesTitleFont,
        m_notesTextFont;
};

}  // namespace quazle
