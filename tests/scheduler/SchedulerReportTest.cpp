// The scheduler's report of a stored run: the page against golden files, the folder rules for hostile tags and
// serials, the runs that have no report, the trend and its graph, and the report dialog's print and save.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <thread>

#include "platform/Folders.h"
#include "reports/TrendPlot.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/CReportDlg.h"
#include "scheduler/history/SchedulerReport.h"
#include "tests/reports/PdfText.h"
#include "tests/scheduler/ReportFixture.h"

using namespace reporttest;
using qzsched::CReportDlg;
using qzsched::SchedulerReport;

namespace {

QString golden(const QString& name) { return QStringLiteral(ZLT_TEST_DATA_DIR "/") + name; }

QString reportsRoot() { return QDir(zlt::Folders::dataDir()).filePath(QStringLiteral("Reports/SI")); }

// Every file below the reports folder, relative to it.
QStringList savedFiles() {
    QStringList files;
    QDirIterator it(reportsRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(reportsRoot()).relativeFilePath(it.next());
    files.sort();
    return files;
}

}  // namespace

class SchedulerReportTest : public ReportTest {};

// The page of each kind of run, byte for byte, with the graph and logos beside it and the audit event written.
TEST_F(SchedulerReportTest, SavedReportMatchesGoldenPage) {
    struct Case {
        const char* name;
        StoredRun run;
        const char* folder;
        const char* goldenFile;
    };
    StoredRun hart;
    hart.date = at(5);
    hart.runNumber = 12;
    hart.lpoNormalized = -1.5f;
    hart.rpoNormalized = 0.75f;
    StoredRun fieldbus;
    fieldbus.date = at(6, 14);
    fieldbus.tag = QStringLiteral("PLANT/FT-202");
    fieldbus.device = QStringLiteral("FF-DEV-2");
    fieldbus.protocol = QStringLiteral("FF");
    fieldbus.qzCount = 7;
    fieldbus.stiffness0 = 98;
    fieldbus.state = 0;
    fieldbus.uncertaintyLimit = 4.0f;
    const Case cases[] = {
        {"HART run with run number", hart, "FT-101-1234567/20260305-103015", "report-hart-run.html"},
        {"Fieldbus counted run", fieldbus, "PLANT-FT-202-1234567/20260306-143015", "report-ff-counted.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(add(c.run));
        zlt::ScriptedAuditTrail audit;
        SchedulerReport report;
        ASSERT_TRUE(report.Load(c.run.tag, c.run.date));
        QString folder;
        ASSERT_TRUE(report.Save(false, &folder));
        EXPECT_EQ(QDir(reportsRoot()).relativeFilePath(folder), QLatin1String(c.folder));
        const QByteArray page = fileBytes(QDir(folder).filePath(QStringLiteral("Report.html")));
        const QByteArray expected = fileBytes(golden(QLatin1String(c.goldenFile)));
        if (page != expected) {
            QFile out(QDir(QStringLiteral(ZLT_TEST_DATA_DIR)).filePath(QLatin1String(c.goldenFile) + ".actual"));
            if (out.open(QIODevice::WriteOnly)) out.write(page);
        }
        EXPECT_EQ(page, expected);
        EXPECT_FALSE(QImage(QDir(folder).filePath(QStringLiteral("SIGraph.jpg"))).isNull());
        for (const char* logo : {"zozudivuri.bmp", "rovovov.bmp"})
            EXPECT_FALSE(QImage(QDir(folder).filePath(QLatin1String(logo))).isNull()) << logo;
        ASSERT_EQ(audit.eventsWritten().size(), 1u);
        // The interactive save tells where the report went.
        ASSERT_GE(prompts.service.count(), 1);
        EXPECT_TRUE(prompts.service.requests().back().text.contains(QDir::toNativeSeparators(folder)));
    }
}

// Values from users and devices are escaped in the page, and tags and serials never leave the reports folder.
TEST_F(SchedulerReportTest, HostileTagsAndSerialsStayInsideTheReportsFolder) {
    struct Case {
        QString tag, serial;
        bool automatic;
        const char* device;  // the device folder under Reports/SI
    };
    const Case cases[] = {
        {"PLANT/FT-101", "1234567", false, "PLANT-FT-101-1234567"},
        {"A:B", "77", false, "A-77"},
        {"A:B", "77", true, "A-B-77"},
        {"T1", "../../etc", false, "T1-..-..-etc"},
        {"T2", "..\\up", true, "T2-.."},
        {"..", "..", false, "..-.."},
        {"<b>", "x|y", false, "-x"},
    };
    int day = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString() + " / " + c.serial.toStdString());
        StoredRun run;
        run.date = at(day++);
        run.tag = c.tag;
        run.transSerial = c.serial;
        run.note = QStringLiteral("<script>alert('x')</script> & \"quoted\"");
        run.company = QStringLiteral("A&B <Ltd>");
        ASSERT_TRUE(add(run));
        SchedulerReport report;
        ASSERT_TRUE(report.Load(c.tag, run.date));
        QString folder;
        ASSERT_TRUE(report.Save(c.automatic, &folder));
        const QString device = QDir(reportsRoot()).relativeFilePath(QFileInfo(folder).path());
        EXPECT_EQ(device, QLatin1String(c.device));
        EXPECT_TRUE(QFileInfo(folder).canonicalFilePath().startsWith(QDir(reportsRoot()).canonicalPath() + '/'));
        const QByteArray page = fileBytes(QDir(folder).filePath(QStringLiteral("Report.html")));
        EXPECT_FALSE(page.contains("<script>"));
        EXPECT_TRUE(page.contains("&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; &quot;quoted&quot;") ||
                    page.contains("&lt;script&gt;alert('x')&lt;/script&gt; &amp; &quot;quoted&quot;"));
        EXPECT_TRUE(page.contains("A&amp;B &lt;Ltd&gt;"));
    }
}

// Runs without a report: nothing to load, and the dialog says so with both buttons off.
TEST_F(SchedulerReportTest, RunsWithoutReportDataShowTheNoDataState) {
    struct Case {
        const char* name;
        StoredRun run;
        bool store;
    };
    StoredRun missing;
    StoredRun zeroCounter;
    zeroCounter.qzCount = 0;
    StoredRun noDevice;
    noDevice.device = QString();
    StoredRun abortedLogged;
    abortedLogged.runNumber = 5;
    abortedLogged.abortCode = 3;
    const Case cases[] = {{"no such run", missing, false},
                          {"test counter 0", zeroCounter, true},
                          {"empty device id", noDevice, true},
                          {"aborted device-logged run", abortedLogged, true}};
    const QStringList before = savedFiles();
    int day = 1;
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.run.date = at(day++);
        if (c.store) {
            ASSERT_TRUE(add(c.run));
        }
        SchedulerReport report;
        EXPECT_FALSE(report.Load(c.run.tag, c.run.date));

        CReportDlg dialog(c.run.tag, c.run.date, 0);
        EXPECT_FALSE(dialog.OnInitDialog());
        auto* text = qobject_cast<QLabel*>(dialog.Control(qzsched::IDC_REPORT_NO_DATA));
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), QStringLiteral("No report data available."));
        EXPECT_FALSE(dialog.Control(qzsched::IDC_BTN_SAVE_REPORT)->isEnabled());
        EXPECT_FALSE(dialog.Control(qzsched::IDC_BTN_PRINT_REPORT)->isEnabled());
        EXPECT_FALSE(dialog.Grid().IsCreated());
    }
    // The automatic report of such a run writes nothing.
    qzsched::AutomaticReportRequest request;
    request.tag = abortedLogged.tag;
    request.testTime = at(4);
    EXPECT_FALSE(qzsched::GenerateAutomaticReport(request));
    EXPECT_EQ(savedFiles(), before);
}

// A results file that cannot be opened: the dialog says there is no report and, on its second line, why, naming
// the file; a run that is simply missing gives no reason.
TEST_F(SchedulerReportTest, UnopenableDatabaseIsToldWithItsReason) {
    StoredRun run;
    run.date = at(3);
    ASSERT_TRUE(add(run));
    const QString path = db.Database().GetDatabaseName();
    db.Close();
    for (const char* suffix : {"-wal", "-shm"}) QFile::remove(path + QLatin1String(suffix));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, 'x'));
    }
    SchedulerReport report;
    EXPECT_FALSE(report.Load(run.tag, run.date));
    EXPECT_TRUE(report.LoadFailure().contains("not a results database")) << report.LoadFailure().toStdString();
    EXPECT_TRUE(report.LoadFailure().contains(path)) << report.LoadFailure().toStdString();

    CReportDlg dialog(run.tag, run.date, 0);
    EXPECT_FALSE(dialog.OnInitDialog());
    auto* text = qobject_cast<QLabel*>(dialog.Control(qzsched::IDC_REPORT_NO_DATA));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("No report data available."))) << text->text().toStdString();
    EXPECT_TRUE(text->text().contains(report.LoadFailure().toHtmlEscaped())) << text->text().toStdString();
    EXPECT_FALSE(dialog.Control(qzsched::IDC_BTN_SAVE_REPORT)->isEnabled());
}

// The trend holds every test of the same device and sensor of the run's kind, later ones too, and the graph plots
// device-logged aborted runs as gaps that keep their label.
TEST_F(SchedulerReportTest, TrendAndGraphOfTheSameSensor) {
    StoredRun shown;
    shown.date = at(10);
    shown.runNumber = 3;
    shown.lpoNormalized = -6;
    shown.rpoNormalized = 3;
    StoredRun earlierLogged = shown;
    earlierLogged.date = at(2);
    earlierLogged.runNumber = 1;
    earlierLogged.massFlowUnits = -1;
    earlierLogged.lpoNormalized = 1;
    earlierLogged.rpoNormalized = 1;
    StoredRun aborted = earlierLogged;
    aborted.date = at(4);
    aborted.runNumber = 2;
    aborted.abortCode = 7;
    StoredRun later = shown;
    later.date = at(20);
    later.runNumber = 4;
    later.lpoNormalized = 0.5f;
    StoredRun otherSensor = shown;
    otherSensor.sensor = QStringLiteral("SN-OTHER");
    otherSensor.date = at(11);
    StoredRun counted = shown;  // a test of the other kind
    counted.runNumber = 0;
    counted.date = at(12);
    for (const StoredRun& r : {aborted, shown, later, earlierLogged, otherSensor, counted}) ASSERT_TRUE(add(r));

    SchedulerReport report;
    ASSERT_TRUE(report.Load(shown.tag, shown.date));
    EXPECT_FLOAT_EQ(report.Values().uncertaintyLimit, 4.0f);
    const quazle::TrendGraph graph = report.Graph();
    ASSERT_EQ(graph.points.size(), 4u);
    const QStringList labels = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(graph.points[i].label, labels[i]);
    EXPECT_TRUE(graph.points[0].valid);
    EXPECT_FALSE(graph.points[0].byThisSystem);
    EXPECT_FALSE(graph.points[1].valid);
    EXPECT_TRUE(graph.points[2].byThisSystem);
    EXPECT_FLOAT_EQ(graph.points[2].lpoChange, -6.0f);
    EXPECT_EQ(graph.xAxisLabel, QStringLiteral("Quazle Run Counter"));
    EXPECT_EQ(graph.legend.size(), 4);
    EXPECT_NEAR(quazle::TrendPlot::VerticalRange(graph), 6.3, 1e-6);
    EXPECT_TRUE(graph.subtitle.contains(QStringLiteral("Transmitter Serial No.: 1234567")));

    // A counted test: the changes from the stiffness against the mean of its baselines, 0 for zero baselines.
    StoredRun zeroBaselines = counted;
    zeroBaselines.date = at(13);
    zeroBaselines.qzCount = 4;
    zeroBaselines.stiffness2 = zeroBaselines.stiffness3 = 0;
    ASSERT_TRUE(add(zeroBaselines));
    SchedulerReport countedReport;
    ASSERT_TRUE(countedReport.Load(counted.tag, counted.date));
    const quazle::TrendGraph countedGraph = countedReport.Graph();
    ASSERT_EQ(countedGraph.points.size(), 2u);
    EXPECT_NEAR(countedGraph.points[0].rpoChange, 1.0f, 1e-3);
    EXPECT_EQ(countedGraph.points[1].lpoChange, 0.0f);
    EXPECT_EQ(countedGraph.points[1].rpoChange, 0.0f);
    EXPECT_EQ(countedGraph.xAxisLabel, QStringLiteral("Quazle Counter"));
    EXPECT_NEAR(quazle::TrendPlot::VerticalRange(countedGraph), 4.2, 1e-6);
}

// Print goes to the printer chosen in the print dialog, fitted to two pages; cancelling prints nothing.
TEST_F(SchedulerReportTest, PrintOnlyOnConfirmOnTheChosenPrinter) {
    StoredRun run;
    run.date = at(5);
    run.runNumber = 2;
    ASSERT_TRUE(add(run));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));

    CReportDlg dialog(run.tag, run.date, 0);
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_TRUE(dialog.Grid().IsBuilt());
    EXPECT_EQ(dialog.Grid().Spread()->GetText(7, 17), QStringLiteral("0.75000  Sec"));
    EXPECT_EQ(dialog.Grid().Spread()->GetText(11, 34), QStringLiteral("2"));
    EXPECT_EQ(dialog.Grid().Spread()->Sheet().CellType(1, 47).kind, quazle::SheetCellType::Kind::Picture);

    int asked = 0;
    dialog.SetPrinterChooser([&](QPrinter&, QWidget*) {
        ++asked;
        return false;
    });
    dialog.OnBnClickedBtnPrintReport();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(QFile::exists(pdf));

    dialog.SetPrinterChooser([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    dialog.OnBnClickedBtnPrintReport();
    ASSERT_TRUE(QFile::exists(pdf));
    const QStringList pages = pdftest::pageTexts(pdf);
    EXPECT_GE(pages.size(), 1);
    EXPECT_LE(pages.size(), 2);
    EXPECT_TRUE(pages.join('\n').contains(QStringLiteral("Quazlemark")));
}

// The automatic report of one run written on another thread while a report dialog of another device is open: each
// graph is its own sensor's, and the dialog's image files are its own.
TEST_F(SchedulerReportTest, AutomaticReportBesideAnOpenDialog) {
    StoredRun shown;
    shown.date = at(5);
    shown.runNumber = 1;
    shown.lpoNormalized = 2;
    shown.rpoNormalized = -2;
    StoredRun unattended;
    unattended.tag = QStringLiteral("FT-900");
    unattended.device = QStringLiteral("DEV-9");
    unattended.sensor = QStringLiteral("SN-9");
    unattended.transSerial = QStringLiteral("999");
    unattended.date = at(6);
    unattended.runNumber = 1;
    unattended.lpoNormalized = -7;
    unattended.rpoNormalized = 5;
    ASSERT_TRUE(add(shown));

    CReportDlg dialog(shown.tag, shown.date, 0);
    ASSERT_TRUE(dialog.OnInitDialog());
    const QImage shownSheet = dialog.Grid().Spread()->Sheet().CellType(1, 47).picture;
    ASSERT_FALSE(shownSheet.isNull());

    ASSERT_TRUE(add(unattended));
    qzsched::AutomaticReportRequest request;
    request.tag = unattended.tag;
    request.testTime = unattended.date;
    bool written = false;
    std::thread worker([&] { written = qzsched::GenerateAutomaticReport(request); });
    worker.join();
    ASSERT_TRUE(written);
    EXPECT_EQ(prompts.service.count(), 0);  // nothing asked of anyone

    const QString folder = reportsRoot() + QStringLiteral("/FT-900-999/20260306-103015");
    SchedulerReport expected;
    ASSERT_TRUE(expected.Load(unattended.tag, unattended.date));
    const QImage written650 = QImage(folder + QStringLiteral("/SIGraph.jpg"));
    ASSERT_EQ(written650.size(), quazle::TrendPlot::kReportImageSize);
    const QImage expected650 = quazle::TrendPlot::Render(expected.Graph(), quazle::TrendPlot::kReportImageSize);
    // JPEG is lossy: compare the mean difference, which a graph of other data exceeds by far.
    const auto meanDifference = [](const QImage& a, const QImage& b) {
        const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        for (int row = 0; row < x.height(); ++row)
            for (int col = 0; col < x.width(); ++col)
                sum += std::abs(qGray(x.pixel(col, row)) - qGray(y.pixel(col, row)));
        return sum / (x.width() * x.height());
    };
    SchedulerReport other;
    ASSERT_TRUE(other.Load(shown.tag, shown.date));
    const QImage otherGraph = quazle::TrendPlot::Render(other.Graph(), quazle::TrendPlot::kReportImageSize);
    EXPECT_LT(meanDifference(written650, expected650), meanDifference(written650, otherGraph) / 4);

    // The dialog's own graph did not change, and its save writes its own sensor's graph.
    EXPECT_EQ(dialog.Grid().Spread()->Sheet().CellType(1, 47).picture, shownSheet);
    dialog.OnBnClickedBtnSaveReport();
    ASSERT_FALSE(dialog.SavedFolder().isEmpty());
    const QImage dialogGraph(dialog.SavedFolder() + QStringLiteral("/SIGraph.jpg"));
    EXPECT_LT(meanDifference(dialogGraph, otherGraph), meanDifference(dialogGraph, expected650) / 4);
}

// A report that cannot be written is told and leaves no half report: the interactive save asks the user, the
// automatic one returns at once without waiting for an answer.
TEST_F(SchedulerReportTest, UnwritableReportsFolderIsToldAndNothingIsHalfWritten) {
    StoredRun run;
    run.date = at(5);
    ASSERT_TRUE(add(run));
    // A file where the reports folder belongs.
    QFile blocker(QDir(zlt::Folders::dataDir()).filePath(QStringLiteral("Reports")));
    QDir(blocker.fileName()).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    zlt::ScriptedAuditTrail audit;
    SchedulerReport report;
    ASSERT_TRUE(report.Load(run.tag, run.date));
    EXPECT_FALSE(report.Save(false));
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text, QStringLiteral("Unable to save the reports."));

    qzsched::AutomaticReportRequest request;
    request.tag = run.tag;
    request.testTime = run.date;
    bool written = true;
    std::thread worker([&] { written = qzsched::GenerateAutomaticReport(request); });
    worker.join();
    EXPECT_FALSE(written);
    EXPECT_TRUE(audit.eventsWritten().empty());
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// A dialog made with the automatic flag writes its report with the automatic folder rule once shown, then closes.
TEST_F(SchedulerReportTest, AutomaticDialogSavesAndClosesItself) {
    StoredRun run;
    run.date = at(5);
    run.tag = QStringLiteral("A:B");
    ASSERT_TRUE(add(run));
    CReportDlg dialog(run.tag, run.date, 1);
    dialog.show();
    ASSERT_FALSE(dialog.SavedFolder().isEmpty());
    EXPECT_EQ(QDir(reportsRoot()).relativeFilePath(dialog.SavedFolder()),
              QStringLiteral("A-B-1234567/20260305-103015"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(prompts.service.count(), 0);
}
