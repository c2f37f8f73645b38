// The device layer over the host's server: a group reads through it as in process, and when the host goes away the
// group's silent-device rules take over (the notice, the retry prompt within seconds since the host's name has no
// owner, the user's No ends the wait).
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
        const ComPtr<IOPCServer> remote = host.start(bus, plant);
        ASSERT_TRUE(remote);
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
        host.stop();
        DevicePlant::TearDown();
    }

    hosttest::TestBus bus;
    hosttest::HostInProcess host;
    std::unique_ptr<PlantGroup> group;
};

TEST_F(DeviceOverHost, AGroupReadsThroughTheHostAndWaitsOutAHostThatIsGone) {
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), 0);
    EXPECT_GT(host.service->counts().objects, 0);

    host.end();

    clock.clock.setAutoAdvance(true);
    sheet.promptAnswers = {RETRY_STATE_CLOSE};
    const auto start = clock.clock.now();
    EXPECT_EQ(group->MsgSyncReadItem(QStringLiteral("SERIAL_NUMBER")), ZLTPRO_S_NO_RESPONSE);
    // The host's name has no owner: waiting ten minutes for it would be no use, the question comes at once.
    EXPECT_LT(clock.clock.now() - start, std::chrono::seconds(10)) << "the group asks as soon as the host is gone";
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.count(WM_READ_FAILURE_WARNING, READ_FAILURE_SHOW), 1);
    EXPECT_EQ(sheet.count(WM_CONN_RETRY_PROMPT, CONN_RETRY_PROMPT_SHOW), 1);
}

}  // namespace
