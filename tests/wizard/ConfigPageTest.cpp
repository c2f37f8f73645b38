// The page base with a group of its own on the simulated plant: which item values reach the controls under the OPC
// quality rules, that the user's typing is never overwritten by incoming data (and colours the tab), and the
// answers to the request thread's liveness question.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "device/ClientSideItem.h"
#include "device/ZltGroup.h"
#include "platform/Strings.h"
#include "tests/wizard/WizardPlant.h"
#include "wizard/ZltControl.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

// A page with five plain edits and one value control, each showing one item of the page's group.
class ItemsPage : public ConfigPage {
public:
    static constexpr int kEditIds[5] = {2001, 2002, 2003, 2004, 2005};
    static constexpr int kValueControlId = 2006;
    static constexpr const char* kItems[6] = {"K1", "K2", "D1", "D2", "FD", "DCOEF"};

    ItemsPage()
        : ConfigPage(
              359, 127, [this]() -> ZltGroup* { return &m_group; }, 128) {
        auto* layout = new QVBoxLayout(this);
        for (int id : kEditIds) layout->addWidget(AddControl(id, new QLineEdit(this)));
        valueControl = AddControl(kValueControlId, new ui::ZltEdit(kValueControlId, this));
        layout->addWidget(valueControl);
        for (int i = 0; i < 5; ++i) m_group.CreateItem(QString::fromLatin1(kItems[i]), nullptr, {1, kEditIds[i]});
        m_group.CreateItem(QString::fromLatin1(kItems[5]), nullptr, {1, kValueControlId});
        InitClientGroup();
    }

    // The window goes before the group does.
    ~ItemsPage() override { UnregisterWindow(); }

    ClientSideItem* item(int index) { return m_group.FindUsingItemVarName(QString::fromLatin1(kItems[index])); }
    // Gives an item a value as a read would, marked as changed.
    void arrive(int index, float value, std::uint16_t quality) {
        item(index)->StoreSyncRead(Variant::fromR4(value), quality, QDateTime::currentDateTime());
        item(index)->SetUpdated(true);
    }

    ui::ZltEdit* valueControl = nullptr;

private:
    ZltGroup m_group{9, QStringLiteral("ITEMS_PAGE"), false, -1};
};

class ConfigPageItems : public WizardPlant {
protected:
    void SetUp() override {
        WizardPlant::SetUp();
        launch("HART-103");
        page = std::make_unique<ItemsPage>();
        host.AddPage(page.get());
        host.SheetFlags() |= PSH_WIZARD;
        host.Create();
    }
    void TearDown() override {
        host.RemovePage(0);
        page.reset();
        WizardPlant::TearDown();
    }
    QString shown(int id) { return qobject_cast<QLineEdit*>(page->GetDlgItem(id))->text(); }

    ZltPropertySheet host{QStringLiteral("Quazle -")};
    std::unique_ptr<ItemsPage> page;
};

}  // namespace

// Good values and bad ones other than a communication failure are shown; a communication failure is shown too and
// flags the update; uncertain values are not shown, except "sensor not accurate".
TEST_F(ConfigPageItems, ShowsItemValuesUnderTheQualityRules) {
    struct Case {
        std::uint16_t quality;
        bool shown;
        bool commFailure;
    };
    const Case cases[5] = {
        {0xC0, true, false}, {0x18, true, true}, {0x40, false, false}, {0x50, true, false}, {0x04, true, false}};
    for (int i = 0; i < 5; ++i) page->arrive(i, 1.5f + float(i), cases[i].quality);
    SendMessage(page->hwnd(), WM_GROUP_DATA_CHANGED, 1, 0);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].quality);
        EXPECT_EQ(!shown(ItemsPage::kEditIds[i]).isEmpty(), cases[i].shown);
    }
    EXPECT_TRUE(page->GetUpdater().HasCommFailure());
    EXPECT_FALSE(page->IsFirstUpdatePending());

    page->arrive(0, 9.0f, 0xC0);
    SendMessage(page->hwnd(), WM_GROUP_DATA_CHANGED, 0, 0);
    EXPECT_FALSE(page->GetUpdater().HasCommFailure()) << "the flag describes the last update only";
}

// What the user typed stays while new data for its item arrives, the page's tab turns yellow, and it goes back to
// its colour once the mark is cleared.
TEST_F(ConfigPageItems, KeepsTheUsersTextAndMarksTheTab) {
    page->arrive(5, 2.0f, 0xC0);
    SendMessage(page->hwnd(), WM_GROUP_DATA_CHANGED, 0, 0);
    const QString first = page->valueControl->text();
    ASSERT_FALSE(first.isEmpty());
    page->valueControl->StoreValue();
    typeKeys(page->valueControl, QStringLiteral("7"));
    ASSERT_TRUE(page->valueControl->IsModified());

    page->arrive(5, 3.0f, 0xC0);
    SendMessage(page->hwnd(), WM_GROUP_DATA_CHANGED, 0, 0);
    EXPECT_EQ(page->valueControl->text(), first + "7");
    EXPECT_TRUE(host.HasUnsavedPages());
    EXPECT_TRUE(page->IsGroupModified());

    page->RefreshFromGroup(true);
    EXPECT_FALSE(page->valueControl->IsModified());
    EXPECT_FALSE(host.HasUnsavedPages());
}

// The request thread delivers data while the page lives and drops it once the sheet closes; data that arrives
// before the page was ever shown is not applied to it.
TEST_F(ConfigPageItems, AnswersTheLivenessQuestionUntilTheSheetCloses) {
    EXPECT_EQ(SendMessage(page->hwnd(), WM_QUERY_ACCEPT_UPDATE, 0, 0), kAcceptUpdate);
    host.PressButton(IDCANCEL);
    EXPECT_EQ(SendMessage(page->hwnd(), WM_QUERY_ACCEPT_UPDATE, 0, 0), kRefuseUpdate);

    ItemsPage hidden;
    hidden.arrive(0, 4.0f, 0xC0);
    SendMessage(hidden.hwnd(), WM_GROUP_DATA_CHANGED, 0, 0);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(hidden.GetDlgItem(ItemsPage::kEditIds[0]))->text().isEmpty());
}

// A write request with nothing changed succeeds and reports itself to the page; the wait cursor ends.
TEST_F(ConfigPageItems, AWriteReportsItsEnd) {
    wizardApp.app.DoWaitCursor(1);
    PostMessage(page->hwnd(), WM_PAGE_WRITE_CHANGED, WPARAM(0x80000000u | 100u), 0);
    ASSERT_TRUE(pace([&] { return !wizardApp.app.IsBusy(); }));
    EXPECT_TRUE(page->IsWritten());
}

// OK on a page whose value control the user changed writes the typed value to the device, reads it back into the
// control, and leaves neither the control nor the tab marked.
TEST_F(ConfigPageItems, OKWritesTheUsersEditReadsItBackAndClearsTheMark) {
    ClientSideItem* coefficient = page->item(5);
    ASSERT_EQ(page->GetClientGroup()->SyncReadAllItems(false, false), 0);
    coefficient->SetUpdated(true);
    SendMessage(page->hwnd(), WM_GROUP_DATA_CHANGED, 0, 0);
    ASSERT_FALSE(page->valueControl->text().isEmpty());
    page->valueControl->setFocus();
    page->valueControl->StoreValue();
    page->valueControl->selectAll();
    typeKeys(page->valueControl, QStringLiteral("6.25"));
    ASSERT_TRUE(page->valueControl->IsModified());
    ASSERT_TRUE(page->IsGroupModified());

    // OK waits on the program's clock between the write and the read back.
    clock.clock.setAutoAdvance(true);
    page->OnOK();
    clock.clock.setAutoAdvance(false);
    EXPECT_FLOAT_EQ(launched()->value(QStringLiteral("DCOEF")).fltVal(), 6.25f) << "written to the device";
    EXPECT_FLOAT_EQ(coefficient->GetValue().fltVal(), 6.25f) << "read back";
    EXPECT_FALSE(coefficient->GetSyncIO());
    EXPECT_FALSE(page->valueControl->IsModified());
    EXPECT_FALSE(page->IsGroupModified());
    EXPECT_FALSE(host.HasUnsavedPages());
    EXPECT_EQ(page->valueControl->text().toFloat(), 6.25f);
    // The completed OK cancels without the unsaved-changes question.
    PumpWaitingMessages();
    EXPECT_EQ(promptsWith(LoadString(109)), 0);
}
