#include "host/PlantState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "simulator/Plant.h"

namespace plant {

QString PlantState::defaultPath() { return zlt::Folders::dataFile(QStringLiteral("krv-plant-state.json")); }

PlantState::PlantState(std::shared_ptr<Plant> plant, QString path, qint64 largeStateBytes)
    : m_plant(std::move(plant)), m_path(std::move(path)), m_largeStateBytes(largeStateBytes) {
    const auto devices = m_plant->devices();
    m_indexOf.reserve(qsizetype(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) m_indexOf.insert(devices[i]->config().id, int(i));
    m_revisions.assign(devices.size(), 0);
}

PlantState::~PlantState() { close(); }

void PlantState::close() {
    if (m_closed) return;
    m_closed = true;
    stopWriter();
    // A whole state still being written at the end is given up: the state and journal on disk hold everything.
    stopWhole();
    // No device may ask this object any more once it is gone.
    if (m_guarding) m_plant->setStartGuard(nullptr);
    // A large plant's state is written at the end only when it changed: rewriting hundreds of megabytes for the
    // devices' power-on time alone would keep the host from ending promptly.
    bool small = false;
    {
        const std::lock_guard lock(m_fileLock);
        small = m_bytesWritten <= m_largeStateBytes && std::size_t(m_indexOf.size()) < kDevicesWrittenInBackground;
    }
    save(small);
}

qint64 PlantState::maxStateFileBytes() const {
    return std::max(kMaxStateFileBytes, qint64(m_indexOf.size()) * kMaxStateBytesPerDevice);
}

void PlantState::restore(bool reset, const std::function<void(const QString&)>& say) {
    QFile file(m_path);
    if (!file.exists()) return;
    const QString shown = QDir::toNativeSeparators(m_path);
    if (reset) {
        QFile::remove(journalPath());
        if (file.remove())
            say(QStringLiteral("the plant starts afresh: the kept device state %1 was removed").arg(shown));
        else
            say(QStringLiteral("the kept device state %1 could not be removed: %2").arg(shown, file.errorString()));
        return;
    }
    QByteArray json;
    QString error;
    // A named pipe or a device (a /dev/zero link) in its place is never opened to wait nor read; one whose first bytes
    // are no JSON is damaged without being read whole.
    const zlt::LimitedRead read = zlt::readJsonFileLimited(m_path, maxStateFileBytes(), &json, &error);
    if (read == zlt::LimitedRead::Missing) return;
    // Writing the plant file's counters over a file not taken back would make them go back: it stays, and so do
    // the starts.
    auto keepInPlace = [&](const QString& text) {
        const std::lock_guard lock(m_fileLock);
        m_keepFileInPlace = true;
        say(text);
    };
    if (read == zlt::LimitedRead::Unreadable) {
        keepInPlace(QStringLiteral("the kept device state %1 could not be read (%2); it is left as it is, and no test "
                                   "is started until it can be read (or the host is started with --reset-plant)")
                        .arg(shown, error));
        return;
    }
    QStringList notes;
    // One far larger than any plant's state is not read at all, and set aside as a damaged one is. A state laid out
    // as this host writes it is taken back a device at a time, on several threads; any other is parsed whole.
    const bool inParts = read == zlt::LimitedRead::Read && restoreInParts(json, &notes);
    if (!inParts && (read == zlt::LimitedRead::TooLarge || read == zlt::LimitedRead::NotOfItsKind ||
                     !m_plant->restoreState(json, &error, &notes))) {
        const QString aside = zlt::damagedCopyName(m_path, zlt::Clock::wall().currentDateTimeLocal());
        if (!QFile::rename(m_path, aside)) {
            keepInPlace(
                QStringLiteral("the kept device state %1 is not usable (%2) and could not be moved aside; it is "
                               "left as it is, and no test is started until it is moved (or the host is "
                               "started with --reset-plant)")
                    .arg(shown, error));
            return;
        }
        // The changes written since belong to the state set aside.
        if (QFile::exists(journalPath()))
            QFile::rename(journalPath(),
                          zlt::damagedCopyName(journalPath(), zlt::Clock::wall().currentDateTimeLocal()));
        say(QStringLiteral("the kept device state %1 is not usable (%2); it was kept aside as %3 and the plant starts "
                           "as its plant file says")
                .arg(shown, error, QDir::toNativeSeparators(aside)));
        return;
    }
    // The devices that changed since the file was last written whole, each as it last was.
    const int generation = generationOf(json);
    QByteArray journal;
    // The lines taken back stay in the journal this host writes: until its whole state is on disk, they are the
    // only record of those devices' changes, and a rewritten journal without them would lose them.
    QByteArray takenBack;
    if (zlt::readFileLimited(journalPath(), kMaxJournalReadBytes, &journal, &error) == zlt::LimitedRead::Read) {
        for (const QByteArray& line : journal.split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            const QJsonObject change = QJsonDocument::fromJson(line).object();
            // A change of an earlier whole state was written into the file since.
            if (change.value("generation").toInt(-1) != generation) continue;
            const QJsonObject device = change.value("device").toObject();
            const auto d = m_plant->device(device.value("id").toString());
            QString why;
            if (!d)
                notes << QStringLiteral("%1: the plant has no such device").arg(device.value("id").toString());
            else if (!d->restoreState(device, &why))
                notes << why;
            else
                takenBack += line.trimmed() + '\n';
        }
    }
    for (const QString& note : notes) say(QStringLiteral("kept device state not taken back: %1").arg(note));
    say(QStringLiteral("the devices go on from their kept state %1 (--reset-plant starts afresh)").arg(shown));
    const std::lock_guard lock(m_fileLock);
    m_haveState = true;
    m_bytesWritten = json.size();
    m_generation = generation;
    m_journal = takenBack;
}

namespace {

// Runs work(0) ... work(count - 1), on several threads when there are many.
void forEachOnThreads(std::size_t count, const std::function<void(std::size_t)>& work) {
    constexpr std::size_t kManyForThreads = 2048;
    const std::size_t threads =
        count < kManyForThreads ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const auto range = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) work(k);
    };
    if (threads == 1) return range(0, count);
    std::vector<std::thread> workers;
    const std::size_t share = (count + threads - 1) / threads;
    for (std::size_t from = 0; from < count; from += share)
        workers.emplace_back(range, from, std::min(count, from + share));
    for (std::thread& worker : workers) worker.join();
}

// Where each device's part of a kept state lies (offset, length), for a state laid out as the host writes it:
// {"devices":[{...},...],"plantState":1,...}, found without parsing the whole text. False for any other text.
bool devicePartsOf(const QByteArray& json, std::vector<std::pair<qsizetype, qsizetype>>* parts) {
    const char* p = json.constData();
    const qsizetype n = json.size();
    qsizetype i = 0;
    const auto space = [&] {
        while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t')) ++i;
    };
    const auto skipString = [&] {
        for (++i; i < n; ++i) {
            if (p[i] == '\\')
                ++i;
            else if (p[i] == '"')
                return ++i, true;
        }
        return false;
    };
    const auto skipValue = [&] {
        if (i >= n) return false;
        if (p[i] == '"') return skipString();
        if (p[i] == '{' || p[i] == '[') {
            int depth = 0;
            while (i < n) {
                const char c = p[i];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    ++i;
                    return true;
                }
                ++i;
            }
            return false;
        }
        const qsizetype from = i;
        while (i < n && p[i] != ',' && p[i] != '}' && p[i] != ']' && p[i] != ' ' && p[i] != '\n' && p[i] != '\r' &&
               p[i] != '\t')
            ++i;
        return i > from;
    };
    bool isState = false;
    bool haveDevices = false;
    space();
    if (i >= n || p[i] != '{') return false;
    ++i;
    for (;;) {
        space();
        if (i >= n || p[i] != '"') return false;
        const qsizetype keyFrom = i;
        if (!skipString()) return false;
        const QByteArrayView key(p + keyFrom + 1, i - keyFrom - 2);
        space();
        if (i >= n || p[i] != ':') return false;
        ++i;
        space();
        if (key == QByteArrayView("devices")) {
            if (haveDevices || i >= n || p[i] != '[') return false;
            haveDevices = true;
            ++i;
            space();
            if (i < n && p[i] == ']') {
                ++i;
            } else {
                for (;;) {
                    space();
                    if (i >= n || p[i] != '{') return false;
                    const qsizetype from = i;
                    if (!skipValue()) return false;
                    parts->emplace_back(from, i - from);
                    space();
                    if (i < n && p[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (i < n && p[i] == ']') {
                        ++i;
                        break;
                    }
                    return false;
                }
            }
        } else {
            const qsizetype from = i;
            if (!skipValue()) return false;
            if (key == QByteArrayView("plantState"))
                isState = QByteArrayView(p + from, i - from) == QByteArrayView("1");
        }
        space();
        if (i < n && p[i] == ',') {
            ++i;
            continue;
        }
        if (i < n && p[i] == '}') {
            ++i;
            break;
        }
        return false;
    }
    space();
    return i == n && isState && haveDevices;
}

}  // namespace

bool PlantState::restoreInParts(const QByteArray& json, QStringList* notes) {
    std::vector<std::pair<qsizetype, qsizetype>> parts;
    if (!devicePartsOf(json, &parts)) return false;
    const auto parse = [&](std::size_t k) {
        const auto [at, size] = parts[k];
        return QJsonDocument::fromJson(QByteArray::fromRawData(json.constData() + at, size));
    };
    // Every part is judged first: a state with a damaged part is parsed whole (and set aside), with no device taken
    // back from it.
    std::vector<QString> ids(parts.size());
    std::atomic<bool> damaged{false};
    forEachOnThreads(parts.size(), [&](std::size_t k) {
        const QJsonDocument part = parse(k);
        if (!part.isObject())
            damaged = true;
        else
            ids[k] = part.object().value("id").toString();
    });
    if (damaged) return false;
    // A device named twice is taken back in the file's order, the later part last.
    std::vector<bool> later(parts.size(), false);
    QHash<QString, std::size_t> first;
    first.reserve(qsizetype(parts.size()));
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (first.contains(ids[k]))
            later[k] = true;
        else
            first.insert(ids[k], k);
    std::vector<QString> why(parts.size());
    const auto restoreOne = [&](std::size_t k) {
        const auto d = m_plant->device(ids[k]);
        if (!d)
            why[k] = QStringLiteral("%1: the plant has no such device").arg(ids[k]);
        else if (!d->restoreState(parse(k).object(), &why[k]) && why[k].isEmpty())
            why[k] = ids[k];
    };
    forEachOnThreads(parts.size(), [&](std::size_t k) {
        if (!later[k]) restoreOne(k);
    });
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (later[k]) restoreOne(k);
    for (const QString& w : why)
        if (!w.isEmpty()) *notes << w;
    return true;
}

QString PlantState::journalPath() const { return m_path + QStringLiteral(".changes"); }

int PlantState::generationOf(const QByteArray& json) {
    // The whole state's "generation" is written last, after its devices.
    const qsizetype at = json.lastIndexOf("\"generation\":");
    if (at < 0) return 0;
    qsizetype end = at + 13;
    while (end < json.size() && (json[end] == '-' || (json[end] >= '0' && json[end] <= '9'))) ++end;
    return json.mid(at + 13, end - at - 13).toInt();
}

namespace {

QString refusedStarts(const QString& why) {
    return QStringLiteral("the device state cannot be kept (%1); no test is started until it can be").arg(why);
}

const QByteArray kPowerOnKey = "\"powerOnSeconds\":";

// Writes data as the file at path as writeFileAtomically does (a temporary file beside it, every write checked,
// synced, its size confirmed, then renamed over it), a piece at a time, each piece sent to the disk as it is
// written: a request to stop is taken between pieces and leaves the previous file as it was. A large plant's whole
// state takes seconds to reach the disk, and the host is not to wait for it when asked to end.
enum class Streamed { Written, Failed, Stopped };
// `next` puts the next piece into its buffer; false once there is none.
Streamed writeFileInPieces(const QString& path, const std::function<bool(QByteArray*)>& next,
                           const std::atomic<bool>& stop, QString* error, qint64* size) {
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    QByteArray tempName = QFile::encodeName(info.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkstemp(tempName.data());
    if (fd < 0) {
        *error = QStringLiteral("%1 could not be written: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        return Streamed::Failed;
    }
    const auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(tempName.constData());
        if (err == 0) return Streamed::Stopped;
        *error = QStringLiteral("%1 could not be written: %2. The previous file was kept.")
                     .arg(shown, QString::fromLocal8Bit(std::strerror(err)));
        return Streamed::Failed;
    };
    struct stat existing {};
    mode_t mode = 0644;
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    QByteArray piece;
    qint64 total = 0;
    while (next(&piece)) {
        if (stop) return abandon(0);
        for (qsizetype at = 0; at < piece.size();) {
            const ssize_t n = ::write(fd, piece.constData() + at, std::size_t(piece.size() - at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return abandon(errno);
            if (n == 0) return abandon(ENOSPC);
            at += n;
        }
        // Sent to the disk now, so that the sync at the end finds little left to wait for.
        ::sync_file_range(fd, total, piece.size(), SYNC_FILE_RANGE_WRITE);
        total += piece.size();
        piece.clear();
    }
    if (stop) return abandon(0);
    if (::fsync(fd) != 0) return abandon(errno);
    struct stat written {};
    if (::fstat(fd, &written) != 0) return abandon(errno);
    if (written.st_size != off_t(total)) return abandon(ENOSPC);
    *size = total;
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        *error = QStringLiteral("%1 could not be written: %2. The previous file was kept.")
                     .arg(shown, QString::fromLocal8Bit(std::strerror(err)));
        return Streamed::Failed;
    }
    if (::rename(tempName.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        *error = QStringLiteral("%1 could not be replaced: %2. The previous file was kept.")
                     .arg(shown, QString::fromLocal8Bit(std::strerror(err)));
        return Streamed::Failed;
    }
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return Streamed::Written;
}

}  // namespace

PlantState::Kept PlantState::encode(const QByteArray& compactJson) {
    Kept kept;
    const qsizetype key = compactJson.indexOf(kPowerOnKey);
    if (key < 0) {
        kept.head = compactJson;
        return kept;
    }
    const qsizetype value = key + kPowerOnKey.size();
    qsizetype end = value;
    while (end < compactJson.size() && compactJson[end] != ',' && compactJson[end] != '}') ++end;
    kept.head = compactJson.left(value);
    kept.tail = compactJson.mid(end);
    kept.powerOnSeconds = std::uint32_t(compactJson.mid(value, end - value).toDouble());
    return kept;
}

QByteArray PlantState::compose(const std::vector<Kept>& kept, int generation) {
    qsizetype size = 64;
    for (const Kept& k : kept) size += k.head.size() + k.tail.size() + 12;
    QByteArray out;
    out.reserve(size);
    out += "{\"devices\":[";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += ',';
        const Kept& k = kept[i];
        out += k.head;
        if (!k.tail.isEmpty()) out += QByteArray::number(k.powerOnSeconds);
        out += k.tail;
    }
    out += "],\"plantState\":1,\"generation\":";
    out += QByteArray::number(generation);
    out += '}';
    return out;
}

QByteArray PlantState::changeLineLocked(std::size_t index, int generation) const {
    const Kept& k = m_kept[index];
    QByteArray line = "{\"generation\":" + QByteArray::number(generation) + ",\"device\":";
    line += k.head;
    if (!k.tail.isEmpty()) line += QByteArray::number(k.powerOnSeconds);
    line += k.tail;
    line += "}\n";
    return line;
}

bool PlantState::writeLocked(QString* error, const std::vector<std::size_t>& changed, bool whole) {
    if (m_keepFileInPlace) {
        *error = QStringLiteral("%1 could not be read at start and is not written over")
                     .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    // A whole state is composed from every device's part, once all are encoded and no whole state is being written
    // in the background.
    const bool composable = m_complete && !m_background;
    if (!m_haveState && !composable) {
        // Nothing on disk yet and no whole state to write (a large plant's first start): an empty state first, which
        // the journal of changes then follows. Its devices are as the plant file made them until the whole state is
        // there.
        const QByteArray empty =
            "{\"devices\":[],\"plantState\":1,\"generation\":" + QByteArray::number(m_generation + 1) + '}';
        if (!zlt::writeFileAtomically(m_path, empty, error)) return false;
        m_haveState = true;
        m_bytesWritten = empty.size();
        ++m_generation;
        m_journal.clear();
        QFile::remove(journalPath());
        if (changed.empty()) return true;
    }
    // A large plant's state is not written whole for a few devices' changes: those devices are written to the
    // journal of changes beside it, which the next start takes back after the state, until the journal has grown
    // enough to be folded into a whole state again. While the whole state is written in the background (or cannot
    // be composed yet), the journal takes every change, and its lines are written for the coming whole state too,
    // so that they hold whichever of the two states is on disk when the host ends.
    const bool large =
        m_bytesWritten > m_largeStateBytes || std::size_t(m_indexOf.size()) >= kDevicesWrittenInBackground;
    if ((!whole || !composable) && m_haveState && large) {
        QByteArray journal = m_journal;
        for (std::size_t i : changed) {
            journal += changeLineLocked(i, m_generation);
            if (m_wholeGeneration != 0) journal += changeLineLocked(i, m_wholeGeneration);
        }
        if (journal.size() <= kMaxJournalBytes || (!composable && journal.size() <= kMaxJournalReadBytes)) {
            if (!zlt::writeFileAtomically(journalPath(), journal, error)) return false;
            m_journal = std::move(journal);
            return true;
        }
    }
    if (!composable) {
        *error = QStringLiteral("the journal of changes %1 is full while the whole state is being written")
                     .arg(QDir::toNativeSeparators(journalPath()));
        return false;
    }
    const QByteArray json = compose(m_kept, m_generation + 1);
    if (!zlt::writeFileAtomically(m_path, json, error)) return false;
    m_haveState = true;
    m_bytesWritten = json.size();
    ++m_generation;
    // The journal's changes are in the whole state now (and stale by their generation should it stay).
    m_journal.clear();
    QFile::remove(journalPath());
    return true;
}

bool PlantState::setProblemLocked(const QString& problem) {
    if (problem == m_problem) return false;
    m_problem = problem;
    if (problem.isEmpty())
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "The plant's device state is kept again in %s",
                      QDir::toNativeSeparators(m_path));
    else
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The plant's device state: %s", problem);
    return true;
}

bool PlantState::save(bool always) {
    const std::lock_guard pass(m_passLock);
    return passLocked(always);
}

bool PlantState::passLocked(bool always) {
    // The devices are asked before the file's lock is taken: a device's lock is never wanted while that lock is
    // held. Only the devices whose state moved on are encoded again.
    const auto devices = m_plant->devices();
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::uint64_t revision = devices[i]->stateRevision();
        if (revision == m_revisions[i]) continue;
        m_revisions[i] = revision;
        changed.push_back(i);
    }
    if (!always && changed.empty()) {
        // While the state cannot be kept, every interval tries again, so the host notices when it can.
        const std::lock_guard lock(m_fileLock);
        if (m_problem.isEmpty()) return true;
    }
    std::vector<std::uint64_t> revisions;
    revisions.reserve(changed.size());
    for (std::size_t i : changed) revisions.push_back(m_revisions[i]);
    encodeParts(devices, changed, revisions);
    // Every device's power-on time as it is now goes into the file with it.
    std::vector<std::uint32_t> powerOn(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) powerOn[i] = devices[i]->powerOnSeconds();
    bool ok = true;
    bool told = false;
    QString problem;
    {
        const std::lock_guard lock(m_fileLock);
        if (changed.size() == devices.size()) m_complete = true;
        for (std::size_t i = 0; i < devices.size(); ++i) m_kept[i].powerOnSeconds = powerOn[i];
        QString error;
        // Asked to write always (the start, a small plant's end), the state is written whole.
        ok = writeLocked(&error, changed, always);
        problem = ok ? QString() : refusedStarts(error);
        told = setProblemLocked(problem);
    }
    if (told) emit problemChanged(problem);
    return ok;
}

void PlantState::encodeParts(const std::vector<std::shared_ptr<SimulatedDevice>>& devices,
                             const std::vector<std::size_t>& indexes, const std::vector<std::uint64_t>& revisions) {
    // Many devices (a large plant's first write) are encoded on several threads: each device has its own lock.
    std::vector<Kept> encoded(indexes.size());
    const auto encodeRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            encoded[k] = encode(QJsonDocument(devices[indexes[k]]->saveState()).toJson(QJsonDocument::Compact));
    };
    constexpr std::size_t kDevicesForThreads = 2048;
    const std::size_t threads =
        indexes.size() < kDevicesForThreads ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (threads == 1) {
        encodeRange(0, indexes.size());
    } else {
        std::vector<std::thread> workers;
        const std::size_t share = (indexes.size() + threads - 1) / threads;
        for (std::size_t from = 0; from < indexes.size(); from += share)
            workers.emplace_back(encodeRange, from, std::min(indexes.size(), from + share));
        for (std::thread& worker : workers) worker.join();
    }
    const std::lock_guard lock(m_fileLock);
    if (m_kept.size() != devices.size()) m_kept.resize(devices.size());
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        // A part encoded meanwhile from a later state of the device stays.
        if (revisions[k] < m_kept[indexes[k]].revision) continue;
        Kept& kept = m_kept[indexes[k]];
        kept = std::move(encoded[k]);
        kept.revision = revisions[k];
        // A run number given out stays in the state with it.
        const auto reserved = m_reserved.constFind(devices[indexes[k]]->config().id);
        if (reserved != m_reserved.cend()) withReservation(kept, *reserved);
    }
}

void PlantState::withReservation(Kept& kept, int reserved) {
    QByteArray json = kept.head;
    if (!kept.tail.isEmpty()) json += QByteArray::number(kept.powerOnSeconds);
    json += kept.tail;
    QJsonObject state = QJsonDocument::fromJson(json).object();
    if (state.contains("counterReserved") && state.value("counterReserved").toInt() >= reserved) return;
    state.insert("counterReserved", reserved);
    const std::uint64_t revision = kept.revision;
    kept = encode(QJsonDocument(state).toJson(QJsonDocument::Compact));
    kept.revision = revision;
}

bool PlantState::reserveRun(const QString& deviceId, int runNumber, const std::function<QJsonObject()>& state) {
    bool changed = false;
    bool ok = false;
    QString problem;
    {
        const std::lock_guard lock(m_fileLock);
        QString error;
        const int index = m_indexOf.value(deviceId, -1);
        if (!m_haveState || index < 0 || std::size_t(index) >= m_kept.size()) {
            // Nothing kept yet (the first write failed): the whole state is written by the next save first.
            error = QStringLiteral("nothing could be written to %1 yet").arg(QDir::toNativeSeparators(m_path));
        } else {
            const int before = m_reserved.value(deviceId, 0);
            m_reserved[deviceId] = std::max(before, runNumber);
            // Only this device's part is encoded again, from what was kept of it (the device itself is locked by
            // the caller); a part not encoded yet (a large plant's whole state still being written) is taken from
            // the device as it is now.
            Kept& kept = m_kept[std::size_t(index)];
            const Kept was = kept;
            if (kept.head.isEmpty() && state) kept = encode(QJsonDocument(state()).toJson(QJsonDocument::Compact));
            withReservation(kept, m_reserved[deviceId]);
            ok = writeLocked(&error, {std::size_t(index)}, false);
            if (!ok) {
                // Not given out: the start is refused.
                kept = was;
                if (before == 0)
                    m_reserved.remove(deviceId);
                else
                    m_reserved[deviceId] = before;
            }
        }
        problem = ok ? QString() : refusedStarts(error);
        changed = setProblemLocked(problem);
    }
    if (changed) emit problemChanged(problem);
    return ok;
}

void PlantState::keep(int intervalMs) {
    stopWhole();
    if (std::size_t(m_indexOf.size()) < kDevicesWrittenInBackground) {
        save(true);
    } else {
        {
            const std::lock_guard pass(m_passLock);
            // Devices that have not changed since now are encoded by the background writer; the periodic passes
            // take the others meanwhile.
            const auto devices = m_plant->devices();
            for (std::size_t i = 0; i < devices.size(); ++i) m_revisions[i] = devices[i]->stateRevision();
        }
        bool told = false;
        QString problem;
        {
            const std::lock_guard lock(m_fileLock);
            m_kept.resize(std::size_t(m_indexOf.size()));
            m_background = true;
            m_wholeStop = false;
            QString error;
            if (!m_haveState) writeLocked(&error, {}, false);
            problem = m_haveState ? QString() : refusedStarts(error);
            told = setProblemLocked(problem);
        }
        if (told) emit problemChanged(problem);
        m_wholeWriter = std::thread([this] { writeWhole(); });
    }
    m_plant->setStartGuard([this](const QString& deviceId, int runNumber, const std::function<QJsonObject()>& state) {
        return reserveRun(deviceId, runNumber, state);
    });
    m_guarding = true;
    stopWriter();
    {
        const std::lock_guard lock(m_writerLock);
        m_writerStop = false;
    }
    // The periodic writes on a thread of their own: a large plant's file takes a while to write, and the window's
    // thread must not wait for it.
    m_writer = std::thread([this, intervalMs] {
        std::unique_lock lock(m_writerLock);
        while (!m_writerStop) {
            if (m_writerWake.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return m_writerStop; }))
                break;
            lock.unlock();
            save();
            lock.lock();
        }
    });
}

bool PlantState::writingWholeInBackground() const {
    const std::lock_guard lock(m_fileLock);
    return m_background;
}

void PlantState::writeWhole() {
    const auto finish = [this](const QString& failure) {
        const std::lock_guard lock(m_fileLock);
        m_background = false;
        m_wholeGeneration = 0;
        if (!failure.isEmpty())
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR,
                          "The plant's whole device state was not written (%s); its changes are kept in %s", failure,
                          QDir::toNativeSeparators(journalPath()));
    };
    // Every device is encoded a share at a time (a request to stop is seen between shares), beside the periodic
    // passes that keep the changes meanwhile.
    const auto devices = m_plant->devices();
    constexpr std::size_t kShare = 1024;
    for (std::size_t from = 0; from < devices.size(); from += kShare) {
        if (m_wholeStop) return finish(QString());
        std::vector<std::size_t> indexes;
        std::vector<std::uint64_t> revisions;
        for (std::size_t i = from; i < std::min(devices.size(), from + kShare); ++i) {
            revisions.push_back(devices[i]->stateRevision());
            indexes.push_back(i);
        }
        encodeParts(devices, indexes, revisions);
    }
    std::vector<Kept> parts;
    int generation = 0;
    {
        const std::lock_guard lock(m_fileLock);
        m_complete = true;
        if (m_keepFileInPlace || !m_haveState) {
            m_background = false;
            return;
        }
        // From here on the journal's lines are written for this generation as well.
        parts = m_kept;
        generation = m_wholeGeneration = m_generation + 1;
    }
    // Composed a piece at a time as it is written: the whole text of a large plant is never held at once.
    std::size_t done = 0;
    const auto next = [&](QByteArray* piece) {
        constexpr qsizetype kPiece = qsizetype(4) * 1024 * 1024;
        if (done > parts.size()) return false;
        if (done == 0) *piece += "{\"devices\":[";
        for (; done < parts.size() && piece->size() < kPiece; ++done) {
            if (done > 0) *piece += ',';
            const Kept& k = parts[done];
            *piece += k.head;
            if (!k.tail.isEmpty()) *piece += QByteArray::number(k.powerOnSeconds);
            *piece += k.tail;
            parts[done] = Kept();
        }
        if (done == parts.size()) {
            *piece += "],\"plantState\":1,\"generation\":" + QByteArray::number(generation) + '}';
            ++done;
        }
        return true;
    };
    QString error;
    qint64 size = 0;
    switch (writeFileInPieces(m_path, next, m_wholeStop, &error, &size)) {
        case Streamed::Written:
            break;
        case Streamed::Stopped:
            return finish(QString());
        case Streamed::Failed:
            return finish(error);
    }
    const std::lock_guard lock(m_fileLock);
    m_background = false;
    m_wholeGeneration = 0;
    m_bytesWritten = size;
    m_generation = generation;
    // The journal's lines of the earlier state are stale now; those written for this one stay.
    const QByteArray current = "{\"generation\":" + QByteArray::number(generation) + ',';
    QByteArray journal;
    for (const QByteArray& line : m_journal.split('\n'))
        if (line.startsWith(current)) journal += line + '\n';
    m_journal = journal;
    if (journal.isEmpty())
        QFile::remove(journalPath());
    else
        zlt::writeFileAtomically(journalPath(), journal);
}

void PlantState::stopWhole() {
    if (!m_wholeWriter.joinable()) return;
    m_wholeStop = true;
    m_wholeWriter.join();
}

void PlantState::stopWriter() {
    if (!m_writer.joinable()) return;
    {
        const std::lock_guard lock(m_writerLock);
        m_writerStop = true;
    }
    m_writerWake.notify_all();
    m_writer.join();
}

QString PlantState::problem() const {
    const std::lock_guard lock(m_fileLock);
    return m_problem;
}

}  // namespace plant
