/*
 * Ties a wizard page to one device group: values the group reports go into the page's controls,
 * and values the user changed go back to the device. InitClientGroup fetches the group and gives
 * it this page's window and message numbers; until then the group pointer is null and the other
 * methods skip their group work. Messages enter through WindowProc, which hands them to the
 * handlers. A write reports its outcome by a posted WM_PAGE_WRITE_DONE, so the completion runs
 * after the writing code has returned. Once m_destroying is set, incoming data is refused.
 */
#include "wizard/ConfigPage.h"

#include <QCoreApplication>
#include <QLabel>
#include <atomic>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/ZltUtility.h"
#include "device/ClientSideItem.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "wizard/ZltControl.h"
#include "wizard/ZltPropertySheetServices.h"

using namespace zlt;

namespace quazle {

namespace {
constexpr unsigned kIdsUnsavedPages = 109;
constexpr unsigned kIdsDiscardTestData = 110;
constexpr unsigned kIdsCaption = 132;
constexpr unsigned kIdsExited = 210;
constexpr unsigned kIdsReadFailure = 64256;
constexpr unsigned kHelpContextBase = 0x20000;
// Top bit of the delay passed to WriteChangedItems; the lower 31 bits stay the pause. 0x80000064
// means a pause of 100 with read-back.
constexpr std::uint32_t kReadBackBit = 0x80000000u;

// One help request at a time in the process.
std::atomic<bool> g_helpPending{false};
}  // namespace

// The group source is merely stored here. InitClientGroup calls it later, so building a page does
// not create its group.
ConfigPage::ConfigPage(int templateId, int updaterNumber, GroupSource groupSource, int textId)
    : ZltPropertyPage(templateId),
      m_updaterNumber(updaterNumber),
      m_updater(this, updaterNumber),
      m_textId(textId),
      m_groupSource(std::move(groupSource)),
      m_notice(new QLabel(this)) {
    AddControl(IDC_PAGE_NOTICE, m_notice);
    m_notice->setWordWrap(true);
    // The notice comes and goes while the user works the page: its room stays, so the controls below never move.
    reserveStatusRoom(m_notice, 2);
    m_notice->hide();
    m_refreshTimer.setInterval(6000);
    // A tick takes the same path as the group's own data message. Its wParam of 0 leaves
    // m_firstUpdatePending as it is.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { PostMessage(hwnd(), WM_GROUP_DATA_CHANGED, 0, 0); });
}

ConfigPage::~ConfigPage() {
    // Set before the window is unregistered, so a liveness question arriving in between is
    // answered with a refusal.
    m_destroying = true;
    UnregisterWindow();
}

void ConfigPage::InitClientGroup() {
    // The source is asked only while no group is held. A repeated call keeps the group but renews
    // the helper and the registration.
    if (!m_pClientGroup && m_groupSource) m_pClientGroup = m_groupSource();
    if (!m_pClientGroup) return;
    m_helper = ZltGroupHelper(m_pClientGroup, this);
    // The page window exists already here; every activation hands it to the group again.
    m_pClientGroup->Init(hwnd(), WM_GROUP_DATA_CHANGED, WM_GROUP_WRITE_COMPLETE, false);
}

bool ConfigPage::OnInitDialog() {
    if (m_pClientGroup) {
        m_updater.Update(m_pClientGroup, true);
        m_updater.BindControls(m_pClientGroup);
    }
    return true;
}

bool ConfigPage::OnSetActive() {
    if (m_pClientGroup) m_pClientGroup->SetCallbackWindow(hwnd());
    m_active = true;
    WriteLog(GetAppLog(), LOG_DEBUG, "ConfigPage::OnSetActive");
    if (GetSheet() && !GetSheet()->IsWizardMode()) m_bActivatedAtLeastOnce = true;
    WriteLog(GetAppLog(), LOG_DEBUG, "return CPropertyPage::OnSetActive()");
    return true;
}

bool ConfigPage::OnKillActive() {
    // In wizard mode a page that was left stays active and goes on showing incoming data. In a
    // plain sheet OnGroupDataChanged passes it over until the next OnSetActive.
    if (GetSheet() && !GetSheet()->IsWizardMode() && m_pClientGroup) m_active = false;
    return true;
}

void ConfigPage::DoDataExchange(bool save, bool& ok) {
    (void)ok;
    if (!save && m_updater.HasCommFailure()) SendToValueControls(ui::WM_ZLT_REFRESH);
}

bool ConfigPage::UpdateData(bool save) {
    // A DoDataExchange override refuses by clearing ok. The base version leaves it alone, so
    // without an override the result is true.
    bool ok = true;
    DoDataExchange(save, ok);
    return ok;
}

void ConfigPage::SendToValueControls(UINT msg) {
    for (QWidget* child : findChildren<QWidget*>())
        if (auto* control = dynamic_cast<ui::ZltControl*>(child)) control->OnControlMessage(msg);
}

// Writes only after UpdateData(true) has accepted the fields. A refusal, a failed write and a
// standard exception all end in the same posted message with 0, so OnWriteComplete runs for
// failures too.
LRESULT ConfigPage::WriteChangedItems(int delay, int /*mode*/) {
    bool success = false;
    try {
        const auto bits = static_cast<std::uint32_t>(delay);
        const bool readBack = (bits & kReadBackBit) != 0;
        const int pause = static_cast<int>(bits & ~kReadBackBit);
        if (UpdateData(true) && m_helper.WriteModifiedValues(pause, readBack) == S_OK) {
            m_written = true;
            success = true;
            ClearWrittenEdits();
            if (m_pClientGroup) m_updater.Update(m_pClientGroup, false);
            // Comes last because it reads the modified marks that the two steps before it may
            // change.
            UpdateTabColour();
        } else {
            m_written = false;
        }
    } catch (const std::exception& e) {
        WriteLog(GetAppLog(), LOG_ERROR, "ConfigPage::WriteChangedItems failed: %s", e.what());
        success = false;
    }
    PostMessage(hwnd(), WM_PAGE_WRITE_DONE, success ? 1 : 0, 0);
    return 0;
}

// Only OnOK sets m_okPending, so an ordinary write ends here without a cancel. After OK, a failed
// write (0) stops short of OnCancel, and the cleared flag keeps a later write from triggering it.
void ConfigPage::OnWriteComplete(int result) {
    IWizardApp::instance().DoWaitCursor(-1);
    if (m_okPending) {
        m_okPending = false;
        if (result == 1) OnCancel();
    }
}

bool ConfigPage::IsGroupModified() const { return m_pClientGroup && m_pClientGroup->AnyControlModified(); }

// Without changes OK goes straight to OnCancel. With changes that step waits for the posted
// result, which OnWriteComplete checks.
void ConfigPage::OnOK() {
    if (IsGroupModified()) {
        m_okPending = true;
        const HRESULT result = m_helper.WriteModifiedValues(100, true);
        if (result == S_OK) {
            ClearWrittenEdits();
            if (m_pClientGroup) m_updater.Update(m_pClientGroup, false);
            UpdateTabColour();
        }
        PostMessage(hwnd(), WM_PAGE_WRITE_DONE, result == S_OK ? 1 : 0, 0);
        return;
    }
    OnCancel();
}

void ConfigPage::ClearWrittenEdits() {
    // What was written is no unsaved change any more: the edits take their text as the stored value, so the
    // update that follows shows the value read back and the tab loses its colour.
    if (!m_pClientGroup) return;
    for (ClientSideItem* item : m_pClientGroup->GetAllItems()) {
        for (int id : item->GetFixedArgList(1)) {
            // Ids of zero or less name no control. An id whose control is missing or is no ZltEdit
            // gives null from the cast and is skipped as well.
            if (id <= 0) continue;
            if (auto* edit = dynamic_cast<ui::ZltEdit*>(GetDlgItem(id)); edit && edit->IsModified())
                edit->ClearModified(true);
        }
    }
}

void ConfigPage::OnCancel() {
    // The question is asked; the cancel goes on whatever the answer.
    if (GetSheet() && GetSheet()->HasUnsavedPages())
        showPrompt(LoadString(kIdsUnsavedPages), LoadString(kIdsCaption), MB_YESNO | MB_ICONQUESTION, hwnd());
}

// Returning false keeps the sheet open. A retry state of RETRY_STATE_CLOSE lets the cancel through
// with neither question nor audit event; otherwise a running test needs confirmation first, and
// answering No leaves the test flags untouched.
bool ConfigPage::OnQueryCancel() {
    IAppContext& context = IAppContext::instance();
    if (context.ConnectionRetryState().load() == RETRY_STATE_CLOSE) return true;
    IWizardApp& app = IWizardApp::instance();
    if (app.IsTestInProgress()) {
        const int answer =
            ZltMessageBox(hwnd(), LoadString(kIdsDiscardTestData), LoadString(kIdsCaption), MB_YESNO | MB_ICONWARNING);
        if (answer == IDNO) return false;
        app.SetCancelConfirmed(true);
        app.SetTestInProgress(false);
    }
    const QString reason = LoadString(kIdsExited);
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupId), QString::fromLatin1(kAuditCategoryId), reason);
    WriteLog(GetAppLog(), LOG_DEBUG, reason);
    return true;
}

void ConfigPage::RefreshFromGroup(bool sendRefresh) {
    if (sendRefresh) SendToValueControls(ui::WM_ZLT_CLEAR_MODIFIED);
    if (m_pClientGroup) m_updater.Update(m_pClientGroup, false);
    UpdateData(true);
    UpdateTabColour();
}

// One modified control is enough to colour the tab. The tab is redrawn only when its colour really
// changes, so the data messages that keep calling this do not repaint it each time.
void ConfigPage::UpdateTabColour() {
    ZltPropertySheet* sheet = GetSheet();
    if (!sheet) return;
    const int index = sheet->GetPageIndex(this);
    bool modified = false;
    for (QWidget* control : Controls()) {
        if (auto* value = dynamic_cast<ui::ZltControl*>(control); value && value->IsModified()) {
            modified = true;
            break;
        }
    }
    if (modified) {
        COLORREF colour = 0;
        if (sheet->IsTabColorDefault(index) || !sheet->GetTabColor(index, colour) ||
            colour != ZltPropertySheet::kUnsavedColour) {
            sheet->SetTabColor(index, ZltPropertySheet::kUnsavedColour);
            sheet->RedrawTab(index);
        }
    } else if (COLORREF colour = 0; !sheet->IsTabColorDefault(index) && sheet->GetTabColor(index, colour)) {
        sheet->ClearTabColor(index);
        sheet->RedrawTab(index);
    }
}

void ConfigPage::EnableControls(bool enable, std::initializer_list<int> ids) {
    if (m_destroying) return;
    for (int id : ids)
        if (QWidget* control = GetDlgItem(id)) control->setEnabled(enable);
}

void ConfigPage::ShowControls(bool show, std::initializer_list<int> ids) {
    if (m_destroying) return;
    for (int id : ids)
        if (QWidget* control = GetDlgItem(id)) control->setVisible(show);
}

void ConfigPage::DeactivateGroupItems() {
    if (m_pClientGroup) m_pClientGroup->ActivateAllItems(false);
}

void ConfigPage::StartHelp() {
    // Template id 100 (0x64) gives context 0x20064. A page without a template id uses 0, the same
    // context the fallback below opens.
    const unsigned context = GetTemplateId() != 0 ? unsigned(GetTemplateId()) + kHelpContextBase : 0;
    bool expected = false;
    // The exchange succeeds for one caller only; a second request returns here until the flag is
    // cleared. The queued call holds the context by value and hangs on the application object, so
    // it still runs if the page is gone by then.
    if (!g_helpPending.compare_exchange_strong(expected, true)) return;
    // The viewer opens outside this handler, so F1 returns at once; the flag holds until it has opened.
    QTimer::singleShot(0, QCoreApplication::instance(), [context] {
        if (!IWizardApp::instance().ShowHelp(context)) IWizardApp::instance().ShowHelp(0);
        g_helpPending.store(false);
    });
}

bool ConfigPage::IsHelpPending() { return g_helpPending.load(); }

void ConfigPage::StartRefreshTimer(int ms) { m_refreshTimer.start(ms); }

void ConfigPage::KillRefreshTimer() { m_refreshTimer.stop(); }

void ConfigPage::OnPageDestroy() {
    // Also stops the effect of a tick already posted: OnGroupDataChanged tests this flag before it
    // touches the group.
    m_destroying = true;
    m_refreshTimer.stop();
}

LRESULT ConfigPage::OnGroupDataChanged(WPARAM wParam, LPARAM) {
    if (m_pClientGroup && m_active && !m_destroying) {
        try {
            m_pClientGroup->IncrementUseCount();
            m_updater.Update(m_pClientGroup, true);
            UpdateTabColour();
            m_pClientGroup->DecrementUseCount();
        } catch (const std::exception& e) {
            WriteLog(GetAppLog(), LOG_ERROR, "ConfigPage data update failed: %s", e.what());
        }
    }
    // Done even when the page was inactive and nothing was shown: wParam 1 ends the wait for the
    // first update either way.
    if (wParam == 1) m_firstUpdatePending = false;
    return 0;
}

LRESULT ConfigPage::OnReadFailureWarning(WPARAM wParam) {
    if (wParam == 1) {
        m_notice->setText(LoadString(kIdsReadFailure));
        m_notice->show();
    } else {
        m_notice->hide();
    }
    return 1;
}

LRESULT ConfigPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_GROUP_DATA_CHANGED:
            return OnGroupDataChanged(wParam, lParam);
        case WM_QUERY_ACCEPT_UPDATE:
            return m_destroying ? kRefuseUpdate : kAcceptUpdate;
        case WM_PAGE_WRITE_CHANGED:
            return WriteChangedItems(static_cast<int>(wParam), static_cast<int>(lParam));
        case WM_PAGE_WRITE_DONE:
            OnWriteComplete(static_cast<int>(wParam));
            return 0;
        case WM_READ_FAILURE_WARNING:
            return OnReadFailureWarning(wParam);
        // WM_GROUP_WRITE_COMPLETE has no case here and goes to the base class like other unlisted
        // messages; the page's own completion is WM_PAGE_WRITE_DONE.
        default:
            return ZltPropertyPage::WindowProc(msg, wParam, lParam, std::move(payload));
    }
}

}  // namespace quazle
