// The scheduler's main dialog: the Current and History pages on a tab control, the task, report and export
// commands, "Enable Scheduler", the device warnings of a running test (the read-failure notice and the retry
// question), help, and the tray icon where the desktop has a tray (elsewhere it stays a normal window, so it is
// never out of reach).
#pragma once

#include <QDialog>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Messages.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "wizard/WinModelessMessage.h"

class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;

namespace qzsched {

class CCurrent;
class History;

inline constexpr zlt::UINT WM_LAUNCH_ADD_TASK = 0x4B7;  // payload: AddTaskRequest

class CZltQzSchedulerDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_ENABLE_SCHEDULER = 1000,
        IDC_TAB = 1001,
        IDC_ADD_TASK = 1002,
        IDC_DELETE_TASK = 1003,
        IDC_PROPERTIES = 1004,
        IDC_BROWSE_REPORTS = 1005,
        IDC_EDIT_TASK = 1006,
        IDC_EMAIL = 1101,
        IDC_CUSTOMER = 1032,
        IDC_EXPORT_CSV = 1033,
        IDC_GENERATE_REPORT = 1082,
        IDC_ENABLE_HINT = 1097,
        IDC_READ_FAILURE = 1099,
        ID_HELP = 57670,
        IDC_CLOSE = 2,
    };
    static constexpr unsigned IDS_CLOSE_QUESTION = 216, IDS_EXIT = 232, IDS_READ_FAILURE = 64255, IDS_CURRENT = 240,
                              IDS_HISTORY = 241, IDS_CANNOT_OPEN = 272, IDS_CSV_TITLE = 64162;
    // Chooses the file of the CSV export; empty when cancelled.
    using SaveFileChooser = std::function<QString(const QString& defaultPath)>;

    explicit CZltQzSchedulerDlg(CZltQzSchedulerApp& app, QWidget* parent = nullptr);
    ~CZltQzSchedulerDlg() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }
    void OnInitDialog();

    // Commands.
    void OnEnableScheduler();
    void OnTabChanged(int index);
    void OnDeleteTask();
    void OnEditTask();
    void OnProperties();
    void OnGenerateReport();
    void OnBrowseReports();
    void OnHelp();
    // The Close button: asks string 216 unless the retry question was answered "close".
    void OnCloseButton();
    // Ends the dialog; while an automation client holds the scheduler it only hides it, and the close is carried
    // out when the last hold ends (OnAutomationReleased) unless the window was brought back meanwhile.
    void OnCancel();
    void OnAutomationReleased();
    // Writes every stored run as CSV to the chosen file; false when nothing was written.
    bool OnExportCsv();
    void SetSaveFileChooser(SaveFileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Minimise: to the tray when there is one, else a normal minimise.
    void OnMinimize();
    // A double click on the tray icon.
    void OnTrayActivated();
    // The about box, modally (the tray icon's menu, or the window's Help menu where there is no tray).
    void OnSysCommandAbout();
    // The menu entry of the about box; null when string 101 is empty.
    QAction* aboutAction() const { return m_about; }
    // Tests: whether the desktop is taken to have a tray (std::nullopt: ask the desktop).
    static void OverrideTrayAvailability(std::optional<bool> available);

    // Warnings of a running test.
    void OnShowReadFailureWarning(bool show);
    void OnShowConnRetryMessage(bool show);
    void OnLaunchAddTask(const AddTaskRequest& request);

    CCurrent* currentPage() const { return m_current; }
    History* historyPage() const { return m_history; }
    QTabWidget* tabs() const { return m_tab; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    bool isHiddenToTray() const { return m_hiddenToTray; }
    quazle::CWinModelessConnRetryMessage* retryQuestion() const { return m_retry; }
    bool isAddTaskDialogOpen() const { return m_inAddTask; }
    // The help context of the window that has the focus (without the offset).
    unsigned HelpContextId() const;

    // The size the dialog opens with on a screen whose free area is `available` (never below `minimum`).
    static QSize OpeningSize(const QSize& available, const QSize& minimum);

    // The CSV text of the stored runs (both header lines and a line per run), as the export writes it.
    QString CsvText();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload> payload);
    QPushButton* addButton(QHBoxLayout* row, int id, const QString& text);
    // Generate Report is enabled while the selected run of the History list has a report.
    void updateReportButton();
    void postToPage(zlt::HWND page, zlt::UINT msg, zlt::LPARAM lParam = 0);
    void addAboutEntry();

    CZltQzSchedulerApp& m_app;
    QTabWidget* m_tab;
    CCurrent* m_current;
    History* m_history;
    QCheckBox* m_enable;
    QLabel* m_enableHint;
    QLabel* m_readFailure;
    QPushButton* m_reportButton = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_about = nullptr;
    bool m_hiddenToTray = false;
    QPointer<quazle::CWinModelessConnRetryMessage> m_retry;
    bool m_inAddTask = false;
    std::deque<AddTaskRequest> m_waitingAddTasks;  // calls that came while the task dialog was open
    SaveFileChooser m_chooseFile;
    bool m_closing = false;
    bool m_closeWaitsForRelease = false;
    zlt::WindowHandle m_handle;
};

}  // namespace qzsched
