// What a group does before it meets a server: handles, update rate, item ids for both protocols with the ITK
// mapping, items missing from DataItems, and the classification of item errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "LogCapture.h"
#include "device/CatalogueDataItemLookup.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"

using namespace zlt;

namespace {

// Each test of this fixture starts with a HART context for device DEV7 and a catalogue lookup, but
// without an OPC server, so whatever a group does here comes from its own code and the catalogue.
// A name goes through the lookup to a parameter path, and the path, the protocol and the ITK mode
// together give the item id. Tests that need another protocol or mode set it before they build
// their group. The static helpers need none of this and are tested without the fixture.
class GroupItems : public ::testing::Test {
protected:
    void SetUp() override {
        app.context.setDeviceID(QStringLiteral("DEV7"));
        app.context.setProtocol(PROTOCOL_HART);
    }
    ScopedTestAppContext app;
    CatalogueDataItemLookup lookup;
    // Declared after the lookup it points to, so it is destroyed first and never refers to a dead
    // object.
    ScopedDataItemLookup installed{&lookup};
};

class TestGroup : public ZltGroup {
public:
    // The last argument is the update rate: -1 asks for the default, which the next test finds to
    // be 5000, while an explicit 250 is kept.
    TestGroup() : ZltGroup(3, QStringLiteral("TEST_GROUP"), false, -1) {}
};

}  // namespace

TEST(ZltGroupHandles, FirstGroupGetsTwoAndUpdateRateDefaults) {
    // The handles count from the process's start, so the check runs in a fresh process of its own, whatever
    // groups this one has made already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child process are not seen by this one. The child therefore
    // turns HasFailure into exit code 1, and ExitedWithCode(0) makes the test fail here.
    EXPECT_EXIT(
        {
            ScopedTestAppContext app;
            TestGroup first;
            EXPECT_EQ(first.GetClientGroupHandle(), 2u);
            EXPECT_EQ(first.GetUpdateRate(), 5000u);
            ZltGroup second(1, QStringLiteral("G"), true, 250);
            EXPECT_EQ(second.GetClientGroupHandle(), 3u);
            EXPECT_EQ(second.GetUpdateRate(), 250u);
            EXPECT_FALSE(ZltGroup::ClientGroupExists(first.GetClientGroupHandle())) << "no server group yet";
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GroupItems, OwnedTextsStayInPlaceWhileMoreAreAdded) {
    TestGroup group;
    const QString& first = group.AddOwnedText(QStringLiteral("DEV7/Param/MFLOW/Value"));
    const QString* firstAddress = &first;
    // So many additions would make a contiguous array move its elements. The reference handed out
    // first has to survive that, since callers may hold on to it.
    for (int i = 0; i < 1000; ++i) group.AddOwnedText(QString::number(i));
    EXPECT_EQ(&group.GetOwnedTexts().front(), firstAddress);
    EXPECT_EQ(first, QStringLiteral("DEV7/Param/MFLOW/Value"));
    // The first text plus the numbers 0 to 999 make 1001, with "999" at the end.
    EXPECT_EQ(group.GetOwnedTexts().size(), 1001u);
    EXPECT_EQ(group.GetOwnedTexts().back(), QStringLiteral("999"));
}

TEST_F(GroupItems, ItemIdsForBothProtocolsAndTheITKMapping) {
    struct Case {
        int protocol;
        bool itk;
        const char* itemVarName;
        const char* itemId;
    };
    // A HART id is device/Param/name/Value even in ITK mode. On Fieldbus the mode moves
    // MASS_FLOW_VALUE from TRANSDUCER400 to TRANSDUCER1200, while SERIAL_NUMBER lies in RESOURCE
    // and keeps its id.
    const Case cases[] = {
        {PROTOCOL_HART, false, "SERIAL_NUMBER", "DEV7/Param/final_assembly_number/Value"},
        {PROTOCOL_HART, true, "MASS_FLOW_VALUE", "DEV7/Param/mass_flow_digital_value/Value"},
        {PROTOCOL_FF, false, "SERIAL_NUMBER", "DEV7/BLOCK/RESOURCE/Param/FINAL_ASSY_NUM/Value"},
        {PROTOCOL_FF, false, "MASS_FLOW_VALUE", "DEV7/BLOCK/TRANSDUCER400/PARAM/MFLOW/VALUE/Value"},
        {PROTOCOL_FF, true, "MASS_FLOW_VALUE", "DEV7/BLOCK/TRANSDUCER1200/PARAM/MFLOW/VALUE/Value"},
        {PROTOCOL_FF, true, "PRES_VALUE", "DEV7/BLOCK/TRANSDUCER1400/PARAM/PRESSURE_COMP/VALUE/Value"},
        {PROTOCOL_FF, true, "ENABLE_QZ", "DEV7/BLOCK/TRANSDUCER1600/PARAM/FCF_Enable/Value"},
        {PROTOCOL_FF, true, "CP_TYPE", "DEV7/BLOCK/TRANSDUCER1800/Param/SNS_PuckDeviceTypeCode/Value"},
        {PROTOCOL_FF, true, "SERIAL_NUMBER", "DEV7/BLOCK/RESOURCE/Param/FINAL_ASSY_NUM/Value"},
    };
    for (const Case& c : cases) {
        // Both settings come before the group and its item, because the id is built from them.
        app.context.setProtocol(c.protocol);
        app.context.setITKMode(c.itk);
        TestGroup group;
        ClientSideItem* item = group.CreateItem(QString::fromLatin1(c.itemVarName));
        ASSERT_NE(item, nullptr) << c.itemVarName;
        EXPECT_EQ(group.GetItemID(item), QString::fromLatin1(c.itemId)) << c.itemVarName << " itk " << c.itk;
        EXPECT_EQ(item->GetItemVarName(), QString::fromLatin1(c.itemVarName));
        EXPECT_EQ(group.FindUsingItemVarName(QString::fromLatin1(c.itemVarName)), item);
    }
    // HART wraps the name in Param and Value. Fieldbus only puts BLOCK in front, as the paths
    // there bring their own ending. A protocol number that is neither gives an empty id.
    EXPECT_EQ(ZltGroup::BuildItemID("D", PROTOCOL_HART, "PV"), QStringLiteral("D/Param/PV/Value"));
    EXPECT_EQ(ZltGroup::BuildItemID("D", PROTOCOL_FF, "PV"), QStringLiteral("D/BLOCK/PV"));
    EXPECT_EQ(ZltGroup::BuildItemID("D", 3, "PV"), QString());
}

TEST(ZltGroupStatic, TransducerBlockMapping) {
    // A mapped name holds none of the four old blocks: in TRANSDUCER1600 a 1 stands before the
    // 600, so TRANSDUCER600 is not found in it. Mapping such a name again leaves it alone.
    const std::pair<const char*, const char*> cases[] = {
        {"TRANSDUCER400/PARAM/X/Value", "TRANSDUCER1200/PARAM/X/Value"},
        {"TRANSDUCER500/A", "TRANSDUCER1400/A"},
        {"TRANSDUCER600/B/C", "TRANSDUCER1600/B/C"},
        {"TRANSDUCER700/D", "TRANSDUCER1800/D"},
        // the first listed block found anywhere decides; the path from the first "/" on is kept
        {"X/TRANSDUCER500/TRANSDUCER400", "TRANSDUCER1200/TRANSDUCER500/TRANSDUCER400"},
        {"TRANSDUCER400", "TRANSDUCER1200"},
        {"RESOURCE/Param/DEV_TYPE/Value", "RESOURCE/Param/DEV_TYPE/Value"},
        {"TRANSDUCER1600/PARAM/FRF_StartQuazle", "TRANSDUCER1600/PARAM/FRF_StartQuazle"},
    };
    for (const auto& [in, out] : cases) {
        QString name = QString::fromLatin1(in);
        ZltGroup::MapITKTransducerBlock(name);
        EXPECT_EQ(name, QString::fromLatin1(out)) << in;
    }
}

TEST_F(GroupItems, MissingNamesGiveNoItemAndTheirControlsGoToListTwo) {
    test::LogCapture log;
    TestGroup group;
    // The list begins with the number of its control ids, here 2: 1001 and 0. Zero names no
    // control and the numbers behind the counted ones are not taken as ids, so only 1001 reaches
    // list two.
    EXPECT_EQ(group.CreateItem(QStringLiteral("NO_SUCH_ITEM"), nullptr, {2, 1001, 0, 1, 5, -1}), nullptr);
    // ENABLE_FRF_QZ has no HART parameter: on a HART device it is no item either.
    EXPECT_EQ(group.CreateItem(QStringLiteral("ENABLE_FRF_QZ"), nullptr, {1, 1003, -1}), nullptr);
    EXPECT_EQ(group.GetItemList2(), (std::vector<int>{1001, 1003}));
    EXPECT_TRUE(group.IsControlIdWithoutItem(1003));

    ClientSideItem* withControls = group.CreateItem(QStringLiteral("TAG"), nullptr, {1, 1010, -1});
    ClientSideItem* without = group.CreateItem(QStringLiteral("SW_REV"));
    ASSERT_TRUE(withControls && without);
    EXPECT_TRUE(withControls->GetHasControls());
    EXPECT_FALSE(without->GetHasControls());
    EXPECT_EQ(group.FindUsingCat1(1010), withControls);
    // TAG and SW_REV only: the two refused names left nothing in the item list.
    EXPECT_EQ(group.GetAllItems().size(), 2u);

    int value = 0;
    // An unknown name is no error for the typed getter: it returns 0 and stores the default, so
    // only the log tells the caller that 42 is not a device value.
    EXPECT_EQ(group.GetIntValue(QStringLiteral("NO_SUCH_ITEM"), &value, 42, false), 0);
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(log.contains("FindUsingItemVarName returned NULL forNO_SUCH_ITEM") ||
                log.contains("FindUsingItemVarName returned NULL for NO_SUCH_ITEM"));
    EXPECT_TRUE(log.contains("Item NULL : NO_SUCH_ITEM"));

    // A closed database makes no items at all.
    lookup.setOpen(false);
    EXPECT_EQ(group.CreateItem(QStringLiteral("TAG")), nullptr);
    // Takes the place of the fixture's lookup for the rest of the test; having no lookup must give
    // null just as a closed one does.
    ScopedDataItemLookup none(nullptr);
    EXPECT_EQ(group.CreateItem(QStringLiteral("TAG")), nullptr);
}

TEST_F(GroupItems, ResultLogItemsTakeTheIndexSuffixWithoutMapping) {
    app.context.setProtocol(PROTOCOL_FF);
    app.context.setITKMode(true);
    TestGroup group;
    ClientSideItem* item = group.CreateDbSyncItem(QStringLiteral("FCF_RUN_NUMBER_"), QStringLiteral("3"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetItemVarName(), QStringLiteral("FCF_RUN_NUMBER_3"));
    // The suffix 3 ends both the name and the id. The block stays TRANSDUCER600 although ITK mode
    // is on, where CreateItem would have mapped it to TRANSDUCER1600.
    EXPECT_EQ(group.GetItemID(item), QStringLiteral("DEV7/BLOCK/TRANSDUCER600/PARAM/FRF_QZ_Counter/Value3"));
}

TEST(ZltGroupStatic, CheckHRClassifiesItemErrors) {
    // Bit 30 and bits 8-14 decide, not the failure bit 31. With bit 30 set, zero in bits 8-14
    // means a communication failure and the other values here mean no response. With it clear, 0
    // and 8 count as success and the rest as a device response. For 0x8004F002 the second byte F0
    // without bit 15 is 0x70, and bit 30 is clear, so it is a device response.
    const std::pair<std::uint32_t, HRESULT> cases[] = {
        {0x00000000, 0},
        {0x40000000, ZLTPRO_S_COMM_FAILURE},
        {0x40000100, ZLTPRO_S_NO_RESPONSE},
        {0xC0040007, ZLTPRO_S_COMM_FAILURE},  // bit 30 with bits 8-14 clear
        {0xC0047F00, ZLTPRO_S_NO_RESPONSE},
        {0x00000800, 0},  // bits 8-14 equal to 8 count as success
        {0x80000800, 0},
        {0x00000900, ZLTPRO_S_DEVICE_RESPONSE},
        {0x8004F002, ZLTPRO_S_DEVICE_RESPONSE},
        {0x80070005, 0},  // E_ACCESSDENIED has nothing in those bits
        {0x000000FF, 0},
        {0x00008000, 0},  // bit 15 lies outside 8-14
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(ZltGroup::CheckHR(HRESULT(error)), expected) << std::hex << error;
}

TEST_F(GroupItems, TheItemListIsSafeForTheRequestThreadWhileTheOwnerChangesIt) {
    TestGroup group;
    group.CreateItem(QStringLiteral("TAG"));
    std::atomic<bool> stop{false};
    std::thread requestThread([&] {
        while (!stop) {
            // The values are applied inside the callback, while the list is locked; a pointer kept
            // beyond it could belong to an item the owner has since deleted.
            group.WithItemsLocked([](const std::vector<ClientSideItem*>& items) {
                for (ClientSideItem* item : items) item->ApplyServerData(Variant::fromI4(1), 0xC0, QDateTime(), false);
            });
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::vector<std::unique_ptr<ClientSideItem>> added;
        added.push_back(std::make_unique<ClientSideItem>(nullptr, QStringLiteral("extra"), nullptr, ItemArgs{}));
        // Taken before the move, because the group owns the item afterwards and the vector no
        // longer gives access to it.
        ClientSideItem* extra = added.back().get();
        group.AddClientItems(std::move(added));  // no server: the item is kept but marked as refused
        EXPECT_TRUE(extra->GetAddFailed());
        EXPECT_EQ(group.DeleteClientAndServerItems({extra}), 0);
    }
    // Has to come before the join, or the thread would loop for ever.
    stop = true;
    requestThread.join();
    // Each of the 200 rounds removed what it added, so only TAG is left.
    EXPECT_EQ(group.GetAllItems().size(), 1u);
    EXPECT_EQ(group.GetItemCount(), 1);
}

TEST_F(GroupItems, AnExceptionBelowTheGroupBecomesALogLineAndNoItem) {
    class ThrowingLookup : public CatalogueDataItemLookup {
    public:
        int LookupDataItem(const QString&, const QString&, const QString&, QString*) override {
            throw std::runtime_error("recordset gone");
        }
    } throwing;
    // Hides the fixture's working lookup until the end of the test, so the exception is thrown in
    // the middle of CreateItem.
    ScopedDataItemLookup installedThrowing(&throwing);
    test::LogCapture log;
    TestGroup group;
    EXPECT_EQ(group.CreateItem(QStringLiteral("TAG")), nullptr);
    EXPECT_TRUE(log.contains("Exception in ZltGroup::CreateItem: recordset gone"));
    EXPECT_TRUE(group.GetAllItems().empty());
}
