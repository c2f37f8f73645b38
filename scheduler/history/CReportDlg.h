// The report of one stored run in a window: the printable sheet with the trend graph of the same sensor, and the
// Save Report, Print Report and Close buttons. History opens it modally for the selected run. The automatic report
// after an unattended run needs no window (GenerateAutomaticReport); a dialog made with the automatic flag saves its
// report once it is built and closes itself.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "reports/ReportGrid.h"
#include "reports/ReportPrint.h"
#include "scheduler/history/SchedulerReport.h"

class QLabel;
class QPrinter;
class QPushButton;
class QTemporaryDir;

namespace qzsched {

inline constexpr int IDD_REPORT = 187;
inline constexpr int IDC_REPORT_SHEET_FRAME = 1099;
inline constexpr int IDC_REPORT_GRAPH_FRAME = 2611;
inline constexpr int IDC_REPORT_NO_DATA = 1032;
inline constexpr int IDC_BTN_SAVE_REPORT = 1082;
inline constexpr int IDC_BTN_PRINT_REPORT = 1031;
inline constexpr int IDC_BTN_CLOSE = 1101;

class CReportDlg : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a printer and sets it up; false when the user cancelled.
    using PrinterChooser = quazle::PrinterChooser;

    // Only keeps its arguments: the run's host tag, its stored test time, the automatic flag.
    CReportDlg(const QString& tag, const QDateTime& testTime, int autoGenerate, QWidget* parent = nullptr);
    ~CReportDlg() override;

    // Builds everything; false, with "No report data available." shown and both buttons off, when the run has
    // nothing to report. Runs once, when the dialog is first shown, unless called before.
    bool OnInitDialog();

    void OnBnClickedBtnSaveReport();
    void SaveReportAutomatically();
    // Prints only when the user confirms the print dialog, on the printer or into the PDF file chosen there; a
    // failure is told with its reason.
    void OnBnClickedBtnPrintReport();
    void OnBnClickedBtnClose();

    // Replaces the print dialog (tests choose a PDF file or cancel); empty: the print dialog service.
    void SetPrinterChooser(PrinterChooser chooser) { m_chooser = std::move(chooser); }

    const SchedulerReport& Report() const { return m_report; }
    quazle::ReportGrid& Grid() { return m_grid; }
    QWidget* Control(int id) const;
    // The folder of the last saved report; empty until one was saved.
    const QString& SavedFolder() const { return m_savedFolder; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The graph's bitmap for the sheet, in a folder of this dialog's own.
    // Widens the dialog to the sheet's width (within the screen).
    void fitWidthToSheet();
    bool writeChartBitmap(QString& path);

    QString m_tag;
    QDateTime m_testTime;
    int m_autoGenerate;
    bool m_initialised = false;
    SchedulerReport m_report;
    quazle::ReportGrid m_grid{quazle::ReportProgram::Scheduler};
    // The graph's image files of this dialog alone, removed with it.
    std::unique_ptr<QTemporaryDir> m_chartFolder;
    PrinterChooser m_chooser;
    QString m_savedFolder;
    QWidget* m_sheetFrame;
    QWidget* m_graphFrame;
    QLabel* m_noData;
    QPushButton* m_save;
    QPushButton* m_print;
    QPushButton* m_close;
};

}  // namespace qzsched
