#include "host/PlantState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "simulator/Plant.h"

namespace plant {

QString PlantState::defaultPath() { return zlt::Folders::dataFile(QStringLiteral("krv-plant-state.json")); }

PlantState::PlantState(std::shared_ptr<Plant> plant, QString path)
    : m_plant(std::move(plant)), m_path(std::move(path)) {
    connect(&m_timer, &QTimer::timeout, this, [this] { save(); });
}

PlantState::~PlantState() {
    // No device may ask this object any more once it is gone.
    if (m_guarding) m_plant->setStartGuard(nullptr);
    save(true);
}

void PlantState::restore(bool reset, const std::function<void(const QString&)>& say) {
    QFile file(m_path);
    if (!file.exists()) return;
    const QString shown = QDir::toNativeSeparators(m_path);
    if (reset) {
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
    const zlt::LimitedRead read = zlt::readJsonFileLimited(m_path, kMaxStateFileBytes, &json, &error);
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
    // One far larger than any plant's state is not read at all, and set aside as a damaged one is.
    if (read == zlt::LimitedRead::TooLarge || read == zlt::LimitedRead::NotOfItsKind ||
        !m_plant->restoreState(json, &error, &notes)) {
        const QString aside = zlt::damagedCopyName(m_path, zlt::Clock::wall().currentDateTimeLocal());
        if (!QFile::rename(m_path, aside)) {
            keepInPlace(
                QStringLiteral("the kept device state %1 is not usable (%2) and could not be moved aside; it is "
                               "left as it is, and no test is started until it is moved (or the host is "
                               "started with --reset-plant)")
                    .arg(shown, error));
            return;
        }
        say(QStringLiteral("the kept device state %1 is not usable (%2); it was kept aside as %3 and the plant starts "
                           "as its plant file says")
                .arg(shown, error, QDir::toNativeSeparators(aside)));
        return;
    }
    for (const QString& note : notes) say(QStringLiteral("kept device state not taken back: %1").arg(note));
    say(QStringLiteral("the devices go on from their kept state %1 (--reset-plant starts afresh)").arg(shown));
    const std::lock_guard lock(m_fileLock);
    m_written = json;
}

namespace {

// The state without the devices' power-on time, which moves on by itself: a change of anything else is a change.
QByteArray withoutClock(const QByteArray& json) {
    static const QRegularExpression powerOn(QStringLiteral("\"powerOnSeconds\": *[0-9.e+]+,?"));
    return QString::fromUtf8(json).remove(powerOn).toUtf8();
}

QString refusedStarts(const QString& why) {
    return QStringLiteral("the device state cannot be kept (%1); no test is started until it can be").arg(why);
}

}  // namespace

QByteArray PlantState::withReservationsLocked(const QByteArray& json) const {
    if (m_reserved.isEmpty()) return json;
    QJsonObject root = QJsonDocument::fromJson(json).object();
    QJsonArray devices = root.value("devices").toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QJsonObject device = devices.at(i).toObject();
        const auto reserved = m_reserved.constFind(device.value("id").toString());
        if (reserved == m_reserved.cend() || device.value("counterReserved").toInt() >= *reserved) continue;
        device.insert("counterReserved", *reserved);
        devices.replace(i, device);
    }
    root.insert("devices", devices);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool PlantState::writeLocked(const QByteArray& json, QString* error) {
    if (m_keepFileInPlace) {
        *error = QStringLiteral("%1 could not be read at start and is not written over")
                     .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    if (!zlt::writeFileAtomically(m_path, json, error)) return false;
    m_written = json;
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
    // Taken before the file's lock: a device's lock is never wanted while that lock is held.
    const QByteArray live = m_plant->saveState();
    bool changed = false;
    bool ok = true;
    QString problem;
    {
        const std::lock_guard lock(m_fileLock);
        const QByteArray json = withReservationsLocked(live);
        // While the state cannot be kept, every interval tries again, so the host notices when it can.
        if (!always && m_problem.isEmpty() && withoutClock(json) == withoutClock(m_written)) return true;
        QString error;
        ok = writeLocked(json, &error);
        problem = ok ? QString() : refusedStarts(error);
        changed = setProblemLocked(problem);
    }
    if (changed) emit problemChanged(problem);
    return ok;
}

bool PlantState::reserveRun(const QString& deviceId, int runNumber) {
    bool changed = false;
    bool ok = false;
    QString problem;
    {
        const std::lock_guard lock(m_fileLock);
        QString error;
        if (m_written.isEmpty() && !m_keepFileInPlace) {
            // Nothing kept yet (the first write failed): the whole state is written by the next save first.
            error = QStringLiteral("nothing could be written to %1 yet").arg(QDir::toNativeSeparators(m_path));
        } else {
            const int before = m_reserved.value(deviceId, 0);
            m_reserved[deviceId] = std::max(before, runNumber);
            ok = writeLocked(withReservationsLocked(m_written), &error);
            if (!ok) {
                // Not given out: the start is refused.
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
    save(true);
    m_plant->setStartGuard([this](const QString& deviceId, int runNumber) { return reserveRun(deviceId, runNumber); });
    m_guarding = true;
    m_timer.start(intervalMs);
}

QString PlantState::problem() const {
    const std::lock_guard lock(m_fileLock);
    return m_problem;
}

}  // namespace plant
