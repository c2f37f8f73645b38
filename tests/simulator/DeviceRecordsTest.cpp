// What the transmitters keep and show beyond a single command: the stiffness limit their test uses and the unit it
// is shown in, the result log when a record appears late or the device was power-cycled, the diagnostic block's
// mode, and the frame item's cache when two clients talk to one device.
#include "PlantFixture.h"

using namespace simtest;

namespace {

class DeviceRecords : public PlantTest {
protected:
    std::shared_ptr<plant::SimulatedDevice> device(const char* id) { return plant->device(QString::fromLatin1(id)); }

    // Reads one catalogue item of a device through the server as a float.
    float readFloat(const char* deviceId, const char* item) {
        ClientGroup g = addGroup();
        EXPECT_EQ(addItems(g, deviceId, {item}).at(0), S_OK);
        Variant v = read(g, g.handles.at(0));
        Variant f;
        EXPECT_TRUE(v.changeType(VT_R4, &f));
        return f.fltVal();
    }
};

// The float that every command 245 carries (always 0.04 from the programs) does not replace the limit the device
// holds: a limit written beforehand is the one the run is judged by.
TEST_F(DeviceRecords, StartCommandKeepsTheLimitTheDeviceHolds) {
    auto d = device("HART-101");
    ASSERT_TRUE(d->setValue("STIFFNESS_LIMIT_SETPOINT", Variant::fromR4(0.05f)));
    // F5 06: enable 1, output state 0, 0.04.
    const auto reply = d->executeCommand({0xF5, 6, 1, 0, 0x3D, 0x23, 0xD7, 0x0A});
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[2], 0);
    EXPECT_TRUE(d->status().running);
    EXPECT_FLOAT_EQ(d->status().stiffnessLimit, 0.05f);
    const auto dataSet = d->executeCommand({0xA6, 1, 0});
    EXPECT_NEAR(floatAt(dataSet, 4 + 3), 0.05f, 1e-7);
}

// Earlier-generation Fieldbus devices (without the interoperability-test layout) show the limit in percent, as
// the programs read it there; every other device shows the fraction. Writes use the same unit as reads.
TEST_F(DeviceRecords, LimitIsShownInTheUnitEachGenerationUses) {
    struct Case {
        const char* id;
        float shown;
    };
    for (const Case& c :
         {Case{"FF-203", 4.0f}, Case{"FF-201", 0.04f}, Case{"FF-202", 0.04f}, Case{"HART-103", 0.04f}}) {
        SCOPED_TRACE(c.id);
        EXPECT_NEAR(readFloat(c.id, "STIFFNESS_LIMIT_SETPOINT"), c.shown, 1e-5);
    }
    ClientGroup g = addGroup();
    ASSERT_EQ(addItems(g, "FF-203", {"STIFFNESS_LIMIT_SETPOINT"}).at(0), S_OK);
    EXPECT_EQ(write(g, g.handles[0], Variant::fromR4(5.0f)), S_OK);
    EXPECT_NEAR(device("FF-203")->status().stiffnessLimit, 0.05f, 1e-7);
    EXPECT_EQ(write(g, g.handles[0], Variant::fromR4(0.0f)), OPC_E_RANGE);
}

// The tube-period constants of the catalogue's defaults lie about a fifth apart, as on a real sensor.
TEST_F(DeviceRecords, DefaultTubePeriodsArePlausible) {
    auto d = device("HART-103");
    const double k1 = d->value("K1").fltVal();
    const double k2 = d->value("K2").fltVal();
    EXPECT_GT(k2 / k1, 1.1);
    EXPECT_LT(k2 / k1, 1.35);
}

// A run's record appears in the result log only the given seconds after the run ended; the counter moves at once.
TEST_F(DeviceRecords, LogRecordAppearsAfterItsDelay) {
    auto d = device("HART-101");
    const int newest = d->log().front().runNumber;
    d->setLogDelay(10);
    ASSERT_TRUE(d->startTest(1));
    advance(d->config().testDurationSeconds + 1);
    EXPECT_FALSE(d->status().running);
    EXPECT_EQ(d->status().counter, newest + 1);
    EXPECT_EQ(d->log().front().runNumber, newest);
    const auto before = d->executeCommand({0xFC, 2, 7, 0});
    EXPECT_EQ(u16At(before, 4 + 2), unsigned(newest));
    advance(10);
    EXPECT_EQ(d->log().front().runNumber, newest + 1);
    const auto after = d->executeCommand({0xFC, 2, 7, 0});
    EXPECT_EQ(u16At(after, 4 + 2), unsigned(newest + 1));
}

// After a power cycle the power-on counter starts again at 0, and the runs logged before it carry times later than
// the counter now shows. A plant file can describe such a device from the start.
TEST_F(DeviceRecords, PowerCycleRestartsThePowerOnCounter) {
    auto d = device("HART-101");
    const std::uint32_t newestHours = d->log().front().timeInitiatedHours;
    EXPECT_GT(d->powerOnSeconds() / 3600, newestHours);
    d->powerCycle();
    EXPECT_EQ(d->powerOnSeconds(), 0u);
    advance(90);
    EXPECT_EQ(d->powerOnSeconds(), 90u);
    EXPECT_EQ(d->log().front().timeInitiatedHours, newestHours);

    QString error;
    auto p = plant::Plant::fromJson(R"({"devices": [{"id": "A", "protocol": "HART", "deviceType": 36, "swRev": 6.0,
        "cpType": 50, "cpSwRev": 4.0, "powerOnHours": 9000, "hoursSincePowerUp": 3, "test": {"loggedRuns": 2}}]})",
                                    &error);
    ASSERT_TRUE(p) << error.toStdString();
    auto a = p->device("A");
    EXPECT_EQ(a->powerOnSeconds(), 3u * 3600u);
    EXPECT_GT(a->log().front().timeInitiatedHours, 3u);
}

// The diagnostic block's target mode: a valid mode is taken, 0 is not a mode, and a device that refuses mode
// changes keeps the mode it has.
TEST_F(DeviceRecords, DiagnosticBlockModeWritesAndRefusals) {
    auto d = device("FF-201");
    ClientGroup g = addGroup();
    ASSERT_EQ(addItems(g, "FF-201", {"FF_MODE_BLK_TARGET"}).at(0), S_OK);
    EXPECT_EQ(read(g, g.handles[0]).lVal(), 8);
    EXPECT_EQ(write(g, g.handles[0], Variant::fromI4(0x80)), S_OK);
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x80);
    EXPECT_EQ(write(g, g.handles[0], Variant::fromI4(0)), OPC_E_RANGE);
    d->setBlockModeRefused(true);
    EXPECT_EQ(write(g, g.handles[0], Variant::fromI4(8)), E_FAIL);
    EXPECT_EQ(d->value("FF_MODE_BLK_TARGET").lVal(), 0x80);
}

// Two clients send commands to one device: each reads back from its frame item the answer to its own command.
TEST_F(DeviceRecords, EachClientReadsTheReplyToItsOwnCommand) {
    ClientGroup first = addGroup("first");
    ClientGroup second = addGroup("second");
    ASSERT_EQ(addItems(first, "HART-101", {plant::kFrameItemName}, false).at(0), S_OK);
    ASSERT_EQ(addItems(second, "HART-101", {plant::kFrameItemName}, false).at(0), S_OK);
    ASSERT_EQ(write(first, first.handles[0], Variant::fromBytes({0xA6, 1, 2})), S_OK);
    ASSERT_EQ(write(second, second.handles[0], Variant::fromBytes({0xFC, 2, 7, 0})), S_OK);
    const auto firstReply = read(first, first.handles[0], nullptr, nullptr, OPC_DS_CACHE).bytes();
    const auto secondReply = read(second, second.handles[0], nullptr, nullptr, OPC_DS_CACHE).bytes();
    ASSERT_GE(firstReply.size(), 5u);
    EXPECT_EQ(firstReply[0], 0xA6);
    EXPECT_EQ(firstReply[4], 2) << "the data set this client asked for";
    ASSERT_GE(secondReply.size(), 5u);
    EXPECT_EQ(secondReply[0], 0xFC);
    EXPECT_EQ(secondReply[4], 7);
}

}  // namespace
