// The print step of a report sheet, the same in both programs: the user picks one of the system's printers or a PDF
// file in the print dialog, the sheet is printed fitted to two pages, and when nothing came out the user is told why.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

class QPrinter;
class QWidget;

namespace quazle {

class ReportGrid;
struct ReportValues;

// Asks the user where the report goes and sets the printer up accordingly; false when the user cancelled.
using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;

// Where the choice of printer comes from: the print dialog, unless a test installed another.
class PrintDialogService {
public:
    virtual ~PrintDialogService() = default;
    virtual bool ChoosePrinter(QPrinter& printer, QWidget* parent) = 0;

    static PrintDialogService& instance();
    // Installs a service (tests); nullptr restores the print dialog. The caller keeps it alive while installed.
    static void install(PrintDialogService* service);
};

// A print dialog for tests: the user picks the PDF file given (an empty name: the user cancels); counts the asks.
class ScriptedPrintDialog : public PrintDialogService {
public:
    bool ChoosePrinter(QPrinter& printer, QWidget* parent) override;
    void SetPdfFile(const QString& pdfPath) { m_pdfPath = pdfPath; }
    int Count() const { return m_count.load(); }

private:
    QString m_pdfPath;
    std::atomic<int> m_count{0};
};

// Installs a scripted print dialog for the lifetime of a scope (tests).
class ScopedPrintDialog {
public:
    ScopedPrintDialog() { PrintDialogService::install(&service); }
    ~ScopedPrintDialog() { PrintDialogService::install(nullptr); }
    ScopedPrintDialog(const ScopedPrintDialog&) = delete;
    ScopedPrintDialog& operator=(const ScopedPrintDialog&) = delete;
    ScriptedPrintDialog service;
};

// The print dialog: the printers the system has and, always, printing to a PDF file.
bool ChoosePrinterWithDialog(QPrinter& printer, QWidget* parent);

struct PrintOutcome {
    enum class Result { Printed, Cancelled, Failed };
    Result result = Result::Cancelled;
    // Printed: the printer's name, or the PDF file written. Failed: why nothing came out.
    QString where;
    bool toFile = false;
    QString reason;
    bool printed() const { return result == Result::Printed; }
};

// The first line of the message of a failed print; the reason follows on the next line.
QString UnableToPrintText();

// Asks for the printer (chooser, or the installed service when empty) and prints the grid there. A PDF file is
// written beside its final name and renamed over it once complete, so a failed print leaves no broken file. A failure
// is logged and shown to the user with its reason.
// The document's name (`documentName`, see PrintDocumentName) is what the print dialog offers as the PDF file's name.
PrintOutcome PrintReport(ReportGrid& grid, QWidget* parent, const PrinterChooser& chooser = {},
                         const QString& documentName = {});

// The name a report's print goes by, "<tag>-<serial>-run <number>" ("test" for a test counter), so that the PDF
// file the print dialog offers names the meter and its run; empty for values of no stored test.
QString PrintDocumentName(const ReportValues& values);

}  // namespace quazle
