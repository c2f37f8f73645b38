// The device layer over the host's server: a group reads through it as in process, and when the host goes away the
// group's silent-device rules take over (the notice, the retry prompt after 600 s, the user's No ends the wait).
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "tests/device/DevicePlant.h"

using namespace zlt;
using namespace zlt::test;

namespace {

class DeviceOverHost : public DevicePlant {
protected:
    void SetUp() override {
        DevicePlant::SetUp();
        ASSERT_TRUE(bus.ok());
        const QDBusConnection hostBus = bus.connect();
        hostConnection = hostBus.name();
        service = std::make_unique<plant::HostService>(plant, hostBus);
        QString error;
        ASSERT_TRUE(service->start(&error)) << error.toStdString();
        client = plant::HostClient::connect(bus.connect(), &error);
        ASSERT_TRUE(client) << error.toStdString();
        ComPtr<IUnknown> unk;
        ASSERT_EQ(client->createOpcServer(unk.put()), S_OK);
        ComPtr<IOPCServer> remote;
        ASSERT_EQ(unk.queryInterface(&remote), S_OK);
        // The program's connection is the host's server from here on.
        proxy.StopServer();
        proxy.SetOPCServer(remote.get());
        app.context.setOPCServer(proxy.GetOPCServerPtr());
        group = std::make_unique<PlantGroup>(QStringList{"SERIAL_NUMBER", "TAG"}, true);
        ASSERT_EQ(group->Init(0, 0x465, 0x49A, false), 0);
    }
    void TearDown() override {
        group.reset();
        proxy.StopServer();
        app.context.setOPCServer(nullptr);
        client.reset();
        if (service) service->stop();
        service.reset();
        DevicePlant::TearDown();
    }

    hosttest::TestBus bus;
    QString hostConnection;
    std::unique_ptr<plant::HostService> service;
    std::shared_ptr<plant::HostClient> client;
    std::unique_ptr<PlantGroup> group;
};

TEST_F(DeviceOverHost, AGroupReadsThroughTheHostAndWaitsOutAHostThatIsGone) {
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), 0);
    EXPECT_GT(service->counts().objects, 0);

    service->stop();
    service.reset();
    bus.disconnect(QDBusConnection(hostConnection));

    clock.clock.setAutoAdvance(true);
    sheet.promptAnswers = {RETRY_STATE_CLOSE};
    const auto start = clock.clock.now();
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), ZLTPRO_S_NO_RESPONSE);
    EXPECT_GE(clock.clock.now() - start, std::chrono::seconds(600)) << "the group waited as for a silent device";
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.count(WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW), 1);
    EXPECT_EQ(sheet.count(WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW), 1);
}

}  // namespace
