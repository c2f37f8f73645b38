/*
 * Runs a wizard as a dialog: one list of pages is mirrored in a widget stack and a tab row, and
 * m_active is the index into all three. A click goes through PressButton to Move, Finish or
 * Cancel, which ask the active page first and then call SetActivePage or CloseSheet. Create or
 * DoModal must run first, since they call OnInitDialog and activate the start page. Escape, the
 * window's close button and posted commands join the same paths further in, each with its own
 * checks. Once m_closing is set, the sheet accepts no second end.
 */
#include "wizard/ZltPropertySheet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/AppLog.h"
#include "platform/AppContext.h"
#include "platform/Prompts.h"
#include "platform/ScreenFit.h"
#include "platform/Strings.h"
#include "wizard/ZltPropertySheetServices.h"

using namespace zlt;

namespace quazle {

namespace {
// String-table ids of the button captions that OnInitDialog loads. Finish has none here and keeps
// its built-in text.
constexpr unsigned kIdsNext = 105;
constexpr unsigned kIdsBack = 106;
constexpr unsigned kIdsCancel = 107;
constexpr unsigned kIdsHelp = 108;
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The pages' place in the sheet: as large as the largest page where the screen has the room, else no larger than the
// room, the page scrolling inside it, so that the sheet's own buttons stay on the screen.

class SheetPageArea : public QScrollArea {
public:
    explicit SheetPageArea(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
    }

    // updateGeometry tells the sheet's layout that the size hints below have changed. An unchanged
    // room returns first, so repeated fitting causes no new layout pass.
    void SetRoom(const QSize& room) {
        if (room == m_room) return;
        m_room = room;
        updateGeometry();
    }

    // QScrollArea's own hint is capped at a modest size whatever it holds. This one asks for the
    // full size of the pages, so scroll bars appear only when the room is too small.
    QSize sizeHint() const override {
        const QWidget* pages = widget();
        return pages ? fitted(pages->sizeHint().expandedTo(pages->minimumSizeHint())) : QScrollArea::sizeHint();
    }
    QSize minimumSizeHint() const override {
        const QWidget* pages = widget();
        return pages ? fitted(pages->minimumSizeHint()) : QScrollArea::minimumSizeHint();
    }

private:
    // The size, bounded by the room; a bound side leaves room for the scroll bar across the other.
    QSize fitted(QSize size) const {
        // Both sides are compared before either grows, so the width added for one scroll bar does
        // not by itself call for the other. With a room of 800x600, a scroll bar 16 wide and pages
        // of 700x900, the height is too large, the width becomes 716 and the result is 716x600.
        const bool tall = size.height() > m_room.height();
        const bool wide = size.width() > m_room.width();
        if (tall) size.rwidth() += verticalScrollBar()->sizeHint().width();
        if (wide) size.rheight() += horizontalScrollBar()->sizeHint().height();
        return size.boundedTo(m_room);
    }

    // Practically unbounded until FitPagesToScreen sets a real room.
    QSize m_room{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

// ---------------------------------------------------------------------------------------------------------------
// ZltPropertyPage

ZltPropertyPage::ZltPropertyPage(int templateId, QWidget* parent)
    : QWidget(parent),
      m_templateId(templateId),
      m_handle(this, [this](UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
          return WindowProc(msg, wParam, lParam, std::move(payload));
      }) {}

// The subclass's part is already gone here, so a message arriving just before this would reach the
// base WindowProc. A page that must stop receiving sooner calls UnregisterWindow itself.
ZltPropertyPage::~ZltPropertyPage() { m_handle.unregister(); }

LRESULT ZltPropertyPage::WindowProc(UINT, WPARAM, LPARAM, std::unique_ptr<MessagePayload>) { return 0; }

std::vector<QWidget*> ZltPropertyPage::Controls() const {
    std::vector<QWidget*> out;
    QList<QWidget*> children = findChildren<QWidget*>();
    for (QWidget* child : children)
        if (GetDlgCtrlID(child) != 0) out.push_back(child);
    return out;
}

// The flag is set before OnInitDialog runs, so a call that comes back here from inside it does not
// initialise the page twice.
void ZltPropertyPage::EnsureCreated() {
    if (m_created) return;
    m_created = true;
    OnInitDialog();
}

// ---------------------------------------------------------------------------------------------------------------
// ZltPropertySheet

ZltPropertySheet::ZltPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : QDialog(parent),
      m_startPage(selectPage),
      m_tabs(new CTabCtrlEx(this)),
      m_stack(new QStackedWidget(this)),
      m_pageArea(new SheetPageArea(this)),
      m_back(new QPushButton(QStringLiteral("< Back"), this)),
      m_next(new QPushButton(QStringLiteral("Next >"), this)),
      m_finish(new QPushButton(QStringLiteral("Finish"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_help(new QPushButton(QStringLiteral("Help"), this)),
      m_handle(this, [this](UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
          return WindowProc(msg, wParam, lParam, std::move(payload));
      }) {
    setWindowTitle(caption);
    // The tabs show where the wizard stands; only the buttons move between pages.
    m_tabs->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tabs->setFocusPolicy(Qt::NoFocus);
    // The tabs cannot be clicked, so scroll arrows would hide titles for good: the sheet is as wide as its tab row.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    SetDlgCtrlID(m_back, ID_WIZBACK);
    SetDlgCtrlID(m_next, ID_WIZNEXT);
    SetDlgCtrlID(m_finish, ID_WIZFINISH);
    SetDlgCtrlID(m_cancel, IDCANCEL);
    SetDlgCtrlID(m_help, IDHELP);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the
    // focused one. Turned off, the key reaches keyPressEvent, which drops it.
    for (QPushButton* b : {m_back, m_next, m_finish, m_cancel, m_help}) b->setAutoDefault(false);
    // Clicks take the same route as PressButton called from code, so both meet the same enabled
    // and visible checks.
    connect(m_back, &QPushButton::clicked, this, [this] { PressButton(ID_WIZBACK); });
    connect(m_next, &QPushButton::clicked, this, [this] { PressButton(ID_WIZNEXT); });
    connect(m_finish, &QPushButton::clicked, this, [this] { PressButton(ID_WIZFINISH); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { PressButton(IDCANCEL); });
    connect(m_help, &QPushButton::clicked, this, [this] { PressButton(IDHELP); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {m_back, m_next, m_finish, m_cancel, m_help}) buttons->addWidget(b);
    m_buttonRow = buttons;
    m_pageArea->setWidget(m_stack);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_pageArea, 1);
    layout->addLayout(buttons);
    // Brings the buttons in line with the initial flags, Back and Next, which hides Finish before
    // the first layout.
    UpdateButtons();
    // Every page, whatever it shows, keeps the sheet whole on the screen.
    keepOnScreen(this, [this] { FitPagesToScreen(); });
}

// Computes what is left for the pages once the fixed parts of the sheet are taken off the client
// room. An empty room leaves the previous bound in place.
void ZltPropertySheet::FitPagesToScreen() {
    const QRect room = clientRoom(this);
    if (room.isEmpty()) return;
    // What the sheet needs beside its pages: the tab row, the button row, the margins and the spacing between them.
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(layout()->spacing(), 0);
    // Three rows have two gaps, hence twice the spacing. With margins of 11, a tab row of 24, a
    // button row of 26 and a spacing of 6, the height is 22 + 24 + 26 + 12 = 84, so a room 600
    // high leaves 516 for the pages.
    const QSize around(margins.left() + margins.right(), margins.top() + margins.bottom() +
                                                             m_tabs->sizeHint().height() +
                                                             m_buttonRow->sizeHint().height() + 2 * spacing);
    // On a very small screen the difference can be zero or negative; the bound never drops below
    // 1x1.
    m_pageArea->SetRoom((room.size() - around).expandedTo(QSize(1, 1)));
    // Applies the new hints at once instead of waiting for the event loop, so the sheet's layout
    // is current on return.
    layout()->activate();
}

ZltPropertySheet::~ZltPropertySheet() {
    m_handle.unregister();
    // The pages belong to the subclass; they only leave the stack here.
    while (!m_pages.empty()) RemovePage(0);
}

// Appends to the list, the stack and the tab row together, which keeps their indexes equal. The
// tab title is read once here: set the title and PSP_USETITLE beforehand, or use SetTabText later.
// A null page is ignored.
void ZltPropertySheet::AddPage(ZltPropertyPage* page) {
    if (!page) return;
    page->m_pSheet = this;
    m_pages.push_back(page);
    m_stack->addWidget(page);
    m_tabs->addTab((page->m_pageFlags & PSP_USETITLE) ? page->GetTitle() : page->windowTitle());
}

void ZltPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    ZltPropertyPage* page = m_pages[static_cast<std::size_t>(index)];
    m_pages.erase(m_pages.begin() + index);
    m_stack->removeWidget(page);
    m_tabs->removeTab(index);
    // removeWidget leaves the stack as the page's parent, and the stack would delete the page
    // along with itself. Clearing the parent leaves the page to its owner.
    page->setParent(nullptr);
    page->m_pSheet = nullptr;
    // Keeps m_active on the same page. With page 2 active, removing page 0 makes it 1; removing
    // page 2 itself gives -1, and no page is active until SetActivePage is called.
    if (m_active == index)
        m_active = -1;
    else if (m_active > index)
        --m_active;
}

// An index out of range gives nullptr. GetActivePage relies on this while m_active is -1, and
// SetActivePage for pages it cannot find.
ZltPropertyPage* ZltPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int ZltPropertySheet::GetPageIndex(const ZltPropertyPage* page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

ZltPropertyPage* ZltPropertySheet::GetActivePage() const { return GetPage(m_active); }

bool ZltPropertySheet::SetActivePage(int index) {
    ZltPropertyPage* next = GetPage(index);
    if (!next) return false;
    // The old page is asked while it is still the active one, and a refusal leaves the sheet
    // untouched. Activating the current page again skips this question but still runs OnSetActive
    // below.
    if (ZltPropertyPage* current = GetActivePage(); current && current != next && !current->OnKillActive())
        return false;
    // Set before the page's own handlers run, so that OnInitDialog and OnSetActive already see
    // their page as the active one.
    m_active = index;
    next->EnsureCreated();
    m_stack->setCurrentWidget(next);
    m_tabs->setCurrentIndex(index);
    // Comes last, when the page is created and in front, so it can set the wizard buttons for
    // itself. Its return value has no effect on the result.
    next->OnSetActive();
    return true;
}

bool ZltPropertySheet::SetActivePage(ZltPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void ZltPropertySheet::SetWizardButtons(unsigned flags) {
    m_wizardButtons = flags;
    UpdateButtons();
}

// Next and Finish share one place: either finish flag swaps Next for Finish, and
// PSWIZB_DISABLEDFINISH alone shows it greyed. Flags 0x9 give Back enabled and Finish greyed;
// flags 0 give Back and Next, both greyed. Cancel and Help are not touched.
void ZltPropertySheet::UpdateButtons() {
    const bool finish = (m_wizardButtons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    m_back->setEnabled((m_wizardButtons & PSWIZB_BACK) != 0);
    m_next->setVisible(!finish);
    m_next->setEnabled((m_wizardButtons & PSWIZB_NEXT) != 0);
    m_finish->setVisible(finish);
    m_finish->setEnabled((m_wizardButtons & PSWIZB_FINISH) != 0);
}

QPushButton* ZltPropertySheet::GetButton(int id) const {
    switch (id) {
        case ID_WIZBACK:
            return m_back;
        case ID_WIZNEXT:
            return m_next;
        case ID_WIZFINISH:
            return m_finish;
        case IDCANCEL:
            return m_cancel;
        case IDHELP:
            return m_help;
        default:
            return nullptr;
    }
}

void ZltPropertySheet::PressButton(int id) {
    QPushButton* button = GetButton(id);
    // isVisibleTo ignores whether the sheet itself is on the screen, so buttons can be pressed
    // before it is shown. A button hidden within the sheet, such as Next on a finish page, still
    // does nothing.
    if (!button || !button->isEnabled() || !button->isVisibleTo(this)) return;
    switch (id) {
        case ID_WIZBACK:
            Move(false);
            break;
        case ID_WIZNEXT:
            Move(true);
            break;
        case ID_WIZFINISH:
            Finish();
            break;
        case IDCANCEL:
            Cancel();
            break;
        case IDHELP:
            if (ZltPropertyPage* page = GetActivePage()) page->OnHelp();
            break;
        default:
            break;
    }
}

void ZltPropertySheet::Move(bool forward) {
    ZltPropertyPage* page = GetActivePage();
    if (!page) return;
    const LRESULT answer = forward ? page->OnWizardNext() : page->OnWizardBack();
    if (answer == -1 || GetActivePage() != page) return;  // stay, or the page already moved the sheet
    // An answer of 0 means the neighbour: from page 2, back gives 1 and forward gives 3. Forward
    // from the last page gives an index equal to the page count, and the range check below drops
    // the move.
    int target = m_active + (forward ? 1 : -1);
    // Other answers are template ids, looked up among the pages; if two share an id, the later one
    // wins. An unknown id leaves target at -1 and the sheet stays. SetActivePage may still be
    // refused by OnKillActive.
    if (answer != 0) {
        target = -1;
        for (int i = 0; i < GetPageCount(); ++i)
            if (GetPage(i)->GetTemplateId() == answer) target = i;
    }
    if (target >= 0 && target < GetPageCount()) SetActivePage(target);
}

// Asks the active page alone; the other pages first hear of the end through OnPageDestroy. Without
// an active page the sheet closes at once.
void ZltPropertySheet::Finish() {
    ZltPropertyPage* page = GetActivePage();
    if (page && !page->OnWizardFinish()) return;
    CloseSheet(IDOK);
}

void ZltPropertySheet::Cancel() {
    if (m_closing) return;
    ZltPropertyPage* page = GetActivePage();
    if (page) {
        // The veto comes before OnCancel, so a page can undo its work in OnCancel knowing that the
        // sheet will close.
        if (!page->OnQueryCancel()) return;
        page->OnCancel();
    }
    CloseSheet(IDCANCEL);
}

void ZltPropertySheet::CloseSheet(int result) {
    if (m_closing) return;
    // Set before the callbacks, so a page that cancels or finishes again from OnPageDestroy cannot
    // start a second close. It also lets reject and closeEvent pass straight to QDialog.
    m_closing = true;
    // Pages never shown are told too, so a handler must not assume that its OnInitDialog has run.
    for (ZltPropertyPage* page : m_pages) page->OnPageDestroy();
    OnDestroy();
    done(result);
}

void ZltPropertySheet::Create() {
    if (!m_created) {
        m_created = true;
        OnInitDialog();
        // OnInitDialog runs first, so pages it adds are counted here. The start index is clamped:
        // with five pages, 7 becomes 4 and -1 becomes 0.
        if (GetPageCount() > 0) SetActivePage(std::clamp(m_startPage, 0, GetPageCount() - 1));
    }
    show();
}

int ZltPropertySheet::DoModal() {
    if (!m_created) {
        m_created = true;
        OnInitDialog();
        if (GetPageCount() > 0) SetActivePage(std::clamp(m_startPage, 0, GetPageCount() - 1));
    }
    // A page may close the sheet while it is being set up. exec would then show a sheet that has
    // already ended and wait on it, so the result stored by done is returned instead.
    if (m_closing) return result();
    return exec();
}

bool ZltPropertySheet::OnInitDialog() {
    WriteLog(GetAppLog(), LOG_DEBUG, "inside ZltPropertySheet::OnInitDialog");
    WriteLog(GetAppLog(), LOG_DEBUG, "invoked CPropertySheet::OnInitDialog");
    if (const HWND main = IAppContext::instance().GetMainWindow(); main != 0) ForceForegroundWindow(main);
    // The tab colour methods return false until this has run, so an override of OnInitDialog has
    // to call this one before it colours tabs.
    m_tabs->SubclassSheetTabs(this);
    const std::pair<QPushButton*, unsigned> captions[] = {
        {m_next, kIdsNext}, {m_back, kIdsBack}, {m_cancel, kIdsCancel}, {m_help, kIdsHelp}};
    for (const auto& [button, id] : captions) {
        // A missing or empty string keeps the caption from the constructor; a longer one is cut to
        // 254 characters.
        const QString text = LoadString(id).left(254);
        if (!text.isEmpty()) button->setText(text);
    }
    WriteLog(GetAppLog(), LOG_DEBUG, "Exiting ZltPropertySheet::OnInitDialog");
    return true;
}

LRESULT ZltPropertySheet::WindowProc(UINT msg, WPARAM wParam, LPARAM, std::unique_ptr<MessagePayload>) {
    switch (msg) {
        case WM_COMMAND:
            // A command posted to the sheet acts as its button would, enabled or not (the retry prompt's "close"
            // cancels the wizard while Cancel may be greyed).
            switch (static_cast<int>(wParam & 0xFFFF)) {
                case IDCANCEL:
                    Cancel();
                    break;
                case ID_WIZNEXT:
                    Move(true);
                    break;
                case ID_WIZBACK:
                    Move(false);
                    break;
                case IDHELP:
                    break;  // the Help command itself does nothing; F1 starts the page's help
                default:
                    break;
            }
            return 0;
        case WM_HELP:
            if (ZltPropertyPage* page = GetActivePage()) page->OnHelp();
            return 1;
        case WM_SETCURSOR:
            // The answer 1 tells the sender that the cursor has been dealt with; 0 leaves it to
            // the sender.
            return HandleSetCursor() ? 1 : 0;
        default:
            return 0;
    }
}

bool ZltPropertySheet::HandleSetCursor() {
    IWizardApp& app = IWizardApp::instance();
    if (!app.IsBusy()) return false;
    app.DoWaitCursor(1);
    return true;
}

void ZltPropertySheet::OnDestroy() {
    // The launch runs the sheet as the application's main window; its end ends the program's message loop.
    if (IAppContext::instance().GetMainWindow() == hwnd()) PostQuitMessage(0);
}

// Return and Enter are swallowed here. Other keys go on to QDialog, which turns Escape into a call
// of reject.
void ZltPropertySheet::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_F1:
            if (ZltPropertyPage* page = GetActivePage()) page->OnHelp();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return;  // no default button: Enter in a field does not move the wizard
        default:
            QDialog::keyPressEvent(event);
    }
}

void ZltPropertySheet::reject() {
    // Escape: the same path as the Cancel button, with its question and veto.
    if (m_closing) {
        QDialog::reject();
        return;
    }
    // A greyed Cancel button blocks Escape as well. ConfirmEscape is asked first, and the page's
    // OnQueryCancel can still refuse afterwards.
    if (m_cancel->isEnabled() && ConfirmEscape()) Cancel();
}

void ZltPropertySheet::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        QDialog::closeEvent(event);
        return;
    }
    // The window stays open unless the Cancel path agrees, and then CloseSheet ends it through
    // done. Unlike Escape, this route checks neither the Cancel button's state nor ConfirmEscape.
    event->ignore();
    Cancel();
}

// --- tab colours ---

bool ZltPropertySheet::SetTabColor(int index, COLORREF colour) {
    // The order of the two tests matters in these colour methods: the tab row is not asked for a
    // colour before it is subclassed.
    return m_tabs->IsSubclassed() && m_tabs->SetTabColor(index, colour);
}

bool ZltPropertySheet::GetTabColor(int index, COLORREF& colour) const {
    return m_tabs->IsSubclassed() && m_tabs->GetTabColor(index, colour);
}

bool ZltPropertySheet::IsTabColorDefault(int index) const {
    return m_tabs->IsSubclassed() && m_tabs->HasNoColor(index);
}

bool ZltPropertySheet::ClearTabColor(int index) { return m_tabs->IsSubclassed() && m_tabs->ClearTabColor(index); }

void ZltPropertySheet::RedrawTab(int index) { m_tabs->update(m_tabs->tabRect(index)); }

void ZltPropertySheet::RedrawTabs() { m_tabs->update(); }

void ZltPropertySheet::SetTabText(int index, const QString& text) { m_tabs->setTabText(index, text); }

// Goes by the tabs' colours alone, so whoever writes the changes must also clear or recolour the
// tab. Tabs without a colour are skipped, and only an exact match with kUnsavedColour counts.
bool ZltPropertySheet::HasUnsavedPages() const {
    for (int i = 0; i < m_tabs->ColorEntryCount(); ++i) {
        COLORREF colour = 0;
        if (!m_tabs->HasNoColor(i) && m_tabs->GetTabColor(i, colour) && colour == kUnsavedColour) return true;
    }
    return false;
}

// Codes other than SW_HIDE show the button. UpdateButtons changes only whether Back is enabled, so
// a hidden Back stays hidden through SetWizardButtons, and PressButton ignores it meanwhile.
void ZltPropertySheet::ShowBackButton(int showCode) { m_back->setVisible(showCode != SW_HIDE); }

HWND ZltPropertySheet::ForceForegroundWindow(HWND target) {
    WriteLog(GetAppLog(), LOG_DEBUG, "ZltPropertySheet::ForceForegroundWindow function entry");
    auto* to = qobject_cast<QWidget*>(windowObject(target));
    // A handle that leads to no object, or to one that is not a widget, ends here with 0.
    if (!to) {
        WriteLog(GetAppLog(), LOG_DEBUG, "ZltPropertySheet::ForceForegroundWindow hTo is NULL");
        return 0;
    }
    QWidget* from = QApplication::activeWindow();
    if (!from) {
        WriteLog(GetAppLog(), LOG_DEBUG, "ZltPropertySheet::ForceForegroundWindow hFrom is NULL");
        // With no active window in this program the target is still raised, but there is no
        // earlier window to return, so the answer is 0.
        to->raise();
        to->activateWindow();
        return 0;
    }
    // The target may be a child widget, so its top-level window is what is compared with the
    // active one.
    if (from == to->window()) {
        WriteLog(GetAppLog(), LOG_DEBUG, "ZltPropertySheet::ForceForegroundWindow hTo == hFrom");
        return 0;
    }
    // One process, one GUI thread: the front window is always this thread's.
    WriteLog(GetAppLog(), LOG_DEBUG, "ZltPropertySheet::ForceForegroundWindow threadid == pid");
    to->raise();
    to->activateWindow();
    // Returns the window that was in front, so that a caller can bring it back later.
    return zlt::windowHandle(from);
}

}  // namespace quazle
