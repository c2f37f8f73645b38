// A session bus of one test's own: a dbus-daemon on a socket in a temporary folder, with its own service folder, and
// the environment the programs it starts see (this bus, private data, configuration and runtime folders, a plant
// file, the offscreen platform). Used by the program tests and the start-up benchmark.
#pragma once

#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "simulator/Plant.h"
#include "tests/support/ProgramEnd.h"

namespace quazle::test {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Polls until pred holds, at most limitMs of real time.
inline bool waitFor(const std::function<bool()>& pred, int limitMs = 20000, int stepMs = 10) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limitMs) return false;
        QThread::msleep(stepMs);
    }
    return true;
}

class PrivateBus {
public:
    // Starts the daemon; ok() tells whether it runs and this process is connected.
    PrivateBus() {
        if (!m_root.isValid()) return;
        for (const char* sub : {"services", "data", "config", "runtime"}) QDir(m_root.path()).mkpath(sub);
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString socket = path("bus");
        writeFile(path("bus.conf"),
                  QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
                                 "<type>session</type><listen>unix:path=%1</listen><servicedir>%2</servicedir>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                      .arg(socket, path("services"))
                      .toUtf8());
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        env.insert("ZLT_DATA_DIR", path("data"));
        env.insert("ZLT_CONFIG_DIR", path("config"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("ZLT_DBUS_SERVICE_DIR", path("services"));
        env.insert("ZLT_PLANT_FILE", path("plant.json"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("ZLT_PROMPTS_OFFSCREEN");
        writeFile(path("plant.json"), plant::Plant::defaultPlantJson());
        // The program's log at its fullest, which is what the tests read.
        writeFile(path("config/registry.ini"),
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle]\n"
                  "LogLevel=dword:00000007\n");

        m_daemon.setProcessEnvironment(env);
        m_daemon.setStandardOutputFile(path("daemon.out"));
        m_daemon.setStandardErrorFile(path("daemon.err"));
        m_daemon.start("dbus-daemon", {"--config-file=" + path("bus.conf"), "--nofork", "--print-address"});
        if (!m_daemon.waitForStarted(5000)) return;
        waitFor([&] { return QFileInfo(path("daemon.out")).size() > 0; }, 5000, 2);
        m_connectionName = QUuid::createUuid().toString(QUuid::WithoutBraces);
        bus.emplace(QDBusConnection::connectToBus("unix:path=" + socket, m_connectionName));
    }

    ~PrivateBus() {
        if (const QString problems = endPrograms(); !problems.isEmpty()) {
            if (m_report)
                m_report(problems);
            else
                std::fprintf(stderr, "%s\n", qPrintable(problems));
        }
        bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return bus && bus->isConnected(); }
    QString path(const QString& name) const { return QDir(m_root.path()).filePath(name); }

    // A program started on this bus under busName is ended (SIGTERM, waited for) with the bus, or by endPrograms.
    void killAtEnd(const QString& busName) { m_ownedNames << busName; }
    // Ends those programs as the system ends them and reads what they wrote (the daemon hands its own output to the
    // programs it starts) for sanitizer reports: what went wrong, empty when nothing did. A test's tear-down fails
    // on it.
    QString endPrograms() {
        QString problems;
        for (const QString& name : std::exchange(m_ownedNames, {}))
            if (const qint64 pid = pidOf(name); pid > 0) problems += zlt::test::endProcess(pid, name);
        if (const QString report = zlt::test::sanitizerReport(daemonOutput()); !report.isEmpty())
            problems += QStringLiteral("a program on the test's bus reported:\n") + report;
        return problems;
    }
    // Where the problems found at the end go (a test fails on them); without it, to standard error.
    void reportProblemsTo(std::function<void(const QString&)> report) { m_report = std::move(report); }
    // What the daemon and the programs it started wrote.
    QString daemonOutput() const {
        QString text;
        for (const char* name : {"daemon.out", "daemon.err"}) {
            QFile f(path(QLatin1String(name)));
            if (f.open(QIODevice::ReadOnly)) text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
    bool registered(const QString& busName) const { return bus->interface()->isServiceRegistered(busName); }
    qint64 pidOf(const QString& busName) const {
        if (!bus || !registered(busName)) return 0;
        const auto pid = bus->interface()->servicePid(busName);
        return pid.isValid() ? pid.value() : 0;
    }

    QProcessEnvironment env;
    std::optional<QDBusConnection> bus;

private:
    QTemporaryDir m_root;
    QProcess m_daemon;
    QString m_connectionName;
    QStringList m_ownedNames;
    std::function<void(const QString&)> m_report;
};

}  // namespace quazle::test
