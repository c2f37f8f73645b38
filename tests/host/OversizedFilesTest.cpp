// The real programs with files far larger than any real one (sparse gigabytes, which cost no disk): a registry file
// each program's user is told of and that stays as it is, a kept device state the host sets aside unread, and a
// program stopped at a box during its start that SIGTERM still ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <QFileInfo>

#include "HostFixture.h"
#include "host/ProgramLauncher.h"

using namespace hosttest;

namespace {

constexpr qint64 kGigabyte = qint64(1) << 30;

bool makeSparse(const QString& path, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

TEST(OversizedFiles, EachProgramTellsOfThemAndSigtermEndsAStartHeldByABox) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    const QProcessEnvironment env = bus.headlessEnvironment();
    const QString registry = bus.path(QStringLiteral("config/registry.ini"));
    const QString state = bus.path(QStringLiteral("data/krv-plant-state.json"));
    ASSERT_TRUE(makeSparse(registry, kGigabyte));
    ASSERT_TRUE(makeSparse(state, kGigabyte));
    const QString told = QStringLiteral("registry.ini is not read: it is 1 GB large");

    HostProcess host(bus);
    host.setEnvironment(env);
    host.startServing();
    EXPECT_TRUE(host.output().contains(told)) << host.output().toStdString();
    const QString aside = state + QStringLiteral(".damaged-");
    ASSERT_TRUE(eventually([&] { return host.output().contains(QStringLiteral("kept aside as ") + aside); }))
        << host.output().toStdString();
    const QStringList setAside =
        QDir(bus.path(QStringLiteral("data"))).entryList({QStringLiteral("krv-plant-state.json.damaged-*")});
    ASSERT_EQ(setAside.size(), 1);
    EXPECT_EQ(QFileInfo(bus.path(QStringLiteral("data/")) + setAside[0]).size(), kGigabyte);

    // A box that can be seen holds each program in its start until it is answered; SIGTERM ends the program there.
    QProcessEnvironment boxes = env;
    boxes.insert(QStringLiteral("ZLT_PROMPTS_OFFSCREEN"), QStringLiteral("1"));
    for (const char* exe : {ZLT_QUAZLE_EXE, ZLT_SCHEDULER_EXE}) {
        SCOPED_TRACE(exe);
        ProgramRun program(QString::fromLocal8Bit(exe), boxes);
        ASSERT_TRUE(program.waitForOutput(told, 30000)) << program.output().toStdString();
        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForEnd(20000)) << program.output().toStdString();
    }
    EXPECT_EQ(QFileInfo(registry).size(), kGigabyte);
}

}  // namespace
