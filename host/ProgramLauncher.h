// Launches a program for one device the way the host does: makes sure the program's launcher is on the session bus
// (starting the program when nobody owns the name) and calls launchPlivon with the device's seven launch fields.
#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMap>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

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
    // The ProgIDs of the system's own programs, the only ones the host launches (besides those given by
    // setProgram), and the program each belongs to; empty for any other.
    static QStringList knownProgIds();
    static QString programName(const QString& progId);
    // The program file for a known ProgID beside the host or in the build tree; empty when there is none.
    static QString findProgram(const QString& progId);

    // Hands the device to the program; the call is answered later (the program waits before it answers). False,
    // with a message the user can read, when the ProgID is none of the system's programs, the program is being
    // started for another launch already, or it cannot be started or reached.
    bool launch(const QString& progId, const DeviceConfig& device, QString* error);
    // The same without waiting here: done gets an empty text once the program took the device, or what went wrong.
    // A ProgID that is none of the system's programs is refused at once. Launches that come while their program is
    // being started wait for that one start and share its outcome: a program is never started twice at once.
    void launchAsync(const QString& progId, const DeviceConfig& device, std::function<void(const QString&)> done);

    ~ProgramLauncher();
    ProgramLauncher(const ProgramLauncher&) = delete;
    ProgramLauncher& operator=(const ProgramLauncher&) = delete;

private:
    // The program a ProgID may start (its name, or the ProgID given by setProgram); empty, with the refusal, for
    // any other.
    QString admit(const QString& progId, QString* error) const;
    bool ensureRunning(const QString& progId, QString* error);
    // Starts the program of a ProgID that is not on the bus: true when started (*onBus when the bus itself started
    // it and it is there already), with the file started in *file.
    bool startProgram(const QString& progId, QString* file, bool* onBus, QString* error);
    // Calls launchPlivon of the running program with the device's launch text, without waiting for its answer.
    void handOver(const QString& progId, const DeviceConfig& device);
    // Looks whether the program being started took its entry, ended, or ran out of time; answers its launches then.
    void checkStart(const QString& program);

    struct Waiting {
        QString progId;
        DeviceConfig device;
        std::function<void(const QString&)> done;
    };
    struct Start {
        QString busName;
        QString file;
        QElapsedTimer since;
        std::unique_ptr<QTimer> poll;
        std::vector<Waiting> launches;
    };

    QDBusConnection m_bus;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> m_programs;
    int m_startTimeoutMs = 20000;
    QProcess* m_child = nullptr;
    // The programs being started: their wait answers other calls, and a second launch of one of them meanwhile
    // is told so instead of starting another copy.
    QSet<QString> m_starting;
    std::map<QString, Start> m_pending;  // the programs started for launches that wait, by program
};

}  // namespace plant
