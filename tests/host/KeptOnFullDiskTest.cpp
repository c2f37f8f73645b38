// A scheduled run whose result the results database refuses while the data folder's disk is full, so that the file
// of kept runs cannot take it either: the real scheduler holds the result, its mail says so and carries the result,
// it reaches the file once space is back (here, as the scheduler ends), and the next start stores it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include "HostFixture.h"
#include "MailServer.h"

using namespace hosttest;

namespace {

// A small tmpfs over a folder, unmounted (lazily: a program may still hold it) at the end.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=16m") == 0;
    }
    ~SmallFilesystem() {
        if (m_mounted) ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Writes a file until the filesystem refuses more.
    void fill() const {
        QFile filler(fillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        while (filler.write("f", 1) > 0) {
        }
    }
    bool free() const { return QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return QString::fromLocal8Bit(m_folder) + QStringLiteral("/filler"); }
    QByteArray m_folder;
    bool m_mounted = false;
};

// Makes the results file refuse every new test record, as a file that cannot take one does.
bool refuseRecords(const TestBus& bus, bool refuse) {
    const QString connection = QStringLiteral("refuse-records");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(bus.path("data/DuvaVezOdozod.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        done = db.open() &&
               QSqlQuery(db).exec(refuse ? QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tblTestInfo_SI "
                                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                         : QStringLiteral("DROP TRIGGER refuse"));
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

TEST(KeptOnFullDisk, AResultNeitherFileCanTakeIsHeldMailedAndKeptOnceSpaceIsBack) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    SmallFilesystem disk(bus.path("data"));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QProcessEnvironment env = bus.headlessEnvironment();
    ASSERT_TRUE(bus.logDebugLines());
    HostProcess host(bus);
    host.setEnvironment(env);
    // The meter's test takes 120 s of plant time: 12 s at ten times the real rate.
    host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
    MailServer server;
    ASSERT_TRUE(server.ok()) << "the mail server did not start";
    ASSERT_TRUE(server.writeSettings(bus));
    auto plant = plant::Plant::createDefault();
    const auto device = plant->device(QStringLiteral("HART-103"));
    const QString tag = device->config().tag;
    ASSERT_TRUE(storeRunOnceTaskNow(bus, device->config()));
    const QString kept = bus.path("data/UnstoredHistoryRuns.json");
    const auto log = [&] { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); };
    {
        ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
        ASSERT_TRUE(
            eventually([&] { return log().contains(QStringLiteral("starting to monitor Quazle progress")); }, 60000))
            << log().toStdString() << scheduler.output().toStdString();
        ASSERT_TRUE(refuseRecords(bus, true));
        disk.fill();

        // The run's mail says where its result is, and carries it.
        ASSERT_TRUE(eventually([&] { return !server.message().isEmpty(); }, 90000)) << scheduler.output().toStdString();
        const QString mail = QString::fromUtf8(server.message());
        EXPECT_TRUE(mail.contains(QStringLiteral("could not be written to"))) << mail.toStdString();
        EXPECT_TRUE(mail.contains(QStringLiteral("The result as kept:"))) << mail.toStdString();
        EXPECT_TRUE(mail.contains(QStringLiteral("\"txtKrvTag\": \"%1\"").arg(tag))) << mail.toStdString();
        EXPECT_FALSE(QFile::exists(kept));

        // Space is back; the scheduler writes what it holds as it ends.
        ASSERT_TRUE(disk.free());
        scheduler.signal(SIGTERM);
        ASSERT_TRUE(scheduler.waitForEnd(40000)) << log().toStdString();
    }
    const QByteArray file = readFile(kept);
    EXPECT_TRUE(file.contains(QStringLiteral("\"tag\": \"%1\"").arg(tag).toUtf8())) << file.toStdString();
    EXPECT_TRUE(file.contains("\"record\"")) << file.toStdString();
    EXPECT_EQ(storedTests(bus, tag), 0);

    // The results file takes records again: the next start stores the kept result and drops it from the file.
    ASSERT_TRUE(refuseRecords(bus, false));
    ProgramRun again(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    EXPECT_TRUE(eventually([&] { return storedTests(bus, tag) == 1 && !QFile::exists(kept); }, 60000))
        << log().toStdString();
    again.signal(SIGTERM);
    EXPECT_TRUE(again.waitForEnd(40000));
}

}  // namespace
