#include "scheduler/history/UnstoredRuns.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::WriteLog;

namespace {

constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;

const QString kTag = QStringLiteral("tag"), kGroup = QStringLiteral("group"), kKind = QStringLiteral("kind"),
              kTime = QStringLiteral("time"), kRecord = QStringLiteral("record");

QJsonObject toJson(const UnstoredRuns::Run& run) {
    QJsonObject o{
        {kTag, run.tag}, {kGroup, run.group}, {kKind, run.kind}, {kTime, run.time.toString(Qt::ISODateWithMs)}};
    if (!run.record.isEmpty()) o.insert(kRecord, run.record);
    return o;
}

bool fromJson(const QJsonValue& value, UnstoredRuns::Run* run) {
    const QJsonObject o = value.toObject();
    if (!o.value(kTag).isString() || !o.value(kGroup).isString() || !o.value(kKind).isDouble() ||
        !o.value(kTime).isString())
        return false;
    run->tag = o.value(kTag).toString();
    run->group = o.value(kGroup).toString();
    run->kind = o.value(kKind).toInt(-1);
    run->time = QDateTime::fromString(o.value(kTime).toString(), Qt::ISODateWithMs);
    if (o.contains(kRecord)) {
        if (!o.value(kRecord).isObject() || o.value(kRecord).toObject().isEmpty()) return false;
        run->record = o.value(kRecord).toObject();
    }
    return run->kind >= 0 && run->time.isValid();
}

}  // namespace

QString UnstoredRuns::DefaultFilePath() { return zlt::Folders::dataFile(QStringLiteral("UnstoredHistoryRuns.json")); }

UnstoredRuns::UnstoredRuns(QString path) : m_path(std::move(path)) {}

std::vector<UnstoredRuns::Run> UnstoredRuns::Read() const {
    std::vector<Run> runs;
    QByteArray bytes;
    QString error;
    // A few runs a day at most are kept here: a file far beyond that is damaged, and is not read to find out.
    const zlt::LimitedRead read = zlt::readFileLimited(m_path, kMaxFileBytes, &bytes, &error);
    if (read == zlt::LimitedRead::Missing) return runs;
    if (read == zlt::LimitedRead::Unreadable) {
        WriteLog(GetAppLog(), LOG_ERROR, "The runs kept for the History list cannot be read from %s: %s", m_path,
                 error);
        return runs;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    bool whole = doc.isArray();
    for (const QJsonValue& value : doc.array()) {
        Run run;
        if (fromJson(value, &run))
            runs.push_back(std::move(run));
        else
            whole = false;
    }
    if (!whole) {
        // Written over, the runs it still holds would be lost for good; moved aside, they can be looked at.
        const QString aside = zlt::damagedCopyName(m_path, zlt::Clock::instance().currentDateTimeLocal());
        WriteLog(GetAppLog(), LOG_ERROR,
                 "The runs kept for the History list in %s are damaged; the file is moved to %s", m_path, aside);
        if (!QFile::rename(m_path, aside)) {
            WriteLog(GetAppLog(), LOG_ERROR, "The damaged file %s cannot be moved aside", m_path);
            return {};
        }
        // What could be read is kept.
        if (!runs.empty()) UnstoredRuns(m_path).Replace(runs);
    }
    return runs;
}

bool UnstoredRuns::Add(const Run& run) {
    std::vector<Run> runs = Read();
    runs.push_back(run);
    return Replace(runs);
}

bool UnstoredRuns::Replace(const std::vector<Run>& runs) {
    if (runs.empty()) {
        if (!QFile::exists(m_path) || QFile::remove(m_path)) return true;
        WriteLog(GetAppLog(), LOG_ERROR, "The file of runs kept for the History list cannot be removed: %s", m_path);
        return false;
    }
    QJsonArray array;
    for (const Run& run : runs) array.append(toJson(run));
    QString error;
    if (zlt::writeFileAtomically(m_path, QJsonDocument(array).toJson(QJsonDocument::Indented), &error)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "The runs kept for the History list cannot be written to %s: %s", m_path, error);
    return false;
}

}  // namespace qzsched
