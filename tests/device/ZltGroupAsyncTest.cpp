// Waiting for an asynchronous read of a group: its time-out and the early ends, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "DevicePlant.h"
#include "RequestThreadPlant.h"

using namespace zlt;
using namespace zlt::test;
using namespace std::chrono_literals;

namespace {

class AsyncOnPlant : public DevicePlant {
protected:
    void SetUp() override {
        DevicePlant::SetUp();
        group = std::make_unique<PlantGroup>(QStringList{"SERIAL_NUMBER", "TAG"});
        ASSERT_EQ(group->Init(0, 0x465, 0x49A, false), 0);
    }
    void TearDown() override {
        group.reset();
        DevicePlant::TearDown();
    }
    std::unique_ptr<PlantGroup> group;
};

}  // namespace

TEST_F(AsyncOnPlant, WaitingForAnAsynchronousRead) {
    clock.clock.setAutoAdvance(true);
    // Without a request thread no completion ever arrives: the wait ends after its time-out.
    const auto start = clock.clock.now();
    EXPECT_EQ(group->WaitForReadComplete(20000), 1);
    EXPECT_GE(clock.clock.now() - start, 20s);
    EXPECT_LT(clock.clock.now() - start, 21s);

    // A transmitter communication error ends it after the first round.
    group->SetTransmitterCommError(true);
    const auto second = clock.clock.now();
    EXPECT_EQ(group->WaitForReadComplete(20000), 1);
    EXPECT_LE(clock.clock.now() - second, 50ms);

    // A start that fails is returned as it is.
    plant::FaultSpec callFails;
    callFails.kind = plant::FaultKind::CallFails;
    plant->injectFault(callFails);
    EXPECT_EQ(group->WaitForReadComplete(20000), E_FAIL);
}

// The request thread records a read completion and, right after it, a data change: the wait still sees the read.
TEST_F(AsyncOnPlant, AReadCompletionFollowedByADataChangeEndsTheWait) {
    clock.clock.setAutoAdvance(true);
    PlantGroup* g = group.get();
    // Delivered by the wait's own message pump, after the read has started.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [g] {
            g->SetLastCompletion(LAST_COMPLETION_READ);
            g->SetLastCompletion(1);  // a data change
        },
        Qt::QueuedConnection);
    const auto start = clock.clock.now();
    EXPECT_EQ(group->WaitForReadComplete(20000), 0);
    EXPECT_LT(clock.clock.now() - start, 1s);
}

namespace {
using AsyncWithRequestThread = quazle::test::RequestThreadPlant;
}

TEST_F(AsyncWithRequestThread, ACompletedReadEndsTheWaitWithTheValuesApplied) {
    // Time runs with real time here: the completion comes from the server's thread through the request thread.
    clock.clock.setRate(1.0);
    device()->setValue(QStringLiteral("TAG"), Variant::fromBstr("FT-ASYNC"));
    PlantGroup group({"SERIAL_NUMBER", "TAG"});
    ASSERT_EQ(group.Init(0, 0x465, 0x49A, false), 0);
    EXPECT_EQ(group.WaitForReadComplete(20000), 0);
    EXPECT_EQ(group.GetLastCompletion(), LAST_COMPLETION_READ);
    EXPECT_EQ(group.FindUsingItemVarName("TAG")->GetValue(), Variant::fromBstr("FT-ASYNC"));
    int serial = 0;
    EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &serial, 0, false), 0);
    EXPECT_EQ(serial, 3410101);
}
