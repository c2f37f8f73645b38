// Automatic reports that could not be saved when their run ended (a disk nearly full, a report folder that cannot be
// made): kept in a small file of the data folder, or held by the running scheduler where that file cannot be
// written either, and made again each minute, after the next run and at the next start until one is saved.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <mutex>
#include <vector>

namespace qzsched {

struct AutomaticReportRequest;

class PendingReports {
public:
    struct Report {
        QString tag;
        QString group;
        QDateTime time;

        friend bool operator==(const Report&, const Report&) = default;
    };
    // What one attempt at a report gave: saved, nothing to report on (it is never tried again), or not saved.
    enum class Made { Saved, NoData, NotSaved };
    using Make = std::function<Made(const AutomaticReportRequest&)>;

    static QString DefaultFilePath();
    explicit PendingReports(QString path = DefaultFilePath());

    // A report that could not be saved, to be made again; told in the audit trail and in the next notice.
    void Add(const AutomaticReportRequest& request);
    // Makes each pending report again; the number still pending.
    std::size_t Retry(const Make& make);
    std::size_t Count();
    // What the user is to be told since the last call (reports not saved, or saved later); empty when nothing.
    QString TakeNotice();

    const QString& path() const { return m_path; }

private:
    void loadLocked();
    void saveLocked();

    const QString m_path;
    std::mutex m_lock;  // guards everything below
    bool m_loaded = false;
    std::vector<Report> m_reports;
    QString m_notice;
};

// The report a task asks for after its run, as GenerateAutomaticReport makes it, with what became of it.
// why: the step that failed.
PendingReports::Made MakeAutomaticReport(const AutomaticReportRequest& request, QString* why = nullptr);

}  // namespace qzsched
