// The plant's device state kept in the data folder across restarts of krv-host: taken back at start (unless the
// host is told to reset it), written again within a second of a change and at the end, each time whole to a
// temporary file that then replaces the old one.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace plant {

class Plant;

class PlantState : public QObject {
    Q_OBJECT
public:
    // "krv-plant-state.json" in the data folder.
    static QString defaultPath();

    PlantState(std::shared_ptr<Plant> plant, QString path);
    ~PlantState() override;

    // Takes the kept state back into the plant; with reset the kept state is dropped instead. Says what it did
    // through say(). A file that is no state is kept aside as "<name>.damaged-<date-time>" and the plant stays as
    // its plant file made it.
    void restore(bool reset, const std::function<void(const QString&)>& say);
    // Writes the state when it changed since the last write (the devices' power-on time alone is no change), or
    // always; false when the file could not be written.
    bool save(bool always = false);
    // Saves every interval from now on.
    void keep(int intervalMs = 1000);

private:
    std::shared_ptr<Plant> m_plant;
    QString m_path;
    QByteArray m_written;
    QTimer m_timer;
    bool m_reportedFailure = false;
};

}  // namespace plant
