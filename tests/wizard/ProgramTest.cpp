// The real ZltQuazle program on a session bus of the test's own: activation through the service file, launches over
// the bus, the launch failures, a second launch and a second process, a crashed program's guard, and "mergedb".
// The program runs on the offscreen platform, where nobody can answer a box: it logs each box it would show, which
// is what these tests read.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include "PrivateBus.h"
#include "database/CFcfvDBIF.h"
#include "platform/DBusActivation.h"
#include "platform/Strings.h"
#include "simulator/Plant.h"
#include "tests/database/DbTestSupport.h"
#include "wizard/MainFrame.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

const QString kBusName = QStringLiteral("ZltQuazle.PlivonLauncher");

QString launchFor(const QString& device, const QString& revision = QStringLiteral("1")) {
    return QStringLiteral(
               "<KRVDATA><OPCMONIKER>%1</OPCMONIKER><PLANTSERVERNAME>PLANT-A</PLANTSERVERNAME>"
               "<KRVUSERNAME>operator</KRVUSERNAME><PROTOCOL>HART</PROTOCOL><KRVTAG>FT</KRVTAG>"
               "<DEVICE_TYPE_ID>36</DEVICE_TYPE_ID><DEVICE_REVISION>%2</DEVICE_REVISION></KRVDATA>")
        .arg(plant::Plant::deviceMoniker(device), revision);
}

class ProgramOnBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.ok());
        // The program is ended with the bus; one that does not end, or reports, fails the test.
        m_bus.reportProblemsTo([](const QString& problems) { ADD_FAILURE() << problems.toStdString(); });
        m_bus.killAtEnd(kBusName);
        bus = &*m_bus.bus;
        env = m_bus.env;
        QString error;
        ASSERT_TRUE(writeDBusServiceFile(path("services"), kBusName, QStringLiteral(ZLT_QUAZLE_EXE), {}, &error))
            << error.toStdString();
    }

    QString path(const QString& name) const { return m_bus.path(name); }

    // launchPlivon over the bus; the call starts the program when nobody owns the name. The HRESULT, or -1.
    int launch(const QString& text, qint64* elapsedMs = nullptr) {
        QDBusMessage call = QDBusMessage::createMethodCall(kBusName, dbusObjectPath(kBusName),
                                                           QString::fromLatin1(kPlivonLaunchInterface), "launchPlivon");
        call << QString() << text;
        QElapsedTimer timer;
        timer.start();
        const QDBusMessage reply = bus->call(call, QDBus::Block, 30000);
        if (elapsedMs) *elapsedMs = timer.elapsed();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            ADD_FAILURE() << "launchPlivon failed: " << reply.errorMessage().toStdString();
            return -1;
        }
        return reply.arguments().at(0).toInt();
    }

    bool registered() const { return m_bus.registered(kBusName); }
    qint64 programPid() const { return m_bus.pidOf(kBusName); }

    QString log() const {
        QFile f(path("data/KRVPlivon.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().mid(m_logMark)) : QString();
    }
    // Later reads of the log start here.
    void markLog() { m_logMark = QFileInfo(path("data/KRVPlivon.log")).size(); }

    bool waitForLog(const QString& text, int limitMs = 20000) const {
        return waitFor([&] { return log().contains(text); }, limitMs);
    }
    bool waitUntilGone(int limitMs = 20000) const {
        return waitFor([&] { return !registered(); }, limitMs);
    }

    QString boxLine(unsigned textId) const { return "Message box without a display: [%1] " + LoadString(textId); }

    QDBusConnection* bus = nullptr;
    QProcessEnvironment env;

private:
    PrivateBus m_bus;
    qint64 m_logMark = 0;
};

}  // namespace

TEST_F(ProgramOnBus, ActivationGoodLaunchSecondLaunchAndEnd) {
    ASSERT_FALSE(registered());
    QString error;
    ASSERT_TRUE(activateDBusService(*bus, kBusName, 20000, &error)) << error.toStdString();
    ASSERT_TRUE(waitForLog("Waiting for a launch"));

    // Each call is held for the launch delay, but the delays run side by side: the program's GUI thread is not
    // the one waiting. The second launch is refused once the first runs.
    const auto call = [&](const QString& text) {
        QDBusMessage m = QDBusMessage::createMethodCall(kBusName, dbusObjectPath(kBusName),
                                                        QString::fromLatin1(kPlivonLaunchInterface), "launchPlivon");
        m << QString() << text;
        return bus->asyncCall(m, 30000);
    };
    QElapsedTimer held;
    held.start();
    QDBusPendingCall first = call(launchFor("HART-101", "abc"));
    QDBusPendingCall second = call(launchFor("HART-102"));
    first.waitForFinished();
    second.waitForFinished();
    const qint64 both = held.elapsed();
    for (const QDBusPendingCall* c : {&first, &second}) {
        ASSERT_FALSE(c->isError()) << c->error().message().toStdString();
        EXPECT_EQ(c->reply().arguments().value(0).toInt(), 0);
    }
    EXPECT_GE(both, 1400);
    EXPECT_LT(both, 2900);
    ASSERT_TRUE(waitForLog("The wizard sheet is shown")) << log().toStdString();
    EXPECT_TRUE(log().contains(" DeviceID = /DeviceID/HART-101"));
    EXPECT_TRUE(log().contains(" DEVICE REV = 0"));
    EXPECT_TRUE(log().contains("SetConnectedTransmitter Succeeded"));
    const qint64 pid = programPid();
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(waitForLog("An instance of Quazle Plivon is already running"));
    EXPECT_FALSE(log().contains("/DeviceID/HART-102"));
    // Another launch while the wizard runs: refused too, and the first goes on.
    markLog();
    EXPECT_EQ(launch(launchFor("HART-103")), 0);
    ASSERT_TRUE(waitForLog("An instance of Quazle Plivon is already running"));
    // The box's line is written after the refusal's own: waited for, not read at once.
    EXPECT_TRUE(waitForLog(boxLine(IDS_ALREADY_RUNNING).arg(LoadString(IDS_QUAZLE))));
    EXPECT_FALSE(log().contains("/DeviceID/HART-103"));
    EXPECT_FALSE(log().contains("Exiting the Application"));
    EXPECT_EQ(programPid(), pid);

    // Asked to end, it closes the wizard and shuts down in order.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(waitUntilGone());
    ASSERT_TRUE(waitForLog("Log file closed"));
    const QString all = log();
    EXPECT_TRUE(all.contains("pSheet.DoModal returned 0"));
    EXPECT_TRUE(all.contains("KRV Plivon Application Exited"));
    EXPECT_LT(all.indexOf("Exiting the Application"), all.indexOf("StopServer Succeeded"));
}

TEST_F(ProgramOnBus, EachLaunchFailureIsToldAndEndsTheProgram) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString device;
        unsigned text;
    };
    const QString resultsFile = path("data/DuvaVezOdozod.db");
    const Case cases[] = {
        {"results file damaged", [&] { ASSERT_TRUE(writeFile(resultsFile, QByteArray(8192, 'x'))); }, "HART-101",
         IDS_DB_OPEN_FAILED},
        {"server will not start",
         [&] {
             QByteArray json = plant::Plant::defaultPlantJson();
             json.replace("\"devices\"", "\"faults\": [{\"kind\": \"start-failure\"}],\n  \"devices\"");
             ASSERT_TRUE(writeFile(path("plant.json"), json));
         },
         "HART-101", IDS_SERVER_START_FAILED},
        {"plant file unreadable", [&] { ASSERT_TRUE(writeFile(path("plant.json"), "{ \"devices\": [ ")); }, "HART-101",
         IDS_SERVER_START_FAILED},
        {"older core processor", [] {}, "HART-191", IDS_CORE_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resultsFile);
        ASSERT_TRUE(writeFile(path("plant.json"), plant::Plant::defaultPlantJson()));
        c.arrange();
        markLog();
        EXPECT_EQ(launch(launchFor(c.device)), 0);
        ASSERT_TRUE(waitUntilGone()) << log().toStdString();
        ASSERT_TRUE(waitForLog("Log file closed"));
        EXPECT_TRUE(log().contains(boxLine(c.text).arg(LoadString(IDS_APP_NAME)))) << log().toStdString();
        EXPECT_TRUE(log().contains("Exiting the Application"));
        EXPECT_FALSE(log().contains("The wizard sheet is shown"));
    }
}

// A launch field far longer than any host sends is refused whole: neither the log nor the audit trail gets it. Control
// characters of a field that is taken are written escaped, so no launch can break or forge a log line.
TEST_F(ProgramOnBus, LaunchFieldsAreBoundedAndControlCharactersEscapedInTheLog) {
    const QString huge(5000, QLatin1Char('u'));
    QString text = launchFor("HART-101");
    text.replace("<KRVUSERNAME>operator</KRVUSERNAME>", "<KRVUSERNAME>" + huge + "</KRVUSERNAME>");
    EXPECT_EQ(launch(text), 0);
    ASSERT_TRUE(waitUntilGone()) << log().toStdString();
    ASSERT_TRUE(waitForLog("Log file closed"));
    EXPECT_TRUE(log().contains(boxLine(IDS_DEVICE_CONNECT_FAILED).arg(LoadString(IDS_APP_NAME))))
        << log().toStdString();
    EXPECT_TRUE(log().contains("its KRVUSERNAME field is longer than 4096 characters"));
    EXPECT_FALSE(log().contains(huge.left(4097)));
    EXPECT_FALSE(dbtest::readFile(path("data/audit.log")).contains(huge.left(4097).toUtf8()));

    markLog();
    text = launchFor("HART-101");
    text.replace("<KRVUSERNAME>operator</KRVUSERNAME>", "<KRVUSERNAME>op\x1b[31m\r\nFORGED LINE</KRVUSERNAME>");
    EXPECT_EQ(launch(text), 0);
    ASSERT_TRUE(waitForLog("The wizard sheet is shown")) << log().toStdString();
    EXPECT_TRUE(log().contains(" KRVUSERNAME = op\\x1b[31m\\r\\nFORGED LINE")) << log().toStdString();
    for (const QString& line : log().split('\n')) {
        EXPECT_FALSE(line.startsWith("FORGED")) << "a launch field forged a log line";
        for (const QChar c : line)
            EXPECT_FALSE(c.unicode() < 0x20) << "a raw control character in: " << line.toStdString();
    }
}

TEST_F(ProgramOnBus, SecondProcessEndsAndLeavesTheFirstServing) {
    QString error;
    ASSERT_TRUE(activateDBusService(*bus, kBusName, 20000, &error)) << error.toStdString();
    const qint64 first = programPid();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ZLT_QUAZLE_EXE), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // It tells whoever started it, not only its log.
    EXPECT_EQ(second.exitCode(), CZltQuazleApp::kExitAlreadyRunning);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(LoadString(IDS_ALREADY_RUNNING))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("process %1").arg(first))) << said.toStdString();
    EXPECT_TRUE(log().contains("RegisterClassObjects FAILED"));
    EXPECT_TRUE(log().contains(boxLine(IDS_ALREADY_RUNNING).arg(LoadString(IDS_APP_NAME))));
    EXPECT_EQ(programPid(), first);
    EXPECT_EQ(launch(launchFor("HART-101")), 0);
    EXPECT_TRUE(waitForLog("The wizard sheet is shown"));
}

// The program also owns the versioned launcher name, writes its service file beside the plain one's, and takes a
// launch through it.
TEST_F(ProgramOnBus, TheVersionedLauncherNameReachesTheProgram) {
    const QString versioned = dbusBusName(QStringLiteral("ZltQuazle.PlivonLauncher.1"));
    QString error;
    ASSERT_TRUE(activateDBusService(*bus, kBusName, 20000, &error)) << error.toStdString();
    ASSERT_TRUE(waitForLog("Waiting for a launch"));
    ASSERT_TRUE(bus->interface()->isServiceRegistered(versioned));
    EXPECT_EQ(bus->interface()->servicePid(versioned).value(), bus->interface()->servicePid(kBusName).value());

    QDBusMessage call =
        QDBusMessage::createMethodCall(versioned, dbusObjectPath(QStringLiteral("ZltQuazle.PlivonLauncher.1")),
                                       QString::fromLatin1(kPlivonLaunchInterface), "launchPlivon");
    call << QString() << launchFor("HART-101");
    const QDBusMessage reply = bus->call(call, QDBus::Block, 30000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply.arguments().value(0).toInt(), 0);
    EXPECT_TRUE(waitForLog("The wizard sheet is shown"));
    ::kill(static_cast<pid_t>(programPid()), SIGTERM);
    ASSERT_TRUE(waitUntilGone());
    EXPECT_TRUE(waitFor([&] { return !bus->interface()->isServiceRegistered(versioned); }, 20000));
}

TEST_F(ProgramOnBus, GuardOfACrashedProgramIsTakenOverByTheNext) {
    EXPECT_EQ(launch(launchFor("HART-101")), 0);
    ASSERT_TRUE(waitForLog("The wizard sheet is shown"));
    const qint64 crashed = programPid();
    ::kill(static_cast<pid_t>(crashed), SIGKILL);
    ASSERT_TRUE(waitUntilGone());
    // The graph folder the killed program left is removed by the next start; one of a program still running (this
    // test) stays.
    const QString left = path(QStringLiteral("data/chart-%1-Ab12Cd").arg(crashed));
    const QString running = path(QStringLiteral("data/chart-%1-Ab12Cd").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(QDir().mkpath(left));
    ASSERT_TRUE(QDir().mkpath(running));
    markLog();
    EXPECT_EQ(launch(launchFor("HART-102")), 0);
    ASSERT_TRUE(waitForLog("The wizard sheet is shown")) << log().toStdString();
    EXPECT_FALSE(log().contains("already running"));
    EXPECT_FALSE(QDir(left).exists()) << log().toStdString();
    EXPECT_TRUE(QDir(running).exists());
}

// A start never rewrites the service files (the user's folder serves every bus of the user, so the last program
// started would win it); /Regserver writes the file and ends, /Unregserver removes it.
TEST_F(ProgramOnBus, RegistrationIsAStepOfItsOwn) {
    const QString serviceFile = path("services/" + kBusName + ".service");
    QByteArray text = dbtest::readFile(serviceFile);
    text.prepend("# written by the installation\n");
    ASSERT_TRUE(writeFile(serviceFile, text));
    QString error;
    ASSERT_TRUE(activateDBusService(*bus, kBusName, 20000, &error)) << error.toStdString();
    ASSERT_TRUE(waitForLog("Waiting for a launch"));
    EXPECT_EQ(dbtest::readFile(serviceFile), text) << "a plain start rewrote the service file";

    QProcessEnvironment own = env;
    own.insert("ZLT_DBUS_SERVICE_DIR", path("installed"));
    const auto run = [&](const QString& word) {
        QProcess program;
        program.setProcessEnvironment(own);
        program.start(QStringLiteral(ZLT_QUAZLE_EXE), {word});
        EXPECT_TRUE(program.waitForFinished(30000)) << word.toStdString();
    };
    // The plain name and the versioned one.
    const QStringList names = {kBusName, dbusBusName(QStringLiteral("ZltQuazle.PlivonLauncher.1"))};
    run("/Regserver");
    for (const QString& name : names) {
        const QByteArray text = dbtest::readFile(path("installed/" + name + ".service"));
        EXPECT_TRUE(text.contains("Name=" + name.toUtf8())) << text.data();
        EXPECT_TRUE(text.contains("Exec=" ZLT_QUAZLE_EXE)) << text.data();
    }
    run("-unregserver");
    for (const QString& name : names) EXPECT_FALSE(QFile::exists(path("installed/" + name + ".service")));
}

TEST_F(ProgramOnBus, MergeFromTheCommandLine) {
    const QString source = path("scheduler-results.db");
    dbtest::createCurrentDb(source);
    {
        dbtest::RawDb raw(source);
        for (int run = 1; run <= 3; ++run)
            ASSERT_TRUE(
                raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idRunNumber, "
                         "idTimeInitiated, dtsTestDate, idQZCount, idSource) VALUES ('D1', 'S1', ?, ?, "
                         "'2026-01-01 10:00:00', 0, 3)",
                         {run, run * 100}))
                << raw.lastError().toStdString();
    }
    const auto setRequest = [&](const QString& file) {
        ASSERT_TRUE(
            writeFile(path("config/registry.ini"),
                      QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZLT\\Quazle]\nPlivonDB=%1\n").arg(file).toUtf8()));
    };
    const auto runMerge = [&](const QString& word) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ZLT_QUAZLE_EXE), {word});
        EXPECT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    };
    const auto mainRows = [&] {
        dbtest::RawDb main(path("data/DuvaVezOdozod.db"));
        return main.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt();
    };

    // A damaged source: nothing merged, and the request stays for the next run.
    const QString damaged = path("damaged.db");
    ASSERT_TRUE(writeFile(damaged, QByteArray(8192, 'x')));
    setRequest(damaged);
    runMerge("-MergeDB");
    EXPECT_EQ(mainRows(), 0);
    EXPECT_TRUE(QFile(path("config/registry.ini")).open(QIODevice::ReadOnly));
    EXPECT_TRUE(dbtest::readFile(path("config/registry.ini")).contains("PlivonDB"));

    setRequest(source);
    runMerge("/mergedb");
    EXPECT_EQ(mainRows(), 3);
    EXPECT_FALSE(dbtest::readFile(path("config/registry.ini")).contains("PlivonDB"));
    EXPECT_FALSE(registered());  // a merge run serves no launch

    // Nothing requested: the run only says so.
    markLog();
    runMerge("mergedb");
    EXPECT_EQ(mainRows(), 3);
    EXPECT_TRUE(log().contains("Failed to found PlivonDB path"));
}
