// scripts/run.sh --serve as a user runs it, on this build: krv-host killed under it leaves the system's bus running,
// and the same command started again brings a new krv-host onto that bus instead of starting a second one.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusReply>

#include "HostFixture.h"
#include "tests/support/ProgramEnd.h"

using namespace hosttest;

namespace {

class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The build under test, as it is; a bus folder and data folder of the test's own.
        env.insert(QStringLiteral("ZLT_RUN_SKIP_BUILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("BUILD_DIR"),
                   QFileInfo(QStringLiteral(ZLT_KRV_HOST_EXE)).dir().absoluteFilePath(".."));
        env.insert(QStringLiteral("ZLT_RUN_BUS_DIR"), path("run-bus"));
        env.insert(QStringLiteral("ZLT_DATA_DIR"), path("data"));
        env.insert(QStringLiteral("ZLT_CONFIG_DIR"), path("config"));
        m_env = env;
    }
    void TearDown() override {
        if (m_bus && m_bus->isConnected())
            if (const qint64 host = hostPid(); host > 0)
                if (const QString problem = zlt::test::endProcess(host, QStringLiteral("krv-host")); !problem.isEmpty())
                    ADD_FAILURE() << problem.toStdString();
        m_bus.reset();
        if (m_connected) QDBusConnection::disconnectFromBus(m_connectionName);
        // The bus the script left running, and whatever it started, end with the test.
        const qint64 busPid = readFile(path("run-bus/pid")).trimmed().toLongLong();
        if (busPid > 0) ::kill(static_cast<pid_t>(busPid), SIGTERM);
    }
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    std::unique_ptr<QProcess> runScript() {
        auto script = std::make_unique<QProcess>();
        script->setProcessEnvironment(m_env);
        script->setProcessChannelMode(QProcess::MergedChannels);
        script->start(QStringLiteral("bash"), {QStringLiteral(ZLT_RUN_SCRIPT), QStringLiteral("--serve")});
        EXPECT_TRUE(script->waitForStarted(5000));
        return script;
    }
    // A connection of the test's own to the bus the script keeps in its address file.
    QDBusConnection& bus() {
        if (!m_bus) {
            m_connectionName = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m_bus.emplace(QDBusConnection::connectToBus(QString::fromUtf8(readFile(path("run-bus/address")).trimmed()),
                                                        m_connectionName));
            m_connected = true;
        }
        return *m_bus;
    }
    // The process that owns the host's bus name; 0 while none does.
    qint64 hostPid() {
        const QDBusReply<uint> pid = bus().interface()->servicePid(plant::wire::kHostBusName);
        return pid.isValid() ? pid.value() : 0;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::optional<QDBusConnection> m_bus;
    QString m_connectionName;
    bool m_connected = false;
};

TEST_F(RunScript, AKilledHostLeavesTheBusAndTheScriptAgainBringsANewHostOntoIt) {
    auto first = runScript();
    ASSERT_TRUE(eventually([&] { return !readFile(path("run-bus/address")).isEmpty(); }, 30000))
        << first->readAll().toStdString();
    const QByteArray address = readFile(path("run-bus/address"));
    ASSERT_TRUE(eventually([&] { return hostPid() > 0; }, 30000)) << first->readAll().toStdString();
    const qint64 killed = hostPid();

    ::kill(static_cast<pid_t>(killed), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(20000));
    const QString said = QString::fromUtf8(first->readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("The session bus stays up"))) << said.toStdString();
    // The bus outlived the host: the test's connection to it still answers, and nobody owns the host's name.
    ASSERT_TRUE(bus().isConnected());
    EXPECT_TRUE(eventually([&] { return hostPid() == 0; }, 10000));

    auto second = runScript();
    ASSERT_TRUE(eventually([&] { return hostPid() > 0; }, 30000)) << second->readAll().toStdString();
    EXPECT_NE(hostPid(), killed);
    EXPECT_EQ(readFile(path("run-bus/address")), address);
    const QString again = QString::fromUtf8(second->readAll());
    EXPECT_TRUE(again.contains(QStringLiteral("already running"))) << again.toStdString();

    ::kill(static_cast<pid_t>(hostPid()), SIGTERM);
    EXPECT_TRUE(second->waitForFinished(20000));
}

// A display at hand does not bring the host's window back: --serve still serves without one.
TEST_F(RunScript, ServeWithADisplayStartsNoWindow) {
    m_env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":999"));  // offscreen platform: never opened
    auto script = runScript();
    ASSERT_TRUE(eventually([&] { return !readFile(path("run-bus/address")).isEmpty(); }, 30000))
        << script->readAll().toStdString();
    ASSERT_TRUE(eventually([&] { return hostPid() > 0; }, 30000)) << script->readAll().toStdString();
    const QByteArray cmdline = readFile(QStringLiteral("/proc/%1/cmdline").arg(hostPid()));
    EXPECT_TRUE(cmdline.split('\0').contains("--no-window")) << cmdline.toStdString();
    ::kill(static_cast<pid_t>(hostPid()), SIGTERM);
    EXPECT_TRUE(script->waitForFinished(20000));
    const QString said = QString::fromUtf8(script->readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("without a window"))) << said.toStdString();
    // No window to press buttons in: the script must not send the user looking for one.
    EXPECT_FALSE(said.contains(QStringLiteral("press Verify"))) << said.toStdString();
}

// What each script builds, told by stand-ins for cmake and the test runner that write down how they were called:
// run.sh builds the three programs it starts and says so, test.sh builds everything.
class ScriptBuilds : public RunScript {
protected:
    void SetUp() override {
        RunScript::SetUp();
        m_env.remove(QStringLiteral("ZLT_RUN_SKIP_BUILD"));
        m_env.insert(QStringLiteral("BUILD_DIR"), path("build"));
        m_env.insert(QStringLiteral("CALLS"), path("calls"));
        QDir().mkpath(path("bin"));
        // A configure writes build.ninja; a build leaves a host that says how it was started and ends.
        writeTool(
            "cmake",
            "echo \"cmake $*\" >> \"$CALLS\"\n"
            "case \"$1\" in\n"
            "  -S) mkdir -p \"$4\" && touch \"$4/build.ninja\" ;;\n"
            "  --build) mkdir -p \"$2/host\" && printf '#!/bin/sh\\necho \"krv-host $*\"\\n' > \"$2/host/krv-host\" "
            "&& chmod +x \"$2/host/krv-host\" ;;\n"
            "esac\n");
        writeTool("dbus-run-session", "echo \"tests run: $*\" >> \"$CALLS\"\n");
        m_env.insert(QStringLiteral("PATH"), path("bin") + QLatin1Char(':') + m_env.value(QStringLiteral("PATH")));
    }
    void writeTool(const char* name, const char* body) {
        QFile file(path(QStringLiteral("bin/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + body);
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    // The script's terminal output; the script ends on its own (the stand-in host does).
    QString run(const QString& script, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList{script} + args);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromUtf8(process.readAll());
    }
    QStringList builds() {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(readFile(path("calls"))).split(u'\n'))
            if (line.startsWith(QLatin1String("cmake --build"))) lines << line;
        return lines;
    }
};

TEST_F(ScriptBuilds, RunBuildsOnlyTheProgramsItStartsAndSaysHowFarTheBuildIs) {
    const QString said = run(QStringLiteral(ZLT_RUN_SCRIPT), {QStringLiteral("--serve")});
    const QStringList built = builds();
    ASSERT_EQ(built.size(), 1) << readFile(path("calls")).toStdString();
    EXPECT_TRUE(built[0].endsWith(QLatin1String("--target krv-host ZltQuazle ZltQzScheduler")))
        << built[0].toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Building krv-host ZltQuazle ZltQzScheduler in %1").arg(path("build"))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("krv-host --no-window"))) << said.toStdString();
}

TEST_F(ScriptBuilds, TestBuildsEverythingBeforeTheTestsRun) {
    const QString testScript = QFileInfo(QStringLiteral(ZLT_RUN_SCRIPT)).dir().filePath(QStringLiteral("test.sh"));
    const QString said = run(testScript, {QStringLiteral("-L"), QStringLiteral("host")});
    const QStringList built = builds();
    ASSERT_EQ(built.size(), 1) << readFile(path("calls")).toStdString();
    EXPECT_FALSE(built[0].contains(QLatin1String("--target"))) << built[0].toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Building everything"))) << said.toStdString();
    const QStringList calls = QString::fromUtf8(readFile(path("calls"))).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(calls.last().startsWith(QLatin1String("tests run:"))) << calls.last().toStdString();
}

}  // namespace
