// The transmitters behind the server: HART command frames and replies, and whole test runs on the virtual clock,
// driven the way the programs drive them.
#include <cmath>
#include <cstring>

#include "PlantFixture.h"

using namespace simtest;

namespace {

// Sends command frames to the simulated transmitters through the frame item, or writes parameter
// items on Fieldbus devices, and moves the virtual clock to carry a test run forward. A reply
// holds the command, the byte count, the response code and a status byte, and its data starts at
// byte 4. A run is started, followed by its progress, and then judged from the data sets and the
// result log; the device object is used to prepare a state or to confirm what the replies say. The
// last tests leave the server aside and check the sensor model, the logged history and the saved
// state directly.
class Transmitter : public PlantTest {
protected:
    // Adds the frame item alone, inactive, and remembers its handle in a member. A second call
    // overwrites that member, so send() belongs to the newest group; a test that keeps two groups
    // in use must save both handles.
    ClientGroup frameGroup(const QString& device) {
        ClientGroup g = addGroup();
        EXPECT_EQ(addItems(g, device, {plant::kFrameItemName}, false).at(0), S_OK);
        frame = g.handles.at(0);
        return g;
    }
    // An empty result means that the write itself failed. A command the transmitter refuses still
    // gets a reply, with a response code other than 0 in byte 2.
    std::vector<std::uint8_t> send(ClientGroup& g, std::vector<std::uint8_t> request) {
        return hart(g, frame, request);
    }

    // Reply fields after the four header bytes.
    static std::size_t data(std::size_t offset) { return 4 + offset; }

    OPCHANDLE frame = 0;
};

TEST_F(Transmitter, DataSetReplyLayoutOfBothGenerations) {
    ClientGroup later = frameGroup("HART-101");
    auto r = send(later, {0xA6, 0x01, 0x02});
    // 4 header bytes, 15 bytes of fixed fields and twelve floats make 67 bytes, so the byte count
    // checked below is 65.
    ASSERT_EQ(r.size(), 4u + 15 + 12 * 4);
    EXPECT_EQ(r[0], 0xA6);
    EXPECT_EQ(r[1], r.size() - 2);  // the byte count covers the two status bytes and the data
    EXPECT_EQ(r[2], 0);             // response code
    EXPECT_EQ(r[data(0)], 2);       // data set echoed
    EXPECT_EQ(r[data(1)], 0);       // not running
    EXPECT_FLOAT_EQ(floatAt(r, data(3)), 0.04f);
    EXPECT_EQ(r[data(8)], 0);                            // algorithm state idle
    EXPECT_EQ(r[data(10)], 16);                          // the last logged run completed
    EXPECT_EQ(u16At(r, data(11)), 6u);                   // counter
    EXPECT_NEAR(floatAt(r, data(15)), 412000, 1);        // calibration in air: the factory LPO stiffness
    EXPECT_NEAR(floatAt(r, data(15 + 9 * 4)), 110, 30);  // drive frequency, Hz

    ClientGroup earlier = frameGroup("HART-103");
    r = send(earlier, {0xA6, 0x01, 0x00});
    // The earlier generation sends five floats after the same fixed fields, 39 bytes in all, so a
    // client must go by the length before it reads the later ones.
    EXPECT_EQ(r.size(), 4u + 15 + 5 * 4);
    r = send(earlier, {0xA6, 0x01, 0x06});
    // A refused request is answered by the header alone; there is no data to index.
    EXPECT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2], 2);  // invalid selection
}

TEST_F(Transmitter, StartCommandAnswersEveryResponseCodeOfTheTable) {
    struct Case {
        const char* what;
        const char* device;
        std::vector<std::uint8_t> frame;
        std::function<void(plant::SimulatedDevice&)> prepare;
        std::uint8_t code;
    };
    // Builds a start frame with a chosen stiffness limit, most significant byte first. With 0.04
    // it would give the bytes 3D 23 D7 0A that cmd245() has built in; it is needed for the limits
    // that helper cannot send.
    auto limit = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return std::vector<std::uint8_t>{
            0xF5,           0x06, 0x01, 0x01, std::uint8_t(b >> 24), std::uint8_t(b >> 16), std::uint8_t(b >> 8),
            std::uint8_t(b)};
    };
    // Code 16 comes up for two reasons, a run in progress and restricted access, so the code alone
    // does not tell a client which one it met. The last frame is consistent in itself, with a
    // count of 2 and two bytes, but the command needs six.
    const Case cases[] = {
        {"start", "HART-101", cmd245(1, 1), nullptr, 0},
        {"continue measuring", "HART-101", cmd245(6, 0), nullptr, 0},
        {"start while running", "HART-101", cmd245(1, 1), [](auto& d) { d.startTest(1); }, 16},
        {"no enhanced core", "HART-191", cmd245(1, 1), nullptr, 6},
        {"write protected", "HART-101", cmd245(1, 1), [](auto& d) { d.setWriteProtected(true); }, 7},
        {"enable out of range", "HART-101", cmd245(2, 1), nullptr, 9},
        {"continue measuring, earlier generation", "HART-103", cmd245(6, 0), nullptr, 9},
        {"output state out of range", "HART-101", cmd245(1, 2), nullptr, 10},
        {"limit zero", "HART-101", limit(0.0f), nullptr, 11},
        {"limit not a number", "HART-101", limit(std::nanf("")), nullptr, 11},
        {"access restricted", "HART-101", cmd245(1, 1), [](auto& d) { d.setAccessRestricted(true); }, 16},
        {"too few data bytes", "HART-101", {0xF5, 0x02, 0x01, 0x01}, nullptr, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A run, write protection or restriction stays on the device, so each case gets a new
        // plant. The device must be looked up after this, since it belongs to the plant just made.
        usePlant(plant::Plant::createDefault());
        auto device = plant->device(c.device);
        if (c.prepare) c.prepare(*device);
        ClientGroup g = frameGroup(c.device);
        // Taken after the preparation, so that a refused start is also shown to leave a run
        // already in progress alone.
        const bool wasRunning = device->status().running;
        const auto r = send(g, c.frame);
        ASSERT_GE(r.size(), 4u);
        EXPECT_EQ(r[0], 0xF5);
        EXPECT_EQ(r[2], c.code);  // a raw byte: code 10 is 0x0A, code 16 is 0x10
        EXPECT_EQ(device->status().running, c.code == 0 || wasRunning);
        if (c.code == 0) {
            // An accepted command returns six data bytes after the header, as many as the request
            // carries.
            EXPECT_EQ(r.size(), 10u);
        }
    }
}

// Two programs on one meter, each through a server object of its own: the run belongs to the one that started it.
// The other's start, output state and abort are refused (HART response code 16, a Fieldbus block's E_FAIL) and the
// run goes on undisturbed; its starter still ends it.
TEST_F(Transmitter, ARunIsHeldByTheServerObjectThatStartedIt) {
    ComPtr<IOPCServer> first = server;
    ComPtr<IOPCServer> second;
    ASSERT_EQ(ComRegistry::instance().createInstance(plant::kServerProgId, QString(), &second), S_OK);
    // The fixture's addGroup() works on its server member, so the member is exchanged for the
    // wanted server object while the body runs and is then put back. The parameter is a copy,
    // which leaves the two named pointers unchanged.
    auto on = [&](ComPtr<IOPCServer> s, auto&& body) {
        std::swap(server, s);
        body();
        std::swap(server, s);
    };

    {
        SCOPED_TRACE("HART");
        auto device = plant->device("HART-101");
        ClientGroup a, b;
        OPCHANDLE frameA = 0, frameB = 0;
        on(first, [&] {
            a = frameGroup("HART-101");
            // The handle is saved at once because the next frameGroup() call overwrites the
            // member.
            frameA = frame;
        });
        on(second, [&] {
            b = frameGroup("HART-101");
            frameB = frame;
        });
        EXPECT_EQ(hart(a, frameA, cmd245(0, 1))[2], 0);  // output state
        EXPECT_EQ(hart(a, frameA, cmd245(1, 1))[2], 0);  // start
        // A run lasts about 120 seconds here, so after 48 seconds its progress is near 40 percent.
        advance(48);
        const int progress = device->status().progress;
        ASSERT_GE(progress, 39);
        // From the second server object these would clear the output state, abort, start again and
        // continue measuring. All four must be refused.
        for (const auto& request : {cmd245(0, 0), cmd245(0, 1), cmd245(1, 0), cmd245(6, 0)})
            EXPECT_EQ(hart(b, frameB, request)[2], 16);
        EXPECT_TRUE(device->status().running);
        // The clock has not moved since the first reading, so an equal value shows that the run
        // was neither restarted nor stopped.
        EXPECT_EQ(device->status().progress, progress);
        EXPECT_EQ(device->status().outputState, 1);
        EXPECT_EQ(hart(a, frameA, cmd245(1, 1))[2], 16);  // no second start by its starter either
        // The frame that set the output state before the start is an abort while a run is on:
        // enable 0 takes its meaning from the state of the device.
        EXPECT_EQ(hart(a, frameA, cmd245(0, 1))[2], 0);   // its starter aborts it
        EXPECT_FALSE(device->status().running);
        EXPECT_EQ(hart(b, frameB, cmd245(0, 0))[2], 0);  // and then the device is anybody's
    }
    {
        SCOPED_TRACE("Fieldbus");
        auto device = plant->device("FF-201");
        const std::vector<QString> items = {"OUTPUT_STATE_QZ", "ENABLE_QZ", "ENABLE_FRF_QZ"};
        ClientGroup a, b;
        on(first, [&] {
            a = addGroup();
            ASSERT_EQ(addItems(a, "FF-201", items), std::vector<HRESULT>(3, S_OK));
        });
        on(second, [&] {
            b = addGroup();
            ASSERT_EQ(addItems(b, "FF-201", items), std::vector<HRESULT>(3, S_OK));
        });
        EXPECT_EQ(write(a, a.handles[0], Variant::fromI2(1)), S_OK);
        EXPECT_EQ(write(a, a.handles[1], Variant::fromI4(1)), S_OK);
        advance(30);
        const auto before = device->status();
        ASSERT_TRUE(before.running);
        // The second client tries the output state, a start, continue measuring and an abort in
        // turn. On Fieldbus these are separate items, so each needs the check of who holds the
        // run.
        EXPECT_EQ(write(b, b.handles[0], Variant::fromI2(0)), E_FAIL);
        EXPECT_EQ(write(b, b.handles[1], Variant::fromI4(1)), E_FAIL);
        EXPECT_EQ(write(b, b.handles[2], Variant::fromI4(1)), E_FAIL);
        EXPECT_EQ(write(b, b.handles[1], Variant::fromI4(0)), E_FAIL);
        EXPECT_EQ(write(a, a.handles[1], Variant::fromI4(1)), E_FAIL);
        const auto after = device->status();
        EXPECT_TRUE(after.running);
        EXPECT_EQ(after.progress, before.progress);
        EXPECT_EQ(after.outputState, 1);
        // Mode 6 here would mean that the refused write to the continue-measuring item had taken
        // effect after all.
        EXPECT_EQ(after.mode, 1);
        EXPECT_EQ(write(a, a.handles[1], Variant::fromI4(0)), S_OK);
        EXPECT_FALSE(device->status().running);
        EXPECT_EQ(write(b, b.handles[0], Variant::fromI2(0)), S_OK);
    }
}

TEST_F(Transmitter, ResultLogProgressAndUnknownCommands) {
    ClientGroup g = frameGroup("HART-101");
    auto r = send(g, {0xFC, 0x02, 0x07, 0x00});
    ASSERT_EQ(r.size(), 4u + 17);
    EXPECT_EQ(r[data(0)], 7);
    EXPECT_EQ(u16At(r, data(2)), 6u);                // the newest run
    EXPECT_EQ(r[data(4)] & 0x80, 0);                 // passed
    EXPECT_LE(u32At(r, data(5)), 17520u);            // power-on hours when it ran
    EXPECT_LT(std::abs(floatAt(r, data(9))), 4.0f);  // LPO change, percent
    // Index 0 is the newest run and higher indices go back in time: with six runs logged, index 5
    // gives run 1.
    r = send(g, {0xFC, 0x02, 0x07, 0x05});
    EXPECT_EQ(u16At(r, data(2)), 1u);
    r = send(g, {0xFC, 0x02, 0x07, 0x06});
    EXPECT_EQ(u16At(r, data(2)), 0u);  // beyond the log: run number 0 ends a scan
    // An index within the log's capacity but without a record is answered normally with run number
    // 0, while 20 lies outside the log and is refused.
    r = send(g, {0xFC, 0x02, 0x07, 20});
    EXPECT_EQ(r[2], 2);
    r = send(g, {0xFC, 0x01, 0x08, 0x00});
    ASSERT_EQ(r.size(), 4u + 6);
    EXPECT_EQ(r[data(5)], 0);  // idle
    r = send(g, {0x30, 0x00});
    EXPECT_EQ(r[2], 64);  // not implemented

    ClientGroup earlier = frameGroup("HART-103");
    // The earlier generation does not know this command, so its progress has to be taken from the
    // data-set reply.
    r = send(earlier, {0xFC, 0x01, 0x08, 0x00});
    EXPECT_EQ(r[2], 64);
}

TEST_F(Transmitter, FullPassingRunOfTheLaterGeneration) {
    ClientGroup g = frameGroup("HART-101");
    EXPECT_EQ(u16At(send(g, {0xFC, 0x02, 0x07, 0x00}), data(2)), 6u);  // counter step

    // The output state is set before the start, because the same frame sent during the run would
    // abort it.
    EXPECT_EQ(send(g, cmd245(0, 1))[2], 0);  // output state
    auto r = send(g, cmd245(1, 1));          // start
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3] & 0x08, 0x08);                              // loop current fixed while outputs are held
    EXPECT_GT(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);  // progress shows at once

    int last = 0;
    // 59 steps of 2 seconds reach 118 of about 120 seconds, just short of the end, and progress
    // may never fall on the way.
    for (int t = 0; t < 118; t += 2) {
        advance(2);
        const int progress = send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)];
        ASSERT_GE(progress, last);
        last = progress;
    }
    EXPECT_GE(last, 95);
    r = send(g, {0xA6, 0x01, 0x00});
    EXPECT_EQ(r[data(1)], 1);
    EXPECT_GT(r[data(8)], 10);  // late phase of the algorithm
    advance(3);
    // Progress 0 is also what an idle device shows, so the running flag, abort code and algorithm
    // state read next are needed to tell how the run ended.
    EXPECT_EQ(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);  // ended

    r = send(g, {0xA6, 0x01, 0x00});
    EXPECT_EQ(r[data(1)], 0);
    EXPECT_EQ(r[data(9)], 0);    // abort code
    EXPECT_EQ(r[data(10)], 16);  // completed
    EXPECT_EQ(u16At(r, data(11)), 7u);
    EXPECT_EQ(r[data(13)], 0);
    EXPECT_EQ(r[data(14)], 0);
    const float lpo0 = floatAt(r, data(15));
    r = send(g, {0xFC, 0x02, 0x07, 0x00});
    EXPECT_EQ(u16At(r, data(2)), 7u);
    EXPECT_EQ(r[data(4)], 0x00);  // passed, and completed: bits 4-6 are 0, so the programs take the run's data
    EXPECT_EQ(u32At(r, data(5)), 17520u);
    const float lpoChange = floatAt(r, data(9));
    EXPECT_LT(std::abs(lpoChange), 1.0f);
    // The log's change agrees with the data sets: mean against the factory calibration in air and water.
    const float air = floatAt(send(g, {0xA6, 0x01, 0x02}), data(15));
    const float water = floatAt(send(g, {0xA6, 0x01, 0x03}), data(15));
    // With both calibrations at 412000, for example, a run mean of 414060 would be a change of 0.5
    // percent. The run's mean was read from data set 0 after the run had ended.
    EXPECT_NEAR((lpo0 / ((air + water) / 2) - 1) * 100, lpoChange, 1e-3);
    for (std::uint8_t set = 1; set < 6; ++set) EXPECT_EQ(send(g, {0xA6, 0x01, set})[2], 0);
}

TEST_F(Transmitter, FullFailingRunOnAnErodedSensor) {
    auto device = plant->device("HART-102");
    // The duration is shortened before the start, so that 61 seconds carry the run past its end.
    device->setTestDuration(60);
    ClientGroup g = frameGroup("HART-102");
    EXPECT_EQ(send(g, cmd245(1, 0))[2], 0);
    advance(61);
    auto r = send(g, {0xA6, 0x01, 0x00});
    // A failed run is still a completed one: the abort code is 0 and the state is 16, and the
    // failure shows only in the two flags below and in the log.
    EXPECT_EQ(r[data(9)], 0);
    EXPECT_EQ(r[data(10)], 16);
    EXPECT_EQ(r[data(13)], 1);  // both sides softer than the 4 % limit allows
    EXPECT_EQ(r[data(14)], 1);
    r = send(g, {0xFC, 0x02, 0x07, 0x00});
    EXPECT_EQ(u16At(r, data(2)), 13u);
    // Bit 7 marks a run that did not pass. The changes of about -7 and -5 percent both lie beyond
    // the 4 percent limit.
    EXPECT_EQ(r[data(4)] & 0x80, 0x80);
    EXPECT_NEAR(floatAt(r, data(9)), -7.0f, 0.6f);
    EXPECT_NEAR(floatAt(r, data(13)), -5.0f, 0.6f);
    const auto status = device->status();
    EXPECT_TRUE(status.lpoOutOfLimits && status.rpoOutOfLimits);
}

TEST_F(Transmitter, AbortsByTheHostByTheDeviceAndAStartThatNeverShowsProgress) {
    ClientGroup g = frameGroup("HART-101");
    send(g, cmd245(0, 1));
    send(g, cmd245(1, 1));
    advance(50);
    EXPECT_EQ(send(g, cmd245(0, 1))[2], 0);  // abort keeps the stored output state
    auto r = send(g, {0xA6, 0x01, 0x00});
    EXPECT_EQ(r[data(1)], 0);
    EXPECT_EQ(r[data(9)], 1);   // aborted by the host
    EXPECT_EQ(r[data(10)], 6);  // in the fourth measurement tone
    r = send(g, {0xFC, 0x02, 0x07, 0x00});
    EXPECT_EQ(u16At(r, data(2)), 7u);
    // The byte is 0x91. A run that completes and passes leaves 0x00, so a nonzero status in bits
    // 4-6 tells a client that there is no measurement to take.
    EXPECT_EQ(r[data(4)], 0x80 | 0x10 | 1);  // aborted (bit 7, status 1 in bits 4-6), by the host (code 1)
    // An aborted run has no stiffness result, and its log record carries 0 instead of a partial
    // value.
    EXPECT_EQ(floatAt(r, data(9)), 0.0f);

    auto device = plant->device("HART-101");
    // The abort is set for a quarter of the run, 30 of 120 seconds: progress still shows at 29
    // seconds and is gone at 31.
    device->scheduleAbort(plant::ScriptedAbort{0.25, 3, false});
    send(g, cmd245(1, 1));
    advance(29);
    EXPECT_GT(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);
    advance(2);
    EXPECT_EQ(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);
    EXPECT_EQ(send(g, {0xA6, 0x01, 0x00})[data(9)], 3);

    // At fraction 0 the run ends as soon as it starts. A client sees no progress, and only the
    // abort code tells this from the stalled start below.
    device->scheduleAbort(plant::ScriptedAbort{0.0, 4, false});
    send(g, cmd245(1, 1));
    EXPECT_EQ(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);  // no progress ever shows
    EXPECT_EQ(send(g, {0xA6, 0x01, 0x00})[data(9)], 4);

    device->setStartStalls(true);
    send(g, cmd245(1, 1));
    advance(600);
    // A stalled run does not end by itself, even after five times the normal duration, and it
    // reports neither progress nor an abort code. It takes the host's abort to end it.
    EXPECT_TRUE(device->status().running);
    EXPECT_EQ(send(g, {0xFC, 0x01, 0x08, 0x00})[data(5)], 0);
    EXPECT_EQ(send(g, {0xA6, 0x01, 0x00})[data(9)], 0);
    send(g, cmd245(0, 1));
    EXPECT_FALSE(device->status().running);
    // The counter stood at 6, and four starts have raised it to 10: aborted and stalled runs use
    // up a number too.
    EXPECT_EQ(device->status().counter, 10);
}

TEST_F(Transmitter, EarlierGenerationReportsProgressInTheDataSetReply) {
    ClientGroup g = frameGroup("HART-103");
    send(g, cmd245(1, 0));
    advance(60);
    auto r = send(g, {0xA6, 0x01, 0x00});
    // 60 of 120 seconds give 50 percent, in a field of the data-set reply.
    EXPECT_EQ(r[data(7)], 50);
    advance(61);
    r = send(g, {0xA6, 0x01, 0x00});
    EXPECT_EQ(r[data(7)], 0);
    EXPECT_EQ(r[data(10)], 16);
    EXPECT_EQ(u16At(r, data(11)), 4u);
}

TEST_F(Transmitter, FieldbusRunThroughItems) {
    ClientGroup g = addGroup();
    ASSERT_EQ(addItems(g, "FF-201",
                       {"OUTPUT_STATE_QZ", "FF_MODE_BLK_TARGET", "ENABLE_QZ", "ALG_PROGRESS", "ABORT_CODE",
                        "ALG_STATE_ABORT", "VALIDATION_COUNTER", "LPO_STIFFNESS_OUT_OFF_LIMITS", "QZ_DATASET_INDEX",
                        "DRIVE_CURRENT_MEAN", "LPO_STIFFNESS_CAL_AIR", "FCF_DATALOG_INDEX", "FCF_RUN_NUMBER_",
                        "FCF_TIME_HRS_", "POWER_ON_TIME", "ENABLE_FRF_QZ", "STIFFNESS_LIMIT_SETPOINT"}),
              std::vector<HRESULT>(17, S_OK));
    // The index follows the item list above, from 0 for OUTPUT_STATE_QZ to 16 for
    // STIFFNESS_LIMIT_SETPOINT. An item inserted in the middle shifts all later numbers.
    auto h = [&](int i) { return g.handles[std::size_t(i)]; };
    EXPECT_EQ(read(g, h(1)), Variant::fromI4(8));
    EXPECT_EQ(write(g, h(0), Variant::fromI2(1)), S_OK);
    EXPECT_EQ(write(g, h(1), Variant::fromI4(0x80)), S_OK);
    EXPECT_EQ(write(g, h(2), Variant::fromI4(1)), S_OK);
    EXPECT_EQ(read(g, h(2)), Variant::fromI4(1));
    EXPECT_GT(read(g, h(3)).iVal(), 0);
    const auto powerOn = read(g, h(14)).ulVal();
    advance(121);
    // Power-on time counts in seconds and follows the virtual clock exactly.
    EXPECT_EQ(read(g, h(14)).ulVal(), powerOn + 121);
    EXPECT_EQ(read(g, h(3)), Variant::fromI2(0));
    EXPECT_EQ(read(g, h(4)), Variant::fromI2(0));
    EXPECT_EQ(read(g, h(5)), Variant::fromI2(16));
    EXPECT_EQ(read(g, h(6)), Variant::fromI4(5));
    EXPECT_EQ(read(g, h(7)), Variant::fromI2(0));
    EXPECT_FLOAT_EQ(read(g, h(16)).fltVal(), 0.04f);  // a fraction; the programs show it ×100

    // The process means follow the selected data set; the stiffness statistics have one item each.
    const float meanCurrent = read(g, h(9)).fltVal();
    // Selecting a set changes what other items deliver, so a client must write the index before it
    // reads the means.
    EXPECT_EQ(write(g, h(8), Variant::fromI4(2)), S_OK);
    const float airCurrent = read(g, h(9)).fltVal();
    EXPECT_NE(meanCurrent, airCurrent);
    EXPECT_NEAR(read(g, h(10)).fltVal(), 412000, 1);

    // The result log shows the record the index selects.
    EXPECT_EQ(read(g, h(12)), Variant::fromI4(5));
    EXPECT_EQ(write(g, h(11), Variant::fromI2(1)), S_OK);
    // Index 0 showed run 5, so index 1 goes one run back to 4.
    EXPECT_EQ(read(g, h(12)), Variant::fromI4(4));
    EXPECT_EQ(write(g, h(11), Variant::fromI4(20)), OPC_E_RANGE);

    // Continue measuring starts by the tone item.
    EXPECT_EQ(write(g, h(15), Variant::fromI4(1)), S_OK);
    EXPECT_EQ(read(g, h(15)), Variant::fromI4(1));
    // The ordinary enable item stays 0 during this kind of run, yet writing 0 to it below is what
    // aborts the run.
    EXPECT_EQ(read(g, h(2)), Variant::fromI4(0));
    EXPECT_EQ(plant->device("FF-201")->status().mode, 6);
    EXPECT_EQ(write(g, h(2), Variant::fromI4(0)), S_OK);  // abort
    EXPECT_EQ(read(g, h(4)), Variant::fromI2(1));

    ClientGroup itk = addGroup();
    EXPECT_EQ(addItems(itk, "FF-202", {"ENABLE_ITK_FRF_QZ", "ALG_PROGRESS"}), std::vector<HRESULT>(2, S_OK));
    EXPECT_EQ(write(itk, itk.handles[0], Variant::fromI4(1)), S_OK);
    EXPECT_GT(read(itk, itk.handles[1]).iVal(), 0);
    ClientGroup earlier = addGroup();
    // The earlier device has neither the tone item nor selectable data sets. The errors come in
    // the order of the request, and the good item is added in spite of the two refusals.
    EXPECT_EQ(addItems(earlier, "FF-203", {"ENABLE_FRF_QZ", "QZ_DATASET_INDEX", "ENABLE_QZ"}),
              (std::vector<HRESULT>{OPC_E_UNKNOWNITEMID, OPC_E_UNKNOWNITEMID, S_OK}));
}

TEST(SensorPhysics, ConditionsShiftStiffnessPlausiblyAndNoiseIsSeeded) {
    plant::SensorState sensor;
    const plant::ProcessConditions water;
    struct Case {
        plant::SensorCondition condition;
        double lpoLo, lpoHi, rpoLo, rpoHi;
        bool passes;
    };
    // The bounds are changes in percent. The damaged sensor stays well within 4 percent on its
    // second side and still fails, so one side out of limits is enough; the coated one gets
    // stiffer and passes.
    const Case cases[] = {
        {plant::SensorCondition::Healthy, -0.5, 0.5, -0.5, 0.5, true},
        {plant::SensorCondition::Eroded, -7.6, -6.4, -5.6, -4.4, false},
        {plant::SensorCondition::Corroded, -5.6, -4.4, -5.1, -3.9, false},
        {plant::SensorCondition::Coated, 0.6, 1.8, 0.6, 1.8, true},
        {plant::SensorCondition::Damaged, -11.6, -10.4, -1.6, -0.4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plant::conditionName(c.condition).toStdString());
        sensor.condition = c.condition;
        const auto run = plant::measureRun(sensor, 1.0, water, 0.04, 99);
        EXPECT_GT(run.lpoChangePercent, c.lpoLo);
        EXPECT_LT(run.lpoChangePercent, c.lpoHi);
        EXPECT_GT(run.rpoChangePercent, c.rpoLo);
        EXPECT_LT(run.rpoChangePercent, c.rpoHi);
        EXPECT_EQ(run.passed(), c.passes);
    }
    sensor.condition = plant::SensorCondition::Coated;
    // Both sensors are measured with seed 5, so their differences come from the condition and not
    // from noise.
    const auto coated = plant::measureRun(sensor, 1.0, water, 0.04, 5);
    sensor.condition = plant::SensorCondition::Healthy;
    const auto healthy = plant::measureRun(sensor, 1.0, water, 0.04, 5);
    EXPECT_GT(coated.dataSets[0][plant::kDamping], healthy.dataSets[0][plant::kDamping] * 1.3f);
    EXPECT_GT(coated.dataSets[0][plant::kDriveCurrent], healthy.dataSets[0][plant::kDriveCurrent]);
    EXPECT_LT(coated.dataSets[0][plant::kDriveFrequency], healthy.dataSets[0][plant::kDriveFrequency]);

    const auto again = plant::measureRun(sensor, 1.0, water, 0.04, 5);
    const auto other = plant::measureRun(sensor, 1.0, water, 0.04, 6);
    // The comparison is exact on purpose: an equal seed must repeat the run to the last bit, and
    // another seed must not.
    EXPECT_EQ(again.lpoChangePercent, healthy.lpoChangePercent);
    EXPECT_NE(other.lpoChangePercent, healthy.lpoChangePercent);
    const auto halfway =
        plant::measureRun({sensor.lpo, sensor.rpo, plant::SensorCondition::Eroded, 1.0}, 0.5, water, 0.04, 5);
    // Half the development gives half of the eroded sensor's -7 percent. At -3.5 it is still
    // within the 4 percent limit and passes.
    EXPECT_NEAR(halfway.lpoChangePercent, -3.5, 0.6);
    EXPECT_TRUE(halfway.passed());
}

TEST(SensorPhysics, LoggedHistoryKeepsTheNewestTwentyAndShowsTheConditionDeveloping) {
    zlt::ScopedVirtualClock clock;
    plant::DeviceConfig config;
    config.id = "D";
    config.sensor.condition = plant::SensorCondition::Eroded;
    // More runs than the log can hold, so that the oldest are dropped: of runs 1 to 25, 6 to 25
    // remain.
    config.loggedRuns = 25;
    plant::SimulatedDevice device(config, clock.clock.now());
    const auto log = device.log();
    ASSERT_EQ(log.size(), 20u);
    EXPECT_EQ(log.front().runNumber, 25);
    EXPECT_EQ(log.back().runNumber, 6);
    // The newest record comes first. The stiffness falls over the logged runs, which is why the
    // oldest record kept still passes and the newest fails.
    EXPECT_LT(log.front().lpoNormalized, log.back().lpoNormalized - 3.0f);
    EXPECT_GT(log.front().timeInitiatedHours, log.back().timeInitiatedHours);
    EXPECT_TRUE(log.front().failed());
    EXPECT_FALSE(log.back().failed());
}

}  // namespace

namespace {

// The plant as krv-host keeps it across a restart: a run on FT-101 (HART) and on FT-201 (Fieldbus), a limit and a
// block mode written, then the state saved and taken back into a plant made afresh from the same plant file.
TEST_F(Transmitter, DeviceStateKeptAcrossARestartNeverGoesBack) {
    auto hart = plant->device("HART-101");
    auto ff = plant->device("FF-201");
    ASSERT_TRUE(hart->startTest(1));
    ASSERT_TRUE(ff->startTest(1));
    // Long enough for both runs to finish, so the save covers completed results and the limit is
    // written while no run is on.
    advance(200);
    ASSERT_TRUE(hart->setValue("STIFFNESS_LIMIT_SETPOINT", Variant::fromR4(0.05f)));
    ASSERT_TRUE(ff->setValue("FF_MODE_BLK_TARGET", Variant::fromI4(0x80)));
    ASSERT_TRUE(hart->startTest(1));  // running when the host goes: not kept
    advance(30);
    // Taken after the second start, so the counter already includes the run that the restart will
    // cut off.
    const auto hartStatus = hart->status();
    const auto hartLog = hart->log();
    const auto ffCounter = ff->status().counter;
    const auto powerOn = hart->powerOnSeconds();
    const QByteArray saved = plant->saveState();

    auto again = plant::Plant::createDefault();
    QString error;
    QStringList notes;
    ASSERT_TRUE(again->restoreState(saved, &error, &notes)) << error.toStdString();
    // Notes name devices whose state was not taken over, so an empty list means that all saved
    // devices matched.
    EXPECT_TRUE(notes.isEmpty()) << notes.join("; ").toStdString();
    auto hart2 = again->device("HART-101");
    EXPECT_EQ(hart2->status().counter, hartStatus.counter);
    EXPECT_FALSE(hart2->status().running);
    ASSERT_EQ(hart2->log().size(), hartLog.size());
    for (std::size_t i = 0; i < hartLog.size(); ++i) {
        EXPECT_EQ(hart2->log()[i].runNumber, hartLog[i].runNumber);
        EXPECT_EQ(hart2->log()[i].resultByte, hartLog[i].resultByte);
        EXPECT_EQ(hart2->log()[i].timeInitiatedHours, hartLog[i].timeInitiatedHours);
        EXPECT_FLOAT_EQ(hart2->log()[i].lpoNormalized, hartLog[i].lpoNormalized);
    }
    EXPECT_FLOAT_EQ(hart2->value("STIFFNESS_LIMIT_SETPOINT").fltVal(), 0.05f);
    // Operating time may go on after the save but must not fall below the saved value.
    EXPECT_GE(hart2->powerOnSeconds(), powerOn);
    EXPECT_EQ(again->device("FF-201")->status().counter, ffCounter);
    EXPECT_EQ(again->device("FF-201")->value("FF_MODE_BLK_TARGET").lVal(), 0x80);
    // The next run is the one after the last: its number follows on.
    ASSERT_TRUE(hart2->startTest(1));
    clock.clock.advance(std::chrono::seconds(200));
    // The number of the interrupted run is not used again: two starts bring the counter from 6 to
    // 8, and the next run is 9.
    EXPECT_EQ(hart2->log().front().runNumber, hartStatus.counter + 1);
    // Untouched devices are as the plant file made them.
    EXPECT_EQ(again->device("HART-103")->status().counter,
              plant::Plant::createDefault()->device("HART-103")->status().counter);

    // A state that is not one changes nothing; a device that is another now is left as the file made it.
    auto fresh = plant::Plant::createDefault();
    const int freshCounter = fresh->device("HART-101")->status().counter;
    // Broken JSON, an array in place of the object, and a device list of the wrong type must all
    // be refused with an error text, before any device is touched.
    for (const QByteArray& bad : {QByteArray("{"), QByteArray("[]"), QByteArray("{\"devices\": 3}")}) {
        error.clear();
        EXPECT_FALSE(fresh->restoreState(bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(fresh->device("HART-101")->status().counter, freshCounter);
    QByteArray other = saved;
    // A different serial number makes the saved entry that of another device. The restore as a
    // whole succeeds, but this device is skipped and named in the notes.
    other.replace(QByteArray::number(hart->config().serialNumber), "1");
    notes.clear();
    ASSERT_TRUE(fresh->restoreState(other, &error, &notes));
    EXPECT_EQ(fresh->device("HART-101")->status().counter, freshCounter);
    EXPECT_TRUE(notes.join(" ").contains("HART-101")) << notes.join("; ").toStdString();
}

}  // namespace
