// HART replies are taken only as answers to the question asked: the parsers check what the reply echoes, and a
// command and its read-back are one step, so two clients of one device never read each other's answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/HartFrame.h"
#include "device/HartResponse.h"
#include "tests/device/DevicePlant.h"

using namespace zlt;
using namespace zlt::test;

namespace {

using HartEcho = DevicePlant;

// A reply as the device gives it, as text.
QString replyTo(plant::SimulatedDevice& d, const QString& command) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(HartCommandBytes(command, &bytes));
    return HartResponseText(d.executeCommand(bytes));
}

}  // namespace

// A reply that answers another data set or another command-252 type is refused and leaves a cleared record (its
// header kept), never the fields of the foreign answer.
TEST_F(HartEcho, ParsersRefuseRepliesToAnotherQuestion) {
    auto later = device("HART-101");
    auto earlier = device("HART-103");

    HartCommand166PairReply pair;
    const QString set2 = replyTo(*later, HartCommand166Text(2));
    EXPECT_TRUE(hart::ParseHARTCommand166PairResponse(set2, 2, &pair));
    EXPECT_EQ(pair.head.dataSet, 2);
    EXPECT_FALSE(hart::ParseHARTCommand166PairResponse(set2, 0, &pair));
    EXPECT_EQ(pair.head.testCounter, 0);
    EXPECT_EQ(pair.header.command, 0xA6);

    HartCommand166Reply single;
    const QString set4 = replyTo(*earlier, HartCommand166Text(4));
    EXPECT_TRUE(hart::ParseHARTCommand166Response(set4, 4, &single));
    EXPECT_FALSE(hart::ParseHARTCommand166Response(set4, 1, &single));
    EXPECT_EQ(single.values[0], 0.0f);

    // A log record whose type byte reads 8, and a status reply whose type byte reads 7.
    QString record = replyTo(*later, HartCommand252T7Text(0));
    HartCommand252T7Reply log;
    EXPECT_TRUE(hart::ParseHARTCommand252T7Response(record, &log));
    EXPECT_GT(log.runNumber, 0);
    record.replace(8, 2, QStringLiteral("08"));
    EXPECT_FALSE(hart::ParseHARTCommand252T7Response(record, &log));
    EXPECT_EQ(log.runNumber, 0);

    QString status = replyTo(*later, HartCommand252T8Text());
    HartCommand252T8Reply progress;
    EXPECT_TRUE(hart::ParseHARTCommand252T8Response(status, &progress));
    status.replace(8, 2, QStringLiteral("07"));
    EXPECT_FALSE(hart::ParseHARTCommand252T8Response(status, &progress));
}

// Two groups on one device, each on its own thread, send their commands as fast as they can: every reply either
// reads back is the answer to its own command.
TEST_F(HartEcho, ConcurrentClientsEachGetTheirOwnReplies) {
    constexpr int kRounds = 150;
    std::atomic<int> foreign{0};
    std::atomic<int> failed{0};
    auto client = [&](int dataSet) {
        PlantGroup group({"SERIAL_NUMBER"}, true);
        if (group.Init(0, 0, 0, false) != 0 || !group.HasHARTFrameItem()) {
            ++failed;
            return;
        }
        for (int i = 0; i < kRounds; ++i) {
            QString reply;
            if (group.ExchangeHARTCommand(HartCommand166Text(dataSet), &reply) != 0) {
                ++failed;
                continue;
            }
            HartCommand166PairReply record;
            if (!hart::ParseHARTCommand166PairResponse(reply, dataSet, &record)) ++foreign;
        }
    };
    std::thread first(client, 1);
    std::thread second(client, 4);
    first.join();
    second.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(foreign.load(), 0);
}
