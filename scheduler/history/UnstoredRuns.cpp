#include "scheduler/history/UnstoredRuns.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <utility>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::LOG_INFO;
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

// The runs of a text that is not a whole list: every entry that is a whole object and reads as a run, in order. A
// list cut short, or damaged in one entry, keeps the others. Walked once, without recursion.
std::vector<UnstoredRuns::Run> salvageRuns(QByteArrayView text) {
    std::vector<UnstoredRuns::Run> runs;
    qsizetype at = text.indexOf('[');
    if (at < 0) return runs;
    for (++at; at < text.size();) {
        const char c = text[at];
        if (c == ']') break;
        if (c != '{') {
            ++at;
            continue;
        }
        // The object's end: braces and brackets counted outside strings.
        int depth = 0;
        bool inString = false;
        qsizetype end = at;
        for (; end < text.size(); ++end) {
            const char d = text[end];
            if (inString) {
                if (d == '\\')
                    ++end;
                else if (d == '"')
                    inString = false;
            } else if (d == '"') {
                inString = true;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if ((d == '}' || d == ']') && --depth == 0) {
                break;
            }
        }
        if (end >= text.size()) break;  // cut short here
        const QJsonDocument entry = QJsonDocument::fromJson(text.sliced(at, end + 1 - at).toByteArray());
        UnstoredRuns::Run run;
        if (entry.isObject() && fromJson(entry.object(), &run)) {
            runs.push_back(std::move(run));
            at = end + 1;
        } else {
            // A damaged entry is passed whole: each byte is looked at once, however the text nests.
            at = end + 1;
        }
    }
    return runs;
}

}  // namespace

QString UnstoredRuns::DefaultFilePath() { return zlt::Folders::dataFile(QStringLiteral("UnstoredHistoryRuns.json")); }

UnstoredRuns::UnstoredRuns(QString path) : m_path(std::move(path)) {}

UnstoredRuns::Contents UnstoredRuns::ReadAll() const {
    Contents contents;
    QByteArray bytes;
    QString error;
    // A few runs a day at most are kept here: a file far beyond that is damaged, and is not read whole to find out;
    // one whose first bytes are no JSON is not read on at all. A named pipe or a device is never opened to wait.
    const zlt::LimitedRead read = zlt::readJsonFileLimited(m_path, kMaxFileBytes, &bytes, &error);
    if (read == zlt::LimitedRead::Missing) return contents;
    const QString shown = QDir::toNativeSeparators(m_path);
    if (read == zlt::LimitedRead::Unreadable) {
        WriteLog(GetAppLog(), LOG_ERROR, "The runs kept for the History list cannot be read from %s: %s", m_path,
                 error);
        contents.unreadable = true;
        contents.notice = QStringLiteral(
                              "The file of runs kept for the History list %1 cannot be read (%2). It is left as it "
                              "is; runs kept now are held by the running scheduler until it can be read.")
                              .arg(shown, error);
        return contents;
    }
    bool whole = false;
    if (read == zlt::LimitedRead::Read) {
        QJsonParseError parsed{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parsed);
        if (doc.isArray()) {
            whole = true;
            for (const QJsonValue& value : doc.array()) {
                Run run;
                if (fromJson(value, &run))
                    contents.runs.push_back(std::move(run));
                else
                    whole = false;
            }
            if (!whole) error = QStringLiteral("an entry is not a kept run");
        } else {
            error = parsed.error != QJsonParseError::NoError
                        ? QStringLiteral("%1 at offset %2").arg(parsed.errorString()).arg(parsed.offset)
                        : QStringLiteral("it holds no list of runs");
            contents.runs = salvageRuns(bytes);
        }
    } else if (read == zlt::LimitedRead::TooLarge) {
        // What fits within the bound is still read for the runs it holds, unless its start is no JSON at all.
        QFile file;
        if (zlt::openRegularFile(file, m_path) && zlt::jsonHeadProblem(file.peek(64 * 1024)).isEmpty())
            contents.runs = salvageRuns(file.read(kMaxFileBytes));
    }
    if (whole) return contents;

    // Written over, the runs it still holds would be lost for good; moved aside, they can be looked at.
    const QString aside = zlt::damagedCopyName(m_path, zlt::Clock::instance().currentDateTimeLocal());
    WriteLog(GetAppLog(), LOG_ERROR,
             "The runs kept for the History list in %s are damaged (%s); the file is moved to %s and the %d runs "
             "that can still be read are kept",
             m_path, error, aside, int(contents.runs.size()));
    if (!QFile::rename(m_path, aside)) {
        WriteLog(GetAppLog(), LOG_ERROR, "The damaged file %s cannot be moved aside", m_path);
        contents.unreadable = true;
        contents.notice = QStringLiteral(
                              "The file of runs kept for the History list %1 is damaged (%2) and could not be moved "
                              "aside. It is left as it is; the %3 runs that could be read from it are listed, and "
                              "runs kept now are held by the running scheduler.")
                              .arg(shown, error)
                              .arg(contents.runs.size());
        return contents;
    }
    // What could be read is kept.
    QString notWritten;
    if (!contents.runs.empty() && !Replace(contents.runs, &notWritten)) {
        contents.salvagedOnly = true;
        contents.notice = QStringLiteral(
                              "The file of runs kept for the History list %1 was damaged (%2). It was kept as %3; the "
                              "%4 runs that could still be read from it cannot be written to a new file (%5), so the "
                              "running scheduler holds them, lists them on the History page and writes them there "
                              "once it can.")
                              .arg(shown, error, QDir::toNativeSeparators(aside))
                              .arg(contents.runs.size())
                              .arg(notWritten);
        return contents;
    }
    contents.notice = QStringLiteral(
                          "The file of runs kept for the History list %1 was damaged (%2). It was kept as %3, and "
                          "the %4 runs that could still be read from it are kept.")
                          .arg(shown, error, QDir::toNativeSeparators(aside))
                          .arg(contents.runs.size());
    return contents;
}

bool UnstoredRuns::Add(const Run& run, QString* why) const {
    Contents contents = ReadAll();
    if (contents.unreadable) {
        if (why) *why = contents.notice;
        return false;
    }
    contents.runs.push_back(run);
    return Replace(contents.runs, why);
}

bool UnstoredRuns::Replace(const std::vector<Run>& runs, QString* why) const {
    if (runs.empty()) {
        if (!QFile::exists(m_path) || QFile::remove(m_path)) return true;
        WriteLog(GetAppLog(), LOG_ERROR, "The file of runs kept for the History list cannot be removed: %s", m_path);
        if (why) *why = QStringLiteral("%1 cannot be removed").arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    QJsonArray array;
    for (const Run& run : runs) array.append(toJson(run));
    QString error;
    if (zlt::writeFileAtomically(m_path, QJsonDocument(array).toJson(QJsonDocument::Indented), &error)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "The runs kept for the History list cannot be written to %s: %s", m_path, error);
    if (why) *why = error;
    return false;
}

KeptRuns::KeptRuns(QString path) : m_file(std::move(path)) {}

UnstoredRuns::Contents KeptRuns::readLocked() {
    UnstoredRuns::Contents contents = m_file.ReadAll();
    if (contents.salvagedOnly) {
        // Held as any run the file could not take: listed, written once the file can take them, said at exit.
        m_held.insert(m_held.begin(), std::make_move_iterator(contents.runs.begin()),
                      std::make_move_iterator(contents.runs.end()));
        contents.runs.clear();
        contents.salvagedOnly = false;
    }
    // A file that cannot be read is told once, not at every listing.
    if (!contents.notice.isEmpty() && contents.notice != m_lastNotice) m_notice = m_lastNotice = contents.notice;
    return contents;
}

KeptRuns::Kept KeptRuns::Keep(const UnstoredRuns::Run& run) {
    const std::lock_guard lock(m_keptLock);
    m_held.push_back(run);
    Kept kept;
    kept.onDisk = writeHeldLocked(&kept.why);
    return kept;
}

bool KeptRuns::writeHeldLocked(QString* why) {
    if (m_held.empty()) return true;
    UnstoredRuns::Contents contents = readLocked();
    if (contents.unreadable) {
        if (why) *why = contents.notice;
        return false;
    }
    contents.runs.insert(contents.runs.end(), m_held.begin(), m_held.end());
    if (!m_file.Replace(contents.runs, why)) return false;
    m_held.clear();
    return true;
}

bool KeptRuns::WriteHeldRuns() {
    const std::lock_guard lock(m_keptLock);
    const std::size_t held = m_held.size();
    if (!writeHeldLocked(nullptr)) return false;
    if (held > 0)
        WriteLog(GetAppLog(), LOG_INFO, "%d kept runs held by the scheduler are now written to %s", int(held),
                 m_file.path());
    return true;
}

std::size_t KeptRuns::HeldCount() const {
    const std::lock_guard lock(m_keptLock);
    return m_held.size();
}

std::vector<UnstoredRuns::Run> KeptRuns::Runs() {
    const std::lock_guard lock(m_keptLock);
    std::vector<UnstoredRuns::Run> runs = readLocked().runs;
    runs.insert(runs.end(), m_held.begin(), m_held.end());
    return runs;
}

std::vector<UnstoredRuns::Run> KeptRuns::StoreRuns(const std::function<bool(const UnstoredRuns::Run&)>& store) {
    const std::lock_guard lock(m_keptLock);
    const UnstoredRuns::Contents contents = readLocked();
    std::vector<UnstoredRuns::Run> runs = contents.runs;
    runs.insert(runs.end(), m_held.begin(), m_held.end());
    std::vector<UnstoredRuns::Run> left;
    for (const UnstoredRuns::Run& run : runs)
        if (!store(run)) left.push_back(run);
    if (left.size() == runs.size()) return left;
    // The file is written once the pass is done; a run stored before the process ended and kept still in the file
    // is recognised by the database when stored again.
    if (contents.unreadable || !m_file.Replace(left)) {
        // Those held here and stored are held no more; the others stay held.
        std::erase_if(m_held, [&](const UnstoredRuns::Run& run) {
            return std::find(left.begin(), left.end(), run) == left.end();
        });
        return left;
    }
    m_held.clear();
    return left;
}

QString KeptRuns::TakeNotice() {
    const std::lock_guard lock(m_keptLock);
    return std::exchange(m_notice, QString());
}

}  // namespace qzsched
