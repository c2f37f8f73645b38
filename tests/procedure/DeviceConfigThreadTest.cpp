// The page-1 reading thread and its group against the simulated plant: every device's configuration reaches the
// sheet, and page 1 always hears how the reading ended.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "GroupsPlant.h"
#include "procedure/CFcfvPage1DataCollectThread.h"
#include "procedure/ZltGroupFcfvP2TestDefSI.h"
#include "procedure/ZltGroupFcfvP3Verify.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;
using namespace std::chrono_literals;

namespace {
// Drives the page-1 reader against one simulated device at a time and checks both of its outputs:
// the record handed to sheetValues and the WM_P1_DEVICE_DATA message posted to the page window. A
// test that needs a changed device, lookup or plant changes it first and then calls
// readConfiguration, which starts a reader, pumps messages until the completion arrives and
// returns the result that message carried. Recorded messages and records pile up over a test, so
// repeated readings are compared with the count taken before them. Other tests build the groups
// directly, use the self-deleting reader, or check only how a result is packed into the message.
class DeviceConfigThread : public GroupsPlant {
protected:
    // Runs a reader that the test keeps, and returns the result its completion at page 1 carried.
    HRESULT readConfiguration() {
        CFcfvPage1DataCollectThread reader(&sheetValues);
        reader.SetOwnerWindow(page.hwnd());
        // Completions of earlier readings stay in the list. With two already recorded, the wait
        // below must see a third, or a loop over devices would take an old completion for the new
        // one.
        const std::size_t before = page.messages(WM_P1_DEVICE_DATA).size();
        if (!reader.Start()) return E_FAIL;
        // The completion is posted from the reader's thread and is recorded only when this thread
        // delivers it, so the wait has to pump messages; a plain Wait at this point would leave it
        // undelivered.
        const bool posted = pumpUntil([&] { return page.messages(WM_P1_DEVICE_DATA).size() > before; });
        // The reader lives on this frame: it must have ended before the frame goes, however slow the machine.
        const bool ended = reader.Wait(120s);
        // The ASSERT macros return void and cannot be used in a function with a result, hence
        // EXPECT followed by an abort: returning would destroy the reader under its running
        // thread.
        EXPECT_TRUE(ended);
        if (!ended) std::abort();
        // Leaving here when nothing arrived keeps done.back() below from being called on an empty
        // list.
        if (!posted) return E_UNEXPECTED;
        const auto done = page.messages(WM_P1_DEVICE_DATA);
        EXPECT_EQ(done.size(), before + 1) << "one completion per reading";
        // The result travels twice, packed in the message and kept by the reader, and both must
        // agree.
        EXPECT_EQ(P1DeviceDataResult(done.back().wParam), reader.GetResult());
        return P1DeviceDataResult(done.back().wParam);
    }

    int sheetCount(UINT msg, WPARAM wParam) const {
        int n = 0;
        for (const auto& m : sheet.messages(msg)) n += m.wParam == wParam;
        return n;
    }

    RecordingSheetValues sheetValues;
};

// Text that is no number becomes NaN, which fails every EXPECT_NEAR. An empty text therefore shows
// as an error instead of passing for 0.
double number(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : std::nan("");
}
}  // namespace

TEST_F(DeviceConfigThread, ReadsTheIdentityOfEveryDeviceOfTheDefaultPlant) {
    for (const auto& dev : plant->devices()) {
        SCOPED_TRACE(dev->id().toStdString());
        // The context must name the device before the reader starts, because the groups choose
        // their items from it when they are built.
        useDevice(dev->id());
        const std::size_t before = sheetValues.records().size();
        ASSERT_EQ(readConfiguration(), S_OK);
        ASSERT_EQ(sheetValues.records().size(), before + 1);
        const SheetDeviceConfig c = *sheetValues.last();
        const plant::DeviceConfig& config = dev->config();
        const bool ff = dev->protocol() == plant::Protocol::FF;
        // Transmitters without a separate core processor carry the device's own HART id.
        const bool ownId = config.deviceType == 0x33 || config.deviceType == 0x34;

        EXPECT_EQ(c.sensorModel, config.sensorModel);
        EXPECT_EQ(c.sensorSerialNumber, QString::number(config.sensorSerial));
        EXPECT_EQ(c.transmitterSerialNumber, QString::number(config.serialNumber));
        EXPECT_EQ(c.hartDeviceId, QString::number(ownId ? config.hartDeviceId : config.cpDeviceId));
        // Fieldbus keeps the factor in two parameters; the sheet gets the ten characters either way.
        EXPECT_EQ(c.flowCal, config.flowCal);
        if (ff) {
            EXPECT_FALSE(c.transmitterTag.has_value()) << "page 1 fills a Fieldbus tag itself";
        } else {
            EXPECT_EQ(c.transmitterTag.value_or("<none>"), config.tag);
        }
        // Type 0x34 is the one device type expected to report no factory zero here.
        EXPECT_EQ(c.factoryZeroAvailable, config.deviceType != 0x34);
    }
}

TEST_F(DeviceConfigThread, EveryCalibrationValueComesFromItsOwnItem) {
    for (const QString id : {"HART-101", "FF-202"}) {
        SCOPED_TRACE(id.toStdString());
        useDevice(id);
        // Distinct values, so a value read from the wrong item shows.
        const std::vector<std::pair<const char*, double>> values = {
            {"MASS_FLOW_DAMPING", 1.6},
            {"MASS_FLOW_FACTOR", 1.0125},
            {"DENS_FACTOR", 0.9875},
            {"VOL_RATE_FACTOR", 1.0250},
            {"DENS_DAMPING", 3.2},
            {"K1", 5123.5},
            {"K2", 50321.25},
            {"D1", 0.0015},
            {"D2", 0.9971},
            {"CUR_ZERO", 0.125},
            {"FACTORY_ZERO", -0.0625},
            {"FD", 1.25},
            {"DCOEF", 4.5},
            {"FLOW_PRES_FACTOR", 0.0002},
            {"DENS_PRES_FACTOR", -0.00003},
        };
        // The device gets the value as a four-byte float, so 0.0002 is already rounded when it is
        // read back; the comparison below allows for that.
        for (const auto& [item, v] : values) ASSERT_TRUE(device()->setValue(item, Variant::fromR4(float(v)))) << item;

        ASSERT_EQ(readConfiguration(), S_OK);
        const SheetDeviceConfig c = *sheetValues.last();
        // The order must match that of values, since the loop below pairs the two lists by index.
        // A new item goes into both at the same place.
        const std::vector<std::pair<const char*, double>> got = {
            {"MASS_FLOW_DAMPING", number(c.flowDamping)},
            {"MASS_FLOW_FACTOR", number(c.massFactor)},
            {"DENS_FACTOR", number(c.densityFactor)},
            {"VOL_RATE_FACTOR", number(c.volumeFactor)},
            {"DENS_DAMPING", number(c.densityDamping)},
            {"K1", number(c.k1)},
            {"K2", number(c.k2)},
            {"D1", number(c.d1)},
            {"D2", number(c.d2)},
            {"CUR_ZERO", number(c.currentZero)},
            {"FACTORY_ZERO", number(c.factoryZero)},
            {"FD", c.fd},
            {"DCOEF", c.densityTempCoeff},
            {"FLOW_PRES_FACTOR", c.flowPressureFactor},
            {"DENS_PRES_FACTOR", c.densityPressureFactor},
        };
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The tolerance is relative above 1 and absolute below it: K2 at 50321.25 may be off
            // by about 0.5, D1 at 0.0015 by 0.00001.
            EXPECT_NEAR(got[i].second, values[i].second, 1e-5 * std::max(1.0, std::abs(values[i].second)))
                << got[i].first;
        }
        // Texts are not localised: they are stored with the record and compared as numbers later.
        EXPECT_EQ(c.k1, "5123.50000");
    }
}

TEST_F(DeviceConfigThread, FactoryZeroIsNotAvailableWithoutItsItemOnTheLaterGeneration) {
    // The case only means something on a transmitter of the later generation, so the test stops if
    // the default device is not one.
    ASSERT_TRUE(transmitter && transmitter->IsQuazleSupported());
    lookup.removeItem("FACTORY_ZERO");
    ASSERT_EQ(readConfiguration(), S_OK);
    EXPECT_FALSE(sheetValues.last()->factoryZeroAvailable);
    EXPECT_EQ(sheetValues.last()->factoryZero, "") << "a missing item leaves the text as it was";
}

TEST_F(DeviceConfigThread, MissingItemsLeaveTheirTextsOrReadZero) {
    // Items are made when the group is built, so the lookup loses its rows first.
    lookup.removeItem("K1");
    lookup.removeItem("SENSOR_MODEL");
    ZltGroupFcfvP1DeviceConfigThread group;
    // Calls go through the interface, whose own GetSensorSerial answers ZLTPRO_E_UNEXPECTED; the
    // S_OK below shows that the group's override ran.
    IFcfvP1DeviceCfgThread& g = group;
    ASSERT_EQ(group.Init(0, 0, 0, false), S_OK);
    ASSERT_EQ(group.MsgSyncReadAllItems(), S_OK);

    QString text = "kept";
    EXPECT_EQ(g.GetK1(text), S_OK);
    EXPECT_EQ(text, "kept") << "a missing item leaves the text";
    EXPECT_EQ(g.GetSensorModel(text), S_OK);
    EXPECT_EQ(text, "0") << "identity texts start as 0";
    // An item that is still in the lookup is read as usual: the two missing rows do not spoil the
    // rest of the group.
    EXPECT_EQ(g.GetSensorSerial(text), S_OK);
    EXPECT_EQ(text, QString::number(device()->config().sensorSerial));
    EXPECT_EQ(g.GetStiffnessLimit(), 0.0f) << "the group has no set-point item";
}

TEST_F(DeviceConfigThread, DeviceThatStaysSilentEndsWithTheUsersCloseAndNoValues) {
    // The reader's waits run on the virtual clock. In real time the 600 s before the prompt would
    // outlast the 60 s that pumpUntil allows.
    clock.clock.setAutoAdvance(true);
    // With 0 the device is still silent when the prompt comes; the 30 of the next test lets it
    // answer before that.
    plant->silenceDevice(deviceId, 0);
    sheet.promptAnswers = {RETRY_STATE_CLOSE};

    EXPECT_EQ(readConfiguration(), ZLTPRO_S_NO_RESPONSE);
    EXPECT_TRUE(sheetValues.records().empty()) << "nothing read, nothing handed to the sheet";
    EXPECT_EQ(sheetCount(0x4A3, 1), 1) << "the read-failure notice";
    EXPECT_EQ(sheetCount(0x4A4, 3), 1) << "the retry prompt after 600 s";
}

TEST_F(DeviceConfigThread, DeviceThatComesBackIsReadAfterAll) {
    clock.clock.setAutoAdvance(true);
    // The silence is long enough for the notice to be shown but ends well before the 600 s of the
    // retry prompt, so 0x4A3 comes with 1 and then 0, and 0x4A4 does not come.
    plant->silenceDevice(deviceId, 30);

    EXPECT_EQ(readConfiguration(), S_OK);
    ASSERT_TRUE(sheetValues.last());
    EXPECT_EQ(sheetValues.last()->sensorModel, device()->config().sensorModel);
    EXPECT_EQ(sheetCount(0x4A3, 1), 1);
    EXPECT_EQ(sheetCount(0x4A3, 0), 1) << "the notice is hidden again";
    EXPECT_EQ(sheetCount(0x4A4, 3), 0);
}

TEST_F(DeviceConfigThread, FailuresReachPageOneAsResultsNeverAsSilence) {
    struct Case {
        const char* name;
        plant::FaultKind kind;
        const char* item;
    };
    for (const Case& c : {Case{"server refuses the group", plant::FaultKind::AddGroupFails, ""},
                          Case{"one value of bad quality", plant::FaultKind::BadQuality, "K1"},
                          Case{"the read call fails", plant::FaultKind::CallFails, "TAG"}}) {
        SCOPED_TRACE(c.name);
        const int fault = injectFault(c.kind, c.item);
        const HRESULT result = readConfiguration();
        // Taking the fault away before the next case keeps two faults from acting together.
        plant->removeFault(fault);
        EXPECT_NE(result, S_OK);
        // Nothing partial is handed over: bad quality on K1 alone withholds the whole record.
        EXPECT_TRUE(sheetValues.records().empty());
    }
}

TEST_F(DeviceConfigThread, SelfDeletingReaderReportsAndIsJoined) {
    ASSERT_TRUE(CFcfvPage1DataCollectThread::StartReader(&sheetValues, page.hwnd()));
    ASSERT_TRUE(pumpUntil([&] { return !page.messages(WM_P1_DEVICE_DATA).empty(); }));
    EXPECT_EQ(P1DeviceDataResult(page.messages(WM_P1_DEVICE_DATA).front().wParam), S_OK);
    // This reader deletes itself, so the test has no object to wait on, and its thread may still
    // be running when the completion has been delivered. The registry is what tells that it has
    // ended.
    EXPECT_TRUE(WorkerRegistry::instance().JoinAll(5000ms));
    EXPECT_EQ(WorkerRegistry::instance().LiveCount(), 0);
    EXPECT_EQ(sheetValues.records().size(), 1u);
}

TEST_F(DeviceConfigThread, GroupsAreMadeWithTheirNamesRatesAndItems) {
    // None of the four groups is initialised on the server: name, rate and items are all there
    // once the constructor has run.
    ZltGroupFcfvP1DeviceConfig pageGroup;
    ZltGroupFcfvP1DeviceConfigThread threadGroup;
    ZltGroupFcfvP2TestDefSI definition;
    ZltGroupFcfvP3Verify verify;
    struct Case {
        ZltGroup& group;
        const char* name;
        DWORD rate;
    };
    for (const Case& c :
         {Case{pageGroup, "FCFV_P1_DEVICE_CONFIG", 1000}, Case{threadGroup, "FCFV_P1_DEVICE_CONFIG_THREAD", 5000},
          Case{definition, "FCFV_P2_TEST_DEF_SI", 5000}, Case{verify, "FCFV_VERIFY", 5000}}) {
        EXPECT_EQ(c.group.GetGroupName(), c.name);
        EXPECT_EQ(c.group.GetUpdateRate(), c.rate) << c.name;
    }
    EXPECT_TRUE(pageGroup.GetAllItems().empty()) << "page 1 binds its own items";
    EXPECT_TRUE(definition.GetAllItems().empty()) << "page 2 binds its own items";
    // HART device, not 0x33/0x34: the core processor's id; no second flow-cal item.
    EXPECT_TRUE(threadGroup.FindUsingItemVarName("HART_DEVICE_ID_CP"));
    EXPECT_FALSE(threadGroup.FindUsingItemVarName("FF_FLOCAL2"));
    EXPECT_EQ(threadGroup.FindUsingItemVarName("FLOW_PRES_FACTOR")->GetPrecision(), 7);
}

TEST(DeviceConfigCompletion, ResultRoundTripsThroughTheMessage) {
    // HRESULT is signed and WPARAM is not, so a negative code such as E_FAIL must come back with
    // its sign.
    for (HRESULT r : {S_OK, ZLTPRO_S_NO_RESPONSE, ZLTPRO_E_ALLOCATION, E_FAIL}) {
        EXPECT_EQ(P1DeviceDataResult(P1DeviceDataWParam(r)), r);
    }
}
