// The scheduler's report dialog prints through the same step as the test program: its Print Report button, pressed
// as the user presses it, prints into the PDF file chosen in the print dialog, and a print that fails says why.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include "reports/ReportPrint.h"
#include "scheduler/history/CReportDlg.h"
#include "tests/reports/PdfText.h"
#include "tests/scheduler/ReportFixture.h"

using namespace reporttest;
using qzsched::CReportDlg;

namespace {

void pressButton(CReportDlg& dialog, int id) {
    auto* button = qobject_cast<QPushButton*>(dialog.Control(id));
    ASSERT_TRUE(button && button->isEnabled() && button->isVisible()) << id;
    const QPointF centre = QRectF(button->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

class ReportDialogPrint : public ReportTest {};

}  // namespace

TEST_F(ReportDialogPrint, PrintsIntoTheChosenPdfOrSaysWhyNot) {
    StoredRun run;
    run.date = at(5);
    run.runNumber = 2;
    ASSERT_TRUE(add(run));
    QTemporaryDir dir;
    quazle::ScopedPrintDialog printDialog;
    CReportDlg dialog(run.tag, run.date, 0);
    dialog.show();
    ASSERT_TRUE(dialog.Grid().IsBuilt());

    const QString pdf = dir.filePath(QStringLiteral("run.pdf"));
    printDialog.service.SetPdfFile(pdf);
    const int before = prompts.service.count();
    pressButton(dialog, qzsched::IDC_BTN_PRINT_REPORT);
    EXPECT_EQ(printDialog.service.Count(), 1);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(5), QByteArray("%PDF-"));
    EXPECT_TRUE(pdftest::pageTexts(pdf).join(u'\n').contains(QStringLiteral("Quazlemark")));
    EXPECT_EQ(prompts.service.count(), before);

    // A folder chosen as the file: nothing printed, and the message names the cause.
    printDialog.service.SetPdfFile(dir.path());
    pressButton(dialog, qzsched::IDC_BTN_PRINT_REPORT);
    ASSERT_EQ(prompts.service.count(), before + 1);
    EXPECT_EQ(prompts.service.requests().back().text,
              QStringLiteral("Unable to print the report.\n%1 is a folder, not a file.")
                  .arg(QDir::toNativeSeparators(dir.path())));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("run.pdf")});
}
