// The program's property sheet in wizard mode: a dialog with stacked pages, a tab row and the Back / Next /
// Finish / Cancel / Help buttons, with the contract the pages rely on:
// - SetWizardButtons takes any PSWIZB_* combination, none at all included;
// - OnWizardNext / OnWizardBack return 0 for the neighbour, -1 to stay, or the template id of the page to jump to;
// - OnKillActive can refuse leaving, OnQueryCancel can veto a cancel;
// - SetActivePage jumps to any page.
// A page is a ZltPropertyPage: a widget that is also a window (messages by handle) and keeps its controls by id.
#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "platform/Messages.h"
#include "wizard/CTabCtrlEx.h"

class QHBoxLayout;
class QPushButton;
class QStackedWidget;

namespace quazle {

using zlt::HWND;
using zlt::LPARAM;
using zlt::LRESULT;
using zlt::UINT;
using zlt::WPARAM;

// Wizard buttons.
enum : unsigned { PSWIZB_BACK = 0x1, PSWIZB_NEXT = 0x2, PSWIZB_FINISH = 0x4, PSWIZB_DISABLEDFINISH = 0x8 };
// Sheet header flags.
enum : unsigned { PSH_WIZARD = 0x20 };
// Page flags.
enum : unsigned { PSP_USETITLE = 0x8 };
// Ids of the sheet's buttons.
enum : int { IDHELP = 9, ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024, ID_WIZFINISH = 0x3025 };
// Messages the sheet and pages take besides the programs' own.
enum : UINT { WM_HELP = 0x0053, WM_SETCURSOR = 0x0020 };
// ShowWindow codes.
enum : int { SW_HIDE = 0, SW_SHOW = 5 };

class ZltPropertySheet;
class SheetPageArea;

class ZltPropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit ZltPropertyPage(int templateId, QWidget* parent = nullptr);
    ~ZltPropertyPage() override;

    HWND hwnd() const { return m_handle.hwnd(); }
    int GetTemplateId() const { return m_templateId; }
    ZltPropertySheet* GetSheet() const { return m_pSheet; }

    // The page's tab title (used with PSP_USETITLE).
    void SetTitle(const QString& title) { m_title = title; }
    QString GetTitle() const { return m_title; }
    unsigned& PageFlags() { return m_pageFlags; }

    // Controls by id: registered once, found by id (nullptr when the page has none with that id).
    template <typename W>
    W* AddControl(int id, W* control) {
        zlt::SetDlgCtrlID(control, id);
        m_controls.insert(id, control);
        return control;
    }
    QWidget* GetDlgItem(int id) const { return m_controls.value(id); }
    // The registered controls in the order they were added (the page's tab order).
    std::vector<QWidget*> Controls() const;

    // True once OnInitDialog ran (the sheet runs it when it first shows the page).
    bool IsDialogCreated() const { return m_created; }
    void EnsureCreated();

    // --- what the sheet calls ---
    virtual bool OnInitDialog() { return true; }
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return true; }
    virtual LRESULT OnWizardNext() { return 0; }
    virtual LRESULT OnWizardBack() { return 0; }
    virtual bool OnWizardFinish() { return true; }
    virtual bool OnQueryCancel() { return true; }
    virtual void OnCancel() {}
    virtual void OnOK() {}
    // The Help command (F1 on the sheet, the Help button).
    virtual void OnHelp() {}
    // The sheet window is being destroyed.
    virtual void OnPageDestroy() {}
    // Stops receiving messages (the page or its sheet is going; a sender then gets no answer instead of waiting).
    void UnregisterWindow() { m_handle.unregister(); }

protected:
    // Messages to the page's handle, on the GUI thread. The default answers 0.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload);

private:
    friend class ZltPropertySheet;

    int m_templateId;
    QString m_title;
    unsigned m_pageFlags = 0;
    ZltPropertySheet* m_pSheet = nullptr;
    bool m_created = false;
    QHash<int, QWidget*> m_controls;
    std::vector<int> m_controlOrder;
    zlt::WindowHandle m_handle;
};

class ZltPropertySheet : public QDialog {
    Q_OBJECT
public:
    ZltPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
    ~ZltPropertySheet() override;

    HWND hwnd() const { return m_handle.hwnd(); }

    // Pages are owned by whoever built them (the sheet's subclass keeps them as members).
    void AddPage(ZltPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    ZltPropertyPage* GetPage(int index) const;
    int GetPageIndex(const ZltPropertyPage* page) const;
    ZltPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_active; }
    // Activates a page: the active page's OnKillActive may refuse; the new one is created on its first show and
    // gets OnSetActive. False when refused or out of range.
    bool SetActivePage(int index);
    bool SetActivePage(ZltPropertyPage* page);

    unsigned& SheetFlags() { return m_sheetFlags; }
    bool IsWizardMode() const { return (m_sheetFlags & PSH_WIZARD) != 0; }
    void SetWizardButtons(unsigned flags);
    unsigned GetWizardButtons() const { return m_wizardButtons; }

    // Presses a button as the user would: ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL, IDHELP. Disabled
    // buttons do nothing.
    void PressButton(int id);
    QPushButton* GetButton(int id) const;

    // Builds the window (OnInitDialog, first page) and shows it without a modal loop (tests, embedding).
    void Create();
    // Builds the window and runs it modally; returns IDOK (Finish) or IDCANCEL.
    int DoModal();

    CTabCtrlEx* GetTabControl() const { return m_tabs; }
    // Tab colours; each returns false while the tab row is not owner-drawn (before OnInitDialog).
    bool SetTabColor(int index, COLORREF colour);
    bool GetTabColor(int index, COLORREF& colour) const;
    bool IsTabColorDefault(int index) const;
    bool ClearTabColor(int index);
    void RedrawTab(int index);
    void RedrawTabs();
    void SetTabText(int index, const QString& text);
    // True when a tab has the colour of unwritten changes (yellow).
    bool HasUnsavedPages() const;
    void ShowBackButton(int showCode);

    // Brings a window to the front; returns the window that was in front before when it acted, else 0.
    static HWND ForceForegroundWindow(HWND target);

    static constexpr COLORREF kUnsavedColour = RGB(255, 255, 0);

protected:
    virtual bool OnInitDialog();
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload);
    // While the application is busy the wait cursor stays; true when handled.
    virtual bool HandleSetCursor();
    // Called once the sheet window is being destroyed (closed by Finish or Cancel).
    virtual void OnDestroy();

    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    // Esc is easily pressed by mistake: a sheet may ask before it takes the Cancel path. True goes on.
    virtual bool ConfirmEscape() { return true; }
    void closeEvent(QCloseEvent* event) override;
    void UnregisterWindow() { m_handle.unregister(); }

private:
    void Move(bool forward);
    void Finish();
    void Cancel();
    void CloseSheet(int result);
    void UpdateButtons();
    // Bounds the pages' place by the room the screen leaves the sheet.
    void FitPagesToScreen();

    unsigned m_sheetFlags = 0;
    unsigned m_wizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
    int m_startPage;
    int m_active = -1;
    bool m_created = false;
    bool m_closing = false;
    std::vector<ZltPropertyPage*> m_pages;
    CTabCtrlEx* m_tabs;
    QStackedWidget* m_stack;
    SheetPageArea* m_pageArea;
    QHBoxLayout* m_buttonRow = nullptr;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    QPushButton* m_cancel;
    QPushButton* m_help;
    zlt::WindowHandle m_handle;
};

}  // namespace quazle
