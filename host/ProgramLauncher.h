// Launches a program for one device the way the host does: makes sure the program's launcher is on the session bus
// (starting the program when nobody owns the name) and calls launchPlivon with the device's seven launch fields.
#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

class QProcess;

#include "simulator/SimulatedDevice.h"

namespace plant {

inline const QString kQuazleLauncher = QStringLiteral("ZltQuazle.PlivonLauncher");
inline const QString kSchedulerLauncher = QStringLiteral("ZltQzScheduler.PlivonLauncher");

class ProgramLauncher {
public:
    explicit ProgramLauncher(QDBusConnection bus);

    // The environment of the programs this starts (default: the host's own).
    void setEnvironment(const QProcessEnvironment& env) { m_env = env; }
    // The program file of a launcher's ProgID (default: found beside krv-host or in the build tree).
    void setProgram(const QString& progId, const QString& path) { m_programs[progId] = path; }
    // Starts the program as this child instead of detached, so that its caller sees its output and its end (the
    // headless verification). The process must outlive the launch.
    void setChildProcess(QProcess* process) { m_child = process; }
    // How long a started program may take to appear on the bus.
    void setStartTimeout(int ms) { m_startTimeoutMs = ms; }

    // The launch text: OPCMONIKER (the host's id of the device), PLANTSERVERNAME, KRVUSERNAME, PROTOCOL, KRVTAG,
    // DEVICE_TYPE_ID (decimal) and DEVICE_REVISION, each between its opening and closing element.
    static QString launchText(const DeviceConfig& device, const QString& userName);
    // The program file for a ProgID beside the host or in the build tree; empty when there is none.
    static QString findProgram(const QString& progId);

    // Hands the device to the program; the call is answered later (the program waits before it answers). False,
    // with a message the user can read, when the program cannot be started or reached.
    bool launch(const QString& progId, const DeviceConfig& device, QString* error);

private:
    bool ensureRunning(const QString& progId, QString* error);

    QDBusConnection m_bus;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> m_programs;
    int m_startTimeoutMs = 20000;
    QProcess* m_child = nullptr;
};

}  // namespace plant
