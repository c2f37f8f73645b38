// The report of one stored run as the scheduler makes it, without any window: the run looked up by its host tag and
// test time, the stiffness trend of the same sensor, the trend graph, and the report folder ("Report.html", the
// graph, the two logos) with its audit event. Each report reads through a database connection of its own, so the
// report dialog on the GUI thread and the automatic report on a run's worker thread never share one.
#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>
#include <memory>

#include "reports/ReportValues.h"
#include "reports/TrendData.h"
#include "reports/TrendPlot.h"
#include "scheduler/history/PendingReports.h"

namespace qzsched {

class CFcfvDBIF;
struct AutomaticReportRequest;

class SchedulerReport {
public:
    // The scheduler's template and logos.
    static constexpr int kTemplateId = 139;
    static constexpr int kLogoLeftId = 185;
    static constexpr int kLogoRightId = 184;

    SchedulerReport();
    ~SchedulerReport();
    SchedulerReport(const SchedulerReport&) = delete;
    SchedulerReport& operator=(const SchedulerReport&) = delete;

    // Opens the report's own connection and reads the run of the host tag stored at the test time, then the trend.
    // False, with nothing to show, when there is no such run, its device id is empty, its test counter is 0, or it
    // is an aborted run logged by the device.
    bool Load(const QString& tag, const QDateTime& testTime);
    // Why the last Load found nothing, when the results database could not be opened (the reason, naming the file);
    // empty when it was read.
    const QString& LoadFailure() const { return m_loadFailure; }
    // The two steps on their own, on a database already open.
    bool InitMembersFromDB(CFcfvDBIF& db, const QString& tag, const QDateTime& testTime);
    // Every stored test of the same device id and sensor serial of the run's kind (with run numbers or with test
    // counters), later ones too; false when the list cannot be read (the trend stays empty).
    bool LoadTrend(CFcfvDBIF& db);

    bool IsLoaded() const { return m_values.loaded; }
    const QString& Tag() const { return m_tag; }
    const quazle::ReportValues& Values() const { return m_values; }
    const quazle::TrendData& Trend() const { return m_trend; }
    // Unit names come from the report's connection while it is open.
    quazle::ReportContext Context() const;

    // The trend graph: one point per stored test in date order, gaps for aborted device-logged runs.
    quazle::TrendGraph Graph() const;
    // Writes the graph as an image of the size (format by the file's suffix); the reason goes to the log.
    bool WriteGraph(QSize size, const QString& path) const;

    // The folder name of a tag or serial number: "/" (and ":" in the automatic report) becomes "-", then the text
    // is cut before the first character of "*/:<>?\|".
    static QString FolderPart(const QString& text, bool automatic);
    // The folder of saved reports, and the folder a run's report was saved in (either folder rule); empty when the
    // run has no saved report.
    static QString ReportsFolder();
    static QString SavedReportFolder(const QString& tag, const QDateTime& testTime);
    // The name of a run's report folder: its test time as "yyyyMMdd-HHmmss".
    static QString TimeStamp(const QDateTime& testTime);
    // Writes the report folder Reports/SI/<tag part>-<serial>/<date-time> in the data folder: the logos, the graph,
    // the page, then the audit event. A failed step is told ("Unable to save the reports.") and ends the save: the
    // interactive save asks the user, the automatic one posts the notice and goes on. The folder goes to `folder`.
    // A failed save names its step in failedStep.
    bool Save(bool automatic, QString* folder = nullptr, QString* failedStep = nullptr) const;

private:
    std::unique_ptr<CFcfvDBIF> m_db;
    QString m_tag;
    quazle::ReportValues m_values;
    quazle::TrendData m_trend;
    QString m_loadFailure;
};

// The report a task asks for after its unattended run: built and written on the calling thread, with its own
// connection and no widget; every failure is logged. True when the report folder was written.
bool GenerateAutomaticReport(const AutomaticReportRequest& request);
// Tells the audit trail that a run's automatic report could not be saved and is made again later.
void AuditReportNotSaved(const AutomaticReportRequest& request, const QString& why);

}  // namespace qzsched
