#include "scheduler/app/ZltQzSchedulerDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/AppLog.h"
#include "common/FileStream.h"
#include "database/ResultsExport.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/StatusLine.h"
#include "platform/Strings.h"
#include "scheduler/app/AppTaskDialogHost.h"
#include "scheduler/app/CAboutDlg.h"
#include "scheduler/app/CAddScheduleTaskDlg.h"
#include "scheduler/app/CCustomerInfoDlg.h"
#include "scheduler/app/CEmailNotificationDlg.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/MainFrame.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "wizard/QuazleResources.h"
#include "wizard/SaveFileDialog.h"
#include "wizard/WinModelessMessage.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr int IDI_MAINFRAME = 128;
constexpr unsigned kCsvColumnIds[] = {261, 268, 269, 270, 271, 262, 263, 264, 265, 64055, 64057, 267};

std::optional<bool> g_trayOverride;

bool trayAvailable() { return g_trayOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable()); }

// A text field of a CSV row: tab and line breaks would split the row, so they become blanks.
QString csvText(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
    return text;
}

}  // namespace

CZltQzSchedulerDlg::CZltQzSchedulerDlg(CZltQzSchedulerApp& app, QWidget* parent)
    : QDialog(parent),
      m_app(app),
      m_tab(new QTabWidget(this)),
      m_current(new CCurrent(app, app.Profile(), m_tab)),
      m_history(new History(app, app.Profile(), m_tab)),
      m_enable(new QCheckBox(QStringLiteral("Enable Scheduler"), this)),
      m_enableHint(new QLabel(QStringLiteral(" Check Enable Scheduler to run the scheduled tasks"), this)),
      m_readFailure(new QLabel(this)),
      m_handle(this, [this](UINT msg, WPARAM w, LPARAM l, std::unique_ptr<MessagePayload> payload) {
          return windowProc(msg, w, l, std::move(payload));
      }) {
    setWindowTitle(QString::fromLatin1(zlt::kSchedulerAppTitle));
    setProperty(kHelpIdProperty, IDH_DEFAULT);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setWindowIcon(quazle::ResourceIcon(IDI_MAINFRAME));
    SetDlgCtrlID(m_tab, IDC_TAB);
    SetDlgCtrlID(m_enable, IDC_ENABLE_SCHEDULER);
    SetDlgCtrlID(m_enableHint, IDC_ENABLE_HINT);
    SetDlgCtrlID(m_readFailure, IDC_READ_FAILURE);
    m_current->setProperty(kHelpIdProperty, IDD_CURRENT);
    m_history->setProperty(kHelpIdProperty, IDD_HISTORY);

    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(QStringLiteral("Schedule Properties"), this);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->addWidget(m_enable);
    boxLayout->addWidget(m_enableHint, 1);
    layout->addWidget(box);
    layout->addWidget(m_tab, 1);
    QFont warningFont(QStringLiteral("MS Sans Serif"));
    warningFont.setPointSize(13);
    m_readFailure->setFont(warningFont);
    m_readFailure->setWordWrap(true);
    // The warning comes and goes under the lists: its room stays, so the buttons below never move.
    reserveStatusRoom(m_readFailure, 2);
    m_readFailure->hide();
    layout->addWidget(m_readFailure);

    // The page's commands on one row, the settings and the dialog's own on another: a tab shows its own set without
    // making the window wider.
    auto* pageRow = new QHBoxLayout;
    auto* settingsRow = new QHBoxLayout;
    layout->addLayout(pageRow);
    layout->addLayout(settingsRow);
    connect(addButton(pageRow, IDC_ADD_TASK, QStringLiteral("Add Task...")), &QPushButton::clicked, this, [this] {
        AppTaskDialogHost host(m_app);
        CAddScheduleTaskDlg dialog(host, this);
        dialog.DoModal();
    });
    connect(addButton(pageRow, IDC_EDIT_TASK, QStringLiteral("Edit Task...")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnEditTask);
    connect(addButton(pageRow, IDC_DELETE_TASK, QStringLiteral("Delete Task")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnDeleteTask);
    connect(addButton(pageRow, IDC_PROPERTIES, QStringLiteral("Properties...")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnProperties);
    // A report is made for the selected run, so the button waits for a selection.
    m_reportButton = addButton(pageRow, IDC_GENERATE_REPORT, QStringLiteral("Generate Report"));
    m_reportButton->setEnabled(false);
    connect(m_reportButton, &QPushButton::clicked, this, &CZltQzSchedulerDlg::OnGenerateReport);
    connect(m_history->list(), &QTreeWidget::itemSelectionChanged, this, &CZltQzSchedulerDlg::updateReportButton);
    connect(addButton(pageRow, IDC_BROWSE_REPORTS, QStringLiteral("Browse Reports")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnBrowseReports);
    connect(addButton(pageRow, IDC_EXPORT_CSV, QStringLiteral("Export Data to CSV File")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnExportCsv);
    pageRow->addStretch(1);
    // Opened from here, the two settings dialogs edit the default entries.
    connect(addButton(settingsRow, IDC_EMAIL, QStringLiteral("Email Notification (Optional)")), &QPushButton::clicked,
            this, [this] {
                CEmailNotificationDlg dialog(m_app.GetEmailAccountInfo(), this);
                dialog.DoModal();
            });
    connect(addButton(settingsRow, IDC_CUSTOMER, QStringLiteral("Customer Information (Optional)")),
            &QPushButton::clicked, this, [this] {
                CCustomerInfoDlg dialog(m_app.GetCustomerInfo(), this);
                dialog.DoModal();
            });
    settingsRow->addStretch(1);
    connect(addButton(settingsRow, ID_HELP, QStringLiteral("&Help")), &QPushButton::clicked, this,
            &CZltQzSchedulerDlg::OnHelp);
    QPushButton* close = addButton(settingsRow, IDC_CLOSE, QStringLiteral("Close"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &CZltQzSchedulerDlg::OnCloseButton);
    connect(m_enable, &QCheckBox::clicked, this, &CZltQzSchedulerDlg::OnEnableScheduler);
    connect(m_tab, &QTabWidget::currentChanged, this, &CZltQzSchedulerDlg::OnTabChanged);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(OpeningSize(screen ? screen->availableGeometry().size() : QSize(1024, 768), minimumSizeHint()));
}

CZltQzSchedulerDlg::~CZltQzSchedulerDlg() {
    m_handle.unregister();
    if (m_tray) m_tray->hide();
    m_app.SetMainDialogWindow(0);
    // The frame's handler ends the program's loop.
    if (CMainFrame* frame = m_app.GetMainFrame()) PostMessage(frame->hwnd(), WM_SCHEDULER_QUIT);
}

QSize CZltQzSchedulerDlg::OpeningSize(const QSize& available, const QSize& minimum) {
    // Room for the History list's columns, less a margin for the window's frame.
    return QSize(1320, 620).boundedTo(available - QSize(40, 80)).expandedTo(minimum);
}

QPushButton* CZltQzSchedulerDlg::addButton(QHBoxLayout* row, int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setAutoDefault(false);
    SetDlgCtrlID(button, id);
    row->addWidget(button);
    return button;
}

void CZltQzSchedulerDlg::updateReportButton() {
    m_reportButton->setEnabled(m_history->CanGenerateReport());
    // A greyed button says why, as the page under the list does.
    m_reportButton->setToolTip(m_history->NoReportReason());
}

void CZltQzSchedulerDlg::OnInitDialog() {
    m_app.SetMainDialogWindow(hwnd());
    // The host's device list, fetched once for the dialogs, as soon as the dialog is up (a plant's list takes a
    // moment, and nothing on the pages waits for it).
    CKrvDeviceList::ExportAfterFirstPaint(this);
    m_tab->addTab(m_current, LoadString(IDS_CURRENT));
    m_tab->addTab(m_history, LoadString(IDS_HISTORY));
    m_current->OnInitDialog();
    m_history->OnInitDialog();
    m_tab->setCurrentIndex(0);
    OnTabChanged(0);
    m_enable->setChecked(true);
    OnEnableScheduler();
    if (trayAvailable()) {
        m_tray = new QSystemTrayIcon(windowIcon(), this);
        m_tray->setToolTip(QStringLiteral("Quazle Scheduler"));
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) OnTrayActivated();
        });
        m_tray->show();
    }
    addAboutEntry();
    // AddTask calls that came before the dialog existed, in their order.
    for (AddTaskRequest& request : m_app.TakeHandOverCalls())
        PostMessage(hwnd(), WM_LAUNCH_ADD_TASK, 0, 0, makePayload(std::move(request)));
    raise();
    activateWindow();
}

LRESULT CZltQzSchedulerDlg::windowProc(UINT msg, WPARAM wParam, LPARAM, std::unique_ptr<MessagePayload> payload) {
    switch (msg) {
        case WM_LAUNCH_ADD_TASK:
            if (const auto* request = payloadValue<AddTaskRequest>(payload)) OnLaunchAddTask(*request);
            break;
        case WM_SHOW_READ_FAILURE_WARNING:
            OnShowReadFailureWarning(wParam == NOTICE_SHOW);
            break;
        case WM_SHOW_CONN_RETRY_MESSAGE:
            OnShowConnRetryMessage(wParam == NOTICE_SHOW);
            break;
        case WM_COMMAND:
            // The device groups ask to close with the Close button's id when the retry question said "close".
            if (wParam == static_cast<WPARAM>(IDCANCEL)) OnCloseButton();
            break;
        default:
            break;
    }
    return 0;
}

void CZltQzSchedulerDlg::OnEnableScheduler() {
    m_app.SetSchedulerEnabled(m_enable->isChecked());
    m_enableHint->setVisible(!m_enable->isChecked());
}

void CZltQzSchedulerDlg::OnTabChanged(int index) {
    const bool history = index == 1;
    ShowDlgItems(this, history, {IDC_EXPORT_CSV, IDC_GENERATE_REPORT, IDC_BROWSE_REPORTS});
    ShowDlgItems(this, !history, {IDC_EDIT_TASK, IDC_ADD_TASK, IDC_DELETE_TASK});
}

void CZltQzSchedulerDlg::postToPage(HWND page, UINT msg, LPARAM lParam) {
    if (page) PostMessage(page, msg, 0, lParam);
}

void CZltQzSchedulerDlg::OnDeleteTask() { postToPage(m_app.GetCurrentPageWindow(), WM_CURRENT_DELETE_TASK, 1); }

void CZltQzSchedulerDlg::OnEditTask() { postToPage(m_app.GetCurrentPageWindow(), WM_EDIT_TASK, 1); }

void CZltQzSchedulerDlg::OnProperties() {
    if (!m_app.GetCurrentPageWindow()) return;
    postToPage(m_tab->currentIndex() == 0 ? m_app.GetCurrentPageWindow() : m_app.GetHistoryPageWindow(),
               WM_SHOW_TASK_PROPERTIES);
}

void CZltQzSchedulerDlg::OnGenerateReport() {
    if (m_tab->currentIndex() == 1) postToPage(m_app.GetHistoryPageWindow(), WM_GENERATE_REPORT);
}

void CZltQzSchedulerDlg::OnBrowseReports() {
    if (m_tab->currentIndex() == 1) postToPage(m_app.GetHistoryPageWindow(), WM_BROWSE_REPORTS);
}

unsigned CZltQzSchedulerDlg::HelpContextId() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return isVisible() ? (m_tab->currentIndex() == 0 ? IDD_CURRENT : IDD_HISTORY) : IDH_DEFAULT;
    // The nearest window (dialog or page) around the focus that names its help.
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (w == this) return m_tab->currentIndex() == 0 ? IDD_CURRENT : IDD_HISTORY;
        if (const QVariant id = w->property(kHelpIdProperty); id.isValid()) return id.toUInt();
    }
    return IDH_DEFAULT;
}

void CZltQzSchedulerDlg::OnHelp() { m_app.WinHelp(HelpContextId() + kHelpIdOffset); }

void CZltQzSchedulerDlg::OnCloseButton() {
    if (m_closing) return;
    postToPage(m_app.GetCurrentPageWindow(), WM_SAVE_CURRENT_COLUMNS);
    postToPage(m_app.GetHistoryPageWindow(), WM_SAVE_HISTORY_COLUMNS);
    // "No" to the retry question closes at once; the answer is taken here, so it ends nothing else.
    int closeAnswer = RETRY_STATE_CLOSE;
    if (m_app.ConnRetryChoice().compare_exchange_strong(closeAnswer, RETRY_STATE_NORMAL)) {
        OnCancel();
        return;
    }
    // A task whose test runs now is named, with what the exit does to that test, as Delete Task's question does.
    QString question = LoadString(IDS_CLOSE_QUESTION);
    if (const QString running = m_app.GetRunningTag(); !running.isEmpty())
        question = QStringLiteral(
                       "The task of %1 is running now: ending the scheduler ends its run, a test it started on the "
                       "device is aborted, and nothing of that test is stored. A test the device has ended already "
                       "is stored first.\n\n")
                       .arg(running) +
                   question;
    if (ZltMessageBox(0, question, LoadString(IDS_EXIT), MB_YESNO | MB_ICONQUESTION) == IDYES) OnCancel();
}

void CZltQzSchedulerDlg::OnCancel() {
    if (m_app.IsAutomationHeld()) {
        // A client holds the scheduler: the window goes, the program stays for it (the tray icon brings it back).
        m_closeWaitsForRelease = true;
        hide();
        return;
    }
    m_closing = true;
    // The pages' widths are written now: the posts above would arrive after the dialog has gone.
    m_current->OnSaveColumnWidths();
    m_history->OnSaveColumnWidths();
    if (m_tray) m_tray->hide();
    done(QDialog::Rejected);
    hide();
}

void CZltQzSchedulerDlg::OnAutomationReleased() {
    if (!m_closeWaitsForRelease || m_closing || isVisible()) return;
    m_closeWaitsForRelease = false;
    OnCancel();
}

void CZltQzSchedulerDlg::reject() {
    // Esc and the window's close box ask as the Close button does.
    OnCloseButton();
}

void CZltQzSchedulerDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnCloseButton();
}

void CZltQzSchedulerDlg::OnMinimize() {
    if (m_tray && m_tray->isVisible()) {
        if (!m_hiddenToTray) {
            m_hiddenToTray = true;
            hide();
        }
        return;
    }
    // Without a tray the window minimises as any other, so the task bar still reaches it.
    showMinimized();
}

void CZltQzSchedulerDlg::OnTrayActivated() {
    m_hiddenToTray = false;
    m_closeWaitsForRelease = false;
    showNormal();
    raise();
    activateWindow();
}

void CZltQzSchedulerDlg::OverrideTrayAvailability(std::optional<bool> available) { g_trayOverride = available; }

// This desktop has no window menu to append the entry to: it goes into the tray icon's menu, or, without a tray,
// into a Help menu of the window.
void CZltQzSchedulerDlg::addAboutEntry() {
    const QString text = LoadString(IDS_ABOUTBOX);
    if (text.isEmpty() || m_about) return;
    m_about = new QAction(text, this);
    connect(m_about, &QAction::triggered, this, &CZltQzSchedulerDlg::OnSysCommandAbout);
    if (m_tray) {
        auto* menu = new QMenu(this);
        menu->addAction(m_about);
        m_tray->setContextMenu(menu);
        return;
    }
    auto* bar = new QMenuBar(this);
    bar->addMenu(QStringLiteral("&Help"))->addAction(m_about);
    layout()->setMenuBar(bar);
}

void CZltQzSchedulerDlg::OnSysCommandAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CZltQzSchedulerDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && m_tray &&
        m_tray->isVisible() && !m_hiddenToTray) {
        m_hiddenToTray = true;
        hide();
    }
}

void CZltQzSchedulerDlg::OnShowReadFailureWarning(bool show) {
    if (show) m_readFailure->setText(LoadString(IDS_READ_FAILURE));
    m_readFailure->setVisible(show);
}

void CZltQzSchedulerDlg::OnShowConnRetryMessage(bool show) {
    if (!show) {
        // The device answers again: the question is answered as Yes.
        if (m_retry && m_retry->isVisible()) m_retry->OnYes();
        return;
    }
    if (!m_retry) {
        m_retry = new quazle::CWinModelessConnRetryMessage(nullptr);
        m_retry->setAttribute(Qt::WA_DeleteOnClose, false);
        // The question's text is the test program's; the scheduler's table uses that id for another text.
        if (auto* text = qobject_cast<QLabel*>(findChildById(m_retry, quazle::IDC_MESSAGE_TEXT)))
            text->setText(LoadString(StringTableId::Quazle, quazle::IDS_CONN_RETRY_TEXT));
    }
    if (m_retry->isVisible()) return;
    m_retry->exec();
}

void CZltQzSchedulerDlg::OnLaunchAddTask(const AddTaskRequest& request) {
    if (m_closing) {
        // Once the scheduler closes, a task dialog would hold the close up for a user who asked it to end.
        WriteLog(GetAppLog(), LOG_INFO, "The scheduler is closing: the task of %s is not added", request.tag);
        return;
    }
    if (m_inAddTask) {
        // A call while the task dialog is open waits for it instead of being lost.
        m_waitingAddTasks.push_back(request);
        return;
    }
    m_inAddTask = true;
    m_app.TakeLaunchGuard();
    m_app.RunAddTaskDialog(request, this);
    while (!m_waitingAddTasks.empty() && !m_closing) {
        const AddTaskRequest next = m_waitingAddTasks.front();
        m_waitingAddTasks.pop_front();
        m_app.RunAddTaskDialog(next, this);
    }
    for (const AddTaskRequest& dropped : m_waitingAddTasks)
        WriteLog(GetAppLog(), LOG_INFO, "The scheduler is closing: the task of %s is not added", dropped.tag);
    m_waitingAddTasks.clear();
    m_inAddTask = false;
}

QString CZltQzSchedulerDlg::CsvText() {
    QString out = LoadString(IDS_CSV_TITLE) + QStringLiteral("\r\n");
    for (unsigned id : kCsvColumnIds) out += LoadString(id) + QLatin1Char('\t');
    out += QStringLiteral("\r\n");
    CFcfvDBIF* db = m_app.GetDatabase();
    if (!db || !db->IsOpen()) return out;
    CqlkpTestResultsSI* rs = db->GetAllTestResults_SI();
    if (!rs) return out;
    for (; !rs->IsEOF(); rs->MoveNext()) {
        const TestInfoSIRecord& r = rs->record();
        QStringList fields = TestResultExportFields(*rs);
        fields << csvText(r.txtTransModel) << csvText(r.txtSensorSerial) << csvText(r.txtSensorModel);
        out += fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    return out;
}

namespace {

// The save dialog of the export: a name typed without an extension gets ".csv" (the dialog also asks before it
// overwrites the file of that full name).
QString chooseCsvFile(const QString& defaultPath) {
    QFileDialog dialog(nullptr, QString(), defaultPath, QStringLiteral("(CSV)(*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(defaultPath);
    quazle::FitFileDialogColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

}  // namespace

bool CZltQzSchedulerDlg::OnExportCsv() {
    const QString defaultPath = Folders::dataFile(QStringLiteral("QZData.csv"));
    QString path = m_chooseFile ? m_chooseFile(defaultPath) : chooseCsvFile(defaultPath);
    if (path.isEmpty()) return false;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    CFileStream file;
    QString error;
    if (!file.Open(path, CFileStream::modeCreate | CFileStream::modeWrite | CFileStream::typeUnicode, &error)) {
        WriteLog(GetAppLog(), LOG_ERROR, "The CSV file %s cannot be opened: %s", path, error);
        ZltMessageBox(0, LoadString(IDS_CANNOT_OPEN).replace(QStringLiteral("%s"), path), QString(), MB_OK);
        return false;
    }
    const bool written = file.WriteString(CsvText());
    if (!file.Close() || !written) {
        WriteLog(GetAppLog(), LOG_ERROR, "The CSV file %s could not be written", path);
        ZltMessageBox(0, LoadString(IDS_CANNOT_OPEN).replace(QStringLiteral("%s"), path), QString(), MB_OK);
        return false;
    }
    return true;
}

}  // namespace qzsched
