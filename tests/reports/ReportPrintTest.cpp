// The print step both programs share: the real print dialog driven as a user drives it (its PDF entry chosen, a file
// named, Print pressed), the PDF that comes out, and the failures, each told to the user with its reason and leaving
// no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "platform/Prompts.h"
#include "reports/ReportGrid.h"
#include "reports/ReportPrint.h"
#include "tests/reports/PdfText.h"

using namespace quazle;

namespace {

// A built report sheet of one test.
struct PrintFixture {
    QWidget placeholder;
    ReportGrid grid;
    PrintFixture() {
        placeholder.resize(700, 400);
        EXPECT_TRUE(grid.SS_CreateObject(&placeholder));
        ReportValues values;
        values.loaded = true;
        values.testDate = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
        values.qzCount = 7;
        values.transTag = QStringLiteral("FT-101");
        values.qzState = 1;
        EXPECT_TRUE(grid.SS_BuildReport(values, {}));
        EXPECT_TRUE(grid.SS_UpdateReport(values, {}));
    }
};

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Lets message boxes and dialogs be shown on the offscreen platform for the test's duration.
struct ShownDialogs {
    ShownDialogs() { qputenv("ZLT_PROMPTS_OFFSCREEN", "1"); }
    ~ShownDialogs() { qunsetenv("ZLT_PROMPTS_OFFSCREEN"); }
};

}  // namespace

// The print dialog lists the PDF file beside whatever printers the system has; the user picks it, names the file
// and presses Print: a PDF of the report is there, with the permissions of any new file, and nothing else.
TEST(ReportPrint, ThePrintDialogPrintsIntoTheChosenPdfFile) {
    ShownDialogs shown;
    zlt::ScopedScriptedPrompts prompts;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("FT-101 report.pdf"));
    PrintFixture f;

    QStringList choices;
    bool driven = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        auto* box = dialog->findChild<QDialogButtonBox*>();
        if (!printers || !file || !box) {
            dialog->reject();
            return;
        }
        for (int i = 0; i < printers->count(); ++i) choices << printers->itemText(i);
        const int pdfEntry = printers->findText(QStringLiteral("PDF"), Qt::MatchContains);
        if (pdfEntry < 0) {
            dialog->reject();
            return;
        }
        printers->setCurrentIndex(pdfEntry);
        file->setText(pdf);
        driven = true;
        box->button(QDialogButtonBox::Ok)->click();
    });
    const PrintOutcome outcome = PrintReport(f.grid, &f.placeholder);
    ASSERT_TRUE(driven) << "the print dialog offered: " << choices.join(u'|').toStdString();
    ASSERT_TRUE(outcome.printed()) << outcome.reason.toStdString();
    EXPECT_TRUE(outcome.toFile);
    EXPECT_EQ(outcome.where, pdf);
    EXPECT_EQ(prompts.service.count(), 0);

    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(5), QByteArray("%PDF-"));
    file.close();
    EXPECT_TRUE(pdftest::pageTexts(pdf).join(u'\n').contains(QStringLiteral("FT-101")));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("FT-101 report.pdf")});  // no temporary file left
    QFile fresh(dir.filePath(QStringLiteral("fresh")));
    ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
    EXPECT_EQ(QFile::permissions(pdf), fresh.permissions());
}

// Each failure names its cause and the file; nothing is written, not even in part, and an existing report is kept.
TEST(ReportPrint, AFailedPrintTellsWhyAndLeavesNoFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("a folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString readOnly = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    struct Case {
        const char* name;
        QString file;
        QString reason;
        bool skip;
    };
    const Case cases[] = {
        {"a folder", folder, QStringLiteral("%1 is a folder, not a file.").arg(QDir::toNativeSeparators(folder)),
         false},
        {"a missing folder", dir.filePath(QStringLiteral("no/such/report.pdf")),
         QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(dir.filePath("no/such"))), false},
        {"no file name", QString(), QStringLiteral("No file name was given for the PDF file."), false},
        // The owner who may not write the folder (root may, so the case says nothing there).
        {"a folder that may not be written", readOnly + QStringLiteral("/report.pdf"),
         QStringLiteral("The PDF file %1 cannot be written: ")
             .arg(QDir::toNativeSeparators(readOnly + QStringLiteral("/report.pdf"))),
         ::geteuid() == 0},
    };
    PrintFixture f;
    for (const Case& c : cases) {
        if (c.skip) continue;
        SCOPED_TRACE(c.name);
        zlt::ScopedScriptedPrompts prompts;
        int asked = 0;
        const PrintOutcome outcome = PrintReport(f.grid, nullptr, [&](QPrinter& printer, QWidget*) {
            ++asked;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(c.file);
            return true;
        });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(outcome.result, PrintOutcome::Result::Failed);
        EXPECT_TRUE(outcome.reason.startsWith(c.reason)) << outcome.reason.toStdString();
        ASSERT_EQ(prompts.service.count(), 1);
        EXPECT_EQ(prompts.service.requests()[0].text, UnableToPrintText() + QLatin1Char('\n') + outcome.reason);
    }
    EXPECT_TRUE(filesIn(folder).isEmpty());
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Cancelling the dialog prints nothing and asks nothing more; without a display the dialog is not even shown.
TEST(ReportPrint, CancelPrintsNothing) {
    QTemporaryDir dir;
    PrintFixture f;
    zlt::ScopedScriptedPrompts prompts;
    {
        ScopedPrintDialog dialog;  // the user cancels
        EXPECT_EQ(PrintReport(f.grid, nullptr).result, PrintOutcome::Result::Cancelled);
        EXPECT_EQ(dialog.service.Count(), 1);
    }
    // Offscreen nobody could answer the real dialog: the print ends as cancelled instead of waiting for ever.
    EXPECT_EQ(PrintReport(f.grid, nullptr).result, PrintOutcome::Result::Cancelled);
    EXPECT_EQ(prompts.service.count(), 0);
}

// The print goes by the meter's and run's name, which the print dialog offers as the PDF file's name in place of
// "print.pdf"; a name the dialog would cut at a dot, or that no file may carry, is made safe.
TEST(ReportPrint, ThePrintIsNamedForTheMeterAndItsRun) {
    struct Case {
        const char* name;
        const char* tag;
        const char* serial;
        bool runNumber;
        const char* expected;
    };
    const Case cases[] = {
        {"a run number", "FT-101", "3410101", true, "FT-101-3410101-run 12"},
        {"a test counter", "FT-203", "7700203", false, "FT-203-7700203-test 7"},
        {"dots and slashes", "LINE.3/FT:9", "34.1", true, "LINE_3_FT_9-34_1-run 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportValues values;
        values.loaded = true;
        values.transTag = QString::fromLatin1(c.tag);
        values.transmitterSerial = QString::fromLatin1(c.serial);
        values.runNumber = 12;
        values.hasRunNumber = c.runNumber;
        values.qzCount = 7;
        EXPECT_EQ(PrintDocumentName(values), QString::fromLatin1(c.expected));
    }
    EXPECT_EQ(PrintDocumentName(ReportValues{}), QString()) << "no stored test, no name";

    PrintFixture f;
    zlt::ScopedScriptedPrompts prompts;
    QString offered;
    PrintReport(
        f.grid, nullptr,
        [&](QPrinter& printer, QWidget*) {
            offered = printer.docName();
            return false;
        },
        QStringLiteral("FT-101-3410101-run 12"));
    EXPECT_EQ(offered, QStringLiteral("FT-101-3410101-run 12"));
}
