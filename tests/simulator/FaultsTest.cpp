// Every scripted fault, as a client meets it through the OPC interfaces.
#include "PlantFixture.h"

using namespace simtest;
using plant::FaultKind;
using plant::FaultSpec;

namespace {

// Runs each fault against one group holding K1, K2 and the frame item of HART-101. A test builds a
// FaultSpec, injects it into the plant and then checks what the OPC calls return: the call's own
// result, the per-item errors and the item states. Time-dependent faults follow the virtual clock,
// so they begin and end only when a test advances it.
class Faults : public PlantTest {
protected:
    // The base SetUp has to run first because addGroup and addItems work on what it prepares. The
    // handles come back in the order of the item list, so reordering that list would silently swap
    // k1, k2 and frame.
    void SetUp() override {
        PlantTest::SetUp();
        g = addGroup();
        ASSERT_EQ(addItems(g, "HART-101", {"K1", "K2", plant::kFrameItemName}), std::vector<HRESULT>(3, S_OK));
        k1 = g.handles[0];
        k2 = g.handles[1];
        frame = g.handles[2];
    }
    // Without an item the fault is not narrowed to one: WriteAndCallFaults relies on this to hit
    // both K1 and the frame item with a single fault.
    FaultSpec fault(FaultKind kind, const QString& item = QString(), const QString& device = "HART-101") {
        FaultSpec f;
        f.kind = kind;
        f.device = device;
        f.item = item;
        return f;
    }

    ClientGroup g;
    OPCHANDLE k1 = 0, k2 = 0, frame = 0;
};

TEST_F(Faults, ReadFaultsTable) {
    struct Case {
        const char* what;
        FaultSpec fault;
        HRESULT error;
        bool emptyValue;
        std::uint16_t quality;
    };
    // Takes the spec by value, so each table row gets its own copy with the code set.
    auto with = [](FaultSpec f, HRESULT code) {
        f.code = code;
        return f;
    };
    // For BadQuality the code is the quality to report, not an error. The last two rows carry
    // nonzero codes with bit 31 clear, so FAILED is false for them and the value still arrives
    // with good quality. In 0x40000800, bits 8-14 hold 8.
    const Case cases[] = {
        {"silent", fault(FaultKind::SilentDevice), KRV_E_DEVICE_NO_RESPONSE, true, OPC_QUALITY_COMM_FAILURE},
        {"silent, comm error code", with(fault(FaultKind::SilentDevice), KRV_E_DEVICE_COMM_ERROR),
         KRV_E_DEVICE_COMM_ERROR, true, OPC_QUALITY_COMM_FAILURE},
        {"transmitter comm", fault(FaultKind::TransmitterCommError), KRV_E_TRANSMITTER_COMM, true,
         OPC_QUALITY_COMM_FAILURE},
        {"bad quality, no error", fault(FaultKind::BadQuality), S_OK, false, OPC_QUALITY_BAD},
        {"uncertain quality", with(fault(FaultKind::BadQuality), 0x40), S_OK, false, 0x40},
        {"error with bits 8-14 = 8", with(fault(FaultKind::ItemError), hr(0x40000800)), hr(0x40000800), false,
         OPC_QUALITY_GOOD},
        {"error with bit 30 only", with(fault(FaultKind::ItemError), hr(0x40000000)), hr(0x40000000), false,
         OPC_QUALITY_GOOD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = plant->injectFault(c.fault);
        std::vector<OPCITEMSTATE> s;
        std::vector<HRESULT> e;
        // The call result depends on FAILED, not on a nonzero code: KRV_E_DEVICE_NO_RESPONSE gives
        // S_FALSE, while 0x40000800 gives S_OK and shows up only in e[0].
        EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, {k1}, &s, &e), FAILED(c.error) ? S_FALSE : S_OK);
        EXPECT_EQ(e[0], c.error);
        EXPECT_EQ(s[0].vDataValue.isEmpty(), c.emptyValue);
        EXPECT_EQ(s[0].wQuality, c.quality);
        // Removing the fault by its id and reading 5000 again proves that nothing carries over
        // into the next row.
        plant->removeFault(id);
        HRESULT after = E_FAIL;
        EXPECT_EQ(read(g, k1, &after), Variant::fromR4(5000));
        EXPECT_EQ(after, S_OK);
    }
}

TEST_F(Faults, SilentDeviceForAWhileThenRecovery) {
    plant->silenceDevice("HART-101", 30);
    HRESULT error = S_OK;
    EXPECT_TRUE(read(g, k1, &error).isEmpty());
    EXPECT_EQ(error, KRV_E_DEVICE_NO_RESPONSE);
    EXPECT_EQ(write(g, k1, Variant::fromR4(1)), KRV_E_DEVICE_NO_RESPONSE);
    EXPECT_EQ(write(g, frame, Variant::fromBytes({0xA6, 0x01, 0x00})), KRV_E_DEVICE_NO_RESPONSE);
    // 29 s is still inside the 30 s of silence; two more make 31 and end it.
    advance(29);
    read(g, k2, &error);
    EXPECT_EQ(error, KRV_E_DEVICE_NO_RESPONSE);
    advance(2);
    // Still 5000, so the write of 1 during the silence was not applied.
    EXPECT_EQ(read(g, k1, &error), Variant::fromR4(5000));
    EXPECT_EQ(error, S_OK);
    EXPECT_EQ(write(g, frame, Variant::fromBytes({0xA6, 0x01, 0x00})), S_OK);
}

TEST_F(Faults, ScopeByItemDeviceWindowAndCount) {
    FaultSpec f = fault(FaultKind::SilentDevice, "K2");
    // The window runs from 10 s up to but not including 15 s: the read at exactly 10 fails and the
    // one at exactly 15 succeeds.
    f.start = clock.clock.now() + std::chrono::seconds(10);
    f.duration = std::chrono::seconds(5);
    plant->injectFault(f);
    HRESULT e1 = E_FAIL, e2 = E_FAIL;
    read(g, k2, &e2);
    EXPECT_EQ(e2, S_OK);  // not yet
    advance(10);
    read(g, k1, &e1);
    read(g, k2, &e2);
    EXPECT_EQ(e1, S_OK);  // another item
    EXPECT_EQ(e2, KRV_E_DEVICE_NO_RESPONSE);
    advance(5);
    read(g, k2, &e2);
    EXPECT_EQ(e2, S_OK);  // over

    FaultSpec twice = fault(FaultKind::TransmitterCommError, QString(), QString());
    // Each affected read uses up one count, so the third read succeeds without the fault being
    // removed.
    twice.count = 2;
    plant->injectFault(twice);
    for (HRESULT expected : {KRV_E_TRANSMITTER_COMM, KRV_E_TRANSMITTER_COMM, S_OK}) {
        read(g, k1, &e1);
        EXPECT_EQ(e1, expected);
    }
    plant->injectFault(fault(FaultKind::SilentDevice, QString(), "HART-102"));
    read(g, k1, &e1);
    EXPECT_EQ(e1, S_OK);
}

TEST_F(Faults, WriteAndCallFaults) {
    // Only writes are refused: the read of K1 below still succeeds, and the refused start command
    // leaves the device idle.
    plant->injectFault(fault(FaultKind::AccessDenied));
    EXPECT_EQ(write(g, k1, Variant::fromR4(1)), E_ACCESSDENIED);
    EXPECT_EQ(write(g, frame, Variant::fromBytes(cmd245(1, 1))), E_ACCESSDENIED);
    EXPECT_FALSE(plant->device("HART-101")->status().running);
    HRESULT error = E_FAIL;
    read(g, k1, &error);
    EXPECT_EQ(error, S_OK);
    plant->clearFaults();

    // One affected item fails the whole call, even with K1 beside it, whereas a call naming only
    // K1 passes.
    plant->injectFault(fault(FaultKind::CallFails, "K2"));
    std::vector<OPCITEMSTATE> s;
    std::vector<HRESULT> e;
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, {k1, k2}, &s, &e), E_FAIL);
    EXPECT_EQ(g.sync->Write({k2}, {Variant::fromR4(1)}, &e), E_FAIL);
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, {k1}, &s, &e), S_OK);
    plant->clearFaults();

    // Built without the helper because the fault concerns the server, not a device. With no code
    // set, the call returns E_OUTOFMEMORY, and the interface pointer must stay empty.
    FaultSpec addGroupFails;
    addGroupFails.kind = FaultKind::AddGroupFails;
    addGroupFails.count = 1;
    plant->injectFault(addGroupFails);
    OPCHANDLE h = 0;
    ComPtr<IUnknown> unk;
    EXPECT_EQ(server->AddGroup("X", false, 1000, 1, nullptr, nullptr, 0, &h, nullptr, IOPCItemMgt::iid, unk.put()),
              E_OUTOFMEMORY);
    EXPECT_FALSE(unk);
}

TEST_F(Faults, UnknownItemsAtAddItems) {
    plant->injectFault(fault(FaultKind::UnknownItem, "SW_REV"));
    // A new group is needed because the fault acts when items are added or validated; the other
    // item in the same call is still accepted.
    ClientGroup other = addGroup();
    EXPECT_EQ(addItems(other, "HART-101", {"DEVICE_TYPE", "SW_REV"}),
              (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNITEMID}));
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    OPCITEMDEF def;
    def.szItemID = plant->itemId("HART-101", "SW_REV");
    EXPECT_EQ(other.mgt->ValidateItems({def}, &results, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_UNKNOWNITEMID);
}

TEST_F(Faults, ShortGarbageAndRefusedHartReplies) {
    // The undisturbed reply is taken before any fault, as the reference for the cut, garbled and
    // unaffected replies below.
    const auto good = hart(g, frame, {0xA6, 0x01, 0x00});
    ASSERT_EQ(good.size(), 67u);

    FaultSpec shortReply = fault(FaultKind::ShortReply, plant::kFrameItemName);
    shortReply.bytes = 3;
    // A count of 1 lets the fault expire with this command, so it cannot distort the next step.
    shortReply.count = 1;
    plant->injectFault(shortReply);
    EXPECT_EQ(hart(g, frame, {0xA6, 0x01, 0x00}), std::vector<std::uint8_t>(good.begin(), good.begin() + 3));

    FaultSpec garbage = fault(FaultKind::GarbageReply, plant::kFrameItemName);
    garbage.count = 1;
    plant->injectFault(garbage);
    const auto junk = hart(g, frame, {0xA6, 0x01, 0x00});
    // The length stays right and only the content differs, so a client cannot detect this fault by
    // size.
    EXPECT_EQ(junk.size(), good.size());
    EXPECT_NE(junk, good);

    FaultSpec refused = fault(FaultKind::ResponseCode, plant::kFrameItemName);
    refused.code = 16;
    // Limits the refusal to command 245 (0xF5). Its reply is the command number, a count of 2 for
    // the bytes that follow, then code 16 as 0x10 and a zero.
    refused.command = 0xF5;
    plant->injectFault(refused);
    EXPECT_EQ(hart(g, frame, {0xA6, 0x01, 0x00}), good);  // another command is answered
    EXPECT_EQ(hart(g, frame, cmd245(1, 1)), (std::vector<std::uint8_t>{0xF5, 0x02, 0x10, 0x00}));
    EXPECT_FALSE(plant->device("HART-101")->status().running);  // refused commands are not carried out
}

TEST_F(Faults, ZeroAndStaleTimeStamps) {
    std::vector<OPCITEMSTATE> s;
    std::vector<HRESULT> e;
    plant->injectFault(fault(FaultKind::ZeroTimestamp, "K1"));
    FaultSpec stale = fault(FaultKind::StaleTimestamp, "K2");
    stale.seconds = 90;
    plant->injectFault(stale);
    // Both faults are active in one call, yet each changes only its own item's time stamp, and the
    // call still succeeds.
    ASSERT_EQ(g.sync->Read(OPC_DS_DEVICE, {k1, k2}, &s, &e), S_OK);
    EXPECT_TRUE(s[0].ftTimeStamp.isZero());
    const QDateTime now = clock.clock.currentDateTimeUtc();
    // Exact equality holds because the virtual clock does not move between the read and this
    // check.
    EXPECT_EQ(dateTimeFromFileTime(s[1].ftTimeStamp), now.addSecs(-90));
    EXPECT_EQ(s[1].wQuality, OPC_QUALITY_GOOD);
}

// The round trip also catches two kinds sharing a name, since the lookup can return only one of
// them. A new kind is covered only once allFaultKinds lists it.
TEST(FaultKinds, EveryKindHasAPlantFileName) {
    for (FaultKind kind : plant::allFaultKinds()) {
        const QString name = plant::faultKindName(kind);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_EQ(plant::faultKindFromName(name), kind);
    }
    // An unknown name must give no value rather than some default kind.
    EXPECT_FALSE(plant::faultKindFromName("quiet").has_value());
}

}  // namespace
