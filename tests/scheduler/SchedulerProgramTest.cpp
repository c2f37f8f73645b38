// The real ZltQzScheduler on a session bus of the test's own: started by the bus for a launch, a second launch,
// AddTask, a second process, and the end on SIGTERM. On the offscreen platform nobody can answer a box: the program
// logs each box it would show, which is what these tests read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QFile>
#include <QProcess>

#include "platform/DBusActivation.h"
#include "platform/Strings.h"
#include "scheduler/app/SchedulerLaunchInterface.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "tests/wizard/PrivateBus.h"

using namespace quazle::test;
using namespace zlt;

namespace {

// The programs a bus started are ended with it; one that does not end, or reports, fails the test.
void failOnProblemsAtEnd(PrivateBus& bus) {
    bus.reportProblemsTo([](const QString& problems) { ADD_FAILURE() << problems.toStdString(); });
}

class SchedulerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.ok());
        failOnProblemsAtEnd(m_bus);
        for (const char* name : {qzsched::kSchedulerProgId, qzsched::kPlivonProgId}) {
            m_bus.killAtEnd(QLatin1String(name));
            QString error;
            ASSERT_TRUE(writeDBusServiceFile(m_bus.path("services"), QLatin1String(name),
                                             QStringLiteral(ZLT_SCHEDULER_EXE), {}, &error))
                << error.toStdString();
        }
        // Where no host runs, the device export file stands in for it.
        writeFile(m_bus.path("config/KRVDeviceExport.xml"),
                  "<KRVExport><Devices><Device KRVTag=\"FT-101\" KRVId=\"dev-101\" PlantServer=\"opc-a\" "
                  "Protocol=\"HART\" Manufacturer=\"Tarsell\"/></Devices></KRVExport>");
    }

    int call(const char* progId, const char* interface, const char* method, const QString& a, const QString& b) {
        QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(progId), dbusObjectPath(QLatin1String(progId)),
                                                        QLatin1String(interface), QLatin1String(method));
        m << a << b;
        const QDBusMessage reply = m_bus.bus->call(m, QDBus::Block, 30000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
            ADD_FAILURE() << method << " failed: " << reply.errorMessage().toStdString();
            return -1;
        }
        return reply.arguments().at(0).toInt();
    }

    QString log() const { return QString::fromUtf8(readAll(m_bus.path("data/KRVPlivonSheduler.log"))); }
    QString audit() const { return QString::fromUtf8(readAll(m_bus.path("data/audit.log"))); }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool waitForLog(const QString& text) const {
        return waitFor([&] { return log().contains(text); });
    }
    qint64 pid() const { return m_bus.pidOf(QLatin1String(qzsched::kPlivonProgId)); }

    // The environment of a scheduler started from another login: a bus of its own, on the data folder given.
    QProcessEnvironment otherLogin(const PrivateBus& other, const QString& dataDir) const {
        QProcessEnvironment env = other.env;
        env.insert(QStringLiteral("ZLT_DATA_DIR"), dataDir);
        env.insert(QStringLiteral("ZLT_CONFIG_DIR"), m_bus.path("config"));
        return env;
    }

    // A second scheduler from another login on a folder that is served already: it says so, takes no name on its
    // bus and ends with its own exit code. Returns what it said.
    QString expectRefusedFromOtherLogin(PrivateBus& other, const QString& dataDir) const {
        other.killAtEnd(QLatin1String(qzsched::kPlivonProgId));
        QProcess second;
        second.setProcessEnvironment(otherLogin(other, dataDir));
        second.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
        EXPECT_TRUE(second.waitForFinished(20000));
        EXPECT_EQ(second.exitCode(), qzsched::CZltQzSchedulerApp::kExitAlreadyRunning);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("already serves the data folder"))) << said.toStdString();
        EXPECT_FALSE(other.registered(QLatin1String(qzsched::kSchedulerProgId)));
        return said;
    }

    PrivateBus m_bus;
};

}  // namespace

// A launch starts the program through its service file and names the user; a second launch only says the
// scheduler runs; AddTask reaches the same process; a second process leaves; SIGTERM ends it in order.
TEST_F(SchedulerProgram, LaunchSecondLaunchAddTaskAndEnd) {
    EXPECT_EQ(call(qzsched::kPlivonProgId, kPlivonLaunchInterface, "launchPlivon", QString(),
                   QStringLiteral("<KRVDATA><KRVUSERNAME>operator</KRVUSERNAME></KRVDATA>")),
              0);
    ASSERT_TRUE(waitForLog(QStringLiteral(" KRVUSERNAME = operator"))) << log().toStdString();
    const qint64 first = pid();
    ASSERT_GT(first, 0);

    EXPECT_EQ(call(qzsched::kPlivonProgId, kPlivonLaunchInterface, "launchPlivon", QString(),
                   QStringLiteral("<KRVUSERNAME>other</KRVUSERNAME>")),
              0);
    ASSERT_TRUE(waitForLog(LoadString(StringTableId::Scheduler, qzsched::IDS_ALREADY_RUNNING)));
    EXPECT_FALSE(log().contains(QStringLiteral("KRVUSERNAME = other")));

    EXPECT_EQ(call(qzsched::kSchedulerProgId, qzsched::kSchedulerLaunchInterface, "AddTask", QStringLiteral("FT-101"),
                   QStringLiteral("<AddTask><TestName>Weekly</TestName></AddTask>")),
              0);
    ASSERT_TRUE(waitForLog(QStringLiteral("AddTask called, KrvTag = FT-101")));

    // A second process finds the data folder served and ends at once, saying so, with its own exit code.
    QProcess second;
    second.setProcessEnvironment(m_bus.env);
    second.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), qzsched::CZltQzSchedulerApp::kExitAlreadyRunning);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    EXPECT_TRUE(said.contains(LoadString(StringTableId::Scheduler, qzsched::IDS_ALREADY_RUNNING)))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("process %1").arg(first))) << said.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("The scheduler does not start")));
    // On the same bus the running one is asked to show its window.
    EXPECT_TRUE(said.contains(QStringLiteral("brought forward"))) << said.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("this one's window is brought forward")));
    EXPECT_EQ(pid(), first);

    ::kill(static_cast<pid_t>(first), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return !m_bus.registered(QLatin1String(qzsched::kPlivonProgId)); }));
    ASSERT_TRUE(waitForLog(QStringLiteral("QZ Scheduler Plivon Exited Successfuly")));
    const QString events = audit();
    EXPECT_LT(events.indexOf(LoadString(StringTableId::Scheduler, qzsched::IDS_LAUNCHED)),
              events.indexOf(LoadString(StringTableId::Scheduler, qzsched::IDS_EXITED)));
    EXPECT_GE(events.indexOf(LoadString(StringTableId::Scheduler, qzsched::IDS_LAUNCHED)), 0);
}

// SIGTERM while task dialogs are open and more AddTask calls wait behind them: the waiting calls open no dialog
// and the scheduler ends in its usual order.
TEST_F(SchedulerProgram, EndsOnSigtermWithAddTaskCallsQueued) {
    EXPECT_EQ(call(qzsched::kPlivonProgId, kPlivonLaunchInterface, "launchPlivon", QString(),
                   QStringLiteral("<KRVDATA><KRVUSERNAME>operator</KRVUSERNAME></KRVDATA>")),
              0);
    const qint64 scheduler = pid();
    ASSERT_GT(scheduler, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(call(qzsched::kSchedulerProgId, qzsched::kSchedulerLaunchInterface, "AddTask",
                       QStringLiteral("FT-101"), QStringLiteral("<AddTask><TestName>Weekly</TestName></AddTask>")),
                  0);
    ASSERT_TRUE(waitFor([&] { return log().count(QStringLiteral("AddTask called, KrvTag = FT-101")) == 7; }));

    ::kill(static_cast<pid_t>(scheduler), SIGTERM);
    EXPECT_TRUE(waitFor([&] { return !m_bus.registered(QLatin1String(qzsched::kPlivonProgId)); }))
        << "the scheduler still runs after SIGTERM";
    EXPECT_TRUE(waitForLog(QStringLiteral("QZ Scheduler Plivon Exited Successfuly"))) << log().toStdString();
}

// AddTask calls whose text holds no task are refused; the scheduler ended within the minute of the first refusal line
// still writes the count of the others before its log closes.
TEST_F(SchedulerProgram, RefusedAddTaskCallsAreCountedUpToTheEnd) {
    EXPECT_EQ(call(qzsched::kPlivonProgId, kPlivonLaunchInterface, "launchPlivon", QString(),
                   QStringLiteral("<KRVDATA><KRVUSERNAME>operator</KRVUSERNAME></KRVDATA>")),
              0);
    const qint64 scheduler = pid();
    ASSERT_GT(scheduler, 0);
    for (int i = 0; i < 5; ++i) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QLatin1String(qzsched::kSchedulerProgId), dbusObjectPath(QLatin1String(qzsched::kSchedulerProgId)),
            QLatin1String(qzsched::kSchedulerLaunchInterface), QStringLiteral("AddTask"));
        m << QStringLiteral("FT-101") << QStringLiteral("bogus-%1").arg(i);
        const QDBusMessage reply = m_bus.bus->call(m, QDBus::Block, 30000);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << i;
    }
    ASSERT_TRUE(waitForLog(QStringLiteral("AddTask refused: The task is not taken: its text holds no task")));

    ::kill(static_cast<pid_t>(scheduler), SIGTERM);
    ASSERT_TRUE(waitForLog(QStringLiteral("QZ Scheduler Plivon Exited Successfuly"))) << log().toStdString();
    EXPECT_TRUE(waitForLog(QStringLiteral("AddTask refused 4 more times since the last such line")))
        << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("AddTask called")));
}

// Two schedulers started from two logins (two session buses) on one data folder: the second says which scheduler
// serves the folder and ends; once the first is killed, the system has let its lock go and a scheduler starts there.
TEST_F(SchedulerProgram, OneSchedulerServesADataFolder) {
    EXPECT_EQ(call(qzsched::kPlivonProgId, kPlivonLaunchInterface, "launchPlivon", QString(),
                   QStringLiteral("<KRVUSERNAME>operator</KRVUSERNAME>")),
              0);
    const qint64 first = pid();
    ASSERT_GT(first, 0);

    PrivateBus other;
    failOnProblemsAtEnd(other);
    ASSERT_TRUE(other.ok());
    const QString said = expectRefusedFromOtherLogin(other, m_bus.path("data"));
    EXPECT_TRUE(said.contains(QStringLiteral("process %1").arg(first))) << said.toStdString();
    EXPECT_EQ(pid(), first);

    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !m_bus.registered(QLatin1String(qzsched::kPlivonProgId)); }));
    QProcess third;
    third.setProcessEnvironment(otherLogin(other, m_bus.path("data")));
    third.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
    EXPECT_TRUE(waitFor([&] { return other.registered(QLatin1String(qzsched::kPlivonProgId)); }))
        << third.readAllStandardError().toStdString();
    third.terminate();
    EXPECT_TRUE(third.waitForFinished(20000));
}

namespace {

// A read-only view of a folder of the test's own (a bind mount remounted read-only), undone at the end.
class ReadOnlyMount {
public:
    ReadOnlyMount(const QString& source, const QString& target) : m_target(target) {
        QDir().mkpath(source);
        QDir().mkpath(target);
        m_mounted = run({"--bind", source, target}) && run({"-o", "remount,bind,ro", target});
    }
    ~ReadOnlyMount() {
        if (m_mounted) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_target});
    }
    bool ok() const { return m_mounted; }

private:
    static bool run(const QStringList& args) { return QProcess::execute(QStringLiteral("mount"), args) == 0; }
    QString m_target;
    bool m_mounted = false;
};

}  // namespace

// Two schedulers from two logins on one data folder on a read-only medium, where no lock file can be written: the
// first tells its user the folder cannot be written and serves it; the second says the folder is served and ends.
TEST_F(SchedulerProgram, OneSchedulerServesAReadOnlyDataFolderAndSaysItIsReadOnly) {
    ReadOnlyMount medium(m_bus.path("medium"), m_bus.path("read-only"));
    ASSERT_TRUE(medium.ok());
    QProcessEnvironment env = m_bus.env;
    env.insert(QStringLiteral("ZLT_DATA_DIR"), m_bus.path("read-only"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
    QString firstSaid;
    const bool served = waitFor([&] {
        first.waitForReadyRead(10);
        firstSaid += QString::fromLocal8Bit(first.readAll());
        return m_bus.registered(QLatin1String(qzsched::kSchedulerProgId));
    });
    ASSERT_TRUE(served) << firstSaid.toStdString();
    EXPECT_TRUE(waitFor([&] {
        first.waitForReadyRead(10);
        firstSaid += QString::fromLocal8Bit(first.readAll());
        return firstSaid.contains(QStringLiteral("cannot be written (Read-only file system)"));
    })) << firstSaid.toStdString();

    PrivateBus other;
    failOnProblemsAtEnd(other);
    ASSERT_TRUE(other.ok());
    // No lock file could name the first one: the second says only that another scheduler serves the folder.
    const QString secondSaid = expectRefusedFromOtherLogin(other, m_bus.path("read-only"));
    EXPECT_TRUE(secondSaid.contains(QStringLiteral("Another scheduler already serves the data folder")))
        << secondSaid.toStdString();

    first.kill();
    first.waitForFinished(5000);
}

// A schedule store that is a named pipe nobody writes to is refused without waiting for a writer, and told in a box;
// SIGTERM while the start is held up by that box, outside the main event loop, ends the program there: nothing runs
// yet that would have to be closed in order. The pipe is left as it is.
TEST_F(SchedulerProgram, SigtermEndsAStartHeldUpOutsideTheEventLoop) {
    const QByteArray store = QFile::encodeName(m_bus.path("data/ScheduleDeviceTaskInformation.xml"));
    ASSERT_EQ(::mkfifo(store.constData(), 0600), 0);
    QProcessEnvironment env = m_bus.env;
    // A box that can be seen holds the start until it is answered.
    env.insert(QStringLiteral("ZLT_PROMPTS_OFFSCREEN"), QStringLiteral("1"));
    QProcess scheduler;
    scheduler.setProcessEnvironment(env);
    scheduler.start(QStringLiteral(ZLT_SCHEDULER_EXE), {});
    ASSERT_TRUE(scheduler.waitForStarted(5000));
    const QString log = m_bus.path("data/KRVPlivonSheduler.log");
    ASSERT_TRUE(waitFor([&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("cannot be read (it is a named pipe, not a file)");
    }));
    ::kill(static_cast<pid_t>(scheduler.processId()), SIGTERM);
    EXPECT_TRUE(scheduler.waitForFinished(20000)) << "the scheduler still runs after SIGTERM";
    if (scheduler.state() != QProcess::NotRunning) scheduler.kill();
    scheduler.waitForFinished(5000);
    struct stat st {};
    EXPECT_TRUE(::lstat(store.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}
