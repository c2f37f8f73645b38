// The group helper between a page's edits and its group's items: what the user changed is written to the device,
// then read back or protected from older notifications for two seconds.
#include <gtest/gtest.h>

#include <QWidget>

#include "device/OPCDataCallback.h"
#include "device/ZltEdit.h"
#include "device/ZltGroupHelper.h"
#include "procedure/GroupBase.h"
#include "tests/device/LogCapture.h"
#include "tests/device/RequestThreadPlant.h"

using namespace quazle;
using namespace quazle::test;
using zlt::ClientSideItem;
using zlt::Variant;

namespace {

// The items of a page: TAG in edit 1001, MASS_FLOW_DAMPING in edit 1002, SERIAL_NUMBER in the controls 0 (none)
// and 1003.
class PageGroup : public zlt::ZltGroup {
public:
    PageGroup() : ZltGroup(1, QStringLiteral("TEST_PAGE_GROUP"), false, -1) {
        CreateItem(QStringLiteral("TAG"), nullptr, {1, 1001});
        CreateItem(QStringLiteral("MASS_FLOW_DAMPING"), nullptr, {1, 1002});
        CreateItem(QStringLiteral("SERIAL_NUMBER"), nullptr, {2, 0, 1003});
    }
    ClientSideItem* item(const char* name) { return FindUsingItemVarName(QString::fromLatin1(name)); }
};

// A value control that is not an edit (a check box, say).
class SwitchControl : public QWidget, public ZltControl {
public:
    SwitchControl(int id, QWidget* parent) : QWidget(parent) { zlt::SetDlgCtrlID(this, id); }
    bool StoreValue() override { return true; }
    void RestoreValue() override {
        ++restored;
        ClearModified(true);
    }
    int restored = 0;
};

// The user types text into an edit.
void type(ZltEdit* edit, const QString& text) {
    edit->setText(text);
    emit edit->textEdited(text);
}

class GroupHelper : public RequestThreadPlant {
protected:
    void SetUp() override {
        RequestThreadPlant::SetUp();
        clock.clock.setAutoAdvance(true);
        tagEdit = new ZltEdit(1001, &page);
        dampingEdit = new ZltEdit(1002, &page);
        noIdEdit = new ZltEdit(0, &page);
        serialSwitch = new SwitchControl(1003, &page);
        // Made once the context names the device: a group takes the device id when it is built.
        groupPointer = std::make_unique<PageGroup>();
        ASSERT_EQ(group().Init(0, 0, 0, false), 0);
    }
    // Shows the device's values in the edits, as a page does after its first read.
    void showValues() {
        ASSERT_EQ(group().SyncReadAllItems(false, false), 0);
        QString text;
        group().item("TAG")->toString(&text, false, false);
        tagEdit->SetValueText(text);
        group().item("MASS_FLOW_DAMPING")->toString(&text, false, false);
        dampingEdit->SetValueText(text);
    }

    QWidget page;
    ZltEdit* tagEdit = nullptr;
    ZltEdit* dampingEdit = nullptr;
    ZltEdit* noIdEdit = nullptr;
    SwitchControl* serialSwitch = nullptr;
    std::unique_ptr<PageGroup> groupPointer;
    PageGroup& group() { return *groupPointer; }
};

}  // namespace

TEST_F(GroupHelper, CollectedEditsAreWrittenAndReadBack) {
    showValues();
    type(tagEdit, QStringLiteral("FT-EDITED"));
    type(dampingEdit, QStringLiteral("0.5"));
    ZltGroupHelper helper(&group(), &page);

    EXPECT_EQ(helper.WriteModifiedValues(100, true), 0);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-EDITED");
    EXPECT_FLOAT_EQ(device()->value(QStringLiteral("MASS_FLOW_DAMPING")).fltVal(), 0.5f);
    EXPECT_EQ(group().item("TAG")->GetValue().bstrVal(), "FT-EDITED") << "read back";
    EXPECT_FLOAT_EQ(group().item("MASS_FLOW_DAMPING")->GetValue().fltVal(), 0.5f);
    for (ClientSideItem* item : group().GetAllItems()) EXPECT_FALSE(item->GetSyncIO()) << "marks cleared";

    // Written one call for all items as well.
    type(tagEdit, QStringLiteral("FT-AGAIN"));
    EXPECT_EQ(helper.WriteModifiedValues(0, true), 0);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-AGAIN");
}

TEST_F(GroupHelper, AFailedWriteIsNotReportedAsSuccess) {
    showValues();
    device()->setWriteProtected(true);
    type(tagEdit, QStringLiteral("FT-EDITED"));
    ZltGroupHelper helper(&group(), &page);
    EXPECT_NE(helper.WriteModifiedValues(0, false), 0);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-101");
}

TEST_F(GroupHelper, OnlyModifiedEditsWithAControlIdAreTaken) {
    zlt::test::LogCapture log;
    showValues();
    ZltGroupHelper helper(&group(), &page);
    int count = -1;
    EXPECT_EQ(helper.CollectControlValues(count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(helper.WriteModifiedValues(100, true), 0) << "nothing modified, nothing written";
    EXPECT_FALSE(log.contains(QStringLiteral("written to the device")));

    // Id 0 in a control list names no control, and a modified switch is not an edit.
    type(noIdEdit, QStringLiteral("99"));
    serialSwitch->SetModified(true);
    EXPECT_EQ(helper.CollectControlValues(count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(group().item("SERIAL_NUMBER")->GetSyncIO());

    // Restoring acts on every modified value control of the group's items, the switch included.
    type(tagEdit, QStringLiteral("FT-TYPED"));
    helper.RestoreEdits();
    EXPECT_EQ(tagEdit->text(), "FT-101");
    EXPECT_FALSE(tagEdit->IsModified());
    EXPECT_EQ(serialSwitch->restored, 1);
    EXPECT_EQ(noIdEdit->text(), "99") << "not shown by any item";
}

TEST_F(GroupHelper, AnEditWhoseItemWasNeverReadIsRefused) {
    type(tagEdit, QStringLiteral("FT-EDITED"));
    ZltGroupHelper helper(&group(), &page);
    EXPECT_EQ(helper.WriteModifiedValues(0, false), zlt::ZLTPRO_E_UNKNOWN_DATATYPE);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-101");
    EXPECT_FALSE(group().item("TAG")->GetSyncIO());
}

// Text that is no number of the item's type is refused with a code, and none of the page's edits is written.
TEST_F(GroupHelper, TextThatIsNoNumberWritesNothing) {
    showValues();
    const float damping = device()->value(QStringLiteral("MASS_FLOW_DAMPING")).fltVal();
    type(tagEdit, QStringLiteral("FT-EDITED"));
    type(dampingEdit, QStringLiteral("12,5"));
    ZltGroupHelper helper(&group(), &page);
    EXPECT_EQ(helper.WriteModifiedValues(0, true), zlt::ZLTPRO_E_NOT_A_NUMBER);
    EXPECT_FLOAT_EQ(device()->value(QStringLiteral("MASS_FLOW_DAMPING")).fltVal(), damping);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-101") << "nothing half-written";
    for (ClientSideItem* item : group().GetAllItems()) EXPECT_FALSE(item->GetSyncIO());
}

// The group asks its owner window's value controls whether the user changed one that shows its items.
TEST_F(GroupHelper, AnyControlModifiedAsksTheControls) {
    zlt::WindowHandle window(&page, [](zlt::UINT, zlt::WPARAM, zlt::LPARAM, std::unique_ptr<zlt::MessagePayload>) {
        return zlt::LRESULT(0);
    });
    group().SetCallbackWindow(window.hwnd());
    showValues();
    EXPECT_FALSE(group().AnyControlModified());
    type(noIdEdit, QStringLiteral("99"));
    EXPECT_FALSE(group().AnyControlModified()) << "an edit that shows no item";
    serialSwitch->SetModified(true);
    EXPECT_TRUE(group().AnyControlModified()) << "a switch that shows an item";
    serialSwitch->ClearModified(false);
    type(dampingEdit, QStringLiteral("0.7"));
    EXPECT_TRUE(group().AnyControlModified());
    group().SetCallbackWindow(0);
}

TEST_F(GroupHelper, WithoutReadBackOlderNotificationsAreIgnoredForTwoSeconds) {
    showValues();
    type(tagEdit, QStringLiteral("FT-EDITED"));
    // Through an owning group pointer, as a page holds its group.
    TEMPLATE_GROUP_POINTER_WRAPPER<PageGroup> owned;
    ASSERT_EQ(owned.GetGroup()->Init(0, 0, 0, false), 0);
    PageGroup& pageGroup = *owned.GetGroup();
    ASSERT_EQ(pageGroup.SyncReadAllItems(false, false), 0);
    ZltGroupHelper helper(&owned, &page);
    EXPECT_EQ(helper.GetGroup(), &pageGroup);

    const QDateTime writeTime = zlt::Clock::instance().currentDateTimeUtc();
    EXPECT_EQ(helper.WriteModifiedValues(0, false), 0);
    EXPECT_EQ(device()->value(QStringLiteral("TAG")).bstrVal(), "FT-EDITED");
    EXPECT_EQ(pageGroup.GetDiscardUntilTime().toUTC(), writeTime.addSecs(2));

    // Notifications of the server, stamped after the write.
    auto sink = zlt::ComPtr<OPCDataCallback>::attach(new OPCDataCallback(&pageGroup, 0));
    ClientSideItem* tag = pageGroup.item("TAG");
    auto notify = [&](const char* text, int secondsAfterWrite) {
        pageGroup.SetLastCompletion(zlt::LAST_COMPLETION_NONE);
        sink->OnDataChange(0, pageGroup.GetClientGroupHandle(), 0, 0, {tag->GetClientHandle()},
                           {Variant::fromBstr(QString::fromLatin1(text))}, {zlt::OPC_QUALITY_GOOD},
                           {zlt::fileTimeFromDateTime(writeTime.addSecs(secondsAfterWrite))}, {zlt::S_OK});
    };
    notify("OLD", 1);
    notify("NEWER", 3);
    ASSERT_TRUE(spinUntil([&] { return pageGroup.GetLastCompletion() == DATA_CHANGE; }));
    EXPECT_EQ(tag->GetValue().bstrVal(), "NEWER");
    EXPECT_EQ(tag->GetPreviousValue().bstrVal(), "FT-101") << "the one-second notification was dropped";
    EXPECT_EQ(pageGroup.GetDiscardUntilTime(), ClientSideItem::NeverReadTime()) << "the window is over";
}

TEST(ZltGroupHelperCompare, VariantsEqual) {
    struct Case {
        Variant a, b;
        bool equal;
    };
    const Case cases[] = {
        {Variant::fromBstr(" FT-1 "), Variant::fromBstr("FT-1"), true},
        {Variant::fromBstr("FT-1"), Variant::fromBstr("FT-2"), false},
        {Variant::fromI4(7), Variant::fromI4(7), true},
        {Variant::fromR4(1.0f), Variant::fromR4(1.0f + 5e-7f), true},
        {Variant::fromR4(1.0f), Variant::fromR4(1.001f), false},
        {Variant::fromI4(1), Variant::fromR4(1.0f), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZltGroupHelper::VariantsEqual(c.a, c.b), c.equal) << c.a.toDebugString().toStdString();
}
