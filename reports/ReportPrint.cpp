/*
 * Takes a finished report sheet from the user's choice of destination to paper or a PDF file.
 * PrintReport gets a configured QPrinter from the chooser passed in or from the process-wide print
 * service, then hands it to the grid. For a PDF the printer is pointed at a temporary file in the
 * chosen folder, which takes the chosen name only after the grid reports success. Failures leave
 * through one lambda that logs, shows and returns the reason, while a cancelled choice is just
 * logged.
 */
#include "reports/ReportPrint.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QTemporaryFile>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Prompts.h"
#include "reports/ReportGrid.h"
#include "reports/ReportValues.h"

namespace quazle {

namespace {

class DialogPrintService : public PrintDialogService {
public:
    bool ChoosePrinter(QPrinter& printer, QWidget* parent) override {
        // Nobody could answer a dialog without a display: nothing is printed rather than wait for ever.
        if (!zlt::canShowPrompts()) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "No display for the print dialog: nothing printed");
            return false;
        }
        return ChoosePrinterWithDialog(printer, parent);
    }
};

// Null stands for the built-in dialog. The pointer is not owned, and the release store in install
// pairs with the acquire load in instance, so a thread that sees the service also sees it fully
// constructed.
std::atomic<PrintDialogService*> g_installed{nullptr};

// The wait cursor for as long as the print runs.
class PrintCursor {
public:
    // Qt stacks override cursors, so this one set needs exactly one restore. Copying is deleted
    // because a copy would restore a second time.
    PrintCursor() {
        if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~PrintCursor() {
        if (qApp) QApplication::restoreOverrideCursor();
    }
    PrintCursor(const PrintCursor&) = delete;
    PrintCursor& operator=(const PrintCursor&) = delete;
};

// With a mask of 022, 0666 & ~022 leaves 0644, which becomes read and write for the owner and read
// for group and others.
QFileDevice::Permissions newFilePermissions() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther}};
    for (const auto& [bit, permission] : bits)
        if (mode & bit) permissions |= permission;
    return permissions;
}

// A PDF file is written under a temporary name in its folder and renamed over its own name once complete.
class PdfTarget {
public:
    // False (and the reason) when the file cannot be written there.
    bool Prepare(const QString& target, QString& reason) {
        m_target = target;
        const QString shown = QDir::toNativeSeparators(target);
        if (target.isEmpty()) {
            reason = QStringLiteral("No file name was given for the PDF file.");
            return false;
        }
        const QFileInfo info(target);
        if (info.isDir()) {
            reason = QStringLiteral("%1 is a folder, not a file.").arg(shown);
            return false;
        }
        if (!info.absoluteDir().exists()) {
            reason = QStringLiteral("The folder %1 does not exist.")
                         .arg(QDir::toNativeSeparators(info.absoluteDir().absolutePath()));
            return false;
        }
        // A rename needs write access to the folder, not to the file it replaces, so without this
        // check a read-only file would be overwritten.
        if (info.exists() && !info.isWritable()) {
            reason = QStringLiteral("The file %1 cannot be replaced: it is read-only.").arg(shown);
            return false;
        }
        // The temporary file sits in the target's own folder so that the later rename stays within
        // one file system. Qt replaces the XXXXXX with a unique part.
        m_temporary =
            std::make_unique<QTemporaryFile>(info.absoluteDir().filePath(QStringLiteral(".print-XXXXXX.pdf")));
        if (!m_temporary->open()) {
            reason = QStringLiteral("The PDF file %1 cannot be written: %2.").arg(shown, m_temporary->errorString());
            return false;
        }
        // Closing keeps the file on disk and its name reserved, and the printer then opens it by
        // that name.
        m_temporary->close();
        return true;
    }

    // Valid only after Prepare has returned true, since no temporary file exists before that.
    QString TemporaryName() const { return m_temporary->fileName(); }

    bool Commit(QString& reason) {
        // The temporary file is private to its owner; the report takes the permissions a new file (or the file it
        // replaces) would have.
        const QFileInfo old(m_target);
        // Set before the rename, so the report already has its final permissions when it appears
        // under the user's name.
        m_temporary->setPermissions(old.exists() ? old.permissions() : newFilePermissions());
        std::error_code error;
        // This rename replaces an existing target, which QFile::rename refuses to do.
        std::filesystem::rename(QFile::encodeName(m_temporary->fileName()).toStdString(),
                                QFile::encodeName(m_target).toStdString(), error);
        if (error) {
            reason = QStringLiteral("The PDF file %1 could not be put in place: %2.")
                         .arg(QDir::toNativeSeparators(m_target), QString::fromLocal8Bit(error.message()));
            return false;
        }
        // The temporary name is gone after the rename, so nothing is left to remove. On a failure
        // before this point the automatic removal stays on and cleans up.
        m_temporary->setAutoRemove(false);
        return true;
    }

private:
    QString m_target;
    // Owns the file on disk: destroying it deletes the temporary file unless Commit succeeded.
    std::unique_ptr<QTemporaryFile> m_temporary;
};

}  // namespace

PrintDialogService& PrintDialogService::instance() {
    static DialogPrintService dialog;
    PrintDialogService* service = g_installed.load(std::memory_order_acquire);
    return service ? *service : dialog;
}

void PrintDialogService::install(PrintDialogService* service) { g_installed.store(service, std::memory_order_release); }

bool ScriptedPrintDialog::ChoosePrinter(QPrinter& printer, QWidget*) {
    // Counted before the path is looked at, so cancelled asks count too.
    ++m_count;
    if (m_pdfPath.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_pdfPath);
    return true;
}

bool ChoosePrinterWithDialog(QPrinter& printer, QWidget* parent) {
    // The dialog works directly on the caller's printer, so an accepted choice needs no copying
    // back.
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    // Wide enough for the PDF file's whole path, which names the meter and its run.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(680, 0)));
    return dialog.exec() == QDialog::Accepted;
}

QString UnableToPrintText() { return QStringLiteral("Unable to print the report."); }

// Tag "A.1", serial "12/3" and run counter 7 give "A_1-12_3-run 7". Colons and control characters
// are replaced as well.
QString PrintDocumentName(const ReportValues& values) {
    if (!values.loaded) return QString();
    // The dialog takes everything after a last dot for an extension, and a file name has no slashes: both become
    // underscores.
    QString name = QStringLiteral("%1-%2-%3 %4")
                       .arg(values.transTag.trimmed(), values.transmitterSerial.trimmed(),
                            values.hasRunNumber ? QStringLiteral("run") : QStringLiteral("test"))
                       .arg(values.Counter());
    for (QChar& c : name)
        if (c == u'.' || c == u'/' || c == u'\\' || c == u':' || c.category() == QChar::Other_Control) c = u'_';
    return name;
}

PrintOutcome PrintReport(ReportGrid& grid, QWidget* parent, const PrinterChooser& chooser,
                         const QString& documentName) {
    zlt::CAppLog* log = zlt::GetAppLog();
    PrintOutcome outcome;
    // Only result and reason are set here, so where and toFile keep what was known when the
    // failure came.
    const auto fail = [&](const QString& reason) {
        outcome.result = PrintOutcome::Result::Failed;
        outcome.reason = reason;
        zlt::WriteLog(log, zlt::LOG_ERROR, QStringLiteral("The report was not printed: ") + reason);
        zlt::ZltMessageBox(0, UnableToPrintText() + QLatin1Char('\n') + reason, QString(), zlt::MB_ICONEXCLAMATION);
        return outcome;
    };
    // Checked before the dialog, so the user is not asked for a printer when there is no sheet to
    // print.
    if (!grid.GridExists()) return fail(QStringLiteral("The report sheet is not available."));

    QPrinter printer(QPrinter::HighResolution);
    if (!documentName.isEmpty()) printer.setDocName(documentName);
    const bool chosen =
        chooser ? chooser(printer, parent) : PrintDialogService::instance().ChoosePrinter(printer, parent);
    // The outcome starts as Cancelled, so it can be returned unchanged.
    if (!chosen) {
        zlt::WriteLog(log, zlt::LOG_DEBUG, "Print of the report cancelled");
        return outcome;
    }

    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    outcome.toFile = toFile;
    // Declared outside the PDF branch because it must outlive the printing: its destructor removes
    // the unfinished file on each failing return.
    PdfTarget pdf;
    QString reason;
    if (toFile) {
        // Taken before the printer is redirected, because afterwards the printer knows only the
        // temporary name.
        outcome.where = printer.outputFileName();
        if (!pdf.Prepare(outcome.where, reason)) return fail(reason);
        printer.setOutputFileName(pdf.TemporaryName());
    } else {
        outcome.where = printer.printerName();
    }
    {
        // The block ends the wait cursor before Commit runs, and the destructor restores it on the
        // failing return too.
        PrintCursor cursor;
        // Passing the reason keeps the grid from showing its own message, so the user sees one
        // message, from fail.
        if (!grid.OnBnClickedBtnGenerateReport(&printer, &reason)) {
            // The reason names the file printed into: name the user's file instead of the temporary one.
            if (toFile)
                reason.replace(QDir::toNativeSeparators(pdf.TemporaryName()), QDir::toNativeSeparators(outcome.where));
            return fail(reason);
        }
    }
    if (toFile && !pdf.Commit(reason)) return fail(reason);
    outcome.result = PrintOutcome::Result::Printed;
    zlt::WriteLog(log, zlt::LOG_INFO, QStringLiteral("The report was printed to ") + outcome.where);
    return outcome;
}

}  // namespace quazle
