#include "host/PlantState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "simulator/Plant.h"

namespace plant {

namespace {
// A free name beside path for a damaged state; a second damage within the same second gets a counter, so no copy
// set aside replaces an earlier one.
QString damagedCopyName(const QString& path) {
    const QString stamp = zlt::Clock::wall().currentDateTimeLocal().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}
}  // namespace

QString PlantState::defaultPath() { return zlt::Folders::dataFile(QStringLiteral("krv-plant-state.json")); }

PlantState::PlantState(std::shared_ptr<Plant> plant, QString path)
    : m_plant(std::move(plant)), m_path(std::move(path)) {
    connect(&m_timer, &QTimer::timeout, this, [this] { save(); });
}

PlantState::~PlantState() { save(true); }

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
    if (!file.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("the kept device state %1 could not be read (%2); the plant starts as its plant file says")
                .arg(shown, file.errorString()));
        return;
    }
    const QByteArray json = file.readAll();
    file.close();
    QString error;
    QStringList notes;
    if (!m_plant->restoreState(json, &error, &notes)) {
        const QString aside = damagedCopyName(m_path);
        QFile::rename(m_path, aside);
        say(QStringLiteral("the kept device state %1 is not usable (%2); it was kept aside as %3 and the plant starts "
                           "as its plant file says")
                .arg(shown, error, QDir::toNativeSeparators(aside)));
        return;
    }
    for (const QString& note : notes) say(QStringLiteral("kept device state not taken back: %1").arg(note));
    say(QStringLiteral("the devices go on from their kept state %1 (--reset-plant starts afresh)").arg(shown));
    m_written = json;
}

namespace {
// The state without the devices' power-on time, which moves on by itself: a change of anything else is a change.
QByteArray withoutClock(const QByteArray& json) {
    static const QRegularExpression powerOn(QStringLiteral("\"powerOnSeconds\": *[0-9.e+]+,?"));
    return QString::fromUtf8(json).remove(powerOn).toUtf8();
}
}  // namespace

bool PlantState::save(bool always) {
    const QByteArray json = m_plant->saveState();
    if (!always && withoutClock(json) == withoutClock(m_written)) return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
        // Said once: the state is tried again at each interval.
        if (!m_reportedFailure)
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The plant's device state could not be written to %s: %s",
                          QDir::toNativeSeparators(m_path), file.errorString());
        m_reportedFailure = true;
        return false;
    }
    m_reportedFailure = false;
    m_written = json;
    return true;
}

void PlantState::keep(int intervalMs) { m_timer.start(intervalMs); }

}  // namespace plant
