// The base of every wizard page: the page's link to one device group, whose item values it shows in the page's
// controls (ZltWindowUpdater) and into which it writes what the user changed (ZltGroupHelper); the tab colour of
// unwritten changes; the device read-failure notice; the answer to the request thread's liveness question; the
// cancel rules with their audit event; the refresh timer; and the help.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>
#include <initializer_list>

#include "device/DoServerRequestsThread.h"
#include "device/ZltGroupHelper.h"
#include "wizard/ZltPropertySheet.h"
#include "wizard/ZltWindowUpdater.h"

class QLabel;

namespace zlt {
class ZltGroup;
}

namespace quazle {

// Messages of the page base.
enum : UINT {
    WM_GROUP_DATA_CHANGED = 0x465,
    WM_PAGE_WRITE_CHANGED = 0x472,
    WM_PAGE_WRITE_DONE = 0x475,
    WM_GROUP_WRITE_COMPLETE = 0x49A,
};
// The liveness answers (WM_QUERY_ACCEPT_UPDATE): deliver the data, or drop it (the page is going).
inline constexpr LRESULT kAcceptUpdate = WINDOW_ACCEPTS_UPDATE;
inline constexpr LRESULT kRefuseUpdate = -1;
// The refresh timer pages start (it posts the data message to the page).
inline constexpr int kRefreshTimerId = 300;
// The page's notice line (read failure; page 1 also shows its wait text there).
inline constexpr int IDC_PAGE_NOTICE = 1010;

// Audit identifiers of the test program's events.
inline constexpr const char* kAuditGroupId = "82A7A793-91C7-11d5-A5B6-006008AF8E7D";
inline constexpr const char* kAuditCategoryId = "2A41ADC0-9266-11d5-A5B7-006008AF8E7D";

class ConfigPage : public ZltPropertyPage {
    Q_OBJECT
public:
    using GroupSource = std::function<zlt::ZltGroup*()>;

    // groupSource gives the page's group (creating it on first use); empty for a page without a group.
    ConfigPage(int templateId, int updaterNumber, GroupSource groupSource, int textId);
    ~ConfigPage() override;

    // Takes the group from the source and initialises it for this page (data 0x465, write completion 0x49A).
    void InitClientGroup();
    zlt::ZltGroup* GetClientGroup() const { return m_pClientGroup; }

    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    bool OnQueryCancel() override;
    void OnCancel() override;
    void OnOK() override;
    void OnHelp() override { StartHelp(); }

    // Moves the page's members into the controls (save false) or back (save true); false when a field refused.
    bool UpdateData(bool save);

    virtual void OnWriteComplete(int result);
    virtual LRESULT WriteChangedItems(int delay, int mode);
    virtual bool IsGroupModified() const;
    virtual void RefreshFromGroup(bool sendRefresh);
    void UpdateTabColour();

    void EnableControls(bool enable, std::initializer_list<int> ids);
    void ShowControls(bool show, std::initializer_list<int> ids);
    void DeactivateGroupItems();
    // Opens the page's help (context: template id + 0x20000) unless a help request is still pending.
    void StartHelp();
    static bool IsHelpPending();

    // The refresh timer (id 300): each tick posts the data message (0, 0) to the page.
    void StartRefreshTimer(int ms);
    void KillRefreshTimer();
    bool IsRefreshTimerRunning() const { return m_refreshTimer.isActive(); }

    bool IsActive() const { return m_active; }
    bool IsDestroying() const { return m_destroying; }
    bool IsFirstUpdatePending() const { return m_firstUpdatePending; }
    bool IsWritten() const { return m_written; }
    const ZltWindowUpdater& GetUpdater() const { return m_updater; }
    QLabel* NoticeLabel() const { return m_notice; }
    // The sheet closes: from now on the page drops incoming data.
    void OnPageDestroy() override;

protected:
    virtual void DoDataExchange(bool save, bool& ok);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<zlt::MessagePayload> payload) override;
    // The data message: shows the changed items and redoes the tab colour.
    virtual LRESULT OnGroupDataChanged(WPARAM wParam, LPARAM lParam);
    // Shows (1) or hides the read-failure notice.
    virtual LRESULT OnReadFailureWarning(WPARAM wParam);

    int TextId() const { return m_textId; }

private:
    void SendToValueControls(UINT msg);
    // Clears the marks of the group's edits after their values were written.
    void ClearWrittenEdits();

    ZltGroupHelper m_helper;
    int m_updaterNumber;
    zlt::ZltGroup* m_pClientGroup = nullptr;
    ZltWindowUpdater m_updater;
    int m_textId;
    bool m_bActivatedAtLeastOnce = false;
    bool m_active = false;
    GroupSource m_groupSource;
    bool m_destroying = false;
    bool m_firstUpdatePending = true;
    bool m_okPending = false;
    bool m_written = false;
    QTimer m_refreshTimer;
    QLabel* m_notice;
};

}  // namespace quazle
