// Page 4 driven through the real sheet: the newest stored test's picture and sentence, the trend of the stored
// tests (points, gaps, limit, graph image), the report offer, and the export of the stored tests, compared byte for
// byte and pixel for pixel with golden files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "tests/wizard/WizardRun.h"
#include "wizard/CRuruZidAVPropertyPage5.h"
#include "wizard/SaveFileDialog.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;

namespace {

class WizardPage4 : public WizardRun {
protected:
    // Three stored tests of the launched (earlier-generation) device, oldest first: one whose reference stiffness
    // is 0 (change 0), one without units (a gap, no report), and the newest, passed with a limit of 0.04.
    void storeThreeTests() {
        const QString key = deviceKey();
        const QString serial = sensorSerial(*launched());
        struct Row {
            int count;
            const char* date;
            double lpo0, lpo2, lpo3, rpo0, rpo2, rpo3;
            int units;
            int passed;
            double lpoNormalized;
        };
        const Row rows[] = {{4, "2026-03-01 10:00:00", 101.0, 0.0, 0.0, 99.0, 100.0, 100.0, 1, 1, 0.5},
                            {5, "2026-06-01 10:00:00", 103.0, 100.0, 100.0, 98.0, 100.0, 100.0, -1, 0, -1.25},
                            {6, "2026-09-01 10:00:00", 102.0, 100.0, 100.0, 97.5, 100.0, 100.0, 1, 1, 2.0}};
        for (const Row& r : rows)
            execSql(QStringLiteral(
                        "INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, idTimeInitiated, "
                        "idQZCount, dtsTestDate, dfpStiffnessLPO_0, dfpStiffnessLPO_2, dfpStiffnessLPO_3, "
                        "dfpStiffnessRPO_0, dfpStiffnessRPO_2, dfpStiffnessRPO_3, idMassFlowUnits, bQZState, "
                        "dfpUncertaintyLimit, txtSensorModel, txtTransModel, txtTransSerial, dfpLPONormalizedData, "
                        "dfpRPONormalizedData, idAbortCode, idAbortStatus, idStiffnessOutOfLimitsLPO, "
                        "idStiffnessOutOfLimitsRPO) VALUES ('%1', '%2', 0, %3, %4, '%5', %6, %7, %8, %9, %10, %11, "
                        "%12, %13, 0.04, 'CMF200', 'Model 1700', '3141', %14, 0.25, 0, 0, 0, %15)")
                        .arg(key, serial)
                        .arg(r.count * 10)
                        .arg(r.count)
                        .arg(QString::fromLatin1(r.date))
                        .arg(r.lpo0)
                        .arg(r.lpo2)
                        .arg(r.lpo3)
                        .arg(r.rpo0)
                        .arg(r.rpo2)
                        .arg(r.rpo3)
                        .arg(r.units)
                        .arg(r.passed)
                        .arg(r.lpoNormalized)
                        .arg(r.count == 5 ? 1 : 0));
    }

    // Opens the wizard and goes to the stored results as page 1's "View Previous Test Results" does.
    Page4& viewPreviousResults(const char* id) {
        launch(QString::fromLatin1(id));
        storeThreeTests();
        CRuruZidAVPropertySheet& s = openSheet();
        EXPECT_TRUE(waitForDeviceData());
        QWidget* view = s.Page1().GetDlgItem(CRuruZidAVPropertyPage1::IDC_VIEW_PREVIOUS);
        EXPECT_TRUE(view->isEnabled());
        qobject_cast<QPushButton*>(view)->click();
        EXPECT_EQ(s.GetActivePage(), &s.Page4());
        return s.Page4();
    }

    static QByteArray golden(const QString& name) {
        QFile file(QStringLiteral(ZLT_TEST_DATA_DIR "/") + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ScopedSaveFileDialog dialog;
    QTemporaryDir exportDir;
};

}  // namespace

// The stored tests as the page shows them: the newest one's picture, the report offer, the trend points in date
// order with the gap and the zero change, the limit in percent, and Back to page 1.
TEST_F(WizardPage4, ShowsTheNewestTestAndTheTrendOfAllStoredTests) {
    Page4& page = viewPreviousResults("HART-103");
    EXPECT_EQ(page.GetResultPicture(), Page4::kPicturePassed);
    EXPECT_EQ(text(page, Page4::IDC_RESULT_TEXT), LoadString(133));
    EXPECT_EQ(text(page, Page4::IDC_REPORT_TEXT), LoadString(251));
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_NEXT));
    EXPECT_FLOAT_EQ(wizard->GetStiffnessLimit(), 4.0f);
    EXPECT_EQ(wizard->GetRecordCount(), 3);
    EXPECT_EQ(wizard->GetHighestId(), 6);
    EXPECT_EQ(wizard->GetLowestId(), 4);

    TrendData& trend = wizard->GetTrendData();
    ASSERT_EQ(trend.GetSize(), 3);
    EXPECT_EQ(trend[0].id, 4);
    EXPECT_FLOAT_EQ(trend[0].lpoChange, 0.0f);  // reference stiffness 0
    EXPECT_FLOAT_EQ(trend[0].rpoChange, -1.0f);
    EXPECT_FALSE(trend[1].valid);  // no units
    EXPECT_NEAR(trend[2].lpoChange, 2.0f, 1e-4);

    TrendPlotWidget* graph = wizard->GetGraph();
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph, page.GetGraph());
    const TrendGraph& shown = graph->Graph();
    ASSERT_EQ(shown.points.size(), 3u);
    EXPECT_EQ(shown.points[1].label, "5");
    EXPECT_FALSE(shown.points[1].valid);
    EXPECT_EQ(shown.xAxisLabel, LoadString(64164));
    EXPECT_EQ(shown.legend.size(), 2);
    EXPECT_DOUBLE_EQ(shown.limit, 4.0);

    wizard->PressButton(ID_WIZBACK);
    EXPECT_EQ(wizard->GetActivePage(), &wizard->Page1());
}

// The report's bitmap is written into a folder of this wizard's own and holds the graph shown.
TEST_F(WizardPage4, GraphImagesAreTheGoldenGraphInAFolderOfTheirOwn) {
    viewPreviousResults("HART-103");
    QString path;
    ASSERT_TRUE(wizard->WriteChartBitmap(path));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/QuazSI.bmp")));
    EXPECT_NE(QFileInfo(path).absolutePath(), QDir(Folders::dataDir()).absolutePath());
    const QImage bitmap(path);
    EXPECT_EQ(bitmap.size(), TrendPlot::kBitmapSize);
    const QImage expected(QStringLiteral(ZLT_TEST_DATA_DIR "/trend-hart103.png"));
    if (!qEnvironmentVariableIsEmpty("ZLT_UPDATE_GOLDEN"))
        bitmap.save(QStringLiteral(ZLT_TEST_DATA_DIR "/trend-hart103.png"), "PNG");
    else
        EXPECT_EQ(bitmap.convertToFormat(expected.format()), expected);

    const QString report = exportDir.filePath(QStringLiteral("QuazSI.jpg"));
    ASSERT_TRUE(wizard->PEG_SaveChartToFile(report));
    EXPECT_EQ(QImage(report).size(), TrendPlot::kReportImageSize);

    // The folder goes with the wizard.
    closeWizard();
    EXPECT_FALSE(QFile::exists(path));
}

// The export: UTF-16LE with a byte-order mark, the title and the column titles, one line per stored test, newest
// first; text fields cannot break the layout.
TEST_F(WizardPage4, ExportsTheStoredTestsAsTheGoldenFile) {
    Page4& page = viewPreviousResults("HART-103");
    SheetDeviceConfig config = wizard->GetDeviceConfiguration();
    config.sensorModel = QStringLiteral("CMF\t200\r\nX");
    wizard->SetDeviceConfiguration(config);

    const QString path = exportDir.filePath(QStringLiteral("tests.csv"));
    dialog.service.script(path);
    qobject_cast<QPushButton*>(page.GetDlgItem(Page4::IDC_EXPORT_CSV))->click();
    ASSERT_EQ(dialog.service.requests().size(), 1u);
    EXPECT_EQ(dialog.service.requests()[0].initialPath, Page4::DefaultCsvPath());
    EXPECT_EQ(dialog.service.requests()[0].defaultSuffix, "csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString content =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    const QStringList lines = content.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6);  // five lines and the empty rest after the last line end
    EXPECT_TRUE(lines[1].endsWith(u'\t'));
    for (int i = 2; i < 5; ++i) EXPECT_EQ(lines[i].count(u'\t'), 11) << lines[i].toStdString();
    if (!qEnvironmentVariableIsEmpty("ZLT_UPDATE_GOLDEN")) {
        QFile out(QStringLiteral(ZLT_TEST_DATA_DIR "/export-hart103.csv"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    } else {
        EXPECT_EQ(bytes, golden(QStringLiteral("export-hart103.csv")));
    }
    EXPECT_EQ(prompts.count(), 0);
}

// A run copied from the device's result log holds no counter and no out-of-limit flags: the export leaves those
// fields empty beside the run's own values, so a failed run never reads as "within limits".
TEST_F(WizardPage4, ExportLeavesWhatACopiedRunDoesNotHoldEmpty) {
    Page4& page = viewPreviousResults("HART-103");
    CFcfvDBIF::LoggedRun logged;
    logged.testDate = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    logged.uncertaintyLimit = 0.04f;
    logged.timeInitiated = 90;
    logged.runNumber = 9;
    logged.testResult = 0;
    logged.testResultField2 = 0;
    logged.passed = 0;
    logged.lpoNormalized = 3.5f;
    logged.rpoNormalized = 0.25f;
    ASSERT_EQ(IAppContext::instance().GetDatabase()->StoreLoggedRun_SI(wizard->GetHartDeviceId(),
                                                                       wizard->GetSensorSerialNumber(), logged),
              CFcfvDBIF::StoreOutcome::Stored);

    const QString path = exportDir.filePath(QStringLiteral("copied.csv"));
    dialog.service.script(path);
    qobject_cast<QPushButton*>(page.GetDlgItem(Page4::IDC_EXPORT_CSV))->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QStringList lines =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
            .split(QStringLiteral("\r\n"));
    QStringList copied;
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("9\t90\t"))) copied = line.split(u'\t');
    ASSERT_EQ(copied.size(), 12) << lines.join(u'\n').toStdString();
    EXPECT_EQ(copied.mid(0, 6), (QStringList{"9", "90", "3.500000", "0.250000", "0", "0"}));
    EXPECT_EQ(copied.mid(6, 3), (QStringList{"", "", ""}));
    // The stored tests keep their own values, a 0 among them.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[3].split(u'\t').mid(6, 3), (QStringList{"0", "0", "6"})) << lines[3].toStdString();
}

// Cancel in the dialog writes nothing; a folder that does not exist is told, and nothing is left behind.
TEST_F(WizardPage4, ExportThatCannotBeWrittenIsTold) {
    Page4& page = viewPreviousResults("HART-103");
    auto* button = qobject_cast<QPushButton*>(page.GetDlgItem(Page4::IDC_EXPORT_CSV));
    dialog.service.script(std::nullopt);
    button->click();
    EXPECT_EQ(prompts.count(), 0);
    EXPECT_TRUE(QDir(exportDir.path()).isEmpty());

    const QString missing = exportDir.filePath(QStringLiteral("gone/tests.csv"));
    dialog.service.script(missing);
    button->click();
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.requests()[0].text, QStringLiteral("Could not open %1.").arg(missing));
    EXPECT_TRUE(QDir(exportDir.path()).isEmpty());

    // A target that cannot be replaced (a folder of that name): told, and no partial file is left beside it.
    const QString blocked = exportDir.filePath(QStringLiteral("blocked.csv"));
    ASSERT_TRUE(QDir().mkdir(blocked));
    dialog.service.script(blocked);
    button->click();
    EXPECT_EQ(prompts.count(), 2);
    EXPECT_EQ(QDir(exportDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// After a passed run Next shows the run on page 4, and a report is offered.
TEST_F(WizardPage4, ThePassedRunIsTheNewestResult) {
    toPage3(QStringLiteral("FF-203"));
    ASSERT_TRUE(runOnce());
    ASSERT_EQ(lastPrompt(), LoadString(133));
    wizard->PressButton(ID_WIZNEXT);
    Page4& page = wizard->Page4();
    ASSERT_EQ(wizard->GetActivePage(), &page);
    EXPECT_EQ(wizard->GetLeftStartPage(), 1);
    EXPECT_EQ(page.GetResultPicture(), Page4::kPicturePassed);
    EXPECT_EQ(text(page, Page4::IDC_REPORT_TEXT), LoadString(251));
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_NEXT));
    ASSERT_NE(wizard->GetGraph(), nullptr);
    const auto& points = wizard->GetGraph()->Graph().points;
    ASSERT_FALSE(points.empty());
    EXPECT_TRUE(points.back().valid);
    EXPECT_EQ(wizard->GetGraph()->Graph().legend.size(), 2);
}

// A test whose result could not be stored (the disk full) is told so; the newest stored test is then an earlier
// one, which neither page 4 nor the report page passes off as this test's: page 4 shows this test's outcome and no
// report offer, the report page says there is no report, and Finish saves none.
TEST_F(WizardPage4, ATestThatWasNotStoredHasNoReport) {
    toPage3(QStringLiteral("FF-203"));
    ASSERT_TRUE(runOnce());
    ASSERT_EQ(lastPrompt(), LoadString(133));
    const std::size_t storedBefore = rows(deviceKey(), sensorSerial(*launched())).size();
    execSql(
        QStringLiteral("CREATE TRIGGER disk_full BEFORE INSERT ON tblTestInfo_SI BEGIN "
                       "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    ASSERT_TRUE(runOnce()) << promptTexts();
    // The reason the database gave is the message's second line.
    EXPECT_EQ(promptsWith(LoadString(114) + QStringLiteral("\ndatabase or disk is full")), 1) << promptTexts();
    ASSERT_EQ(rows(deviceKey(), sensorSerial(*launched())).size(), storedBefore);
    ASSERT_TRUE(wizard->IsTestNotStored());

    wizard->PressButton(ID_WIZNEXT);
    Page4& page = wizard->Page4();
    ASSERT_EQ(wizard->GetActivePage(), &page);
    EXPECT_EQ(page.GetResultPicture(), Page4::kPicturePassed);
    EXPECT_EQ(text(page, Page4::IDC_REPORT_TEXT),
              QStringLiteral("The result of this test could not be stored, so there is no report of it."));
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_FINISH));

    CRuruZidAVPropertyPage5& report = wizard->Page5();
    ASSERT_TRUE(wizard->SetActivePage(&report));
    EXPECT_FALSE(report.Values().loaded);
    EXPECT_TRUE(report.IsNoReportShown());
    EXPECT_EQ(text(report, CRuruZidAVPropertyPage5::IDC_NO_REPORT_DATA),
              QStringLiteral("The result of this test could not be stored, so there is no report of it."));
    EXPECT_FALSE(report.GetDlgItem(CRuruZidAVPropertyPage5::IDC_SAVE_REPORT)->isEnabled());
    EXPECT_FALSE(report.GetDlgItem(CRuruZidAVPropertyPage5::IDC_PRINT_REPORT)->isEnabled());
    wizard->PressButton(ID_WIZFINISH);
    EXPECT_FALSE(QDir(Folders::dataDir() + QStringLiteral("/Reports")).exists()) << "no earlier test's report saved";
}

// The report offer is worked out again at each visit: tests that no longer qualify take it away.
TEST_F(WizardPage4, ReportOfferFollowsTheStoredTestsAtEachVisit) {
    Page4& page = viewPreviousResults("HART-103");
    ASSERT_TRUE(wizard->IsReportAvailable());
    execSql(QStringLiteral("UPDATE tblTestInfo_SI SET idMassFlowUnits = -1, bQZState = 0"));
    wizard->PressButton(ID_WIZBACK);
    qobject_cast<QPushButton*>(wizard->Page1().GetDlgItem(CRuruZidAVPropertyPage1::IDC_VIEW_PREVIOUS))->click();
    ASSERT_EQ(wizard->GetActivePage(), &page);
    EXPECT_FALSE(wizard->IsReportAvailable());
    EXPECT_EQ(text(page, Page4::IDC_REPORT_TEXT), LoadString(252));
    EXPECT_EQ(wizard->GetWizardButtons(), unsigned(PSWIZB_BACK | PSWIZB_FINISH));
    EXPECT_EQ(page.GetResultPicture(), Page4::kPictureFailed);
}
