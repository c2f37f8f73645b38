// The sheet's page contract without a device: moving with Next and Back, staying, jumping, refusing to leave,
// vetoing a cancel, the wizard buttons; the tab colours; and the value controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <vector>

#include "tests/wizard/WizardPlant.h"
#include "wizard/ZltControl.h"
#include "wizard/ZltPropertySheet.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {

// A page whose answers the test sets, and which records what the sheet asked of it.
class ScriptedPage : public ZltPropertyPage {
public:
    explicit ScriptedPage(int templateId) : ZltPropertyPage(templateId) {}
    LRESULT next = 0;
    LRESULT back = 0;
    bool leave = true;
    bool cancel = true;
    int inits = 0;
    int activations = 0;

    bool OnInitDialog() override {
        ++inits;
        return true;
    }
    bool OnSetActive() override {
        ++activations;
        return true;
    }
    bool OnKillActive() override { return leave; }
    LRESULT OnWizardNext() override { return next; }
    LRESULT OnWizardBack() override { return back; }
    bool OnQueryCancel() override { return cancel; }
};

class PropertySheet : public ::testing::Test {
protected:
    void SetUp() override {
        for (ScriptedPage* p : {&p1, &p2, &p3}) sheet.AddPage(p);
        sheet.SheetFlags() |= PSH_WIZARD;
        sheet.Create();
    }
    void TearDown() override {
        while (sheet.GetPageCount() > 0) sheet.RemovePage(0);
    }
    bool enabled(int id) { return sheet.GetButton(id)->isEnabled() && sheet.GetButton(id)->isVisibleTo(&sheet); }

    ScriptedPage p1{401}, p2{402}, p3{403};
    ZltPropertySheet sheet{QStringLiteral("Quazle -")};
};

}  // namespace

// 0 moves to the neighbour, -1 stays, a template id jumps there; a page that refuses to be left keeps the sheet;
// each page is created once, on its first show.
TEST_F(PropertySheet, NextAndBackFollowThePagesAnswers) {
    EXPECT_EQ(sheet.GetActivePage(), &p1);
    sheet.PressButton(ID_WIZNEXT);
    EXPECT_EQ(sheet.GetActivePage(), &p2);
    p2.next = -1;
    sheet.PressButton(ID_WIZNEXT);
    EXPECT_EQ(sheet.GetActivePage(), &p2);
    p2.back = 403;
    sheet.PressButton(ID_WIZBACK);
    EXPECT_EQ(sheet.GetActivePage(), &p3);
    sheet.PressButton(ID_WIZBACK);
    EXPECT_EQ(sheet.GetActivePage(), &p2);
    p2.leave = false;
    EXPECT_FALSE(sheet.SetActivePage(0));
    EXPECT_EQ(sheet.GetActivePage(), &p2);
    EXPECT_EQ(p2.inits, 1);
    EXPECT_EQ(p2.activations, 2);
}

// The wizard buttons show exactly the combination asked for, none at all included; Finish takes Next's place; a
// disabled button does nothing.
TEST_F(PropertySheet, WizardButtonsFollowTheFlags) {
    struct Case {
        unsigned flags;
        bool back, next, finish;
    };
    for (const Case& c :
         {Case{0, false, false, false}, Case{PSWIZB_NEXT, false, true, false},
          Case{PSWIZB_BACK | PSWIZB_NEXT, true, true, false}, Case{PSWIZB_BACK | PSWIZB_FINISH, true, false, true},
          Case{PSWIZB_DISABLEDFINISH, false, false, false}}) {
        SCOPED_TRACE(c.flags);
        sheet.SetWizardButtons(c.flags);
        EXPECT_EQ(enabled(ID_WIZBACK), c.back);
        EXPECT_EQ(enabled(ID_WIZNEXT), c.next);
        EXPECT_EQ(enabled(ID_WIZFINISH), c.finish);
        EXPECT_EQ(sheet.GetButton(ID_WIZFINISH)->isVisibleTo(&sheet),
                  bool(c.flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)));
        EXPECT_TRUE(enabled(IDCANCEL));
    }
    sheet.SetWizardButtons(0);
    sheet.PressButton(ID_WIZNEXT);
    EXPECT_EQ(sheet.GetActivePage(), &p1);
}

// A page that vetoes the cancel keeps the sheet, by the button, by Escape and by a posted Cancel command alike.
TEST_F(PropertySheet, APageCanVetoTheCancel) {
    p1.cancel = false;
    sheet.PressButton(IDCANCEL);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&sheet, &escape);
    SendMessage(sheet.hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(sheet.isVisible());
    p1.cancel = true;
    SendMessage(sheet.hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), IDCANCEL);
}

// Tab colours: setting tab 5 on a table of 3 grows it with entries without colour; yellow marks unsaved pages.
TEST_F(PropertySheet, TabColoursGrowTheTableAndYellowMeansUnsaved) {
    CTabCtrlEx& tabs = *sheet.GetTabControl();
    ASSERT_TRUE(sheet.SetTabColor(2, RGB(0, 0, 255)));
    EXPECT_EQ(tabs.ColorEntryCount(), 3);
    ASSERT_TRUE(sheet.SetTabColor(5, RGB(255, 0, 0)));
    EXPECT_EQ(tabs.ColorEntryCount(), 6);
    EXPECT_TRUE(sheet.IsTabColorDefault(3));
    EXPECT_TRUE(sheet.IsTabColorDefault(4));
    EXPECT_FALSE(sheet.IsTabColorDefault(9));
    COLORREF colour = 0;
    EXPECT_FALSE(sheet.GetTabColor(9, colour));
    EXPECT_TRUE(sheet.GetTabColor(5, colour));
    EXPECT_EQ(colour, RGB(255, 0, 0));
    EXPECT_FALSE(sheet.HasUnsavedPages());
    sheet.SetTabColor(1, ZltPropertySheet::kUnsavedColour);
    EXPECT_TRUE(sheet.HasUnsavedPages());
    sheet.ClearTabColor(1);
    EXPECT_FALSE(sheet.HasUnsavedPages());

    CTabCtrlEx plain;
    EXPECT_FALSE(plain.SubclassSheetTabs(&sheet)) << "only the sheet's own tab row";
}

// The current tab reads as the current one: the style's tab shape raises it above the others (its top edge lies
// where the others leave the row's background) and its title is bold; moving between pages changes no tab's size.
TEST_F(PropertySheet, TheCurrentTabStandsOut) {
    CTabCtrlEx& tabs = *sheet.GetTabControl();
    for (int i = 0; i < tabs.count(); ++i) tabs.setTabText(i, QStringLiteral("Quazle v2.4 - Page %1").arg(i + 1));
    sheet.show();
    QApplication::processEvents();
    ASSERT_TRUE(tabs.IsSubclassed());
    ASSERT_EQ(tabs.count(), 3);
    const auto tabTop = [&](int index) {
        const QRect r = tabs.tabRect(index);
        return tabs.grab(QRect(r.left(), r.top(), r.width(), 2)).toImage();
    };
    std::vector<QRect> places;
    for (int i = 0; i < tabs.count(); ++i) places.push_back(tabs.tabRect(i));
    ASSERT_TRUE(sheet.SetActivePage(1));
    QApplication::processEvents();
    const QImage current = tabTop(1);
    ASSERT_TRUE(sheet.SetActivePage(0));
    QApplication::processEvents();
    const QImage other = tabTop(1);
    for (int i = 0; i < tabs.count(); ++i) EXPECT_EQ(tabs.tabRect(i), places[std::size_t(i)]) << i;
    ASSERT_EQ(current.size(), other.size());
    int differing = 0;
    for (int y = 0; y < current.height(); ++y)
        for (int x = 0; x < current.width(); ++x) differing += current.pixel(x, y) != other.pixel(x, y);
    EXPECT_GT(differing, current.width() / 2) << "the current tab's top edge is drawn above the others'";
    // Its title is bold, and the tab has the room for it.
    QFont bold = tabs.font();
    bold.setBold(true);
    EXPECT_GE(tabs.tabRect(0).width(), QFontMetrics(bold).horizontalAdvance(tabs.tabText(0)) + 7);
}

TEST(PropertySheetStatic, ForceForegroundWindowWithoutTargetChangesNothing) {
    EXPECT_EQ(ZltPropertySheet::ForceForegroundWindow(0), 0);
    ZltPropertySheet sheet{QStringLiteral("x")};
    sheet.show();
    sheet.activateWindow();
    if (QApplication::activeWindow() == &sheet) {
        EXPECT_EQ(ZltPropertySheet::ForceForegroundWindow(sheet.hwnd()), 0);
    }
}

// --- value controls ---

// Typing marks the edit (yellow) and typing back the stored text clears the mark; text set by the program, a
// read-only edit and a disabled edit are never marked; disabling a marked edit puts its stored value back.
TEST(ValueControls, AnEditMarksOnlyTheUsersChanges) {
    QWidget page;
    auto* edit = new ui::ZltEdit(1001, &page);
    edit->SetValueText(QStringLiteral("4.5"));
    edit->StoreValue();
    EXPECT_FALSE(edit->IsModified());

    typeKeys(edit, QStringLiteral("1"));
    EXPECT_TRUE(edit->IsModified());
    EXPECT_TRUE(edit->property("modified").toBool());
    EXPECT_EQ(edit->CurrentColour(), ui::ZltControl::kModifiedColour);
    typeKeys(edit, QStringLiteral("\b"));
    EXPECT_FALSE(edit->IsModified());
    EXPECT_EQ(edit->CurrentColour(), 0u);

    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(edit, &out);
    edit->SetValueText(QStringLiteral("7"));
    EXPECT_FALSE(edit->IsModified()) << "set by the program";

    for (bool readOnly : {true, false}) {
        auto* locked = new ui::ZltEdit(1002, &page);
        locked->StoreValue();
        if (readOnly)
            locked->setReadOnly(true);
        else
            locked->setEnabled(false);
        typeKeys(locked, QStringLiteral("9"));
        EXPECT_FALSE(locked->IsModified()) << readOnly;
    }

    typeKeys(edit, QStringLiteral("8"));
    ASSERT_TRUE(edit->IsModified());
    ui::EnableZltControl(false, edit);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(edit->IsModified());
    EXPECT_EQ(edit->text(), edit->StoredText());
}

// The refresh message empties an edit; the clear message makes the user's value the stored one.
TEST(ValueControls, TheMessagesOfThePageBase) {
    QWidget page;
    auto* edit = new ui::ZltEdit(1001, &page);
    edit->SetValueText(QStringLiteral("abc"));
    edit->StoreValue();
    typeKeys(edit, QStringLiteral("d"));
    edit->OnControlMessage(ui::WM_ZLT_CLEAR_MODIFIED);
    EXPECT_FALSE(edit->IsModified());
    EXPECT_EQ(edit->StoredText(), "abcd");
    edit->OnControlMessage(ui::WM_ZLT_REFRESH);
    EXPECT_TRUE(edit->text().isEmpty());
    edit->SetDisplayText(QStringLiteral("shown"));
    EXPECT_EQ(edit->GetText(), "shown");
    edit->ClearDisplayText();
    EXPECT_EQ(edit->GetText(), "");
    ui::ZltControl* found = nullptr;
    EXPECT_FALSE(ui::GetZltEditControl(edit, found));
    EXPECT_EQ(found, edit);
}

TEST(ValueControls, OnOffPictureFollowsThePolarity) {
    struct Case {
        int polarity;
        const char* text;
        int bitmap;
        int state;
    };
    for (const Case& c : {Case{1, "1", 133, 0}, Case{1, "0", 132, 1}, Case{1, "", 131, 2}, Case{0, "1", 132, 1},
                          Case{0, "0", 133, 0}}) {
        ui::ZltOnOffPic picture(1500, c.polarity);
        picture.SetValueText(QString::fromLatin1(c.text));
        EXPECT_EQ(picture.ShownBitmap(), c.bitmap) << c.polarity << " " << c.text;
        EXPECT_EQ(picture.GetImageState(), c.state);
    }
    ui::ZltOnOffPic disabled(1500, 1);
    disabled.setEnabled(false);
    disabled.SetValueText(QStringLiteral("1"));
    EXPECT_EQ(disabled.ShownBitmap(), 131);
}

// A button is marked when a click changes its stored check state and cleared when the next click restores it; a
// toggle button's click is no change of value.
TEST(ValueControls, AButtonMarksAClickThatChangesItsState) {
    QWidget page;
    auto* button = new ui::ZltButton(1600, false, &page);
    button->SetValueText(QStringLiteral("0"));
    button->StoreValue();
    button->click();
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(button->IsModified());
    button->click();
    EXPECT_FALSE(button->IsModified());
    auto* toggle = new ui::ZltButton(1601, true, &page);
    toggle->StoreValue();
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_FALSE(toggle->IsModified());
    EXPECT_TRUE(button->DiffersFrom(QStringLiteral("1")));
}
