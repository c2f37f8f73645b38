// The server's activation, status, item space and synchronous I/O, as a client meets them.
#include <cstring>

#include "PlantFixture.h"

using namespace simtest;

namespace {

// Plays an OPC client against the server that the fixture has started: it makes groups, adds items
// by id, reads and writes them synchronously, and checks both the result of the call and the error
// per item. The fixture appends server handles in the order the items were added, so a position in
// the item list is also the index into the handles and into the states of a read. A new plant,
// clock and server are made for each test, so injected faults and write protection do not carry
// over. A few checks go straight to the plant, to set up a fault or to see that a value reached
// the device.
class ServerItems : public PlantTest {};

TEST_F(ServerItems, ActivationByProgIdStatusAndInjectedStartFailure) {
    OPCSERVERSTATUS status;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status.dwGroupCount, 0u);
    EXPECT_FALSE(status.ftCurrentTime.isZero());

    ComPtr<IOPCServer> other;
    // An unregistered ProgID fails in the registry lookup. The failure injected below has a
    // different code because there the name is known and only the start of the server fails.
    EXPECT_EQ(ComRegistry::instance().createInstance(QStringLiteral("KRV.OPCServer.2"), QString(), &other),
              CO_E_CLASSSTRING);

    plant::FaultSpec start;
    start.kind = plant::FaultKind::StartFailure;
    // The count limits the fault to one activation: the first attempt fails, and the second
    // succeeds with the same arguments and fills the pointer used for the status check below.
    start.count = 1;
    plant->injectFault(start);
    EXPECT_EQ(ComRegistry::instance().createInstance(plant::kServerProgId, QStringLiteral("PLANT7"), &other),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(ComRegistry::instance().createInstance(plant::kServerProgId, QStringLiteral("PLANT7"), &other), S_OK);

    plant::FaultSpec statusFault;
    statusFault.kind = plant::FaultKind::StatusFails;
    plant->injectFault(statusFault);
    // The fault was injected after this object had been activated, so it must act on servers
    // already handed out and not only on new ones.
    EXPECT_EQ(other->GetStatus(&status), E_FAIL);
}

// All ids go into one AddItems call, which proves that refused items neither stop the good ones
// nor shift their results.
TEST_F(ServerItems, ItemIdsCanonicalTypesAndAccessRights) {
    // The type and access columns are compared only for rows that expect S_OK; refused rows carry
    // zeros as fillers.
    struct Case {
        const char* id;
        HRESULT error;
        VARTYPE vt;
        DWORD access;
    };
    const DWORD r = OPC_READABLE, rw = OPC_READABLE | OPC_WRITEABLE;
    // Two refusals are told apart. An id of the right form that names no existing device or
    // parameter is unknown, as with HART-999; one without the /DeviceID/ prefix, or with nothing
    // after the device, is invalid.
    const Case cases[] = {
        {"/DeviceID/HART-101/Param/device_type/Value", S_OK, VT_I4, r},
        {"/DeviceID/HART-101/Param/final_assembly_number/Value", S_OK, VT_I4, rw},
        {"/DeviceID/HART-101/Param/mass_flow_digital_value/Value", S_OK, VT_R4, r},
        {"/DeviceID/HART-101/Param/HART_Frame", S_OK, VT_ARRAY | VT_UI1, rw},
        {"/DeviceID/HART-101/Param/fcf_run_number_3/Value", S_OK, VT_I4, r},  // a result-log record by index
        {"/DeviceID/HART-101/Param/fcf_run_number_20/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/HART-101/Param/device_type", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/HART-101/BLOCK/RESOURCE/Param/DEV_TYPE/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/HART-999/Param/device_type/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"HART-101/Param/device_type/Value", OPC_E_INVALIDITEMID, 0, 0},
        {"/DeviceID/HART-101", OPC_E_INVALIDITEMID, 0, 0},
        // The earlier test generation has no result log, data sets or tone settings.
        {"/DeviceID/HART-103/Param/fcf_run_number_/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/HART-103/Param/flow_tgco/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/HART-103/Param/software_rev_core_processor/Value", S_OK, VT_BSTR, r},
        // Fieldbus: block paths; no raw frames.
        {"/DeviceID/FF-201/BLOCK/TRANSDUCER600/PARAM/FRF_QZ_Counter/Value", S_OK, VT_I4, r},
        {"/DeviceID/FF-201/BLOCK/RESOURCE/Param/FINAL_ASSY_NUM/Value", S_OK, VT_I4, rw},
        {"/DeviceID/FF-201/BLOCK/TRANSDUCER1600/Param/FRF_ToneLevel/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/FF-201/Param/HART_Frame", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/FF-201/Param/device_type/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        // The interoperability-test layout renumbers the transducer blocks.
        {"/DeviceID/FF-202/BLOCK/TRANSDUCER1600/PARAM/FRF_QZ_Counter/Value", S_OK, VT_I4, r},
        {"/DeviceID/FF-202/BLOCK/TRANSDUCER1200/PARAM/MFLOW/VALUE/Value", S_OK, VT_R4, r},
        {"/DeviceID/FF-202/BLOCK/TRANSDUCER1800/Param/PUCK_SW_REV/Value", S_OK, VT_I2, r},
        {"/DeviceID/FF-202/BLOCK/TRANSDUCER1600/Param/FRF_ToneLevel/Value", S_OK, VT_R4, rw},
        {"/DeviceID/FF-202/BLOCK/TRANSDUCER600/PARAM/FRF_QZ_Counter/Value", OPC_E_UNKNOWNITEMID, 0, 0},
        {"/DeviceID/FF-202/BLOCK/RESOURCE/Param/FINAL_ASSY_NUM/Value", S_OK, VT_I4, rw},
    };
    ClientGroup g = addGroup();
    std::vector<OPCITEMDEF> defs;
    for (const auto& c : cases) {
        OPCITEMDEF d;
        // The id is passed literally instead of through the fixture's itemId(), which would build
        // a well-formed path and so never let a malformed one reach the server.
        d.szItemID = QString::fromLatin1(c.id);
        defs.push_back(d);
    }
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    // S_FALSE says that the call worked but at least one item was refused, so a client has to look
    // at the errors one by one.
    EXPECT_EQ(g.mgt->AddItems(defs, &results, &errors), S_FALSE);
    ASSERT_EQ(errors.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(errors[i], cases[i].error) << std::hex << errors[i];
        if (cases[i].error != S_OK) continue;
        EXPECT_NE(results[i].hServer, 0u);
        // No type was requested, not even for the frame item, so this is the type the server
        // itself reports for the item.
        EXPECT_EQ(results[i].vtCanonicalDataType, cases[i].vt);
        EXPECT_EQ(results[i].dwAccessRights, cases[i].access);
    }
}

// One group holds items of four devices, and the handles run on across the calls: 0 to 6 are
// HART-101, 7 is HART-102, 8 is HART-103 and 9 to 11 are FF-201. An item inserted in a list shifts
// the indices after it.
TEST_F(ServerItems, IdentityValuesAndTheThreeFormsOfTheCoreRevision) {
    ClientGroup g = addGroup();
    addItems(g, "HART-101", {"DEVICE_TYPE", "SW_REV", "CP_SW_REV", "CP_TYPE", "ENABLE_GSV", "SERIAL_NUMBER", "TAG"});
    addItems(g, "HART-102", {"CP_SW_REV"});
    addItems(g, "HART-103", {"CP_SW_REV"});
    addItems(g, "FF-201", {"SW_REV", "FLOCAL", "FF_FLOCAL2"});
    std::vector<OPCITEMSTATE> s;
    std::vector<HRESULT> e;
    ASSERT_EQ(g.sync->Read(OPC_DS_DEVICE, g.handles, &s, &e), S_OK);
    EXPECT_EQ(s[0].vDataValue, Variant::fromI4(0x24));
    EXPECT_EQ(s[1].vDataValue, Variant::fromR4(6.0f));
    // The same item name gives an integer 40 for revision 4.0 here, a float on HART-102 and a text
    // on HART-103, so a client must look at the variant's type before it uses the value.
    EXPECT_EQ(s[2].vDataValue, Variant::fromI2(40));  // tenths
    EXPECT_EQ(s[3].vDataValue, Variant::fromI2(50));
    EXPECT_EQ(s[4].vDataValue, Variant::fromBool(false));
    EXPECT_EQ(s[5].vDataValue, Variant::fromI4(3410101));
    EXPECT_EQ(s[6].vDataValue, Variant::fromBstr("FT-101"));
    EXPECT_EQ(s[7].vDataValue, Variant::fromR4(3.6f));         // float
    EXPECT_EQ(s[8].vDataValue, Variant::fromBstr("3.2"));      // text
    EXPECT_EQ(s[9].vDataValue, Variant::fromR4(570.0f));       // Fieldbus revision ×100
    // Joined with the next item the text is "33.1204.88": six characters come from the first
    // parameter and four from the second.
    EXPECT_EQ(s[10].vDataValue, Variant::fromBstr("33.120"));  // ten characters split in two parameters
    EXPECT_EQ(s[11].vDataValue, Variant::fromBstr("4.88"));
    for (const auto& state : s) {
        EXPECT_EQ(state.wQuality, OPC_QUALITY_GOOD);
        EXPECT_FALSE(state.ftTimeStamp.isZero());
    }
}

TEST_F(ServerItems, WritesConvertAsTheHostServerDoes) {
    ClientGroup g = addGroup();
    addItems(g, "HART-101",
             {"FRF_QZ_RECUR_TIME", "DENS_CUTOFF", "STIFFNESS_LIMIT_SETPOINT", "DEVICE_TYPE", "K1", "QZ_DATASET_INDEX",
              "TAG"});
    // An unsigned value arrives as a signed long with its 16-bit halves exchanged.
    EXPECT_EQ(write(g, g.handles[0], Variant::fromI4(1)), S_OK);
    // 1 is 0x00000001, and with its halves exchanged it becomes 0x00010000, which is 65536. To
    // store 720 through a signed long a client would have to send 0x02D00000.
    EXPECT_EQ(read(g, g.handles[0]), Variant::fromUI4(65536));
    // Sent as an unsigned long the value is taken as it is, without the exchange.
    EXPECT_EQ(write(g, g.handles[0], Variant::fromUI4(720)), S_OK);
    EXPECT_EQ(read(g, g.handles[0]), Variant::fromUI4(720));
    // Texts are converted to the item's type.
    EXPECT_EQ(write(g, g.handles[1], Variant::fromBstr("0.35")), S_OK);
    EXPECT_EQ(read(g, g.handles[1]), Variant::fromR4(0.35f));
    // A text that is no number fails in the conversion, before any range is looked at, and so gets
    // a different error from the 4 written below.
    EXPECT_EQ(write(g, g.handles[1], Variant::fromBstr("much")), OPC_E_BADTYPE);
    EXPECT_EQ(write(g, g.handles[2], Variant::fromBstr("0.05")), S_OK);
    EXPECT_EQ(write(g, g.handles[2], Variant::fromBstr("4")), OPC_E_RANGE);  // a fraction, not percent
    EXPECT_EQ(write(g, g.handles[3], Variant::fromI4(0x26)), OPC_E_BADRIGHTS);
    EXPECT_EQ(write(g, g.handles[4], Variant::fromR4(5120.5f)), S_OK);
    // The value is taken from the device and not from the item, to show that the write went
    // through to the transmitter.
    EXPECT_EQ(plant->device("HART-101")->value("K1"), Variant::fromR4(5120.5f));
    // The data-set index takes 16- and 32-bit integers alike, within 0 to 5.
    EXPECT_EQ(write(g, g.handles[5], Variant::fromI2(3)), S_OK);
    EXPECT_EQ(write(g, g.handles[5], Variant::fromI4(6)), OPC_E_RANGE);

    // Protection comes last because it stays on and would refuse the writes above. It answers with
    // E_ACCESSDENIED on an item that is writable by nature, while a read-only item such as
    // DEVICE_TYPE answers OPC_E_BADRIGHTS.
    plant->device("HART-101")->setWriteProtected(true);
    EXPECT_EQ(write(g, g.handles[6], Variant::fromBstr("FT-9")), E_ACCESSDENIED);
}

TEST_F(ServerItems, TypeOverridesDeliverR8AsTheHostServerMaySend) {
    QString error;
    usePlant(plant::Plant::fromJson(R"({"devices": [{"id": "D1", "protocol": "HART", "deviceType": 36,
        "powerOnHours": 10, "types": {"POWER_ON_TIME": "R8", "K1": "BSTR"}}]})",
                                    &error));
    ClientGroup g = addGroup();
    addItems(g, "D1", {"POWER_ON_TIME", "K1"});
    // 10 hours are 36000 seconds. The value is exact because the virtual clock has not moved since
    // the plant was made.
    EXPECT_EQ(read(g, g.handles[0]), Variant::fromR8(36000.0));
    EXPECT_EQ(read(g, g.handles[1]), Variant::fromBstr("5000"));
}

TEST_F(ServerItems, GroupsItemsAndStateManagement) {
    ClientGroup g = addGroup("PRECONNECT", false, 5000);
    ClientGroup same = addGroup("PRECONNECT", false, 10);  // names need not be unique; rates are revised
    ComPtr<IOPCGroupStateMgt> state;
    ASSERT_EQ(same.mgt.queryInterface(&state), S_OK);
    DWORD rate = 0;
    bool active = true;
    QString name;
    OPCHANDLE hClient = 0, hServer = 0;
    ASSERT_EQ(state->GetState(&rate, &active, &name, nullptr, nullptr, nullptr, &hClient, &hServer), S_OK);
    // The 10 ms asked for is below the server's minimum and is raised to it; a client has to work
    // with the revised rate.
    EXPECT_EQ(rate, plant::kMinUpdateRate);
    EXPECT_FALSE(active);
    EXPECT_EQ(name, "PRECONNECT");
    // The fixture gives its groups the same client handle, 77, so only the server handle tells
    // these two groups of one name apart.
    EXPECT_EQ(hClient, 77u);
    EXPECT_EQ(hServer, same.hServer);
    const bool on = true;
    const DWORD asked = 1000;
    DWORD revised = 0;
    // Null pointers leave the settings they stand for as they are; only the rate and the active
    // flag change.
    EXPECT_EQ(state->SetState(&asked, &revised, &on, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(revised, 1000u);
    EXPECT_EQ(state->SetName("FCFV_DB_SYNC_MONITOR"), S_OK);

    OPCSERVERSTATUS status;
    server->GetStatus(&status);
    EXPECT_EQ(status.dwGroupCount, 2u);

    addItems(g, "HART-101", {"K1", "K2"});
    std::vector<HRESULT> errors;
    // 999 is no handle of this group. It gets an error of its own, and the call reports partial
    // success.
    EXPECT_EQ(g.mgt->SetActiveState({g.handles[0], 999}, false, &errors), S_FALSE);
    EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(g.mgt->SetClientHandles({g.handles[1]}, {42}, &errors), S_OK);
    EXPECT_EQ(g.mgt->RemoveItems({g.handles[0]}, &errors), S_OK);
    std::vector<OPCITEMSTATE> s;
    // The removed item's handle is dead, while its neighbour keeps its handle and the client
    // handle 42 set above.
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, {g.handles[0], g.handles[1]}, &s, &errors), S_FALSE);
    EXPECT_EQ(errors[0], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(s[1].hClient, 42u);

    EXPECT_EQ(server->RemoveGroup(g.hServer, false), S_OK);
    EXPECT_EQ(server->RemoveGroup(g.hServer, false), E_INVALIDARG);
    // The client still holds the group's interfaces after the removal, so the pointer stays
    // usable, but its calls fail.
    EXPECT_EQ(g.sync->Read(OPC_DS_DEVICE, {g.handles[1]}, &s, &errors), E_FAIL);
    server->GetStatus(&status);
    EXPECT_EQ(status.dwGroupCount, 1u);
    same = ClientGroup();  // letting go of a group without removing it takes it off the server too
    // This pointer also holds the group. The count falls to 0 only when the last interface is
    // released, so clearing the ClientGroup alone would not be enough.
    state.reset();
    server->GetStatus(&status);
    EXPECT_EQ(status.dwGroupCount, 0u);
}

}  // namespace
