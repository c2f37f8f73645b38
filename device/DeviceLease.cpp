#include "device/DeviceLease.h"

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

// A book holds a few numbers; anything larger is no book of ours.
constexpr qint64 kBookBytesMax = 64 * 1024;

MeterRunBook bookFromFile(const QString& path) {
    MeterRunBook book;
    QByteArray bytes;
    QString error;
    const LimitedRead read = readFileLimited(path, kBookBytesMax, &bytes, &error, SpecialFiles::Refuse);
    if (read == LimitedRead::Missing) return book;
    if (read != LimitedRead::Read) {
        WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s is not read: %s", path, error);
        return book;
    }
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject()) {
        WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s is damaged and is started afresh", path);
        return book;
    }
    const QJsonObject o = doc.object();
    book.base = o.value(QStringLiteral("base")).toInt(-1);
    book.pending = std::clamp(o.value(QStringLiteral("pending")).toInt(0), 0, 0xFFFF);
    if (book.base < -1 || book.base > 0xFFFF) book = {};
    for (const QJsonValue v : o.value(QStringLiteral("storedWithoutLog")).toArray())
        if (v.isDouble()) book.noteStoredWithoutLog(v.toInt());
    return book;
}

}  // namespace

void MeterRunBook::noteStoredWithoutLog(int number) {
    if (number < 0 || isStoredWithoutLog(number)) return;
    storedWithoutLog.push_back(number & 0xFFFF);
    if (storedWithoutLog.size() > kStoredWithoutLogKept) storedWithoutLog.erase(storedWithoutLog.begin());
}

bool MeterRunBook::isStoredWithoutLog(int number) const {
    return std::find(storedWithoutLog.begin(), storedWithoutLog.end(), number & 0xFFFF) != storedWithoutLog.end();
}

QString DeviceLease::folder() { return Folders::dataFile(QStringLiteral("DeviceLeases")); }

QString DeviceLease::fileStem(const QString& deviceId) {
    // The test program names a meter by its moniker ("/DeviceID/<id>"), the scheduler by the host's id alone: one
    // meter, one lease.
    static const QString moniker = QStringLiteral("/DeviceID/");
    const QString id = deviceId.startsWith(moniker) ? deviceId.mid(moniker.size()) : deviceId;
    // Device ids are the host's: kept readable where they are plain, every other byte written as _XX.
    QString stem;
    for (const char c : id.toUtf8()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        stem += plain ? QString(QLatin1Char(c))
                      : QStringLiteral("_%1").arg(unsigned(static_cast<unsigned char>(c)), 2, 16, QLatin1Char('0'));
    }
    return folder() + QLatin1Char('/') + (stem.isEmpty() ? QStringLiteral("_") : stem);
}

DeviceLease::DeviceLease(const QString& deviceId, const QString& programName)
    : m_bookPath(fileStem(deviceId) + QStringLiteral(".json")),
      m_lock(std::make_unique<FileLock>(fileStem(deviceId) + QStringLiteral(".lock"))) {
    m_lock->setOwnerName(programName);
}

DeviceLease::~DeviceLease() = default;

DeviceLease::Result DeviceLease::take() {
    m_error.clear();
    if (!QDir().mkpath(folder())) {
        m_error = QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(folder()));
        return Result::Failed;
    }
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

bool DeviceLease::writeBook(const MeterRunBook& book) const {
    QJsonArray without;
    for (int n : book.storedWithoutLog) without.append(n);
    const QJsonObject o{{QStringLiteral("base"), book.base},
                        {QStringLiteral("pending"), book.pending},
                        {QStringLiteral("storedWithoutLog"), without}};
    QString error;
    if (writeFileAtomically(m_bookPath, QJsonDocument(o).toJson(QJsonDocument::Compact), &error)) return true;
    WriteLog(GetAppLog(), LOG_ERROR, "The meter's run book %s could not be written: %s", m_bookPath, error);
    return false;
}

MeterRunBook DeviceLease::peekBook(const QString& deviceId) {
    return bookFromFile(fileStem(deviceId) + QStringLiteral(".json"));
}

bool DeviceLease::heldByOther(const QString& deviceId, QString* holder) {
    if (!QDir(folder()).exists()) return false;
    FileLock probe(fileStem(deviceId) + QStringLiteral(".lock"));
    if (probe.tryLock() != FileLock::Result::HeldByOther) return false;
    if (holder) *holder = probe.holder();
    return true;
}

}  // namespace zlt
