// The system as a site runs it, each program a process of its own on one test bus and one data folder: krv-host
// serving the plant, the scheduler, and the test program with its headless driver. Every program a case started is
// ended as the system ends it (SIGTERM) and its output read for sanitizer reports: a program that does not end, or
// whose sanitizer reported, fails the case.
#pragma once

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "HostFixture.h"
#include "host/ProgramLauncher.h"
#include "tests/support/ProgramEnd.h"

namespace hosttest {

// A program of the build that a case starts, and may start again, its output gathered as it comes over each run.
class SiteProgram {
public:
    explicit SiteProgram(QString exe) : m_exe(std::move(exe)) {}
    ~SiteProgram() { end(); }
    SiteProgram(const SiteProgram&) = delete;
    SiteProgram& operator=(const SiteProgram&) = delete;

    // Starts a new run with this environment, the run before it ended first; false when it did not start.
    [[nodiscard]] bool start(const QProcessEnvironment& env) {
        const bool ended = end();
        m_started = false;
        if (!ended) return false;
        m_output.clear();
        m_ended = false;
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(m_exe, {});
        m_started = m_process.waitForStarted(5000);
        return m_started;
    }
    // Ends the current run with SIGTERM, or takes the end it came to by itself, and reads its output for sanitizer
    // reports: false, and the case failed, when it did not end in time or a sanitizer reported.
    bool end() {
        if (m_ended) return true;
        m_ended = true;
        const QString problem = zlt::test::endProgram(m_process, name(), [this] { return output(); });
        if (problem.isEmpty()) return true;
        ADD_FAILURE() << problem.toStdString();
        return false;
    }
    // Kills the current run at once (SIGKILL), as a crash or kill -9 would: nothing of it runs on.
    void kill() {
        if (m_ended) return;
        m_ended = true;
        m_process.kill();
        m_process.waitForFinished(10000);
        m_output += m_process.readAll();
    }
    // Waits (real time, bounded) for the end the run comes to by itself; false when it did not end in time.
    bool waitForEnd(int limitMs) {
        return m_started && (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(limitMs));
    }
    // The exit code of the run that has ended; -1 while it runs, when it crashed, or was never started.
    int exitCode() const {
        return m_started && m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
                   ? m_process.exitCode()
                   : -1;
    }
    // What the current run has written so far (gathered as bytes: a read may end inside a character).
    QString output() {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }

private:
    QString name() const { return QFileInfo(m_exe).fileName(); }

    QString m_exe;
    QProcess m_process;
    QByteArray m_output;
    bool m_started = false;
    bool m_ended = true;
};

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        env = bus.headlessEnvironment();
        host.setEnvironment(env);
    }

    QString audit() const { return QString::fromUtf8(readFile(bus.path("data/audit.log"))); }
    QString schedulerLog() const { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); }

    // Run Once tasks for these meters in the scheduler's store, due this minute.
    void writeTasksDueNow(const QStringList& tags) {
        const std::vector<plant::DeviceConfig> devices = defaultDevices(tags);
        ASSERT_EQ(devices.size(), std::size_t(tags.size()));
        ASSERT_TRUE(storeRunOnceTasksNow(bus, devices));
    }
    // The scheduler started afresh (a run of it still going is ended first).
    void startScheduler() { ASSERT_TRUE(scheduler.start(env)) << "the scheduler did not start"; }

    // The test program started by the host for a meter, its driver pressing through the wizard.
    void launchTestProgram(const QString& tag) {
        QProcessEnvironment driven = env;
        driven.insert(QStringLiteral("ZLT_QUAZLE_HEADLESS_RUN"), QStringLiteral("1"));
        ASSERT_TRUE(quazle.start(driven)) << "the test program did not start";
        QDBusConnection caller = bus.connect();
        ASSERT_TRUE(eventually([&] { return caller.interface()->isServiceRegistered(plant::kQuazleLauncher); }, 30000));
        bus.disconnect(caller);
        ASSERT_EQ(launchOnHost(bus, plant::kQuazleLauncher, tag), QString());
    }

    // A device's state as the host keeps it (written within a second of a change); empty before it is kept.
    QJsonObject keptDevice(const QString& id) const { return hosttest::keptDevice(bus, id); }
    // A device's test counter as the host keeps it; -1 before it is kept.
    int keptCounter(const QString& id) const { return keptDevice(id).value("counter").toInt(-1); }

    // Runs statements on a connection of the case's own to the results database (or another file), as the sqlite3
    // shell would.
    void sql(const std::function<void(QSqlQuery&)>& work, const QString& file = QString()) {
        const QString connection = QStringLiteral("site-test");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(file.isEmpty() ? bus.path("data/DuvaVezOdozod.db") : file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            ASSERT_TRUE(db.open()) << db.databaseName().toStdString();
            QSqlQuery q(db);
            work(q);
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // Ended in the reverse order: the test program and the scheduler before the host they use.
    TestBus bus;
    QProcessEnvironment env;
    HostProcess host{bus};
    SiteProgram scheduler{QStringLiteral(ZLT_SCHEDULER_EXE)};
    SiteProgram quazle{QStringLiteral(ZLT_QUAZLE_EXE)};
};

}  // namespace hosttest
