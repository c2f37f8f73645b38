// A Fieldbus meter whose diagnostic block a lost run left out of service, with the real programs on the real host:
// the scheduler runs a task with outputs held at fault on FT-201 and is killed, with its host, while the block is
// out of service. The test program's next verification of the meter puts the block back to the mode it had before,
// audits it, and runs its own test; afterwards the meter is in service, runs no test, and no record of a left
// block remains.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QUrl>

#include "HostFixture.h"
#include "device/DeviceLease.h"
#include "host/PlantState.h"

using namespace hosttest;

namespace {

QString keptBlockMode(const TestBus& bus) {
    return keptDevice(bus, QStringLiteral("FF-201")).value("values").toObject().value("FF_MODE_BLK_TARGET").toString();
}

// A Run Once task with outputs held at fault for a Fieldbus device, due now.
bool storeHeldFieldbusTaskNow(TestBus& bus, const plant::DeviceConfig& device) {
    if (QTime::currentTime().second() >= 40) eventually([] { return QTime::currentTime().second() < 5; }, 25000);
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray store =
        QStringLiteral(
            "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>"
            "<Device KRVTag=\"%1\" KRVId=\"%2\" PlantServer=\"\" Protocol=\"FF\" Manufacturer=\"%3\" "
            "DevRev=\"%6\" TaskType=\"0\" DeviceOutput=\"1\" FrequencyValue=\"4\" ScheduledTime=\"%4,%5,0\" "
            "TestName=\"Once\" Note=\"\" AutoGenerateReportStatus=\"0\"/></Devices><GeneralInformation/>"
            "</ScheduledInformation>")
            .arg(device.tag, plant::Plant::krvId(device), device.manufacturer, now.toString(QStringLiteral("HH:mm")),
                 now.toString(QStringLiteral("M/d/yyyy")))
            .arg(device.deviceRevision)
            .toUtf8();
    QFile file(bus.path("data/ScheduleDeviceTaskInformation.xml"));
    return file.open(QIODevice::WriteOnly) && file.write(store) == store.size();
}

QStringList leftRecords(const TestBus& bus) {
    return QDir(bus.path("data/DeviceRestore")).entryList({QStringLiteral("*.json")}, QDir::Files);
}

TEST(LeftOutOfService, TheNextVerificationPutsBackTheBlockALostScheduledRunLeftOutOfService) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    const QProcessEnvironment env = bus.headlessEnvironment();
    const std::vector<plant::DeviceConfig> devices = defaultDevices({QStringLiteral("FT-201")});
    ASSERT_EQ(devices.size(), 1u);

    {
        HostProcess host(bus);
        host.setEnvironment(env);
        host.startServing({QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10")});
        ASSERT_TRUE(storeHeldFieldbusTaskNow(bus, devices.front()));
        ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
        // The block is out of service on the plant, and what the scheduler found is kept beside it.
        ASSERT_TRUE(eventually([&] { return keptBlockMode(bus) == QStringLiteral("128"); }, 90000))
            << scheduler.output().toStdString()
            << readFile(bus.path("data/KRVPlivonSheduler.log")).right(4000).toStdString();
        ASSERT_EQ(leftRecords(bus).size(), 1);
        // Killed without a word, and its host with it: nothing puts the block back now.
        scheduler.signal(SIGKILL);
        ASSERT_TRUE(scheduler.waitForEnd(10000));
        host.kill();
    }
    ASSERT_EQ(keptBlockMode(bus), QStringLiteral("128"));

    HostProcess verify(bus);
    verify.setEnvironment(env);
    verify.start({QStringLiteral("--verify=FT-201"), QStringLiteral("--clock-rate=20")});
    // Exit code 0: the test program's own test ran, and is stored with its report.
    ASSERT_EQ(verify.waitForExit(200000), 0) << verify.output().toStdString();

    // The meter is back in the mode it had (its own test, measuring on, ended); nothing is left to put back.
    EXPECT_EQ(keptBlockMode(bus), QStringLiteral("8"));
    EXPECT_EQ(leftRecords(bus), QStringList());
    // The audit trail has the block taken out of service by the scheduler and put back by the test program.
    const QByteArray audit = readFile(bus.path("data/audit.log"));
    EXPECT_TRUE(audit.contains("Diagnostic block is set to Out Of Service (OOS) mode.")) << audit.toStdString();
    EXPECT_TRUE(audit.contains("Diagnostic block is reset to its previous mode")) << audit.toStdString();
}

// A scheduled run whose put-back failed left the block out of service and the record of the mode it found, and the
// scheduler went on running. The run let the meter go when it ended: the test program's next verification puts
// the block back while that scheduler still runs.
TEST(LeftOutOfService, TheNextVerificationPutsBackTheBlockWhileTheSchedulerThatLeftItRuns) {
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    const QProcessEnvironment env = bus.headlessEnvironment();
    {
        // The plant as that run left it.
        const std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
        ASSERT_TRUE(plant->device(QStringLiteral("FF-201"))
                        ->setValue(QStringLiteral("FF_MODE_BLK_TARGET"), zlt::Variant::fromI4(128)));
        plant::PlantState state(plant, bus.path("data/krv-plant-state.json"));
        ASSERT_TRUE(state.save(true));
    }
    ASSERT_EQ(keptBlockMode(bus), QStringLiteral("128"));
    const std::vector<plant::DeviceConfig> devices = defaultDevices({QStringLiteral("FT-201")});
    ASSERT_EQ(devices.size(), 1u);

    ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE), env);
    ASSERT_TRUE(scheduler.running());
    // The record that run left, as the scheduler writes it.
    const QString meter = zlt::DeviceLease::meterKey(plant::Plant::krvId(devices.front()));
    ASSERT_TRUE(QDir().mkpath(bus.path("data/DeviceRestore")));
    QFile record(bus.path("data/DeviceRestore/") +
                 QString::fromLatin1(QUrl::toPercentEncoding(meter, QByteArray(), QByteArray(" "))) +
                 QStringLiteral(".json"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QJsonDocument(QJsonObject{{"deviceId", meter},
                                           {"tag", devices.front().tag},
                                           {"program", QStringLiteral(ZLT_SCHEDULER_EXE)},
                                           {"processId", double(scheduler.pid())},
                                           {"machine", QSysInfo::machineHostName()},
                                           {"blockModeFound", 8},
                                           {"blockModeSet", 128},
                                           {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}})
                     .toJson());
    record.close();
    ASSERT_EQ(leftRecords(bus).size(), 1);

    HostProcess verify(bus);
    verify.setEnvironment(env);
    verify.start({QStringLiteral("--verify=FT-201"), QStringLiteral("--clock-rate=20")});
    ASSERT_EQ(verify.waitForExit(200000), 0) << verify.output().toStdString();

    EXPECT_EQ(keptBlockMode(bus), QStringLiteral("8"));
    EXPECT_EQ(leftRecords(bus), QStringList());
    const QByteArray audit = readFile(bus.path("data/audit.log"));
    EXPECT_TRUE(audit.contains("Diagnostic block is reset to its previous mode")) << audit.toStdString();
    EXPECT_TRUE(scheduler.running()) << scheduler.output().toStdString();
}

}  // namespace
