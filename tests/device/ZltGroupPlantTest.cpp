// A device group against the simulated plant: set-up on the server, reads and writes of every value type, item
// faults, and the HART pass-through.
#include <gtest/gtest.h>

#include <cmath>

#include "DevicePlant.h"
#include "LogCapture.h"
#include "device/HartFrame.h"

using namespace zlt;
using namespace zlt::test;

namespace {

// The tests run a group against the plant's simulated server and compare what it reports with the
// device behind it. A group makes its items from catalogue names when it is built; Init then
// creates the server group, adds the items and, if its last argument is true, reads them. Reads
// and writes keep their result in each item, with a value, a quality and error flags, and also
// return a code for the whole call. Faults are injected into the plant at the step under test and
// cleared before the next one, since a fault left over would disturb later calls. Message boxes
// are posted, so they appear only once events are processed.
constexpr UINT kDataMessage = 0x465;
constexpr UINT kWriteCompleteMessage = 0x49A;

// Without a code the kind alone decides what the plant answers. BadQuality, for example, fails the
// read by itself, but with OPC_QUALITY_UNCERTAIN it delivers the value as uncertain.
plant::FaultSpec fault(plant::FaultKind kind, const QString& item = QString(), std::optional<HRESULT> code = {}) {
    plant::FaultSpec f;
    f.kind = kind;
    f.item = item;
    f.code = code;
    return f;
}

}  // namespace

using GroupOnPlant = DevicePlant;

TEST_F(GroupOnPlant, InitCreatesTheGroupAddsItsItemsAndReadsThem) {
    // Kept outside the inner block, because the handle is looked up once more after the group is
    // destroyed.
    OPCHANDLE handle = 0;
    {
        // Four names give three items, as the catalogue does not know the last one.
        PlantGroup group({"SERIAL_NUMBER", "TAG", "SW_REV", "NO_SUCH_ITEM"});
        EXPECT_EQ(group.GetAllItems().size(), 3u);
        // The final true makes Init read the items, so the checks below find values without a read
        // of their own.
        ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0);
        handle = group.GetClientGroupHandle();
        EXPECT_TRUE(group.ServerGroupExists());
        EXPECT_TRUE(ZltGroup::ClientGroupExists(handle));
        EXPECT_EQ(group.GetItemCount(), 3);
        for (ClientSideItem* item : group.GetAllItems()) {
            EXPECT_FALSE(item->GetAddFailed()) << item->GetItemVarName().toStdString();
            EXPECT_TRUE(item->IsUpdated());
        }
        EXPECT_EQ(group.FindUsingItemVarName("SERIAL_NUMBER")->GetCanonicalType(), VT_I4);
        int serial = 0;
        // With false as the last argument the getter uses the value the item already holds; with
        // true it reads the device first.
        EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &serial, -1, false), 0);
        EXPECT_EQ(serial, 3410101);
        QString tag;
        EXPECT_EQ(group.GetStringValue("TAG", &tag, "", false), 0);
        EXPECT_EQ(tag, QStringLiteral("FT-101"));

        // A second Init changes nothing.
        EXPECT_EQ(group.Init(0, 0, 0, false), 0);
        EXPECT_EQ(group.GetDataMessage(), kDataMessage);
    }
    EXPECT_FALSE(ZltGroup::ClientGroupExists(handle)) << "a destroyed group is gone from the server's list";
}

// An item has its client handle from the moment it is made, so the request thread never sees it change, and a
// notification that comes as soon as the server knows the item finds it.
TEST_F(GroupOnPlant, ItemsHaveTheirClientHandlesBeforeTheServerKnowsThem) {
    PlantGroup group({"SERIAL_NUMBER", "TAG"});
    std::vector<OPCHANDLE> before;
    for (ClientSideItem* item : group.GetAllItems()) before.push_back(item->GetClientHandle());
    ASSERT_EQ(before.size(), 2u);
    EXPECT_NE(before[0], 0u);
    EXPECT_NE(before[1], 0u);
    EXPECT_NE(before[0], before[1]);
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0);
    std::vector<OPCHANDLE> after;
    for (ClientSideItem* item : group.GetAllItems()) after.push_back(item->GetClientHandle());
    EXPECT_EQ(after, before);
}

// A failed Init stays failed until a later call gets through the step that failed.
TEST_F(GroupOnPlant, InitReportsItsFailureUntilItSucceeds) {
    PlantGroup group({"SERIAL_NUMBER", "TAG"});
    // Takes the server away, so Init stops at its first step and returns E_POINTER.
    app.context.setOPCServer({});
    EXPECT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), E_POINTER);
    EXPECT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), E_POINTER) << "still no server group";
    EXPECT_FALSE(group.IsInitialised());

    // The server is there, but the first read fails: the group exists, Init is not done.
    app.context.setOPCServer(proxy.GetOPCServerPtr());
    // The fault concerns calls that read the item, not its adding, so Init gets as far as the
    // first read before it fails.
    plant->injectFault(fault(plant::FaultKind::CallFails, "SERIAL_NUMBER"));
    EXPECT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), E_FAIL);
    EXPECT_TRUE(group.ServerGroupExists());
    EXPECT_FALSE(group.IsInitialised());

    plant->clearFaults();
    EXPECT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0);
    EXPECT_TRUE(group.IsInitialised());
    // Two and not four: the retried Init goes on with the server group it has and does not add the
    // items twice.
    EXPECT_EQ(group.GetItemCount(), 2);
    for (ClientSideItem* item : group.GetAllItems()) EXPECT_FALSE(item->GetAddFailed());
    int serial = 0;
    EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &serial, -1, false), 0);
    EXPECT_EQ(serial, 3410101);
    EXPECT_EQ(group.GetDataMessage(), kDataMessage);
}

TEST_F(GroupOnPlant, ReadAndWriteRoundTripsOfEveryType) {
    PlantGroup group({"SERIAL_NUMBER", "TAG", "MASS_FLOW_DAMPING", "MASS_FLOW_UNIT_CODE", "ENABLE_GSV", "K1",
                      "FRF_QZ_FIRSTRUN_TIME"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0);

    // Direct writes of variants, read back from the device.
    EXPECT_EQ(group.MsgSyncNameItemWrite("SERIAL_NUMBER", Variant::fromI4(1234)), 0);
    EXPECT_EQ(group.MsgSyncNameItemWrite("TAG", Variant::fromBstr("FT-XYZ")), 0);
    EXPECT_EQ(group.MsgSyncNameItemWrite("MASS_FLOW_DAMPING", Variant::fromR4(0.4f)), 0);
    EXPECT_EQ(group.MsgSyncNameItemWrite("MASS_FLOW_UNIT_CODE", Variant::fromI2(70)), 0);
    EXPECT_EQ(group.MsgSyncNameItemWrite("ENABLE_GSV", Variant::fromBool(true)), 0);
    int i = 0;
    // The final true asks for a fresh read, so 1234 comes from the device and is not just the
    // value the write left in the item.
    EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &i, 0, true), 0);
    EXPECT_EQ(i, 1234);
    QString s;
    EXPECT_EQ(group.GetStringValue("TAG", &s, "", true), 0);
    EXPECT_EQ(s, QStringLiteral("FT-XYZ"));
    float f = 0;
    EXPECT_EQ(group.GetFloatValue("MASS_FLOW_DAMPING", &f, 0, true), 0);
    // Exact comparison is right here: the value stays a 32-bit float all the way and is never
    // converted.
    EXPECT_EQ(f, 0.4f);
    EXPECT_EQ(group.GetIntValue("MASS_FLOW_UNIT_CODE", &i, 0, true), 0);
    EXPECT_EQ(i, 70);
    // toBool only converts what the item holds, so the read has to come first.
    EXPECT_EQ(group.MsgSyncReadItem("ENABLE_GSV"), 0);
    bool b = false;
    EXPECT_EQ(group.FindUsingItemVarName("ENABLE_GSV")->toBool(&b), 0);
    EXPECT_TRUE(b);

    // Text written the way pages write it: converted by the item's type, marked, written with the group's write.
    ClientSideItem* k1 = group.FindUsingItemVarName("K1");
    ClientSideItem* firstRun = group.FindUsingItemVarName("FRF_QZ_FIRSTRUN_TIME");
    ASSERT_TRUE(k1 && firstRun);
    // Text is converted to the type of the value read before, so the read in Init is a
    // precondition for the text writes below.
    EXPECT_EQ(firstRun->GetLastGoodValue().vt(), VT_UI4);
    k1->SetNewWriteValue(QStringLiteral("5123.5"));
    firstRun->SetNewWriteValue(QStringLiteral("70000"));
    // SetNewWriteValue only stores the value; this mark is what makes the group's write pick the
    // item up.
    k1->SetSyncIO();
    firstRun->SetSyncIO();
    // A pause of 0 writes the marked items together in one call.
    EXPECT_EQ(group.WriteChangedItems(true, 0), 0);
    EXPECT_FALSE(k1->GetSyncIO()) << "marks cleared";
    EXPECT_EQ(group.MsgSyncReadAllItems(), 0);
    EXPECT_EQ(k1->GetValue(), Variant::fromR4(5123.5f));
    // 70000 is 0x00011170, so its two halves differ. If the exchange were not undone, 0x11700001
    // would come back, which is 292552705. A number with equal halves would not show the
    // difference.
    EXPECT_EQ(firstRun->GetValue(), Variant::fromUI4(70000)) << "the server undoes the half-word exchange";

    // The same through the one-item-at-a-time write, which pauses on the clock between items.
    clock.clock.setAutoAdvance(true);
    k1->SetNewWriteValue(QStringLiteral("6000"));
    k1->SetSyncIO();
    const auto before = clock.clock.now();
    // The pause is taken even though only one item is marked, so the virtual clock has to move by
    // at least 250 ms.
    EXPECT_EQ(group.WriteChangedItems(true, 250), 0);
    EXPECT_GE(clock.clock.now() - before, std::chrono::milliseconds(250));
    EXPECT_EQ(group.GetFloatValue("K1", &f, 0, true), 0);
    EXPECT_EQ(f, 6000.0f);
}

TEST_F(GroupOnPlant, FieldbusItemsWithAndWithoutTheITKLayout) {
    // The first device uses the plain layout and the second the ITK layout, so the same item name
    // has to lead to different blocks.
    for (const auto& [deviceId, block] :
         {std::pair{"FF-201", "TRANSDUCER400"}, std::pair{"FF-202", "TRANSDUCER1200"}}) {
        // Comes before the group is built, because a group takes its device id on construction.
        useDevice(deviceId);
        PlantGroup group({"MASS_FLOW_VALUE", "SERIAL_NUMBER", "ENABLE_QZ"});
        ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0) << deviceId;
        ClientSideItem* flow = group.FindUsingItemVarName("MASS_FLOW_VALUE");
        ASSERT_TRUE(flow);
        EXPECT_TRUE(group.GetItemID(flow).contains(QLatin1String(block))) << group.GetItemID(flow).toStdString();
        // The server accepts only ids it knows, so this checks the built paths against the plant
        // and not just against the expected block name.
        for (ClientSideItem* item : group.GetAllItems())
            EXPECT_FALSE(item->GetAddFailed()) << deviceId << " " << group.GetItemID(item).toStdString();
        int serial = 0;
        EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &serial, 0, true), 0);
        // Compared with the selected device's own configuration, which would show a group still
        // reading the device of the round before.
        EXPECT_EQ(serial, device(deviceId)->config().serialNumber);
    }
}

TEST_F(GroupOnPlant, R8ValuesAreStoredAsUI4) {
    plant::DeviceConfig config = device()->config();
    // The copy needs an id of its own, as it joins the plant beside the device it was taken from.
    config.id = QStringLiteral("HART-900");
    config.types.insert(QStringLiteral("SERIAL_NUMBER"), VT_R8);
    ASSERT_TRUE(plant->addDevice(config));
    useDevice(QStringLiteral("HART-900"));
    PlantGroup group({"SERIAL_NUMBER"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0);
    // Comparing whole variants checks the type as well as the number: the double 3410101 has to
    // arrive as a VT_UI4.
    EXPECT_EQ(group.FindUsingItemVarName("SERIAL_NUMBER")->GetValue(), Variant::fromUI4(3410101));
}

TEST_F(GroupOnPlant, ItemFaultsGiveTheirCodesAndNeverAValueThatLooksRead) {
    struct Case {
        const char* name;
        std::vector<plant::FaultSpec> faults;
        HRESULT expected;
        // Null in the rows that expect success, where the log is not looked at.
        const char* logLine;
    };
    const HRESULT noCode = S_OK;
    // A read fails when the item's error has the failure bit 31 set or its quality is bad; only
    // then are the error's bits classified. 0x40000100 has bit 31 clear, so with good quality the
    // value is accepted, but with bad quality bit 30 and a non-zero second byte give no response.
    // 0xC0040100 fails even with good quality. 0x80000800 holds 8 in bits 8-14 and passes despite
    // the bad quality.
    const Case cases[] = {
        {"bad quality without an error",
         {fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER")},
         ZLTPRO_S_COMM_FAILURE,
         " - Bad Sync Read"},
        {"failed call", {fault(plant::FaultKind::CallFails, "SERIAL_NUMBER")}, E_FAIL, "m_pIOPCSyncIO->Read failed"},
        {"comm error",
         {fault(plant::FaultKind::TransmitterCommError, "SERIAL_NUMBER")},
         ZLTPRO_S_DEVICE_RESPONSE,
         " - Bad Sync Read"},
        {"bit 30 with bits 8-14",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0x40000100)),
          fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER")},
         ZLTPRO_S_NO_RESPONSE,
         " - Bad Sync Read"},
        {"bit 30 alone",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0x40000000)),
          fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER")},
         ZLTPRO_S_COMM_FAILURE,
         " - Bad Sync Read"},
        {"device response bits",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0x00000900)),
          fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER")},
         ZLTPRO_S_DEVICE_RESPONSE,
         " - Bad Sync Read"},
        {"failed error, good quality",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0xC0040100))},
         ZLTPRO_S_NO_RESPONSE,
         " - Bad Sync Read"},
        {"bits 8-14 equal to 8 count as success",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0x80000800)),
          fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER")},
         noCode,
         nullptr},
        {"success code with good quality",
         {fault(plant::FaultKind::ItemError, "SERIAL_NUMBER", hr(0x40000100))},
         noCode,
         nullptr},
        // An uncertain value is kept with its quality; the pages show it as uncertain.
        {"uncertain quality",
         {fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER", OPC_QUALITY_UNCERTAIN)},
         noCode,
         nullptr},
    };
    for (const Case& c : cases) {
        // A new group for each case, so that no value or error flag of the case before can
        // influence the result.
        PlantGroup group({"SERIAL_NUMBER"});
        // Init runs before the faults go in and does not read, so the faulty read is the item's
        // first one and there is no earlier value to fall back on.
        ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
        for (const auto& f : c.faults) plant->injectFault(f);
        test::LogCapture log;
        ClientSideItem* item = group.FindUsingItemVarName("SERIAL_NUMBER");
        EXPECT_EQ(group.SyncReadItem("SERIAL_NUMBER"), c.expected) << c.name;
        int value = -1;
        if (c.expected != 0) {
            EXPECT_TRUE(item->GetReadError()) << c.name;
            EXPECT_NE(item->toInt(&value), 0) << c.name << ": no current value after a failed read";
            EXPECT_TRUE(log.contains(c.logLine)) << c.name;
            // The typed getter falls back to its default and says so (a silent device is waited out instead: the
            // retry tests cover that).
            if (c.expected == ZLTPRO_S_NO_RESPONSE) {
                plant->clearFaults();
                continue;
            }
            // Cleared and injected again, so the getter's own read meets the same faults as the
            // first read did.
            plant->clearFaults();
            for (const auto& f : c.faults) plant->injectFault(f);
            // The getter passes on the code of the failed read and stores the default. 77 differs
            // from both the initial -1 and the device's 3410101, so it can only come from there.
            EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &value, 77, true), c.expected) << c.name;
            EXPECT_EQ(value, 77) << c.name;
            EXPECT_TRUE(log.contains("SERIAL_NUMBER read failed")) << c.name;
        } else {
            EXPECT_FALSE(item->GetReadError()) << c.name;
            EXPECT_EQ(item->toInt(&value), 0) << c.name;
            EXPECT_EQ(value, 3410101) << c.name;
            // Picks out the uncertain row; a fault without a code never matches, since an empty
            // optional equals no value.
            if (c.faults.size() == 1 && c.faults[0].code == OPC_QUALITY_UNCERTAIN) {
                EXPECT_EQ(item->GetQuality(), OPC_QUALITY_UNCERTAIN) << c.name;
            }
        }
        plant->clearFaults();
    }
}

TEST_F(GroupOnPlant, AReadOfSeveralItemsFailsWhenAnyItemFailed) {
    PlantGroup group({"SERIAL_NUMBER", "TAG", "SW_REV"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    // The faulty item is the first of three, so a result taken from the last item alone would
    // wrongly be 0.
    plant->injectFault(fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER"));
    test::LogCapture log;
    EXPECT_EQ(group.SyncReadAllItems(false, false), ZLTPRO_S_COMM_FAILURE) << "the first item failed, the last did not";
    EXPECT_TRUE(log.contains("1 of 3 items failed (SERIAL_NUMBER)"));
    // The error stays with its own item: the code of the whole call is a failure, yet TAG holds a
    // current value.
    EXPECT_TRUE(group.FindUsingItemVarName("SERIAL_NUMBER")->GetReadError());
    EXPECT_FALSE(group.FindUsingItemVarName("TAG")->GetReadError());
    EXPECT_EQ(group.FindUsingItemVarName("TAG")->GetValue(), Variant::fromBstr("FT-101"));

    // A silent device outranks other failures: it is what the retry waits out.
    plant->clearFaults();
    plant->injectFault(fault(plant::FaultKind::BadQuality, "SERIAL_NUMBER"));
    plant->injectFault(fault(plant::FaultKind::SilentDevice, "SW_REV"));
    // SERIAL_NUMBER alone gave ZLTPRO_S_COMM_FAILURE above; the silent SW_REV now decides the
    // result.
    EXPECT_EQ(group.SyncReadAllItems(false, false), ZLTPRO_S_NO_RESPONSE);
}

TEST_F(GroupOnPlant, RefusedItemsAreSkippedByReadsAndWrites) {
    // Has to be in place before Init, because the server refuses an item at the moment it is
    // added.
    plant->injectFault(fault(plant::FaultKind::UnknownItem, "TAG"));
    test::LogCapture log;
    PlantGroup group({"SERIAL_NUMBER", "TAG"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, true), 0) << "a refused item does not fail Init";
    EXPECT_TRUE(log.contains("Failed to add tag into server group"));
    ClientSideItem* tag = group.FindUsingItemVarName("TAG");
    EXPECT_TRUE(tag->GetAddFailed());
    EXPECT_TRUE(tag->GetValue().isEmpty());
    // A refused item does not make the group's read fail, but its read error is set, so its empty
    // value is not mistaken for one that was read.
    EXPECT_EQ(group.MsgSyncReadAllItems(), 0);
    EXPECT_TRUE(tag->GetReadError());
    // A write to the refused item by name fails with 1, whereas the group's write further down
    // leaves the marked item out and returns 0. A caller of the group's write has to look at
    // GetAddFailed to notice.
    EXPECT_EQ(group.SyncNameItemWrite("TAG", Variant::fromBstr("X")), 1);
    tag->SetNewWriteValue(Variant::fromBstr("X"));
    tag->SetSyncIO();
    EXPECT_EQ(group.OPCSyncWrite(true), 0) << "nothing to write";
    int serial = 0;
    EXPECT_EQ(group.GetIntValue("SERIAL_NUMBER", &serial, 0, true), 0);
    EXPECT_EQ(serial, 3410101);
}

TEST_F(GroupOnPlant, WriteFaults) {
    PlantGroup group({"TAG", "SERIAL_NUMBER"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);

    // Access denied: one warning box owned by the main window, no retry, nothing posted to the sheet.
    app.context.setMainWindow(4242);
    plant->injectFault(fault(plant::FaultKind::AccessDenied, "TAG"));
    EXPECT_EQ(group.MsgSyncNameItemWrite("TAG", Variant::fromBstr("X")), ZLTPRO_E_ACCESS_DENIED);
    EXPECT_EQ(prompts.count(), 0) << "posted, not shown while the caller waits";
    // Runs the posted box, which the write itself only queued.
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts.count(), 1);
    const PromptRequest box = prompts.requests().front();
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("Write failed error has occured.")));
    EXPECT_EQ(box.type, 0x10030u);
    EXPECT_EQ(box.owner, 4242);
    // A second round lets anything queued during the first one arrive before the sheet is checked
    // for being empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.messages().empty());
    EXPECT_TRUE(group.FindUsingItemVarName("TAG")->GetWriteError());

    // Access denied on the group's write of marked items is a failure too, not a success.
    plant->clearFaults();
    plant->injectFault(fault(plant::FaultKind::AccessDenied, "SERIAL_NUMBER"));
    ClientSideItem* tag = group.FindUsingItemVarName("TAG");
    ClientSideItem* serial = group.FindUsingItemVarName("SERIAL_NUMBER");
    tag->SetNewWriteValue(Variant::fromBstr("FT-9"));
    serial->SetNewWriteValue(Variant::fromI4(9));
    tag->SetSyncIO();
    serial->SetSyncIO();
    // One denied item makes the whole call fail, although TAG in the same call is written. Which
    // item failed is told only by the items' own flags.
    EXPECT_EQ(group.OPCSyncWrite(true), ZLTPRO_E_ACCESS_DENIED);
    EXPECT_TRUE(serial->GetWriteError());
    // TAG carried a write error from the denied write above; the successful write has cleared it.
    EXPECT_FALSE(tag->GetWriteError());
    EXPECT_EQ(device()->value("TAG"), Variant::fromBstr("FT-9"));

    // A failing call writes nothing and says so.
    plant->clearFaults();
    plant->injectFault(fault(plant::FaultKind::CallFails, "TAG"));
    // This form returns a plain 1 for the failure, not the HRESULT of the server.
    EXPECT_EQ(group.SyncNameItemWrite("TAG", Variant::fromBstr("FT-10")), 1);
    EXPECT_EQ(device()->value("TAG"), Variant::fromBstr("FT-9"));

    // A single write leaves no mark behind that a later group write could pick up.
    plant->clearFaults();
    EXPECT_EQ(group.SyncNameItemWrite("TAG", Variant::fromBstr("FT-11")), 0);
    EXPECT_FALSE(tag->GetSyncIO());
}

namespace {

// A group with the raw HART frame item, as the verification and data-collection groups make it.
struct HartExchange {
    // The second argument adds the raw frame item, through which commands are written and replies
    // are read.
    PlantGroup group{{"SERIAL_NUMBER"}, true};
    // Writes the command, then reads the reply from the same item, so the order is fixed. The
    // reply is read and returned even if sending failed; a test that provokes faults passes the
    // two pointers to see each step's result, the others leave them null.
    QString exchange(const QString& command, HRESULT* sent = nullptr, HRESULT* read = nullptr) {
        const HRESULT s = group.MsgSendHARTCommand(command);
        if (sent) *sent = s;
        QString reply;
        const HRESULT r = group.MsgReadHARTResponse(&reply);
        if (read) *read = r;
        return reply;
    }
};

}  // namespace

TEST_F(GroupOnPlant, HartCommandsAndRepliesThroughTheFrameItem) {
    HartExchange hart;
    ASSERT_EQ(hart.group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    ASSERT_TRUE(hart.group.HasHARTFrameItem());

    HartCommand166PairReply pair;
    // The parser is also told which data set was asked for, here 0, the same number as in the
    // command.
    EXPECT_TRUE(ZltGroup::ParseHARTCommand166PairResponse(hart.exchange(HartCommand166Text(0)), 0, &pair));
    EXPECT_EQ(pair.head.dataSet, 0);
    EXPECT_EQ(pair.head.testCounter, device()->status().counter);
    EXPECT_NEAR(pair.head.stiffnessLimitSetPoint, 0.04f, 1e-6);

    HartCommand245Reply start;
    // The first argument 1 starts the test on the device, as the check of its running state below
    // confirms; the reply repeats it in enable.
    EXPECT_TRUE(ZltGroup::ParseHARTCommand245Response(hart.exchange(HartCommand245Text(1, 0)), &start));
    EXPECT_EQ(start.header.ResponseCode(), 0);
    EXPECT_EQ(start.enable, 1);
    EXPECT_EQ(start.value, 0.04f);
    EXPECT_TRUE(device()->status().running);

    // Moves time on, so that the running test has some progress to report.
    advance(30);
    HartCommand252T8Reply status;
    EXPECT_TRUE(ZltGroup::ParseHARTCommand252T8Response(hart.exchange(HartCommand252T8Text()), &status));
    EXPECT_EQ(status.type, 8);
    // No time is advanced between the reply and this look at the device, so the two numbers can be
    // compared exactly.
    EXPECT_EQ(status.progress, device()->status().progress);
    EXPECT_GT(status.progress, 0);

    HartCommand252T7Reply record;
    EXPECT_TRUE(ZltGroup::ParseHARTCommand252T7Response(hart.exchange(HartCommand252T7Text(0)), &record));
    EXPECT_EQ(record.type, 7);
    EXPECT_EQ(record.logIndex, 0);
    // Log index 0 belongs to the front of the device's log.
    EXPECT_EQ(record.runNumber, device()->log().front().runNumber);
    EXPECT_EQ(record.timeInitiatedHours, device()->log().front().timeInitiatedHours);

    // The earlier test generation answers five values per set, and no command 252.
    useDevice("HART-103");
    // A new group is needed, since the first one stays tied to the device it was built for.
    HartExchange older;
    ASSERT_EQ(older.group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    HartCommand166Reply single;
    EXPECT_TRUE(ZltGroup::ParseHARTCommand166Response(older.exchange(HartCommand166Text(1)), 1, &single));
    EXPECT_EQ(single.head.dataSet, 1);
    // The struct still holds the good reply of the first device. The parser returns false but
    // fills in the header, so the caller can read response code 64, and it sets the progress back
    // to 0.
    EXPECT_FALSE(ZltGroup::ParseHARTCommand252T8Response(older.exchange(HartCommand252T8Text()), &status))
        << "a reply without data";
    EXPECT_EQ(status.header.ResponseCode(), 64) << "command not implemented";
    EXPECT_EQ(status.progress, 0);
}

TEST_F(GroupOnPlant, HartFaults) {
    HartExchange hart;
    ASSERT_EQ(hart.group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    HartCommand166PairReply pair;
    // Fills the struct with a good reply first; without it the zeros expected later would prove
    // nothing.
    ASSERT_TRUE(ZltGroup::ParseHARTCommand166PairResponse(hart.exchange(HartCommand166Text(0)), 0, &pair));

    // A short reply: read fine, but the parser refuses it and keeps nothing of the last answer.
    plant::FaultSpec shortReply = fault(plant::FaultKind::ShortReply, plant::kFrameItemName);
    // Ten bytes become 20 characters, as the reply is text with two hexadecimal digits for each
    // byte.
    shortReply.bytes = 10;
    plant->injectFault(shortReply);
    HRESULT sent = -1, read = -1;
    // Both steps return 0 here, so a cut reply is noticed only by the parser and its result must
    // be checked too.
    const QString cut = hart.exchange(HartCommand166Text(0), &sent, &read);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(cut.size(), 20);
    EXPECT_FALSE(ZltGroup::ParseHARTCommand166PairResponse(cut, 0, &pair));
    EXPECT_EQ(pair.head.testCounter, 0);
    EXPECT_EQ(pair.values[0], 0.0f);

    // Garbage of the right length answers no command of ours (the plant's garbage is seeded, so this reply is
    // always the same), and nothing of the last good reply survives it.
    plant->clearFaults();
    HartCommand245Reply r245;
    ASSERT_TRUE(ZltGroup::ParseHARTCommand245Response(hart.exchange(HartCommand245Text(0, 0)), &r245));
    EXPECT_EQ(r245.value, 0.04f);
    plant->injectFault(fault(plant::FaultKind::GarbageReply, plant::kFrameItemName));
    const QString garbage = hart.exchange(HartCommand245Text(0, 0));
    ASSERT_EQ(garbage.size(), 20);
    // A reply begins with its command number, and 245 is f5 in hexadecimal. Garbage that happened
    // to start like this could pass as an answer, and the refusal expected next would no longer be
    // certain.
    ASSERT_FALSE(garbage.startsWith(QLatin1String("f5"))) << garbage.toStdString();
    EXPECT_FALSE(ZltGroup::ParseHARTCommand245Response(garbage, &r245));
    EXPECT_EQ(r245.value, 0.0f);
    EXPECT_EQ(r245.enable, 0);

    // A refused write, an empty command and a command that is not hexadecimal never reach the device.
    plant->clearFaults();
    plant->injectFault(fault(plant::FaultKind::AccessDenied, plant::kFrameItemName));
    EXPECT_EQ(hart.group.MsgSendHARTCommand(HartCommand245Text(1, 0)), ZLTPRO_E_ACCESS_DENIED);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.count(), 1);
    // The refused command would have started the test, so a device that is not running shows that
    // nothing got through.
    EXPECT_FALSE(device()->status().running);
    plant->clearFaults();
    // SendHARTCommand reports a failure as a plain 1, while MsgSendHARTCommand above returned the
    // access-denied code.
    EXPECT_EQ(hart.group.SendHARTCommand(QString()), 1);
    // The blank is what makes this text invalid: the digits have to follow each other without
    // separators.
    EXPECT_EQ(hart.group.SendHARTCommand(QStringLiteral("F5 06")), 1);

    // A failed reply read leaves "Error".
    plant->injectFault(fault(plant::FaultKind::CallFails, plant::kFrameItemName));
    QString reply;
    EXPECT_EQ(hart.group.ReadHARTResponse(&reply), 1);
    // The word replaces the reply text, so a caller has to check the return value before handing
    // the text to a parser.
    EXPECT_EQ(reply, QStringLiteral("Error"));

    // A group without the frame item cannot send.
    plant->clearFaults();
    // The second constructor argument is left out, so the group gets no frame item and both
    // sending and reading return 1.
    PlantGroup plain({"SERIAL_NUMBER"});
    ASSERT_EQ(plain.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    EXPECT_EQ(plain.SendHARTCommand(HartCommand166Text(0)), 1);
    EXPECT_EQ(plain.ReadHARTResponse(&reply), 1);
}

TEST_F(GroupOnPlant, ActivationAndGroupState) {
    PlantGroup group({"SERIAL_NUMBER", "TAG"});
    ASSERT_EQ(group.Init(0, kDataMessage, kWriteCompleteMessage, false), 0);
    EXPECT_FALSE(group.IsGroupActive());
    // Init leaves the group inactive. It has to be activated before RefreshItem can work.
    EXPECT_EQ(group.SetGroupActiveState(true), 0);
    EXPECT_TRUE(group.IsGroupActive());
    EXPECT_EQ(group.ActivateAllItems(false), 0);
    EXPECT_FALSE(group.FindUsingItemVarName("TAG")->GetActive());
    EXPECT_EQ(group.ActivateAllItems(true), 0);
    ClientSideItem* tag = group.FindUsingItemVarName("TAG");
    EXPECT_EQ(group.RefreshItem(tag), 0);
    EXPECT_TRUE(tag->GetValue().isEmpty()) << "cleared until the server delivers it afresh";
    EXPECT_EQ(group.SetGroupActiveState(false), 0);
    // The 1 tells the caller not to wait for a fresh value.
    EXPECT_EQ(group.RefreshItem(tag), 1) << "an inactive group refreshes nothing";
}
