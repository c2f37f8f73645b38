/*
 * Keeps one lock file and one JSON run book for each meter, both named from the device id, so that
 * programs which know the meter by different spellings meet at the same two files. A holder calls
 * take, reads the book, changes it in memory, writes it back whole and then releases; the book
 * calls do not check the lock themselves, so this order is the caller's to keep. Static peeks
 * build the same paths without a lease. The JSON reader and writer in between must agree on keys,
 * and the reader also brings damaged or older books into the current form.
 */
#include "device/DeviceLease.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"

namespace zlt {

namespace {

// A book holds a few runs; anything larger is no book of ours.
constexpr qint64 kBookBytesMax = 64 * 1024;
// Where the programs of every account on the station meet when each account keeps its own data folder.
constexpr const char* kStationLeaseFolder = "/var/tmp/zlt-device-leases";

// These words are stored in the book. bookFromJson compares with "withoutLog" and takes any other
// text as Running, so a new state needs a change in both places.
QString stateName(BookRun::State state) {
    return state == BookRun::State::WithoutLog ? QStringLiteral("withoutLog") : QStringLiteral("running");
}

MeterRunBook bookFromFile(const QString& path) {
    QByteArray bytes;
    QString error;
    const LimitedRead read = readFileLimited(path, kBookBytesMax, &bytes, &error, SpecialFiles::Refuse);
    // A meter without a book yet is the ordinary first case and gives an empty book with nothing
    // logged; a file that is too large or cannot be read gives the same empty book, but is logged.
    if (read == LimitedRead::Missing) return {};
    if (read != LimitedRead::Read) {
        WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s is not read: %s", path, error);
        return {};
    }
    // On failure bookFromJson hands back a book with default values, so the caller starts empty;
    // the damaged file itself stays until the next writeBook replaces it.
    bool ok = false;
    MeterRunBook book = bookFromJson(bytes, &ok);
    if (!ok) WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s is damaged and is started afresh", path);
    return book;
}

// Everyone's programs on the station write here: the folder is opened to every account (without the sticky bit, so
// one account may replace a book another wrote).
void openToEveryAccount(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) == 0777) return;
    ::chmod(name.constData(), 0777);
}

}  // namespace

// Sets ok to true only at the very end, so each early return counts as a damaged book. Missing
// keys take their defaults and are no damage.
MeterRunBook bookFromJson(const QByteArray& bytes, bool* ok) {
    MeterRunBook book;
    if (ok) *ok = false;
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject()) return book;
    const QJsonObject o = doc.object();
    book.base = o.value(QStringLiteral("base")).toInt(-1);
    book.baseTime = o.value(QStringLiteral("baseTime")).toInt(-1);
    // A base outside -1..65535 discards the whole book, since the numbers kept beside it are read
    // against it; a run's counter out of range, further down, only becomes -1, not read.
    if (book.base < -1 || book.base > 0xFFFF) return {};
    if (const QJsonValue offset = o.value(QStringLiteral("offset")); offset.isDouble())
        book.offset = offset.toInt() & 0xFFFF;
    // The confirmation has no meaning without an offset, so a flag standing alone in the file is
    // dropped.
    book.offsetConfirmed = book.offset && o.value(QStringLiteral("offsetConfirmed")).toBool();
    for (const QJsonValue v : o.value(QStringLiteral("runs")).toArray()) {
        const QJsonObject r = v.toObject();
        BookRun run;
        run.id = r.value(QStringLiteral("id")).toString();
        run.program = r.value(QStringLiteral("program")).toString();
        run.owner = r.value(QStringLiteral("owner")).toString();
        run.counter = r.value(QStringLiteral("counter")).toInt(-1);
        if (run.counter < -1 || run.counter > 0xFFFF) run.counter = -1;
        run.state = r.value(QStringLiteral("state")).toString() == QLatin1String("withoutLog")
                        ? BookRun::State::WithoutLog
                        : BookRun::State::Running;
        run.row = r.value(QStringLiteral("row")).toString();
        run.hostLost = r.value(QStringLiteral("hostLost")).toBool();
        run.first = r.value(QStringLiteral("first")).toBool();
        if (!run.id.isEmpty()) book.runs.push_back(run);
    }
    // A book of an earlier release counts the runs it waits for: each becomes a run stored without its values.
    const int pending = std::clamp(o.value(QStringLiteral("pending")).toInt(0), 0, 64);
    // With pending 2 this adds "earlier-0" and "earlier-1", both with counter -1 and no row.
    // bookToJson writes them among the runs and never writes "pending", so they are not added
    // again at the next read.
    for (int k = 0; k < pending; ++k) {
        BookRun run;
        run.id = QStringLiteral("earlier-%1").arg(k);
        run.state = BookRun::State::WithoutLog;
        book.runs.push_back(run);
    }
    for (const QJsonValue v : o.value(QStringLiteral("completions")).toArray()) {
        const QJsonObject c = v.toObject();
        if (c.value(QStringLiteral("number")).isDouble())
            book.completions.push_back({c.value(QStringLiteral("number")).toInt() & 0xFFFF,
                                        c.value(QStringLiteral("row")).toString()});
    }
    // Passing through noteStoredWithoutLog applies its rules to the file's list too: negatives and
    // duplicates are dropped and the newest 64 are kept.
    for (const QJsonValue v : o.value(QStringLiteral("storedWithoutLog")).toArray())
        if (v.isDouble()) book.noteStoredWithoutLog(v.toInt());
    if (ok) *ok = true;
    return book;
}

// Optional keys are left out when they hold their default, which is what bookFromJson assumes for
// a missing key; base and baseTime are written even when they are -1.
QByteArray bookToJson(const MeterRunBook& book) {
    QJsonArray runs;
    for (const BookRun& run : book.runs) {
        QJsonObject r{{QStringLiteral("id"), run.id},
                      {QStringLiteral("program"), run.program},
                      {QStringLiteral("owner"), run.owner},
                      {QStringLiteral("counter"), run.counter},
                      {QStringLiteral("state"), stateName(run.state)}};
        if (!run.row.isEmpty()) r.insert(QStringLiteral("row"), run.row);
        if (run.hostLost) r.insert(QStringLiteral("hostLost"), true);
        if (run.first) r.insert(QStringLiteral("first"), true);
        runs.append(r);
    }
    QJsonArray completions;
    for (const BookCompletion& c : book.completions)
        completions.append(QJsonObject{{QStringLiteral("number"), c.number}, {QStringLiteral("row"), c.row}});
    QJsonArray without;
    for (int n : book.storedWithoutLog) without.append(n);
    QJsonObject o{{QStringLiteral("base"), book.base},
                  {QStringLiteral("baseTime"), book.baseTime},
                  {QStringLiteral("runs"), runs},
                  {QStringLiteral("completions"), completions},
                  {QStringLiteral("storedWithoutLog"), without}};
    if (book.offset) o.insert(QStringLiteral("offset"), *book.offset);
    if (book.offset && book.offsetConfirmed) o.insert(QStringLiteral("offsetConfirmed"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void MeterRunBook::noteStoredWithoutLog(int number) {
    // The sign is tested before the number is cut to 16 bits, because -1 would otherwise be stored
    // as 65535, a valid run number. 65541 and 5 count as the same number.
    if (number < 0 || isStoredWithoutLog(number)) return;
    storedWithoutLog.push_back(number & 0xFFFF);
    // The list grows by one at a time, so removing the front entry, the oldest, is enough to hold
    // the limit.
    if (storedWithoutLog.size() > kStoredWithoutLogKept) storedWithoutLog.erase(storedWithoutLog.begin());
}

bool MeterRunBook::isStoredWithoutLog(int number) const {
    return std::find(storedWithoutLog.begin(), storedWithoutLog.end(), number & 0xFFFF) != storedWithoutLog.end();
}

// The result points into completions and is valid only until that vector changes; null means no
// completion has this number modulo 65536.
const BookCompletion* MeterRunBook::completionFor(int number) const {
    const auto it = std::find_if(completions.begin(), completions.end(),
                                 [&](const BookCompletion& c) { return c.number == (number & 0xFFFF); });
    return it == completions.end() ? nullptr : &*it;
}

// The environment is read at each call, while a DeviceLease keeps the paths built in its
// constructor, so the variables must be settled before the first lease is made.
QString DeviceLease::folder() {
    const QString own = qEnvironmentVariable("ZLT_LEASE_DIR");
    if (!own.isEmpty()) return QDir::cleanPath(own);
    const QString data = Folders::dataDir();
    if (qEnvironmentVariableIsEmpty("ZLT_DATA_DIR") && QDir::cleanPath(data) == QDir::cleanPath(Folders::userDataDir()))
        return QString::fromLatin1(kStationLeaseFolder);
    return QDir(data).filePath(QStringLiteral("DeviceLeases"));
}

QString DeviceLease::meterKey(const QString& deviceId) {
    // The test program knows its meter by the host's moniker ("/DeviceID/<id>"), the scheduler by the id alone.
    static const QString moniker = QStringLiteral("/DeviceID/");
    // Trimming comes first so that the moniker is found behind leading blanks: " /DeviceID/42/ "
    // becomes "42". The id's own letter case is kept.
    QString key = deviceId.trimmed();
    if (key.startsWith(moniker, Qt::CaseInsensitive)) key = key.mid(moniker.size());
    while (key.endsWith(QLatin1Char('/'))) key.chop(1);
    return key;
}

QString DeviceLease::fileStem(const QString& deviceId) {
    // Device ids are the host's: kept readable where they are plain, every other byte written as _XX.
    QString stem;
    // The underscore is escaped as well, so two different keys cannot share a stem: "a_b" gives
    // "a_5fb" and "a/b" gives "a_2fb". The cast to unsigned char keeps bytes above 127 at two hex
    // digits.
    for (const char c : meterKey(deviceId).toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        stem += plain ? QString(QLatin1Char(c))
                      : QStringLiteral("_%1").arg(unsigned(static_cast<unsigned char>(c)), 2, 16, QLatin1Char('0'));
    }
    // A lone "_" stands for an empty key and cannot clash with another, since an escape always
    // carries two digits.
    return folder() + QLatin1Char('/') + (stem.isEmpty() ? QStringLiteral("_") : stem);
}

DeviceLease::DeviceLease(const QString& deviceId, const QString& programName)
    : m_bookPath(fileStem(deviceId) + QStringLiteral(".json")),
      m_lock(std::make_unique<FileLock>(fileStem(deviceId) + QStringLiteral(".lock"))) {
    // The name is set before any attempt to lock, so that it is there for the note other programs
    // read.
    m_lock->setOwnerName(programName);
}

DeviceLease::~DeviceLease() = default;

// HeldByOther leaves the error text empty, because it is an ordinary answer and holder() explains
// it; only Failed fills it, from the folder step or from the lock.
DeviceLease::Result DeviceLease::take() {
    m_error.clear();
    const QString where = folder();
    if (!QDir().mkpath(where)) {
        m_error = QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(where));
        return Result::Failed;
    }
    openToEveryAccount(where);
    switch (m_lock->tryLock()) {
        case FileLock::Result::Locked:
            return Result::Taken;
        case FileLock::Result::HeldByOther:
            return Result::HeldByOther;
        case FileLock::Result::Failed:
            break;
    }
    m_error = m_lock->errorString();
    return Result::Failed;
}

void DeviceLease::release() { m_lock->unlock(); }

bool DeviceLease::held() const { return m_lock->isLocked(); }

QString DeviceLease::holder() const { return m_lock->holder(); }

QString DeviceLease::errorString() const { return m_error; }

MeterRunBook DeviceLease::readBook() const { return bookFromFile(m_bookPath); }

// Replaces the whole book, so it should be given one read under the same lease; writing an older
// copy would lose runs noted since.
bool DeviceLease::writeBook(const MeterRunBook& book) const {
    QString error;
    if (writeFileAtomically(m_bookPath, bookToJson(book), &error)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s could not be written: %s", m_bookPath, error);
    return false;
}

MeterRunBook DeviceLease::peekBook(const QString& deviceId) {
    return bookFromFile(fileStem(deviceId) + QStringLiteral(".json"));
}

bool DeviceLease::heldByOther(const QString& deviceId, QString* holder) {
    // A mere look does not create the folder; without it there is no lock file to be held.
    if (!QDir(folder()).exists()) return false;
    FileLock probe(fileStem(deviceId) + QStringLiteral(".lock"));
    // False covers a free lock and also one that could not be tried, so it does not prove the
    // meter free; only take() settles that. The holder text is left untouched then.
    if (probe.tryLock() != FileLock::Result::HeldByOther) return false;
    if (holder) *holder = probe.holder();
    return true;
}

}  // namespace zlt
