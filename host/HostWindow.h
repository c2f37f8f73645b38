// The host's window: the plant's devices (tag, protocol, model, revision, state, injected faults), "Verify" and
// "Scheduler" to launch a program for the selected device, and the plant's faults to inject into it and clear.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QRect>
#include <memory>
#include <vector>

#include "host/ProgramLauncher.h"
#include "simulator/Faults.h"
#include "simulator/SimulatedDevice.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QTableView;
class QTimer;

namespace plant {

class DeviceTableModel;
class HostService;
class Plant;

class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    HostWindow(std::shared_ptr<Plant> plant, HostService* service, ProgramLauncher* launcher);

    // Where the window opens on a screen's free area (the task bar left out): the wanted size, made smaller where
    // the area is smaller, centred, with room for the window's frame and title bar, so that every start shows it
    // whole wherever the window manager would have cascaded it.
    static QRect OpeningGeometry(const QRect& available, const QSize& wanted);

    // The Revision column's text of a device: its device revision and its software revision.
    static QString RevisionText(const DeviceConfig& config);

    // The device of the selected row; empty when none.
    QString selectedDevice() const;
    void selectDevice(const QString& id);
    // The faults injected from this window on a device, by name.
    QStringList injectedFaults(const QString& id) const;

    void launch(const QString& progId);
    void injectFault();
    void clearFaults();
    // Reads each device's state again.
    void refresh();

private:
    std::shared_ptr<Plant> m_plant;
    HostService* m_service;
    ProgramLauncher* m_launcher;
    // The devices' rows: a plant of a hundred thousand devices is listed by a model whose texts are made as rows
    // are shown, and only the rows in view are read again each second.
    DeviceTableModel* m_model;
    QTableView* m_table;
    QComboBox* m_faultKind;
    QDoubleSpinBox* m_faultSeconds;
    QLabel* m_clients;
    QTimer* m_refreshTimer;
    QMap<QString, std::vector<std::pair<int, FaultKind>>> m_faults;  // device -> (fault id, kind)
};

}  // namespace plant
