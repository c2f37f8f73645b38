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
#include <functional>
#include <optional>

#include "simulator/Plant.h"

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
        for (const QString& name : m_ownedNames)
            if (const qint64 pid = pidOf(name); pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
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

    // A program started on this bus under busName is ended (killed) with the bus.
    void killAtEnd(const QString& busName) { m_ownedNames << busName; }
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
};

}  // namespace quazle::test
