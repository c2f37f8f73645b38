// The scheduler's application object: start-up and shut-down, the task list and the due tasks, the launch entries
// on the session bus, and the services the dialogs, pages and threads share. The device layer reaches it through
// ISchedulerContext, the pages through ISchedulerPagesHost; the task list, the timer, the dispatcher and the runs
// are the engine's (SchedulerEngine), which the application starts and stops.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Registry.h"
#include "scheduler/device/SchedulerContext.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/SchedulerEngine.h"
#include "scheduler/engine/TaskInfo.h"
#include "scheduler/engine/TimeZones.h"
#include "scheduler/history/PageMessages.h"
#include "scheduler/history/PendingReports.h"
#include "scheduler/history/UnstoredRuns.h"

class QWidget;

namespace plant {
struct InProcessPlant;
}

namespace zlt {
class FileLock;
}

namespace quazle {
class CPlivonLaunchInterface;
}

namespace qzsched {

class CFcfvDBIF;
class CMainFrame;
class CSchedulerLaunchInterface;
class CZltQzSchedulerDlg;
class CZltQzSchedulerDlgAutoProxy;

inline constexpr const char* kSchedulerProgId = "ZltQzScheduler.SchedulerLauncher";
inline constexpr const char* kPlivonProgId = "ZltQzScheduler.PlivonLauncher";
inline constexpr unsigned IDS_LAUNCHED = 225, IDS_EXITED = 226, IDS_WAITING_TO_START = 287, IDS_LANGUAGE = 253,
                          IDS_ALREADY_RUNNING = 153;
inline constexpr const char* kAuditGroupId = "82A7A793-91C7-11d5-A5B6-006008AF8E7D";
inline constexpr const char* kAuditCategoryId = "2A41ADC0-9266-11d5-A5B7-006008AF8E7D";

// One AddTask call: the tag and the task XML of the test program.
struct AddTaskRequest {
    QString tag;
    QString xml;
    QString testName;
    QString testNote;
    // The request's place among the waiting ones (see CSchedulerLaunchInterface), held by every copy.
    std::shared_ptr<const void> queueSlot;
};

class CZltQzSchedulerApp : public ISchedulerContext, public ISchedulerPagesHost {
public:
    // The worker of one run, made by the dispatcher; see CSchedulerThread.
    using WorkerFactory = CSchedulerThread::WorkerFactory;
    // Runs the task dialog for one AddTask call, modally.
    using AddTaskDialogRunner = std::function<void(const AddTaskRequest&, QWidget* parent)>;
    // Blocks of this size and larger are mapped on their own and given back when freed.
    static constexpr int kHeapMapThreshold = 1 << 20;
    // Free memory at the heap's end is kept up to this size for the next change's copy of the store, not given
    // back and taken again page by page.
    static constexpr int kHeapTrimThreshold = 64 << 20;
    // How long exit waits for a run in progress and for the threads.
    static constexpr auto kExitWait = std::chrono::seconds(20);
    // Of that, how long a mail on its way at the exit is let finish before it is cut off.
    static constexpr auto kMailExitWait = std::chrono::seconds(10);

    CZltQzSchedulerApp();
    ~CZltQzSchedulerApp() override;
    CZltQzSchedulerApp(const CZltQzSchedulerApp&) = delete;
    CZltQzSchedulerApp& operator=(const CZltQzSchedulerApp&) = delete;

    static CZltQzSchedulerApp* instance();

    // The whole life: InitInstance (which runs the main dialog), the loop until the frame's quit, ExitInstance.
    int Run(const QStringList& args);
    // Start-up and the modal main dialog. False when start-up stopped early (a registration switch, another
    // scheduler serving the data folder or holding the bus names, no frame).
    bool InitInstance(const QStringList& args);
    // Start-up without the main dialog (tests show the dialog themselves). False as InitInstance.
    bool Startup(const QStringList& args);
    // The exit code of a start that stopped early: 0 after a registration switch, kExitAlreadyRunning when another
    // scheduler serves the data folder or the bus, kExitNoBus when the entries cannot be offered on the bus,
    // kExitNoLock when the data folder cannot be locked at all.
    static constexpr int kExitAlreadyRunning = 3, kExitNoBus = 4, kExitNoLock = 5;
    int StartupExitCode() const { return m_startupExitCode; }
    // The file whose lock a running scheduler holds in the data folder.
    static QString InstanceLockPath();
    // Makes the main dialog (not shown) and initialises it; the one that exists when there is one.
    CZltQzSchedulerDlg* CreateMainDialog();
    int ExitInstance();

    // ---- task list (any thread; the engine's while it runs) ----
    bool FindTask(const QString& tag) const;
    bool GetTaskByTag(TaskInfo& task, const QString& tag) const override;
    QString GetTaskGroupName(const QString& tag) const;
    void AddOrUpdateTask(const TaskInfo& task);
    // Changes a listed task; nothing for a tag that is not listed.
    void UpdateTask(const TaskInfo& task);
    bool RemoveTask(const QString& tag) override;
    void RemoveTasks(const QStringList& tags) override;
    QString GetRunningTag() const override;
    // percent -1: the text as it is; else "text(40%).".
    void SetTaskStatus(const QString& tag, const QString& text, int percent);
    // A due (or missed) task handed to the frame: queued for the dispatcher, its status and next run updated.
    void QueueDueTask(std::unique_ptr<DueTaskItem> item);
    std::vector<TaskInfo> GetTasks() const override;
    std::vector<ListedTask> TakeTasksForPage(bool added) override;
    int LoadAllTasks() override;
    // The engine; null before start-up and after exit.
    SchedulerEngine* GetEngine() const { return m_engine.get(); }

    // ---- services ----
    void SetKrvUserName(const QString& name);
    QString GetKrvUserName() const override;
    zlt::LANGID GetLanguageId() const override { return m_langId; }
    static int GetCharSetForLanguage(zlt::LANGID id);
    // The file of the results data source. A data sources file that cannot be read is logged (and the line given in
    // *warning): the file used may then not be the test program's.
    static QString GetDatabasePath(QString* warning = nullptr);
    QString GetCurrentTimeZoneName() const;
    bool IsQuazleSupported(int deviceType, float revision, int cpType, float cpRevision) const;
    static bool GetDeviceTypeAndRevision(const QString& tag, unsigned* type, int* revision);
    static unsigned DeviceTypeFromKrvId(const QString& id, const QString& protocol);
    static bool IsDeviceRevisionSupported(const QString& tag);
    static bool IsDeviceRevisionSupported(unsigned type, int revision);
    static zlt::LANGID ReadLanguage();

    std::shared_ptr<ScheduleDocument> GetScheduleDocument() const override { return m_document; }
    CEmailAccountInfo& GetEmailAccountInfo() { return m_email; }
    CCustomerInfo& GetCustomerInfo() { return m_customer; }
    CFcfvDBIF* GetDatabase() const override { return m_database.get(); }
    KeptRuns* GetKeptRuns() override { return m_keptRuns.get(); }
    PendingReports* GetPendingReports() override { return m_pendingReports.get(); }
    zlt::AppProfile& Profile() { return m_profile; }

    // ---- windows ----
    zlt::HWND GetMainDialog() const override { return m_mainDialogHwnd.load(); }
    void SetMainDialogWindow(zlt::HWND hwnd) { m_mainDialogHwnd = hwnd; }
    CZltQzSchedulerDlg* GetMainDialogObject() const { return m_dialog.get(); }
    CMainFrame* GetMainFrame() const { return m_frame.get(); }
    zlt::HWND GetCurrentPageWindow() const { return m_currentPage.load(); }
    zlt::HWND GetHistoryPageWindow() const { return m_historyPage.load(); }
    void SetCurrentPageWindow(zlt::HWND hwnd) override { m_currentPage = hwnd; }
    void SetHistoryPageWindow(zlt::HWND hwnd) override { m_historyPage = hwnd; }
    std::atomic<int>& ConnRetryChoice() override;
    bool IsSchedulerEnabled() const { return m_schedulerEnabled.load(); }
    void SetSchedulerEnabled(bool enabled);

    // ---- launch entries ----
    // The launch handler (the frame's WM_LAUNCH_PLIVON).
    void OnLaunchPlivon(const QString& launchText);
    // AddTask from the bus: handed to the main dialog, or kept until it exists.
    void OnAddTaskCall(const QString& tag, const QString& xml, std::shared_ptr<const void> queueSlot = {});
    // Requests taken on the bus and not yet done (the open task dialog's included).
    int WaitingAddTasks() const;
    // Shows the main dialog and brings it forward (another scheduler was started); an HRESULT.
    int BringToFront();
    // The calls kept for the main dialog, taken in arrival order.
    std::vector<AddTaskRequest> TakeHandOverCalls();
    void RunAddTaskDialog(const AddTaskRequest& request, QWidget* parent);
    void SetAddTaskDialogRunner(AddTaskDialogRunner runner) { m_addTaskRunner = std::move(runner); }
    void SetWorkerFactory(WorkerFactory factory) { m_workerFactory = std::move(factory); }
    // The bus the launch entries are offered on (by default the session bus); set before start-up.
    void SetBus(const QDBusConnection& bus) { m_bus = bus; }
    // Whether an automation client holds the main dialog: closing it then only hides it.
    bool IsAutomationHeld() const;
    // Whether the single-instance guard of the launch handlers has been taken in this process.
    bool IsLaunchGuardTaken() const { return m_launchGuardTaken; }
    // Takes it; false when it was taken before.
    bool TakeLaunchGuard();

    // The registration switches: writes or removes the bus activation files.
    static bool RegisterServer(QString* error);
    static bool UnregisterServer(QString* error);
    static QStringList ActivationFiles();

    // ---- pages' dialogs ----
    void ShowTaskProperties(const QString& tag, QWidget* parent) override;
    void ShowCompletedTaskProperties(const CompletedTaskValues& values, QWidget* parent) override;
    void EditTask(const QString& tag, QWidget* parent) override;
    void GenerateReport(const QString& tag, const QDateTime& testTime, QWidget* parent) override;
    bool OpenReport(const QString& path) override;
    QString ChooseReport(const QString& folder, QWidget* parent) override;

    // Help with a context id (the offset already added).
    void WinHelp(unsigned contextId);

private:
    bool takeInstanceLock();
    void releaseInstanceLock();
    // Tells the user what keeps this start from working as usual: a data folder it cannot write, a settings or data
    // sources file it does not read.
    void tellStartProblems();
    // Says why this start ends, on stderr and in a box (logged where nobody can see one).
    void refuseStart(const QString& text, int exitCode);
    // Asks the scheduler that owns the bus names to show its window; whether it did.
    bool bringOtherForward() const;
    bool registerLaunchers();
    void openDatabase();
    void loadScheduleStore();
    void startEngine();
    // Keeps a run that ended while no History page was there to keep it (on the run's worker thread).
    void keepRunWithoutPage(const HistoryItem& item);
    void stopThreads();
    void postRefresh() const;

    mutable std::mutex m_userLock;  // guards m_krvUserName
    QString m_krvUserName;
    zlt::LANGID m_langId = 1033;

    WorkerFactory m_workerFactory;
    std::shared_ptr<ScheduleDocument> m_document;
    CEmailAccountInfo m_email;
    CCustomerInfo m_customer;
    mutable std::once_flag m_timeZonesLoaded;
    mutable TimeZoneList m_timeZones;
    std::unique_ptr<CFcfvDBIF> m_database;
    // The runs the database could not take: kept by the runs' workers, listed and stored by the History page.
    std::unique_ptr<KeptRuns> m_keptRuns;
    // The automatic reports that could not be saved: made again by the History page.
    std::unique_ptr<PendingReports> m_pendingReports;
    std::vector<std::unique_ptr<ZltTransmitter>> m_models;
    zlt::AppProfile m_profile;

    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CZltQzSchedulerDlg> m_dialog;
    std::atomic<zlt::HWND> m_mainDialogHwnd{0};
    std::atomic<zlt::HWND> m_currentPage{0};
    std::atomic<zlt::HWND> m_historyPage{0};
    std::atomic<bool> m_schedulerEnabled{true};
    // A tasks-added or refresh notice is on its way to the Current page.
    mutable std::atomic<bool> m_addedPosted{false};
    mutable std::atomic<bool> m_refreshPosted{false};
    // Tags changed since the Current page last took its tasks: a refresh redraws those rows, not the whole list.
    mutable std::mutex m_changedLock;
    std::set<QString> m_changedTags;

    QDBusConnection m_bus;
    std::unique_ptr<quazle::CPlivonLaunchInterface> m_plivonLauncher;
    std::unique_ptr<CSchedulerLaunchInterface> m_schedulerLauncher;
    std::unique_ptr<CZltQzSchedulerDlgAutoProxy> m_automation;
    bool m_launchGuardTaken = false;
    bool m_alreadyRunningShown = false;  // the "already running" notice is open
    std::unique_ptr<zlt::FileLock> m_instanceLock;
    std::unique_ptr<zlt::FileLock> m_folderLock;  // the data folder itself
    int m_startupExitCode = 0;
    std::deque<AddTaskRequest> m_handOver;  // AddTask calls that came before the main dialog
    AddTaskDialogRunner m_addTaskRunner;
    // Last, so it stops before anything it uses goes.
    std::unique_ptr<SchedulerEngine> m_engine;
    bool m_started = false;
    bool m_ownAuditBroker = false;                   // the in-process audit log was registered by this start-up
    std::unique_ptr<plant::InProcessPlant> m_plant;  // the simulated plant served here while no host serves
};

// The text between the first "<element>" and the first "</element>" after it, with the five predefined XML
// entities decoded; empty when either is missing.
QString getInfoFromXML(const QString& text, const QString& element);

}  // namespace qzsched
