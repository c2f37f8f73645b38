/*
 * Keeps a list of reports in memory and mirrors it in a JSON file, which is read once, at the
 * first Add, Retry or Count. Add rewrites the file, and so does a Retry that shortens the list.
 * The public calls that use this state take m_lock, and the Locked helpers expect it to be held
 * already. Retry runs the caller's function under that lock, so the function must not call back
 * into the same object.
 */
#include "scheduler/history/PendingReports.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "scheduler/engine/RunHost.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::LOG_INFO;
using zlt::WriteLog;

namespace {

// A handful of reports at most wait here: a file far beyond that is not one of ours.
constexpr qint64 kMaxFileBytes = 4LL * 1024 * 1024;

const QString kTag = QStringLiteral("tag"), kGroup = QStringLiteral("group"), kTime = QStringLiteral("time");

QString whenText(const QDateTime& time) { return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

}  // namespace

QString PendingReports::DefaultFilePath() { return zlt::Folders::dataFile(QStringLiteral("PendingReports.json")); }

PendingReports::PendingReports(QString path) : m_path(std::move(path)) {}

void PendingReports::loadLocked() {
    if (m_loaded) return;
    // Set before the read, so the file is read at most once for each object, whatever the read
    // gives.
    m_loaded = true;
    QByteArray bytes;
    QString error;
    const zlt::LimitedRead read = zlt::readJsonFileLimited(m_path, kMaxFileBytes, &bytes, &error);
    if (read == zlt::LimitedRead::Missing) return;
    if (read != zlt::LimitedRead::Read) {
        WriteLog(GetAppLog(), LOG_ERROR, "The automatic reports still to be made cannot be read from %s: %s", m_path,
                 error);
        return;
    }
    // Text that is no JSON array gives an empty array here, and an entry that is no object gives
    // an empty tag, which the next check drops.
    for (const QJsonValue& value : QJsonDocument::fromJson(bytes).array()) {
        const QJsonObject o = value.toObject();
        Report report{o.value(kTag).toString(), o.value(kGroup).toString(),
                      QDateTime::fromString(o.value(kTime).toString(), Qt::ISODateWithMs)};
        if (!report.tag.isEmpty() && report.time.isValid()) m_reports.push_back(std::move(report));
    }
}

void PendingReports::saveLocked() {
    // An empty list is stored as no file at all, which loadLocked reads back as Missing and so as
    // an empty list.
    if (m_reports.empty()) {
        QFile::remove(m_path);
        return;
    }
    QJsonArray array;
    // Milliseconds are written because Add compares the time too: cut to seconds, a report read
    // back after a restart could not match the same run.
    for (const Report& r : m_reports)
        array.append(QJsonObject{{kTag, r.tag}, {kGroup, r.group}, {kTime, r.time.toString(Qt::ISODateWithMs)}});
    QString error;
    // Not written, the reports are still held here and made while the scheduler runs; only a restart forgets them.
    if (!zlt::writeFileAtomically(m_path, QJsonDocument(array).toJson(QJsonDocument::Compact), &error))
        WriteLog(GetAppLog(), LOG_ERROR, "The automatic reports still to be made cannot be written to %s: %s", m_path,
                 error);
}

void PendingReports::Add(const AutomaticReportRequest& request) {
    const std::lock_guard lock(m_lock);
    loadLocked();
    const Report report{request.tag, request.groupName, request.testTime};
    // A report with the same tag, group and time is held once. The save below runs for a duplicate
    // too, which gives an earlier failed write another chance.
    if (std::find(m_reports.begin(), m_reports.end(), report) == m_reports.end()) m_reports.push_back(report);
    saveLocked();
    // Replaces a notice not yet taken. Both values go in by one arg call, so a "%2" inside a tag
    // stays as it is.
    m_notice = QStringLiteral(
                   "The automatic report of the run of %1 at %2 could not be saved. It is made again each minute, "
                   "after the next run and at the next start until it is saved.")
                   .arg(report.tag, whenText(report.time));
}

std::size_t PendingReports::Retry(const Make& make) {
    const std::lock_guard lock(m_lock);
    loadLocked();
    if (m_reports.empty()) return 0;
    QStringList made;
    // Collects only the NotSaved reports, in their old order; Saved and NoData both leave the
    // list, but only Saved is told to the user.
    std::vector<Report> left;
    for (const Report& report : m_reports) {
        AutomaticReportRequest request;
        request.tag = report.tag;
        request.groupName = report.group;
        request.testTime = report.time;
        const Made result = make(request);
        if (result == Made::NotSaved) {
            left.push_back(report);
            continue;
        }
        if (result == Made::Saved) {
            WriteLog(GetAppLog(), LOG_INFO, "The automatic report of %s at %s is saved now", report.tag,
                     whenText(report.time));
            made << QStringLiteral("%1 at %2").arg(report.tag, whenText(report.time));
        }
    }
    // Since left is a part of m_reports, equal sizes mean that nothing changed, and the file is
    // not written again each minute for nothing.
    if (left.size() != m_reports.size()) {
        m_reports = std::move(left);
        saveLocked();
    }
    if (!made.isEmpty())
        m_notice =
            QStringLiteral("The automatic report of the run of %1 is saved now.").arg(made.join(QStringLiteral(", ")));
    return m_reports.size();
}

std::size_t PendingReports::Count() {
    const std::lock_guard lock(m_lock);
    loadLocked();
    return m_reports.size();
}

QString PendingReports::TakeNotice() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_notice, QString());
}

}  // namespace qzsched
