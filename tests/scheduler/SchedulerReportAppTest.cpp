// The report in the scheduler application: Generate Report and Browse Reports on the History page, and the
// automatic report of an unattended run on the simulated plant while a report dialog of another device is open, or
// while the disk cannot take it.
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>
#include <thread>

#include "PlantRunFixture.h"
#include "common/AuditTrail.h"
#include "database/CDatabase.h"
#include "device/CatalogueDataItemLookup.h"
#include "platform/Folders.h"
#include "platform/Strings.h"
#include "reports/TrendPlot.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/ThreadEvent.h"
#include "scheduler/history/CReportDlg.h"
#include "scheduler/history/History.h"
#include "scheduler/history/PendingReports.h"
#include "scheduler/history/SchedulerReport.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

QDateTime at(int day) { return QDateTime(QDate(2026, 3, day), QTime(10, 30, 15), Qt::UTC); }

// Mean grey difference of two images of one size.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return 255;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) sum += std::abs(qGray(x.pixel(col, row)) - qGray(y.pixel(col, row)));
    return sum / (x.width() * x.height());
}

QImage graphOf(const QString& tag, const QDateTime& time) {
    SchedulerReport report;
    EXPECT_TRUE(report.Load(tag, time));
    return quazle::TrendPlot::Render(report.Graph(), quazle::TrendPlot::kReportImageSize);
}

using ReportInApp = SchedulerOnPlant;

}  // namespace

// Generate Report opens the selected run's report; once saved, Browse Reports opens the file chooser in that run's
// report folder.
TEST_F(ReportInApp, GenerateAndBrowseReportsFromHistory) {
    addStoredRun(QStringLiteral("FT-7"), at(3), 1.0f, -1.0f);
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    ASSERT_EQ(history->list()->topLevelItemCount(), 1);
    history->list()->topLevelItem(0)->setSelected(true);

    QString savedFolder;
    bool reportShown = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CReportDlg*>(QApplication::activeModalWidget());
        if (!dialog) return;
        reportShown = dialog->Report().IsLoaded() && dialog->Grid().IsBuilt();
        dialog->OnBnClickedBtnSaveReport();
        savedFolder = dialog->SavedFolder();
        dialog->OnBnClickedBtnClose();
    });
    history->OnGenerateReport();
    EXPECT_TRUE(reportShown);
    ASSERT_FALSE(savedFolder.isEmpty());
    EXPECT_TRUE(QFile::exists(savedFolder + QStringLiteral("/Report.html")));

    QString browsed;
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        browsed = chooser->directory().absolutePath();
        chooser->reject();
    });
    history->OnBrowseReports();
    EXPECT_EQ(browsed, QDir(savedFolder).absolutePath());
}

// A task that asks for the automatic report gets it written after its unattended run, with its own sensor's graph,
// while the report dialog of another device stays open with its own.
TEST_F(ReportInApp, AutomaticReportAfterAnUnattendedRunBesideAnOpenReport) {
    addStoredRun(QStringLiteral("FT-7"), at(3), 3.0f, -3.0f);
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* main = app->CreateMainDialog();
    CReportDlg open(QStringLiteral("FT-7"), at(3), 0);
    ASSERT_TRUE(open.OnInitDialog());
    open.show();
    const QImage openSheet = open.Grid().Spread()->Sheet().CellType(1, 47).picture;

    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.autoGenerateReport = 1;
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    QTreeWidget* history = main->historyPage()->list();
    ASSERT_TRUE(
        runUntil([&] { return app->GetEngine()->GetRunCount(task.tag) == 1 && history->topLevelItemCount() == 2; }));

    const QDir root(SchedulerReport::ReportsFolder());
    const QStringList devices = root.entryList({QStringLiteral("FT-101-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(devices.size(), 1);
    const QStringList runs = QDir(root.filePath(devices[0])).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(runs.size(), 1);
    const QString folder = root.filePath(devices[0] + '/' + runs[0]);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Report.html")));

    // The run's own graph, not the open dialog's.
    QDateTime runTime;
    {
        CFcfvDBIF db;
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        for (CqlkpTestResultsSI* rs = db.GetAllTestResults_SI(); rs && !rs->IsEOF(); rs->MoveNext())
            if (rs->txtKrvTag == task.tag) runTime = rs->dtsTestDate;
    }
    ASSERT_TRUE(runTime.isValid());
    EXPECT_EQ(runs[0], SchedulerReport::TimeStamp(runTime));
    const QImage written(folder + QStringLiteral("/SIGraph.jpg"));
    const QImage own = graphOf(task.tag, runTime);
    const QImage other = graphOf(QStringLiteral("FT-7"), at(3));
    EXPECT_LT(meanDifference(written, own), meanDifference(written, other) / 2);
    EXPECT_EQ(open.Grid().Spread()->Sheet().CellType(1, 47).picture, openSheet);
    open.close();
}

// A run whose result the results database refused is kept, and its row says the result is not stored yet; once the
// database takes it (at the next start), the row reads as the stored run and the automatic report its task asks for
// is written.
TEST_F(ReportInApp, AKeptResultGetsItsAutomaticReportOnceStored) {
    addStoredRun(QStringLiteral("FT-7"), at(3), 1.0f, -1.0f);
    const auto sql = [](const char* statement) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refuse"));
            db.setDatabaseName(zlt::DataSourceFile(QString::fromLatin1(kSchedulerDataSource)));
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(QString::fromLatin1(statement)));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("refuse"));
    };
    sql("CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.autoGenerateReport = 1;
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    QTreeWidget* list = history->list();
    ASSERT_TRUE(
        runUntil([&] { return app->GetEngine()->GetRunCount(task.tag) == 1 && list->topLevelItemCount() == 2; }));
    const QTreeWidgetItem* kept = list->topLevelItem(0);
    ASSERT_EQ(kept->text(0), task.tag);
    const int kind =
        kept->text(3).startsWith(HistoryResultText(HistoryItem::PASSED)) ? HistoryItem::PASSED : HistoryItem::FAILED;
    EXPECT_EQ(kept->text(3), KeptRunStatusText(kind));
    const QDir root(SchedulerReport::ReportsFolder());
    const auto reportsOfTask = [&] {
        return root.entryList({QStringLiteral("FT-101-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    EXPECT_TRUE(reportsOfTask().isEmpty());

    // The database takes results again; the list is read again, as at the next start.
    sql("DROP TRIGGER refuse");
    history->FillList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // Listed among the stored runs, in their order (FT-7's test is the later one).
    EXPECT_EQ(list->topLevelItem(1)->text(0), task.tag);
    EXPECT_EQ(list->topLevelItem(1)->text(3), HistoryResultText(kind));
    ASSERT_EQ(reportsOfTask().size(), 1);
    const QStringList runs = QDir(root.filePath(reportsOfTask()[0])).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(QFile::exists(root.filePath(reportsOfTask()[0] + '/' + runs[0] + QStringLiteral("/Report.html"))));

    // Stored once: read again, nothing is stored or reported a second time.
    history->FillList();
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(QDir(root.filePath(reportsOfTask()[0])).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

// The automatic report of a run stored while the disk cannot take the report (its folder cannot be made) is not told
// as saved: the audit trail and the History page say it is made again, and it is, once the disk can take it, then
// never again.
TEST_F(ReportInApp, AnAutomaticReportTheDiskCannotTakeIsMadeLater) {
    ASSERT_TRUE(app->Startup({}));
    const QString reports = SchedulerReport::ReportsFolder();
    ASSERT_TRUE(QDir(reports).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(reports).path()));
    {
        // A file where the reports' folder goes: no report folder can be made under it.
        QFile blocker(reports);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    History* history = app->CreateMainDialog()->historyPage();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.autoGenerateReport = 1;
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    ASSERT_TRUE(runUntil([&] {
        return app->GetEngine()->GetRunCount(task.tag) == 1 && app->GetPendingReports()->Count() == 1;
    })) << app->GetEngine()->GetRunCount(task.tag)
        << " runs, " << app->GetPendingReports()->Count() << " reports pending; "
        << app->GetEngine()->GetTaskStatus(task.tag).toStdString();
    const QString audit = QString::fromUtf8(readFile(auditLogPath()));
    EXPECT_TRUE(audit.contains(QStringLiteral("is not saved (the report folder cannot be made)")))
        << audit.toStdString();
    EXPECT_FALSE(audit.contains(LoadString(StringTableId::Scheduler, 192))) << "told saved";
    history->RetryPendingReports();
    EXPECT_TRUE(history->reportsNotice()->isVisibleTo(history));
    EXPECT_TRUE(history->reportsNotice()->text().contains(QStringLiteral("could not be saved")))
        << history->reportsNotice()->text().toStdString();
    EXPECT_EQ(app->GetPendingReports()->Count(), 1u) << "the disk still cannot take it";

    // Room again: the next attempt (each minute, after the next run, at the next start) makes it.
    ASSERT_TRUE(QFile::remove(reports));
    history->RetryPendingReports();
    EXPECT_EQ(app->GetPendingReports()->Count(), 0u);
    EXPECT_TRUE(history->reportsNotice()->text().contains(QStringLiteral("is saved now")))
        << history->reportsNotice()->text().toStdString();
    const QStringList devices =
        QDir(reports).entryList({QStringLiteral("FT-101-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(devices.size(), 1);
    const QStringList runs = QDir(reports + '/' + devices[0]).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(QFile::exists(reports + '/' + devices[0] + '/' + runs[0] + QStringLiteral("/Report.html")));
    EXPECT_FALSE(QFile::exists(PendingReports::DefaultFilePath()));
    EXPECT_TRUE(QString::fromUtf8(readFile(auditLogPath())).contains(LoadString(StringTableId::Scheduler, 192)));
}
