// The real programs with a named pipe where they expect a file: each is opened without waiting and refused as no
// regular file, so the scheduler paints its window and ends on SIGTERM, and krv-host serves (or refuses its plant
// file at once) instead of waiting for a writer that never comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QFileInfo>

#include "HostFixture.h"

using namespace hosttest;

namespace {

bool isNamedPipe(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool makeNamedPipe(const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

TEST(NonRegularFiles, TheSchedulerRefusesANamedPipeForEachOfItsFilesAndEndsOnSigterm) {
    struct Case {
        const char* file;  // in the test's folders
        bool keptAsItIs;   // a file of the user's: never written over
        bool readAtStart;  // read in every start (the device list only where a device is looked up)
    };
    const Case cases[] = {
        {"data/ScheduleDeviceTaskInformation.xml", true, true},
        {"data/emailinformation.xml", true, true},
        {"data/customerinformation.xml", true, true},
        {"data/UnstoredHistoryRuns.json", true, true},
        {"data/KRVDeviceList.xml", false, false},
        {"config/KRVDeviceExport.xml", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString pipe = bus.path(QString::fromLatin1(c.file));
        ASSERT_TRUE(makeNamedPipe(pipe));
        QProcessEnvironment env = bus.headlessEnvironment();
        env.insert(QStringLiteral("ZLT_REPORT_FIRST_PAINT"), QStringLiteral("1"));
        ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
        ASSERT_TRUE(scheduler.waitForOutput(QStringLiteral("first-paint"), 60000)) << scheduler.output().toStdString();
        // The device export is read after the window is up, on a thread of its own: its refusal is waited for.
        const auto refused = [&] {
            return readFile(bus.path(QStringLiteral("data/KRVPlivonSheduler.log")))
                .contains("it is a named pipe, not a file");
        };
        if (c.readAtStart) {
            EXPECT_TRUE(eventually(refused, 30000)) << scheduler.output().toStdString();
        }
        scheduler.signal(SIGTERM);
        EXPECT_TRUE(scheduler.waitForEnd(20000)) << "the scheduler still runs after SIGTERM";
        if (c.keptAsItIs) {
            EXPECT_TRUE(isNamedPipe(pipe)) << "the named pipe was replaced";
        }
    }
}

TEST(NonRegularFiles, KrvHostRefusesANamedPipeAsItsKeptStateOrItsPlantFile) {
    {
        SCOPED_TRACE("kept device state");
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString state = bus.path(QStringLiteral("data/krv-plant-state.json"));
        ASSERT_TRUE(makeNamedPipe(state));
        HostProcess host(bus);
        host.startServing();
        EXPECT_TRUE(eventually([&] {
            return host.output().contains(QStringLiteral("could not be read (it is a named pipe, not a file)"));
        })) << host.output().toStdString();
        host.terminate();
        EXPECT_EQ(host.waitForExit(20000), 0) << host.output().toStdString();
        EXPECT_TRUE(isNamedPipe(state)) << "the kept state was written over";
    }
    {
        SCOPED_TRACE("plant file");
        TestBus bus;
        ASSERT_TRUE(bus.ok());
        const QString plantFile = bus.path(QStringLiteral("plant.json"));
        ASSERT_TRUE(makeNamedPipe(plantFile));
        HostProcess host(bus);
        host.start({QStringLiteral("--no-window"), plantFile});
        EXPECT_EQ(host.waitForExit(20000), 2) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains(
            QStringLiteral("the plant file is refused: %1: it is a named pipe, not a file").arg(plantFile)))
            << host.output().toStdString();
    }
}

}  // namespace
