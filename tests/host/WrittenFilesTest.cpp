// The real programs with something else than a regular file where they write in place (their logs, the audit log,
// the results database): a symbolic link is never written through, so the file it names stays as it was; a named
// pipe never holds a program, which starts, serves and ends on SIGTERM; and each refusal is said.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDBusMessage>
#include <functional>

#include "HostFixture.h"
#include "SiteFixture.h"
#include "common/AuditTrail.h"

using namespace hosttest;

namespace {

bool isNamedPipe(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool makeNamedPipe(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// A program's log as far as it is a file: reading a named pipe would wait for a writer.
QString logText(const TestBus& bus, const char* name) {
    const QString path = bus.path(QStringLiteral("data/") + QLatin1String(name));
    return QFileInfo(path).isFile() ? QString::fromUtf8(readFile(path)) : QString();
}

// A file of the user's outside the data folder, which a link planted in the folder names.
const QByteArray kOutsideText = "the user's own file\n";

bool writeOutside(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(kOutsideText) == kOutsideText.size();
}

// What is planted in place of one file the programs write.
struct Planted {
    const char* what;
    const char* file;  // in the data folder
    std::function<bool(const TestBus&, const QString& path)> plant;
    const char* said;  // what the refusal says the file is
};

bool plantLink(const TestBus& bus, const QString& path) {
    const QString outside = bus.path(QStringLiteral("outside-") + QFileInfo(path).fileName());
    return writeOutside(outside) && QFile::link(outside, path);
}

// Whether the planted thing is still there as it was, and what a link names unchanged.
bool leftAsItWas(const TestBus& bus, const Planted& p, const QString& path) {
    const QFileInfo info(path);
    if (QByteArray(p.what).startsWith("link to a file"))
        return info.isSymLink() && readFile(bus.path(QStringLiteral("outside-") + info.fileName())) == kOutsideText;
    if (QByteArray(p.what) == "named pipe") return isNamedPipe(path);
    if (QByteArray(p.what) == "folder") return info.isDir() && !info.isSymLink();
    return info.isSymLink();
}

const Planted kLink{"link to a file outside", "", plantLink, "it is a symbolic link, which is never written through"};
const Planted kPipe{"named pipe", "", [](const TestBus&, const QString& path) { return makeNamedPipe(path); },
                    "it is a named pipe, not a file"};
const Planted kFolder{"folder", "", [](const TestBus&, const QString& path) { return QDir().mkpath(path); },
                      "it is a folder, not a file"};
const Planted kDevice{
    "link to /dev/zero", "",
    [](const TestBus&, const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
    "it is a symbolic link, which is never written through"};

Planted at(Planted p, const char* file) {
    p.file = file;
    return p;
}

// An audit event as the programs send it to the host, over the bus: the broker's status.
int writeAuditEventOnHost(TestBus& bus) {
    QDBusConnection caller = bus.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(plant::wire::kHostBusName, plant::wire::kHostPath,
                                                       plant::wire::kHostInterface, QStringLiteral("WriteAuditEvent"));
    const QStringList names = {kAuditPropCategory, kAuditPropUser,  kAuditPropSource,
                               kAuditPropReason,   kAuditPropGroup, kAuditPropDeviceTag};
    const QStringList values = {kAuditCategoryTest,     QStringLiteral("operator"),
                                QStringLiteral("test"), QStringLiteral("Quazle Started"),
                                kAuditGroupDevice,      QStringLiteral("FT-101")};
    call << names << values;
    const QDBusMessage reply = caller.call(call, QDBus::Block, 30000);
    bus.disconnect(caller);
    return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toInt() : -1;
}

// krv-host writes its log (the test program's log file name) and the audit log in the data folder.
TEST(WrittenFiles, KrvHostNeverWritesThroughALinkNorWaitsAtAPipeAndRefusesAuditEventsItCannotKeep) {
    const Planted cases[] = {
        at(kLink, "KRVPlivon.log"), at(kPipe, "KRVPlivon.log"), at(kLink, "audit.log"),
        at(kPipe, "audit.log"),     at(kFolder, "audit.log"),   at(kDevice, "audit.log"),
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as a " + c.what);
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString path = bus.path(QStringLiteral("data/") + QLatin1String(c.file));
        ASSERT_TRUE(c.plant(bus, path));
        HostProcess host(bus);
        host.startServing();
        const bool audit = QByteArray(c.file) == "audit.log";
        // Every event is refused while the audit log is no file; the other file's refusal leaves events written.
        EXPECT_EQ(writeAuditEventOnHost(bus), audit ? 5012 : int(AUDIT_STATUS_OK));
        const QString said = audit ? QStringLiteral("The audit log %1 is not written: %2").arg(path, c.said)
                                   : QStringLiteral("The log file %1 is not written: %2").arg(path, c.said);
        EXPECT_TRUE(eventually([&] { return host.output().contains(said); })) << host.output().toStdString();
        host.terminate();
        EXPECT_EQ(host.waitForExit(20000), 0) << host.output().toStdString();
        EXPECT_TRUE(leftAsItWas(bus, c, path));
    }
}

// The scheduler paints its window and ends on SIGTERM with its log, or its results database, no file; its log's
// link leaves the file it names alone.
TEST(WrittenFiles, TheSchedulerStartsAndEndsWithItsLogOrItsDatabaseNoFile) {
    const Planted cases[] = {
        at(kLink, "KRVPlivonSheduler.log"),
        at(kPipe, "KRVPlivonSheduler.log"),
        at(kPipe, "DuvaVezOdozod.db"),
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as a " + c.what);
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString path = bus.path(QStringLiteral("data/") + QLatin1String(c.file));
        ASSERT_TRUE(c.plant(bus, path));
        QProcessEnvironment env = bus.headlessEnvironment();
        env.insert(QStringLiteral("ZLT_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
        ASSERT_TRUE(scheduler.waitForOutput(QStringLiteral("first-paint"), 120000)) << scheduler.output().toStdString();
        const auto said = [&] {
            const QString all = scheduler.output() + logText(bus, "KRVPlivonSheduler.log");
            return all.contains(path) && all.contains(QLatin1String(c.said));
        };
        EXPECT_TRUE(eventually(said, 30000)) << scheduler.output().toStdString();
        scheduler.signal(SIGTERM);
        EXPECT_TRUE(scheduler.waitForEnd(20000)) << "the scheduler still runs after SIGTERM";
        EXPECT_TRUE(leftAsItWas(bus, c, path));
    }
}

// The test program takes its bus name, waiting for a launch, and ends on SIGTERM with its log, or its results
// database, no file.
TEST(WrittenFiles, TheTestProgramStartsAndEndsWithItsLogOrItsDatabaseNoFile) {
    for (const Planted& c : {at(kLink, "KRVPlivon.log"), at(kPipe, "KRVPlivon.log"), at(kPipe, "DuvaVezOdozod.db")}) {
        SCOPED_TRACE(std::string(c.file) + " as a " + c.what);
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString path = bus.path(QStringLiteral("data/") + QLatin1String(c.file));
        ASSERT_TRUE(c.plant(bus, path));
        ProgramRun program(QStringLiteral(ZLT_QUAZLE_EXE), bus.headlessEnvironment());
        QDBusConnection probe = bus.connect();
        EXPECT_TRUE(eventually([&] { return probe.interface()->isServiceRegistered(plant::kQuazleLauncher); }, 30000))
            << program.output().toStdString();
        bus.disconnect(probe);
        const auto said = [&] {
            const QString all = program.output() + logText(bus, "KRVPlivon.log");
            return all.contains(path) && all.contains(QLatin1String(c.said));
        };
        EXPECT_TRUE(eventually(said, 30000))
            << program.output().toStdString() << logText(bus, "KRVPlivon.log").toStdString();
        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForEnd(20000)) << "the test program still runs after SIGTERM";
        EXPECT_TRUE(leftAsItWas(bus, c, path));
    }
}

// A meter's lock file a link to a file outside: neither program writes its note there nor empties it; each says why
// it runs without the meter's lease.
class LeaseLink : public SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        if (HasFatalFailure()) return;
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
        ASSERT_TRUE(QDir().mkpath(bus.path(QStringLiteral("data/DeviceLeases"))));
        ASSERT_TRUE(writeOutside(outside));
    }
    // The meter's lock file is named by the host's id for it, as both programs know the meter.
    bool plantLinkFor(const QString& tag) {
        const std::vector<plant::DeviceConfig> devices = defaultDevices({tag});
        return devices.size() == 1 &&
               QFile::link(outside,
                           bus.path(QStringLiteral("data/DeviceLeases/%1.lock").arg(plant::Plant::krvId(devices[0]))));
    }
    // What the program said of its lease, once it said it.
    bool told(const char* log) {
        const QString text = logText(bus, log);
        return text.contains(QStringLiteral("The meter's lease could not be taken")) &&
               text.contains(QStringLiteral("it is a symbolic link, which is never written through"));
    }

    const QString outside = bus.path(QStringLiteral("outside.txt"));
};

TEST_F(LeaseLink, TheSchedulersRunNeverWritesThroughIt) {
    ASSERT_TRUE(plantLinkFor(QStringLiteral("FT-103")));
    writeTasksDueNow({QStringLiteral("FT-103")});
    startScheduler();
    EXPECT_TRUE(eventually([&] { return told("KRVPlivonSheduler.log"); }, 90000)) << schedulerLog().toStdString();
    EXPECT_TRUE(scheduler.end());
    EXPECT_EQ(readFile(outside), kOutsideText);
}

TEST_F(LeaseLink, TheTestProgramsRunNeverWritesThroughIt) {
    ASSERT_TRUE(plantLinkFor(QStringLiteral("FT-103")));
    launchTestProgram(QStringLiteral("FT-103"));
    EXPECT_TRUE(eventually([&] { return told("KRVPlivon.log"); }, 90000)) << quazle.output().toStdString();
    EXPECT_TRUE(quazle.end());
    EXPECT_EQ(readFile(outside), kOutsideText);
}

}  // namespace
