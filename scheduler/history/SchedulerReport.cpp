/*
 * Builds the report of one stored run and writes it to disk. Load opens the connection, fills
 * m_values from the run and then m_trend from the runs of the same sensor; Graph, Context and Save
 * only read that state, so Load comes first. Save turns it into a folder of images and a page and
 * ends with the audit event. MakeAutomaticReport takes a fresh object through the whole path and
 * translates the outcome into the result by which PendingReports::Retry keeps or drops a report.
 */
#include "scheduler/history/SchedulerReport.h"

#include <QDir>
#include <QFileInfo>
#include <span>

#include "common/AppLog.h"
#include "common/PrintfFormat.h"
#include "platform/AppContext.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "reports/ReportGenerator.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/engine/RunHost.h"

namespace qzsched {

using namespace zlt;
using quazle::ReportProgram;

namespace {

// Ids for LoadString. The texts of IDS_REPORTS and IDS_SI are also folder names on disk: with
// other texts, SavedReportFolder would no longer find the reports saved before.
constexpr unsigned IDS_REPORT_SAVED_IN = 174;
constexpr unsigned IDS_REPORTS = 178;
constexpr unsigned IDS_REPORT_SAVED = 192;
constexpr unsigned IDS_LEGEND_LOGGED = 260;
constexpr unsigned IDS_RUN_COUNTER = 255;
constexpr unsigned IDS_GRAPH_TITLE = 64162;
constexpr unsigned IDS_GRAPH_SUBTITLE = 64163;
constexpr unsigned IDS_COUNTER = 64164;
constexpr unsigned IDS_UNCERTAINTY = 64165;
constexpr unsigned IDS_UPPER_LIMIT = 64166;
constexpr unsigned IDS_LOWER_LIMIT = 64167;
constexpr unsigned IDS_LEGEND = 64168;
constexpr unsigned IDS_REPORT_FILE = 64188;
constexpr unsigned IDS_SI = 64189;
constexpr unsigned IDS_UNABLE_TO_SAVE = 64191;

// Shared by the audit events for a saved and for an unsaved report, so both are filed under the
// same group and category.
const char* const kAuditGroup = "82A7A793-91C7-11d5-A5B6-006008AF8E7D";
const char* const kAuditCategory = "2A41ADC0-9266-11d5-A5B7-006008AF8E7D";

// The resource text is the format, so the arguments must match its placeholders in number, order
// and type. The temporary UTF-8 bytes live until the end of the full expression, long enough for
// the call.
QString formatted(unsigned id, std::initializer_list<PrintfArg> args) {
    return QString::fromUtf8(formatPrintf(LoadString(id).toUtf8().constData(), std::span(args.begin(), args.size())));
}

}  // namespace

SchedulerReport::SchedulerReport() : m_db(std::make_unique<CFcfvDBIF>()) {
    m_values.program = ReportProgram::Scheduler;
}

// Defined here, where CFcfvDBIF is a complete type: the header only declares it, and unique_ptr
// needs the full class to delete it.
SchedulerReport::~SchedulerReport() = default;

bool SchedulerReport::Load(const QString& tag, const QDateTime& testTime) {
    // Closing first lets one object be loaded again for another run.
    m_db->Close();
    m_loadFailure.clear();
    if (m_db->Open(QLatin1String(kSchedulerDataSource), IAppContext::instance().GetLangId()) != S_OK) {
        m_loadFailure = m_db->GetLastErrorText();
        // The failure text must not stay empty: MakeAutomaticReport takes an empty one to mean
        // that the run has no data, and the report would then never be tried again.
        if (m_loadFailure.isEmpty()) m_loadFailure = QStringLiteral("The results database cannot be opened.");
        WriteLog(GetAppLog(), LOG_ERROR, "Report of %s: the results database cannot be opened: %s", tag, m_loadFailure);
        return false;
    }
    if (!InitMembersFromDB(*m_db, tag, testTime)) return false;
    // The result is not checked: a trend that cannot be read leaves the report loaded, with its
    // graph lacking those points.
    LoadTrend(*m_db);
    return true;
}

bool SchedulerReport::InitMembersFromDB(CFcfvDBIF& db, const QString& tag, const QDateTime& testTime) {
    m_tag = tag;
    // Cleared before the query, so a return of false leaves no values or trend of an earlier run
    // behind. The program has to be set again after the reset.
    m_values = {};
    m_values.program = ReportProgram::Scheduler;
    m_trend.RemoveAll();
    CqlkpTestResultsSI* rs = db.GetTestResultsByTagAndDate_SI(tag, testTime);
    if (!rs || rs->IsEOF()) return false;
    if (rs->txtCPHartDeviceID.isEmpty() || rs->idQZCount == 0) return false;
    // A run the device logged and aborted has no results to report.
    if (rs->idRunNumber > 0 && rs->idAbortCode != 0) return false;

    // Filled apart and moved into m_values at the end, so the member changes in one step.
    quazle::ReportValues v;
    v.program = ReportProgram::Scheduler;
    v.LoadRecord(*rs);
    // A run number above 0 marks a run logged by the device. The flag later picks the trend's
    // records, the axis label and the legend.
    v.hasRunNumber = rs->idRunNumber > 0;
    v.qzState = rs->bQZState ? 1 : 0;
    v.transmitterModel = rs->txtTransModel;
    v.transmitterSerial = rs->txtTransSerial;
    v.hartDeviceId = rs->txtCPHartDeviceID;
    v.sensorModel = rs->txtSensorModel;
    v.sensorSerial = rs->txtSensorSerial;
    m_values = std::move(v);
    WriteLog(GetAppLog(), LOG_DEBUG, " P5 Exiting InitMembersFromDB");
    return true;
}

// Uses the device id, sensor serial and run kind in m_values, so InitMembersFromDB must have
// succeeded before.
bool SchedulerReport::LoadTrend(CFcfvDBIF& db) {
    m_trend.RemoveAll();
    const bool runNumbers = m_values.hasRunNumber;
    return db.VisitTrendRecords_SI(m_values.hartDeviceId, m_values.sensorSerial,
                                   runNumbers ? RESULTS_LOGGED : RESULTS_COUNTED, [&](const TestInfoSIRecord& rs) {
                                       quazle::TrendInfo point = quazle::TrendPointOfRecord(rs, runNumbers);
                                       // With run numbers, run 12 with abort code 3 gets valid 0
                                       // and becomes a gap in Graph, while run 13 with code 0 is
                                       // drawn. Runs with test counters are always valid here.
                                       point.valid = runNumbers ? (rs.idAbortCode == 0 && rs.idRunNumber != 0) : 1;
                                       // Rows copied from the device's own result log get the marker
                                       // of runs the device logged on its own.
                                       point.data = point.byDevice ? 0 : 1;
                                       m_trend.AddOrReplace(point);
                                   });
}

quazle::ReportContext SchedulerReport::Context() const {
    quazle::ReportContext context;
    context.factoryZeroAvailable = true;
    // The context borrows the connection and does not own it, so it must not be used after this
    // object is gone or loaded again.
    context.lookup = m_db->IsOpen() ? m_db.get() : nullptr;
    return context;
}

quazle::TrendGraph SchedulerReport::Graph() const {
    using quazle::TrendPlot;
    // Sorts a copy: the method is const, and m_trend keeps its own order.
    quazle::TrendData sorted = m_trend;
    sorted.SortForGraph();
    const quazle::ReportValues& v = m_values;
    quazle::TrendGraph graph;
    for (int i = 0; i < sorted.GetSize(); ++i) {
        const quazle::TrendInfo& info = sorted[i];
        const bool valid = info.valid != 0;
        // An invalid run is still added, with null values, so that it keeps its place and its
        // number on the axis.
        graph.points.push_back({QString::number(info.id), valid ? info.lpoChange : TrendPlot::kNullData,
                                valid ? info.rpoChange : TrendPlot::kNullData, valid, info.data != 0});
    }
    graph.title = LoadString(IDS_GRAPH_TITLE);
    graph.subtitle =
        formatted(IDS_GRAPH_SUBTITLE, {v.transmitterModel, v.transmitterSerial, v.sensorModel, v.sensorSerial});
    graph.xAxisLabel = LoadString(v.hasRunNumber ? IDS_RUN_COUNTER : IDS_COUNTER);
    graph.yAxisLabel = LoadString(IDS_UNCERTAINTY);
    graph.limit = v.uncertaintyLimit;
    graph.upperLimitLabel = LoadString(IDS_UPPER_LIMIT);
    graph.lowerLimitLabel = LoadString(IDS_LOWER_LIMIT);
    graph.legend = TrendPlot::LegendTexts(LoadString(v.hasRunNumber ? IDS_LEGEND_LOGGED : IDS_LEGEND));
    return graph;
}

bool SchedulerReport::WriteGraph(QSize size, const QString& path) const {
    QString error;
    if (quazle::TrendPlot::Save(Graph(), size, path, &error)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "p4: %s", error);
    return false;
}

// The replacements come before the cut, or the text after a "/" would be lost. "P/T:1" becomes
// "P-T-1" for the automatic report; otherwise it becomes "P-T:1" and is cut to "P-T".
QString SchedulerReport::FolderPart(const QString& text, bool automatic) {
    QString part = text;
    part.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (automatic) part.replace(QLatin1Char(':'), QLatin1Char('-'));
    return quazle::ReportGenerator::CutAtReservedCharacter(part);
}

// 5 March 2024, 07:08:09 gives "20240305-070809". Save names the folder with it and
// SavedReportFolder looks for the same name, so the format must stay the same for both.
QString SchedulerReport::TimeStamp(const QDateTime& d) {
    return QString::asprintf("%04d%02d%02d-%02d%02d%02d", d.date().year(), d.date().month(), d.date().day(),
                             d.time().hour(), d.time().minute(), d.time().second());
}

QString SchedulerReport::ReportsFolder() {
    return QDir(Folders::dataDir()).filePath(LoadString(IDS_REPORTS) + QLatin1Char('/') + LoadString(IDS_SI));
}

QString SchedulerReport::SavedReportFolder(const QString& tag, const QDateTime& testTime) {
    const QDir root(ReportsFolder());
    const QString stamp = TimeStamp(testTime);
    // The rule of the interactive save is tried first. For a tag without ":" both rules give the
    // same prefix, and the second pass merely repeats the search.
    for (bool automatic : {false, true}) {
        const QString prefix = FolderPart(tag, automatic) + QLatin1Char('-');
        // The serial number is not known here, so any folder that begins with the tag part is a
        // candidate; the time stamp below it decides.
        for (const QString& device : root.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = root.filePath(device + QLatin1Char('/') + stamp);
            if (QFileInfo(folder).isDir()) return folder;
        }
    }
    return {};
}

bool SchedulerReport::Save(bool automatic, QString* folder, QString* failedStep) const {
    CAppLog* log = GetAppLog();
    const QString unable = LoadString(IDS_UNABLE_TO_SAVE);
    // Logs the step, hands it to the caller and tells the user, then returns false so that each
    // check can end Save in one statement.
    const auto fail = [&](const char* step) {
        WriteLog(log, LOG_ERROR, "Report of %s not saved: %s", m_tag, step);
        if (failedStep) *failedStep = QString::fromLatin1(step);
        // The automatic report runs on a run's worker thread: its notice must not wait for anyone to answer it.
        if (automatic)
            postPrompt(unable, QString(), MB_OK);
        else
            ZltMessageBox(0, unable, QString(), 0);
        return false;
    };
    if (!m_values.loaded) return fail("no stored run is shown");

    // The time comes from the stored record, not from the caller's request.
    const QString stamp = TimeStamp(m_values.testDate);
    if (!automatic) WriteLog(log, LOG_DEBUG, stamp);

    quazle::ReportGenerator generator;
    // Each part is cut on its own, so a cut in the tag cannot swallow the serial: tag "FT:1" with
    // serial "77" gives "FT-77", or "FT-1-77" for the automatic report.
    const QString device =
        FolderPart(m_tag, automatic) + QLatin1Char('-') + FolderPart(m_values.transmitterSerial, automatic);
    QString path;
    if (!generator.MakeReportFolder({LoadString(IDS_REPORTS), LoadString(IDS_SI), device, stamp}, path))
        return fail("the report folder cannot be made");
    // Context looks values up through the connection opened by Load, which is why that stays open
    // after loading.
    const quazle::ReportMap map = quazle::BuildReportMap(m_values, Context());
    const QDir dir(path);
    if (!generator.SaveBitmapResource(kLogoLeftId, dir.filePath(QStringLiteral("zozudivuri.bmp"))) ||
        !generator.SaveBitmapResource(kLogoRightId, dir.filePath(QStringLiteral("rovovov.bmp")))) {
        return fail("a logo cannot be written");
    }
    // The graph is drawn straight into this report's folder: no image file is shared with another report.
    if (!WriteGraph(quazle::TrendPlot::kReportImageSize, dir.filePath(QStringLiteral("SIGraph.jpg"))))
        return fail("the graph cannot be written");
    const QString page = dir.filePath(LoadString(IDS_REPORT_FILE) + QStringLiteral(".html"));
    if (!generator.GenerateReport(map, page, kTemplateId)) return fail("the page cannot be written");

    const QString saved = LoadString(IDS_REPORT_SAVED);
    // Written only after the logos, the graph and the page, so the event never stands for a report
    // that failed halfway.
    ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroup), QLatin1String(kAuditCategory), saved, m_tag);
    WriteLog(log, LOG_DEBUG, saved);
    if (!automatic) {
        QString text = LoadString(IDS_REPORT_SAVED_IN);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // The path goes in by plain text replacement, not through formatted, so the resource must
        // hold a literal "%s".
        ZltMessageBox(0, text.replace(QLatin1String("%s"), QDir::toNativeSeparators(path)), QString(),
                      MB_ICONINFORMATION);
    }
    // Set only on success; after a failure the caller's string is unchanged.
    if (folder) *folder = path;
    return true;
}

// NoData and NotSaved both become false; a caller that must know whether to try again needs
// MakeAutomaticReport.
bool GenerateAutomaticReport(const AutomaticReportRequest& request) {
    return MakeAutomaticReport(request) == PendingReports::Made::Saved;
}

PendingReports::Made MakeAutomaticReport(const AutomaticReportRequest& request, QString* why) {
    SchedulerReport report;
    if (!report.Load(request.tag, request.testTime)) {
        WriteLog(GetAppLog(), LOG_ERROR, "No automatic report for %s: no report data for the run of %s", request.tag,
                 request.testTime.toString(Qt::ISODate));
        // A results file that cannot be opened now may open later; a run without report data never has any.
        if (report.LoadFailure().isEmpty()) return PendingReports::Made::NoData;
        // Filled only for NotSaved, here with the database's reason and below with the step that
        // failed in Save; NoData leaves it untouched.
        if (why) *why = report.LoadFailure();
        return PendingReports::Made::NotSaved;
    }
    return report.Save(true, nullptr, why) ? PendingReports::Made::Saved : PendingReports::Made::NotSaved;
}

// The three values go in by a single arg call, so a percent sign within the reason is not taken
// for a placeholder.
void AuditReportNotSaved(const AutomaticReportRequest& request, const QString& why) {
    // No comma in the fixed words: the audit trail's reason begins after the first one.
    ZltUtility::WriteToAuditTrail(
        QLatin1String(kAuditGroup), QLatin1String(kAuditCategory),
        QStringLiteral("%1 The automatic report of the run at %2 is not saved (%3): it is made again each minute "
                       "after the next run and at the next start until it is saved.")
            .arg(LoadString(IDS_UNABLE_TO_SAVE), request.testTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), why),
        request.tag);
}

}  // namespace qzsched
