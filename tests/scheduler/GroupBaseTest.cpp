// The scheduler's group base against the simulated plant: item ids and names, reads and typed getters, items the
// server refuses, HART pass-through, and the calls that wait out a silent device (notices, the prompt after 600 s,
// the user's answers, the worker's stop request).
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>

#include "SchedulerPlant.h"
#include "scheduler/device/ZltGroup.h"
#include "tests/device/LogCapture.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace std::chrono_literals;

namespace {

// Sets up scheduler item groups against a simulated plant and checks what each call returns, what
// traffic reached the server, what was logged and which notices the dialog received. PlainGroup
// does the whole set-up in its constructor, and makeGroup fills in the protocol and ITK flag for
// the named device. Each test then calls Init before it reads or writes. Tests that wait out a
// silent device run the call on a worker thread while the clock advances by itself, and pump the
// event loop before they count notices.
class PlainGroup : public qzsched::ZltGroup {
public:
    PlainGroup(const QString& deviceId, int protocol, IDataItemLookup* database, const QStringList& items,
               bool raw = false, int updateRate = -1, bool itk = false)
        : ZltGroup(1, QStringLiteral("TEST_GROUP"), false, updateRate) {
        // The lookup must be set before CreateItem runs, because a name without a row in it gets
        // no item. Item ids also differ by protocol and device, so those are set first too.
        SetResultsDatabase(database);
        SetProtocol(protocol);
        SetDeviceId(deviceId);
        SetITKFlag(itk);
        for (const QString& name : items) CreateItem(name);
        if (raw) EnableRawCommands();
    }
};

class GroupBase : public SchedulerPlant {
protected:
    std::unique_ptr<PlainGroup> makeGroup(const QString& device, const QStringList& items, bool raw = false,
                                          int rate = -1) {
        // The group works with the fixture's own lookup, so it must not outlive the fixture. A
        // rate of -1 stands for the default update rate.
        return std::make_unique<PlainGroup>(device, protocolOf(device), &lookup, items, raw, rate, itkOf(device));
    }
};

}  // namespace

TEST_F(GroupBase, ItemIdsUpdateRateAndReadValues) {
    {
        auto hart = makeGroup("HART-101", {"SERIAL_NUMBER", "MASS_FLOW_VALUE"});
        ASSERT_EQ(hart->Init(0, 0x465, true, opcServer()), 0);
        int serial = 0;
        EXPECT_EQ(hart->GetIntValue("SERIAL_NUMBER", &serial, -1, false), 0);
        EXPECT_EQ(serial, 3410101);
        float flow = 0;
        EXPECT_EQ(hart->GetFloatValue("MASS_FLOW_VALUE", &flow, -1, false), 0);
        EXPECT_FLOAT_EQ(flow, 3.25f);
        // A second Init does nothing.
        EXPECT_EQ(hart->Init(0, 0x465, true, opcServer()), 0);
    }
    auto ff = makeGroup("FF-201", {"SERIAL_NUMBER", "MASS_FLOW_VALUE"}, false, 250);
    auto itk = makeGroup("FF-202", {"MASS_FLOW_VALUE"});
    ASSERT_EQ(ff->Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(itk->Init(0, 0, false, opcServer()), 0);

    // The list is compared whole and in order, so ids added again by the second Init would show up
    // here. It also shows one name giving different ids: SERIAL_NUMBER becomes
    // final_assembly_number on HART-101 and FINAL_ASSY_NUM on FF-201.
    EXPECT_EQ(traffic->itemsAdded,
              (std::vector<QString>{"/DeviceID/HART-101/Param/final_assembly_number/Value",
                                    "/DeviceID/HART-101/Param/mass_flow_digital_value/Value",
                                    "/DeviceID/FF-201/BLOCK/RESOURCE/Param/FINAL_ASSY_NUM/Value",
                                    "/DeviceID/FF-201/BLOCK/TRANSDUCER400/PARAM/MFLOW/VALUE/Value",
                                    "/DeviceID/FF-202/BLOCK/TRANSDUCER1200/PARAM/MFLOW/VALUE/Value"}));
    // Four Init calls leave three rates, since the repeated one registers nothing. The -1 of the
    // first and third groups arrives as 1000, and the 250 passes unchanged.
    EXPECT_EQ(server->updateRates, (std::vector<DWORD>{1000, 250, 1000}));
    EXPECT_EQ(qzsched::ZltGroup::kDefaultUpdateRate, 1000);
    EXPECT_TRUE(qzsched::ZltGroup::ClientGroupExists(ff->GetClientGroupHandle()));
}

TEST_F(GroupBase, AnItemWithoutDataItemsRowIsNotMadeAndItsGetterGivesTheDefault) {
    // The row has to go before makeGroup, because the items are made in the group's constructor.
    lookup.removeItem("TAG");
    zlt::test::LogCapture log;
    auto group = makeGroup("HART-101", {"SERIAL_NUMBER", "TAG"});
    ASSERT_EQ(group->GetAllItems().size(), 1u);
    ASSERT_EQ(group->Init(0, 0, true, opcServer()), 0);
    // Starting from "x" proves that the getter writes the default itself and does not just leave
    // the variable alone.
    QString tag = "x";
    EXPECT_EQ(group->GetStringValue("TAG", &tag, "0", true), 0);
    EXPECT_EQ(tag, "0");
    EXPECT_TRUE(log.contains("client side item NULL for TAG"));
    EXPECT_TRUE(log.contains("Item NULL:TAG"));
}

TEST_F(GroupBase, ItemsTheServerRefusedFailTheReadAndAreAddedAgainOnlyOnce) {
    plant::FaultSpec refuse;
    refuse.kind = plant::FaultKind::UnknownItem;
    refuse.device = "HART-101";
    // One refusal for each of the two items: both are used up during Init, so the later attempt to
    // add them gets through.
    refuse.count = 2;
    plant->injectFault(refuse);
    auto group = makeGroup("HART-101", {"SERIAL_NUMBER", "TAG"});
    ASSERT_EQ(group->Init(0, 0, false, opcServer()), 0);
    EXPECT_EQ(traffic->itemsAdded.size(), 0u);

    // Nothing the server holds was read: the read fails, so no default passes for a reading.
    EXPECT_EQ(group->SyncReadAllItems(false, false), ZLTPRO_E_ITEM_NOT_FOUND);
    EXPECT_TRUE(group->GetReAddFlag());
    int serial = 7;
    // The default is written even though the call fails, so 7 becomes -1. A caller has to look at
    // the return code to tell this from a reading.
    EXPECT_EQ(group->GetIntValue("SERIAL_NUMBER", &serial, -1, false), ZLTPRO_E_EMPTY_VALUE);
    EXPECT_EQ(serial, -1);

    // The next whole read offers the refused items again, then reads.
    EXPECT_EQ(group->MsgSyncReadAllItems(), 0);
    EXPECT_FALSE(group->GetReAddFlag());
    EXPECT_EQ(group->GetIntValue("SERIAL_NUMBER", &serial, -1, false), 0);
    EXPECT_EQ(serial, 3410101);

    // A silent spell afterwards is waited out by reading, never by adding the items once more.
    clock.clock.setAutoAdvance(true);
    plant->silenceDevice("HART-101", 5);
    EXPECT_EQ(runOnWorker<HRESULT>([&] { return group->MsgSyncReadAllItems(); }), 0);
    // Refused attempts are not recorded as added, as the empty list after Init shows. The single
    // entry is therefore the successful second offer, and a further one during the silent spell
    // would make it 2.
    EXPECT_EQ(traffic->timesAdded("final_assembly_number"), 1);
    EXPECT_EQ(traffic->timesAdded("/tag/"), 1);
}

TEST_F(GroupBase, AnEmptyGroupReadsNothingAndSucceeds) {
    auto group = makeGroup("HART-101", {});
    ASSERT_EQ(group->Init(0, 0, true, opcServer()), 0);
    EXPECT_EQ(group->MsgSyncReadAllItems(), 0);
    // Having no items is not the same as having all of them refused: the read succeeds and nothing
    // is marked to be added again.
    EXPECT_FALSE(group->GetReAddFlag());
}

TEST_F(GroupBase, HartPassThrough) {
    auto group = makeGroup("HART-101", {}, true);
    ASSERT_EQ(group->Init(0, 0, false, opcServer()), 0);
    EXPECT_EQ(traffic->itemsAdded, (std::vector<QString>{"/DeviceID/HART-101/Param/HART_Frame"}));

    // No text, or text that is no command, never reaches the device.
    EXPECT_EQ(group->SendHARTCommand(QString()), 1);
    EXPECT_EQ(group->SendHARTCommand("FC01XY00"), 1);
    EXPECT_TRUE(traffic->frames().isEmpty());

    // Case is changed in both directions: the command goes out in upper case and the reply comes
    // back in lower case.
    ASSERT_EQ(group->SendHARTCommand("fc010800"), 0);
    EXPECT_EQ(traffic->frames(), QStringList{"FC010800"});
    QString reply;
    ASSERT_EQ(group->ReadHARTResponse(&reply), 0);
    EXPECT_TRUE(reply.startsWith("fc")) << reply.toStdString();
    EXPECT_EQ(reply, reply.toLower());

    // A byte below 16 keeps its leading zero: the reply for result-log record 10 echoes "0a".
    ASSERT_EQ(group->SendHARTCommand("FC02070A"), 0);
    ASSERT_EQ(group->ReadHARTResponse(&reply), 0);
    // With two characters to a byte, positions 8 to 11 hold the fifth and sixth bytes, which echo
    // the last two bytes sent. Without the padding, 10 would appear as "a" and shift everything
    // after it.
    EXPECT_EQ(reply.mid(8, 4), "070a") << reply.toStdString();

    // A Fieldbus group has no frame item.
    auto ff = makeGroup("FF-201", {}, true);
    ASSERT_EQ(ff->Init(0, 0, false, opcServer()), 0);
    EXPECT_EQ(ff->SendHARTCommand("FC010800"), 1);
    EXPECT_EQ(ff->ReadHARTResponse(&reply), 1);
    // The failed read overwrites the text left from the HART group, so an old reply cannot pass
    // for a new one.
    EXPECT_EQ(reply, "Error");
}

TEST_F(GroupBase, WritesOfMissingRefusedAndSilentItems) {
    auto group = makeGroup("FF-201", {"QZ_DATASET_INDEX"});
    ASSERT_EQ(group->Init(0, 0, false, opcServer()), 0);
    // Writing to a name the group lacks reports success but sends nothing, which is why only the
    // write of 2 is counted below.
    EXPECT_EQ(group->SyncNameItemWrite("NO_SUCH_ITEM", Variant::fromI4(1)), 0);
    EXPECT_EQ(group->SyncNameItemWrite("QZ_DATASET_INDEX", Variant::fromI4(2)), 0);
    ASSERT_EQ(traffic->itemWrites().size(), 1u);
    EXPECT_EQ(traffic->itemWrites()[0].value, Variant::fromI4(2));

    // A duration of 0 sets no end to the silence. The plain Sync calls report the missing answer
    // to the caller, while the Msg calls in the Retry tests wait it out.
    plant->silenceDevice("FF-201", 0);
    EXPECT_EQ(group->SyncNameItemWrite("QZ_DATASET_INDEX", Variant::fromI4(3)), ZLTPRO_S_NO_RESPONSE);
    Variant value;
    EXPECT_EQ(group->SyncReadItemValue(group->FindUsingItemVarName("QZ_DATASET_INDEX"), &value), ZLTPRO_S_NO_RESPONSE);
    EXPECT_EQ(group->SyncReadItemValue(nullptr, &value), ZLTPRO_E_ITEM_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------------------------
// waiting out a silent device

namespace {

class Retry : public GroupBase {
protected:
    void SetUp() override {
        GroupBase::SetUp();
        group = makeGroup("HART-101", {"SERIAL_NUMBER"}, true);
        ASSERT_EQ(group->Init(0, 0, false, opcServer()), 0);
        // With the clock advancing by itself, waits of 600 s and more do not take that long in
        // real time.
        clock.clock.setAutoAdvance(true);
    }
    void TearDown() override {
        // The group goes first, while the server and lookup it was set up with still exist.
        group.reset();
        GroupBase::TearDown();
    }
    std::atomic<int>& choice() { return app.context.ConnRetryChoice(); }

    std::unique_ptr<PlainGroup> group;
};

}  // namespace

TEST_F(Retry, NoticeOncePromptAfter600SecondsAndClearedWhenTheDeviceAnswers) {
    const QTime start = clock.clock.currentDateTimeLocal().time();
    // 1300 s reaches past two windows, so a repeated prompt would fall due at about 1200 s and
    // make the count below 2.
    plant->silenceDevice("HART-101", 1300);
    zlt::test::LogCapture log;
    EXPECT_EQ(runOnWorker<HRESULT>([&] { return group->MsgSyncReadAllItems(); }), 0);
    // The notices are posted from the worker, so they are counted only after this thread has
    // handled its events.
    QCoreApplication::processEvents();

    EXPECT_EQ(dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_SHOW), 1);
    // One prompt per 600 s window: unanswered, the wait goes on without asking again.
    EXPECT_EQ(dialog.count(WM_SHOW_CONN_RETRY_MESSAGE, NOTICE_SHOW), 1);
    const auto prompted = log.timesOf("Posted connection retry prompt from ZltGroup::MsgSyncReadAllItems");
    ASSERT_EQ(prompted.size(), 1);
    EXPECT_GE(start.secsTo(prompted[0]), 600);
    EXPECT_LE(start.secsTo(prompted[0]), 601);
    EXPECT_EQ(dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_HIDE), 1);
    EXPECT_EQ(dialog.count(WM_SHOW_CONN_RETRY_MESSAGE, NOTICE_HIDE), 1);
    EXPECT_EQ(choice().load(), RETRY_STATE_NORMAL);
    EXPECT_EQ(log.count("Posted Failed to read Message from ZltGroup::MsgSyncReadAllItems"), 1);
    EXPECT_EQ(log.count("Cleared Failed to read Message from ZltGroup::MsgSyncReadAllItems"), 1);
    // The tries are paced by the clock, about two a second, not a busy loop.
    EXPECT_LT(log.count("Bad Sync Read"), 2700);
    // Two tries a second over 1300 s make about 2600. The lower bound catches a wait that polls
    // too slowly.
    EXPECT_GT(log.count("Bad Sync Read"), 2000);
}

TEST_F(Retry, RetryRestartsTheWindowAndCloseCancelsTheMainDialog) {
    plant->silenceDevice("HART-101", 0);
    dialog.promptAnswers = {RETRY_STATE_RETRY, RETRY_STATE_CLOSE};
    zlt::test::LogCapture log;
    EXPECT_EQ(runOnWorker<HRESULT>([&] { return group->MsgSendHARTCommand("FC010800"); }), ZLTPRO_S_NO_RESPONSE);
    QCoreApplication::processEvents();

    const auto prompted = log.timesOf("Posted connection retry prompt from ZltGroup::MsgSendHARTCommand");
    ASSERT_EQ(prompted.size(), 2);
    // The second window counts from the Retry answer, which comes after the first prompt, so the
    // gap is more than 600 s.
    EXPECT_GT(prompted[0].secsTo(prompted[1]), 600);
    EXPECT_EQ(dialog.count(WM_COMMAND, IDCANCEL), 1);
    EXPECT_EQ(dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_SHOW), 1);
    // "No" stays for the main dialog's close to read, so that the close does not ask again.
    EXPECT_EQ(choice().load(), RETRY_STATE_CLOSE);
}

// Without a main dialog nobody reads a "No": the wait ends, and the answer is cleared so that it does not end the
// next wait too.
TEST_F(Retry, CloseWithoutAMainDialogIsNotKept) {
    app.context.setMainDialog(0);
    plant->silenceDevice("HART-101", 0);
    // The answer is already there when the wait begins, so it ends without any prompt.
    choice() = RETRY_STATE_CLOSE;
    EXPECT_EQ(runOnWorker<HRESULT>([&] { return group->MsgSyncReadAllItems(); }), ZLTPRO_S_NO_RESPONSE);
    EXPECT_EQ(choice().load(), RETRY_STATE_NORMAL);
}

TEST_F(Retry, AStopRequestEndsTheWaitAndHidesTheNotice) {
    plant->silenceDevice("HART-101", 0);
    std::atomic<HRESULT> result{0};
    QThread* worker = QThread::create([&] { result = group->MsgSyncReadItem("SERIAL_NUMBER"); });
    worker->start();
    // The stop request must arrive while the call is waiting. Once the notice is up, the wait has
    // surely begun and there is something to hide.
    ASSERT_TRUE(
        zlt::test::pumpUntil([&] { return dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_SHOW) == 1; }, 10000));
    worker->requestInterruption();
    // The worker uses the group and result by reference, so it has to finish before the test
    // returns and TearDown destroys the group.
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    QCoreApplication::processEvents();
    EXPECT_EQ(result.load(), ZLTPRO_S_NO_RESPONSE);
    EXPECT_EQ(dialog.count(WM_SHOW_READ_FAILURE_WARNING, NOTICE_HIDE), 1);
    // Unlike the answer Close, a stop request ends only the wait and leaves the main dialog open.
    EXPECT_EQ(dialog.count(WM_COMMAND, IDCANCEL), 0);
}

TEST_F(Retry, OtherFailuresReturnAtOnce) {
    plant::FaultSpec badQuality;
    badQuality.kind = plant::FaultKind::BadQuality;
    plant->injectFault(badQuality);
    // Called directly on the test thread, because only a missing response is waited out. Bad
    // quality comes straight back, without a notice or prompt.
    EXPECT_EQ(group->MsgSyncReadAllItems(), ZLTPRO_S_COMM_FAILURE);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.messages().empty());
}
