#include "scheduler/app/ZltQzSchedulerApp.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "common/ChartFolder.h"
#include "platform/ComRegistry.h"
#include "platform/DBusActivation.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/TerminateSignal.h"
#include "scheduler/app/AppTaskDialogHost.h"
#include "scheduler/app/HelpIds.h"
#include "scheduler/app/MainFrame.h"
#include "scheduler/app/SchedulerLaunchInterface.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "scheduler/app/ZltQzSchedulerDlgAutoProxy.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/device/ZltTransmitter.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CTimerThread.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/CReportDlg.h"
#include "scheduler/history/SchedulerReport.h"
#include "simulator/HostClient.h"
#include "simulator/InProcessPlant.h"
#include "wizard/PlivonLaunchInterface.h"
#include "wizard/ZltQuazleApp.h"

namespace qzsched {

using namespace zlt;

namespace {

CZltQzSchedulerApp* g_app = nullptr;  // the one application object, as theApp was

CAppLog* logger() { return GetAppLog(); }

QString decodeEntities(QString text) {
    // &amp; last, so "&amp;lt;" stays "&lt;".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&apos;"), QLatin1String("'"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

const QStringList& progIds() {
    static const QStringList ids = {QString::fromLatin1(kSchedulerProgId), QString::fromLatin1(kPlivonProgId),
                                    QString::fromLatin1(kAutomationProgId)};
    return ids;
}

}  // namespace

constexpr qsizetype kMaxLaunchFieldLength = 4096;

QString getInfoFromXML(const QString& text, const QString& element) {
    WriteLog(logger(), LOG_DEBUG, "Entering getInfoFromXML ");
    const QString open = QStringLiteral("<%1>").arg(element);
    const QString close = QStringLiteral("</%1>").arg(element);
    const qsizetype start = text.indexOf(open);
    const qsizetype end = text.indexOf(close);
    if (start < 0 || end < 0 || start >= end) return {};
    WriteLog(logger(), LOG_DEBUG, "inside getInfoFromXML");
    const qsizetype from = start + open.size();
    if (from > end) return {};
    // No caller sends such a field: it is dropped rather than carried into the log, the store and the audit trail.
    // The limit is the value's, not its escaped form's: the test program escapes any user name it was launched
    // with, and each character may take up to six ("&quot;").
    constexpr qsizetype kLongestEntity = 6;
    QString value;
    if (end - from <= kMaxLaunchFieldLength * kLongestEntity) value = decodeEntities(text.mid(from, end - from));
    if (end - from > kMaxLaunchFieldLength * kLongestEntity || value.size() > kMaxLaunchFieldLength) {
        WriteLog(logger(), LOG_ERROR, "The %s field is longer than %d characters and is ignored", element,
                 int(kMaxLaunchFieldLength));
        return {};
    }
    return value;
}

// ---- life -----------------------------------------------------------------------------------------------------

QString CZltQzSchedulerApp::InstanceLockPath() { return Folders::dataFile(QStringLiteral("ZltQzScheduler.lock")); }

bool CZltQzSchedulerApp::takeInstanceLock() {
    // One scheduler serves a data folder: two would run each due task twice and store each result twice. The locks
    // die with the process, so a crashed scheduler never keeps the next one out. The folder itself is locked, which
    // needs no write and so holds on a read-only medium too; the lock file in it names the holder to a refused one.
    const QString folder = Folders::dataDir();
    QDir().mkpath(folder);
    auto folderLock = std::make_unique<FileLock>(folder, FileLock::Kind::Folder);
    auto fileLock = std::make_unique<FileLock>(InstanceLockPath());
    const FileLock::Result onFolder = folderLock->tryLock();
    const FileLock::Result onFile = fileLock->tryLock();
    if (onFolder == FileLock::Result::HeldByOther || onFile == FileLock::Result::HeldByOther) {
        // A holder that could write no lock file (a read-only folder) is not known by name.
        const QString holder =
            fileLock->holder().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(fileLock->holder());
        const bool shown = bringOtherForward();
        refuseStart(QStringLiteral("Another scheduler%1 already serves the data folder %2, and only one may. "
                                   "This one ends%3.")
                        .arg(holder, QDir::toNativeSeparators(folder),
                             shown ? QStringLiteral("; the running one's window has been brought forward") : QString()),
                    kExitAlreadyRunning);
        return false;
    }
    if (onFolder == FileLock::Result::Failed && onFile == FileLock::Result::Failed) {
        // Without either lock a second scheduler could not be kept out of the folder.
        refuseStart(QStringLiteral("The data folder %1 cannot be locked for this scheduler (%2; %3), so no other "
                                   "scheduler could be kept from serving it too. This one ends.")
                        .arg(QDir::toNativeSeparators(folder), folderLock->errorString(), fileLock->errorString()),
                    kExitNoLock);
        return false;
    }
    if (onFolder == FileLock::Result::Failed)
        WriteLog(logger(), LOG_ERROR, "The data folder cannot be locked (%s); its lock file serves",
                 folderLock->errorString());
    if (onFile == FileLock::Result::Failed)
        WriteLog(logger(), LOG_ERROR, "The scheduler's lock file cannot be taken (%s); the folder's lock serves",
                 fileLock->errorString());
    if (onFolder == FileLock::Result::Locked) m_folderLock = std::move(folderLock);
    if (onFile == FileLock::Result::Locked) m_instanceLock = std::move(fileLock);
    return true;
}

void CZltQzSchedulerApp::releaseInstanceLock() {
    m_instanceLock.reset();
    m_folderLock.reset();
}

void CZltQzSchedulerApp::tellStartProblems() {
    QStringList problems;
    const QString folder = Folders::dataDir();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        const int code = errno;
        problems << QStringLiteral(
                        "The data folder %1 cannot be written (%2). The schedule, the results, the "
                        "settings and the log are not kept: changes made now are lost when the "
                        "scheduler ends.")
                        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(code)));
    }
    if (const QString registry = Registry::fileProblem(); !registry.isEmpty()) problems << registry;
    if (const QString sources = dataSourcesFileProblem(); !sources.isEmpty()) problems << sources;
    for (const QString& text : problems) {
        WriteLog(logger(), LOG_ERROR, "%s", text);
        std::fprintf(stderr, "ZltQzScheduler: %s\n", qPrintable(text));
        std::fflush(stderr);
        ZltMessageBox(0, text, QString(), MB_OK | MB_ICONEXCLAMATION);
    }
}

void CZltQzSchedulerApp::refuseStart(const QString& text, int exitCode) {
    m_startupExitCode = exitCode;
    const bool running = exitCode == kExitAlreadyRunning;
    // The reason on a line of its own under the program's usual "already running" text.
    const QString message = running ? LoadString(IDS_ALREADY_RUNNING) + QLatin1Char('\n') + text : text;
    WriteLog(logger(), LOG_ERROR, "The scheduler does not start: %s", text);
    std::fprintf(stderr, "ZltQzScheduler: %s\n",
                 qPrintable(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    std::fflush(stderr);
    ZltMessageBox(0, message, QString(), running ? MB_ICONINFORMATION : MB_ICONERROR);
}

bool CZltQzSchedulerApp::bringOtherForward() const {
    if (!m_bus.isConnected()) return false;
    const QString name = dbusBusName(QString::fromLatin1(kSchedulerProgId));
    if (!m_bus.interface()->isServiceRegistered(name).value()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(name, dbusObjectPath(QString::fromLatin1(kSchedulerProgId)),
                                       QLatin1String(kSchedulerLaunchInterface), QStringLiteral("ShowScheduler"));
    // Events go on while it waits: the one asked may be served by this very thread (tests run both in one process).
    const QDBusMessage reply = QDBusConnection(m_bus).call(call, QDBus::BlockWithGui, 3000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toInt() == int(S_OK);
}

int CZltQzSchedulerApp::BringToFront() {
    if (!m_dialog) return static_cast<int>(S_FALSE);
    if (!m_dialog->isVisible() || m_dialog->isMinimized()) m_dialog->showNormal();
    m_dialog->raise();
    m_dialog->activateWindow();
    return static_cast<int>(S_OK);
}

CZltQzSchedulerApp::CZltQzSchedulerApp()
    : m_database(std::make_unique<CFcfvDBIF>()),
      m_models(CreateTransmitterModels()),
      m_profile(QStringLiteral("Tarsell"), QStringLiteral("ZltQzScheduler")),
      m_bus(QDBusConnection::sessionBus()) {
    g_app = this;
    ISchedulerContext::install(this);
}

CZltQzSchedulerApp::~CZltQzSchedulerApp() {
    if (m_started) ExitInstance();
    releaseInstanceLock();
    m_engine.reset();
    m_dialog.reset();
    m_frame.reset();
    ISchedulerContext::install(nullptr);
    g_app = nullptr;
}

CZltQzSchedulerApp* CZltQzSchedulerApp::instance() { return g_app; }

std::atomic<int>& CZltQzSchedulerApp::ConnRetryChoice() {
    // One answer for the process: the retry question shared with the test program writes it there.
    return IAppContext::instance().ConnectionRetryState();
}

LANGID CZltQzSchedulerApp::ReadLanguage() {
    const QString lang = LoadString(IDS_LANGUAGE);
    if (lang == QLatin1String("LANG-ENU")) {
        WriteLog(logger(), LOG_DEBUG, "English language is selected");
        return 1033;
    }
    if (lang == QLatin1String("LANG-JPN")) {
        WriteLog(logger(), LOG_DEBUG, "Japanese language is selected");
        return 1041;
    }
    return 1033;
}

int CZltQzSchedulerApp::GetCharSetForLanguage(LANGID id) {
    const int charset = id == 1041 ? 128 : id == 2052 ? 134 : 0;
    WriteLog(logger(), LOG_DEBUG, " CharSet = %ld ", static_cast<long>(charset));
    return charset;
}

QString CZltQzSchedulerApp::GetDatabasePath(QString* warning) {
    const QString source = QString::fromLatin1(kSchedulerDataSource);
    if (const QString problem = dataSourcesFileProblem(); !problem.isEmpty()) {
        // Both programs must write one file: say so rather than quietly use another one.
        const QString text =
            problem + QStringLiteral(" The results database of %1 may not be the test program's.").arg(source);
        WriteLog(logger(), LOG_ERROR, text);
        if (warning) *warning = text;
    }
    return resolveDataSource(source);
}

bool CZltQzSchedulerApp::IsAutomationHeld() const { return m_automation && m_automation->IsHeld(); }

bool CZltQzSchedulerApp::RegisterServer(QString* error) { return registerDBusServices(progIds(), error); }

bool CZltQzSchedulerApp::UnregisterServer(QString* error) { return unregisterDBusServices(progIds(), error); }

QStringList CZltQzSchedulerApp::ActivationFiles() { return dbusServiceFiles(progIds()); }

bool CZltQzSchedulerApp::registerLaunchers() {
    QDBusConnection bus = m_bus;
    auto scheduler = std::make_unique<CSchedulerLaunchInterface>(
        [this](const QString& tag, const QString& xml, std::shared_ptr<const void> slot) {
            OnAddTaskCall(tag, xml, std::move(slot));
        },
        [this] { return BringToFront(); });
    auto plivon = std::make_unique<quazle::CPlivonLaunchInterface>();
    // The scheduler answers a launch at once.
    plivon->SetLaunchDelay(0);
    // A client's hold ending lets a close that waited for it go ahead.
    auto automation = std::make_unique<CZltQzSchedulerDlgAutoProxy>([this](bool held) {
        if (!held && m_dialog) m_dialog->OnAutomationReleased();
    });
    QString error;
    if (!scheduler->Register(bus, QString::fromLatin1(kSchedulerProgId), &error) ||
        !plivon->Register(bus, QString::fromLatin1(kPlivonProgId), &error) || !automation->Register(bus, &error)) {
        WriteLog(logger(), LOG_ERROR, "_AtlModule.RegisterClassObjects FAILED hr = %x", unsigned(E_FAIL));
        WriteLog(logger(), LOG_ERROR, "The launch entries cannot be registered on the session bus: %s", error);
        QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
        if (daemon && daemon->isServiceRegistered(dbusBusName(QString::fromLatin1(kSchedulerProgId))).value()) {
            const auto pid = daemon->servicePid(dbusBusName(QString::fromLatin1(kSchedulerProgId)));
            const QString other = pid.isValid() ? QStringLiteral(" (process %1)").arg(pid.value()) : QString();
            refuseStart(QStringLiteral("Another scheduler%1 already runs on this session bus%2. This one ends.")
                            .arg(other, bringOtherForward() ? QStringLiteral("; its window has been brought forward")
                                                            : QString()),
                        kExitAlreadyRunning);
        } else {
            refuseStart(QStringLiteral("The scheduler cannot be started: its entries cannot be offered on the "
                                       "session bus (%1).")
                            .arg(error),
                        kExitNoBus);
        }
        return false;
    }
    m_schedulerLauncher = std::move(scheduler);
    m_plivonLauncher = std::move(plivon);
    m_automation = std::move(automation);
    return true;
}

void CZltQzSchedulerApp::openDatabase() {
    {
        CFcfvDBIF check;
        check.CheckDatabaseVersion();
    }
    GetDatabasePath();
    if (m_database->Open(QString::fromLatin1(kSchedulerDataSource), m_langId) != S_OK)
        WriteLog(logger(), LOG_ERROR, "Could not open the database");
}

void CZltQzSchedulerApp::loadScheduleStore() {
    CScheduleDeviceTaskInfo store;
    if (!store.Load()) store.CreateNewDocument();
    m_document = store.GetDocument();
    // Tasks the dialogs store reach the task list.
    m_document->SetTaskListener([this](const TaskInfo& task) { AddOrUpdateTask(task); });
}

void CZltQzSchedulerApp::startEngine() {
    SchedulerEngine::Services services;
    services.schedule = m_document;
    services.mailSettings = &m_email;
    services.customers = &m_customer;
    services.historyPage = [this] { return m_historyPage.load(); };
    services.history = [this](std::unique_ptr<HistoryItem> item) {
        if (const HWND page = m_historyPage.load()) {
            PostMessage(page, WM_QZ_COMPLETED_UPDATE_HISTORY, 0, 0, std::move(item));
            return;
        }
        keepRunWithoutPage(*item);
    };
    services.taskChanged = [this](const QString& tag) {
        {
            std::lock_guard lock(m_changedLock);
            m_changedTags.insert(tag);
        }
        postRefresh();
    };
    services.workerFactory = m_workerFactory;
    if (!m_keptRuns) m_keptRuns = std::make_unique<KeptRuns>();
    services.keepRunRecord = [kept = m_keptRuns.get()](const HistoryItem& item) {
        const KeptRuns::Kept k = kept->Keep({item.tag, item.groupName, item.kind, item.testTime, item.keptRecord});
        return KeptRecordPlace{k.onDisk, kept->path(), k.why};
    };
    // Written on the run's worker thread, with its own connection and no window; one that cannot be saved now is
    // made again later.
    if (!m_pendingReports) m_pendingReports = std::make_unique<PendingReports>();
    services.automaticReport = [pending = m_pendingReports.get()](const AutomaticReportRequest& request) {
        QString why;
        if (MakeAutomaticReport(request, &why) != PendingReports::Made::NotSaved) return;
        pending->Add(request);
        AuditReportNotSaved(request, why);
    };
    m_engine = std::make_unique<SchedulerEngine>(std::move(services));
    m_engine->SetSchedulerEnabled(m_schedulerEnabled);
    if (!m_engine->Start()) WriteLog(logger(), LOG_ERROR, "The scheduler's threads could not be started");
}

void CZltQzSchedulerApp::keepRunWithoutPage(const HistoryItem& item) {
    // Runs that end while no History page lists them (the exit ends a run after the windows have gone) are kept as
    // the page keeps them, so the next start lists them.
    if (!item.keptRecord.isEmpty() && !item.keptByRun && m_keptRuns) {
        m_keptRuns->Keep({item.tag, item.groupName, item.kind, item.testTime, item.keptRecord});
        return;
    }
    if (!item.IsRunWithoutResult()) return;
    // The worker's thread: a connection of its own.
    CFcfvDBIF db;
    const bool opened = db.Open(QString::fromLatin1(kSchedulerDataSource), m_langId) == S_OK;
    if (opened && db.StoreRunWithoutResult(item.tag, item.groupName, item.kind, item.testTime)) return;
    WriteLog(logger(), LOG_ERROR, "The run of %s without result cannot be stored: %s", item.tag,
             opened ? db.GetLastErrorText() : QStringLiteral("no database"));
    if (m_keptRuns) m_keptRuns->Keep({item.tag, item.groupName, item.kind, item.testTime, {}});
}

bool CZltQzSchedulerApp::Startup(const QStringList& args) {
    // A site's dialogs and changes take buffers of megabytes for a moment (lists of a hundred thousand tasks, the
    // store's bytes on the saver's thread). Taken from the system and given back whole, they do not stay in a
    // thread's heap once let go, where the next window's work could not use them and the process would only grow.
    mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    UseSchedulerLog();
    selectStringTable(StringTableId::Scheduler);
    const int level = quazle::CZltQuazleApp::ReadLogLevel();
    GetAppLog()->SetLogLevel(level);

    // Registration needs no bus: the switches are served before the names are taken.
    for (const QString& arg : args) {
        const QString sw = arg.mid(1).toLower();
        if (!(arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-')))) continue;
        QString error;
        if (sw == QLatin1String("unregserver")) {
            if (!UnregisterServer(&error)) WriteLog(logger(), LOG_ERROR, "Unregistration failed: %s", error);
            WriteLog(logger(), LOG_DEBUG, "AfxOleUnregisterTypeLib");
            return false;
        }
        if (sw == QLatin1String("regserver")) {
            if (!RegisterServer(&error)) WriteLog(logger(), LOG_ERROR, "Registration failed: %s", error);
            WriteLog(logger(), LOG_DEBUG, "CCommandLineInfo::AppRegister");
            return false;
        }
    }
    if (!takeInstanceLock()) return false;
    if (!registerLaunchers()) {
        releaseInstanceLock();
        return false;
    }
    tellStartProblems();
    WriteLog(logger(), LOG_DEBUG, "_AtlModule.Lock count = %ld ", 1L);
    // A plain start writes no service file: the user's service folder serves every bus of the user, so the last
    // program started would win it. /Regserver, or the build's own service folder, registers.

    // Graph folders of programs that were killed; those of programs still running stay.
    removeStaleChartFolders();

    m_langId = ReadLanguage();
    openDatabase();
    loadScheduleStore();
    m_frame = std::make_unique<CMainFrame>(*this);
    m_plivonLauncher->SetFrame(m_frame->hwnd());
    startEngine();
    m_started = true;
    // The host's classes (OPC server, audit trail, device export) come from a krv-host on the bus whenever one runs.
    plant::installHostActivation();
    // Where no host serves, the runs go to a simulated plant in this process, as the test program's do.
    m_plant = plant::serveInProcessPlant();
    // Where no host writes the audit trail, the events go to the audit log in the data folder.
    if (!ComRegistry::instance().isRegistered(QLatin1String(kAuditEventProgId))) {
        registerAuditBroker();
        m_ownAuditBroker = true;
    }
    ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroupId), QLatin1String(kAuditCategoryId),
                                  LoadString(IDS_LAUNCHED), QString());
    if (!m_email.Open(CEmailAccountInfo::DefaultFilePath()))
        WriteLog(logger(), LOG_ERROR, "The e-mail settings cannot be opened: %s", m_email.GetLastError());
    if (!m_customer.Open(CCustomerInfo::DefaultFilePath()))
        WriteLog(logger(), LOG_ERROR, "The customer information cannot be opened: %s", m_customer.GetLastError());
    m_document->SetSettingsStores(&m_email, &m_customer);
    return true;
}

CZltQzSchedulerDlg* CZltQzSchedulerApp::CreateMainDialog() {
    if (!m_dialog) {
        m_dialog = std::make_unique<CZltQzSchedulerDlg>(*this);
        m_dialog->OnInitDialog();
    }
    return m_dialog.get();
}

bool CZltQzSchedulerApp::InitInstance(const QStringList& args) {
    if (!Startup(args)) return false;
    if (!m_frame) {
        WriteLog(logger(), LOG_ERROR, "Launch Frame Failed");
        return false;
    }
    CZltQzSchedulerDlg* dialog = CreateMainDialog();
    // Started: an ending signal now closes the program in order instead of ending it where it stands.
    zlt::markTerminateHandlerReady();
    dialog->exec();
    WriteLog(logger(), LOG_DEBUG, "create main MDI Frame window");
    m_document->Save();
    // Its end posts the quit to the frame.
    m_dialog.reset();
    return true;
}

void CZltQzSchedulerApp::stopThreads() {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kExitWait);
    if (m_engine) {
        // A run in progress is told to give up and waited for, so its store is never cut by the exit.
        ConnRetryChoice() = RETRY_STATE_CLOSE;
        if (!m_engine->Stop(limit)) WriteLog(logger(), LOG_ERROR, "A scheduler thread did not end in time");
        m_engine.reset();
    }
    // The mail of a run the exit ended (and any other on its way) is let reach its server first, within a bound.
    if (!CThread::StopOwnedThreads(limit, std::chrono::duration_cast<std::chrono::milliseconds>(kMailExitWait)))
        WriteLog(logger(), LOG_ERROR, "An e-mail notice did not end in time");
}

int CZltQzSchedulerApp::ExitInstance() {
    if (m_plivonLauncher) m_plivonLauncher->Unregister();
    if (m_schedulerLauncher) m_schedulerLauncher->Unregister();
    if (m_automation) m_automation->Unregister();
    stopThreads();
    if (m_started) {
        ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroupId), QLatin1String(kAuditCategoryId),
                                      LoadString(IDS_EXITED), QString());
        if (m_document) m_document->SetSettingsStores(nullptr, nullptr);
    }
    if (m_ownAuditBroker) {
        ComRegistry::instance().unregisterClass(QLatin1String(kAuditEventProgId));
        ComRegistry::instance().unregisterClass(QLatin1String(kAuditBrokerProgId));
        m_ownAuditBroker = false;
    }
    // Runs held while the disk was full get a last chance to reach the file; those that cannot are said, with what
    // is left of them.
    if (m_keptRuns && m_keptRuns->HeldCount() > 0 && !m_keptRuns->WriteHeldRuns()) {
        const QString lost = QStringLiteral(
                                 "%1 kept runs could not be written to %2 before the scheduler ended and are lost with "
                                 "it: only the mail of a finished run whose notice went out carries a copy of its "
                                 "result")
                                 .arg(m_keptRuns->HeldCount())
                                 .arg(QDir::toNativeSeparators(m_keptRuns->path()));
        WriteLog(logger(), LOG_ERROR, "%s", lost);
        ZltUtility::WriteToAuditTrail(QLatin1String(kAuditGroupId), QLatin1String(kAuditCategoryId), lost, QString());
    }
    m_plant.reset();
    m_database->Close();
    // The schedule store is written on a thread of its own: the run's end mark the stop just made must be on disk
    // before the next scheduler may read the file.
    if (m_document && !m_document->Flush())
        WriteLog(logger(), LOG_ERROR, "The schedule store could not be written before the scheduler ended");
    ConnRetryChoice() = RETRY_STATE_NORMAL;
    if (m_started) WriteLog(logger(), LOG_INFO, "QZ Scheduler Plivon Exited Successfuly");
    m_started = false;
    // Last: the next scheduler on this data folder starts only once this one's files are closed.
    releaseInstanceLock();
    return 0;
}

int CZltQzSchedulerApp::Run(const QStringList& args) {
    if (!InitInstance(args)) {
        ExitInstance();
        CloseAppLog();
        return m_startupExitCode;
    }
    const int loop = QApplication::exec();
    const int code = ExitInstance();
    CloseAppLog();
    return loop != 0 ? loop : code;
}

// ---- task list --------------------------------------------------------------------------------------------------

bool CZltQzSchedulerApp::FindTask(const QString& tag) const { return m_engine && m_engine->GetTaskByTag(tag); }

bool CZltQzSchedulerApp::GetTaskByTag(TaskInfo& task, const QString& tag) const {
    const std::optional<TaskInfo> found = m_engine ? m_engine->GetTaskByTag(tag) : std::nullopt;
    if (!found) return false;
    // The caller's status stays when the task has none.
    const QString status = task.status;
    task = *found;
    if (task.status.isEmpty()) task.status = status;
    return true;
}

QString CZltQzSchedulerApp::GetTaskGroupName(const QString& tag) const {
    return m_engine ? m_engine->GetTaskGroupName(tag) : QString();
}

std::vector<TaskInfo> CZltQzSchedulerApp::GetTasks() const {
    return m_engine ? m_engine->GetTasks() : std::vector<TaskInfo>();
}

void CZltQzSchedulerApp::AddOrUpdateTask(const TaskInfo& task) {
    if (m_engine) m_engine->AddOrUpdateTask(task);
}

void CZltQzSchedulerApp::UpdateTask(const TaskInfo& task) {
    if (FindTask(task.tag)) AddOrUpdateTask(task);
}

bool CZltQzSchedulerApp::RemoveTask(const QString& tag) { return m_engine && m_engine->RemoveTask(tag); }

void CZltQzSchedulerApp::RemoveTasks(const QStringList& tags) {
    if (m_engine) m_engine->RemoveTasks(tags);
}

QString CZltQzSchedulerApp::GetRunningTag() const { return m_engine ? m_engine->GetRunningTag() : QString(); }

void CZltQzSchedulerApp::SetTaskStatus(const QString& tag, const QString& text, int percent) {
    if (m_engine) m_engine->SetTaskStatus(tag, text, percent);
}

void CZltQzSchedulerApp::QueueDueTask(std::unique_ptr<DueTaskItem> item) {
    if (m_engine) m_engine->QueueDueTask(std::move(item));
}

void CZltQzSchedulerApp::postRefresh() const {
    // One refresh serves every change made before the page handles it.
    if (!m_refreshPosted.exchange(true) && !PostMessage(m_currentPage.load(), WM_REFRESH_CURRENT_TASKS))
        m_refreshPosted = false;
}

std::vector<ListedTask> CZltQzSchedulerApp::TakeTasksForPage(bool added) {
    (added ? m_addedPosted : m_refreshPosted) = false;
    std::set<QString> changed;
    {
        std::lock_guard lock(m_changedLock);
        changed.swap(m_changedTags);
    }
    // The whole list covers every change so far; a later one is noted again and posts its own refresh.
    if (!m_engine) return {};
    if (added) return m_engine->GetListedTasks();
    std::vector<ListedTask> tasks;
    tasks.reserve(changed.size());
    for (const QString& tag : changed)
        if (std::optional<TaskInfo> task = m_engine->GetTaskByTag(tag)) tasks.push_back(ListedTaskOf(*task));
    return tasks;
}

int CZltQzSchedulerApp::LoadAllTasks() { return m_engine ? m_engine->LoadSchedule() : 0; }

void CZltQzSchedulerApp::SetSchedulerEnabled(bool enabled) {
    m_schedulerEnabled = enabled;
    if (m_engine) m_engine->SetSchedulerEnabled(enabled);
}

// ---- services ---------------------------------------------------------------------------------------------------

void CZltQzSchedulerApp::SetKrvUserName(const QString& name) {
    std::lock_guard lock(m_userLock);
    m_krvUserName = name;
}

QString CZltQzSchedulerApp::GetKrvUserName() const {
    std::lock_guard lock(m_userLock);
    return m_krvUserName;
}

QString CZltQzSchedulerApp::GetCurrentTimeZoneName() const {
    // Read when first asked for: only the properties dialog names the zone, and reading every zone takes long.
    std::call_once(m_timeZonesLoaded, [this] { LoadTimeZones(m_timeZones); });
    return qzsched::GetCurrentTimeZoneName(m_timeZones);
}

bool CZltQzSchedulerApp::IsQuazleSupported(int deviceType, float revision, int cpType, float cpRevision) const {
    return IsDeviceSupported(m_models, deviceType, revision, cpType, cpRevision);
}

unsigned CZltQzSchedulerApp::DeviceTypeFromKrvId(const QString& id, const QString& protocol) {
    return CKrvDeviceList::DeviceTypeFromKrvId(id, protocol);
}

bool CZltQzSchedulerApp::GetDeviceTypeAndRevision(const QString& tag, unsigned* type, int* revision) {
    CKrvDeviceList list;
    const QDomElement node = list.FindDeviceNode(tag);
    if (node.isNull()) return false;
    if (revision) *revision = node.attribute(QStringLiteral("DevRev")).toInt();
    if (type)
        *type =
            DeviceTypeFromKrvId(node.attribute(QStringLiteral("KRVId")), node.attribute(QStringLiteral("Protocol")));
    return true;
}

bool CZltQzSchedulerApp::IsDeviceRevisionSupported(unsigned type, int revision) {
    switch (type) {
        case 41:
        case 39:
        case 42:
        case 36:
        case 38:
        case 8192:
            return revision >= 6;
        case 52:
        case 51:
            return revision >= 4;
        case 65:
            return revision > 7;
        case 37:
            return revision > 5;
        default:
            return false;
    }
}

bool CZltQzSchedulerApp::IsDeviceRevisionSupported(const QString& tag) {
    unsigned type = 0;
    int revision = 0;
    return GetDeviceTypeAndRevision(tag, &type, &revision) && IsDeviceRevisionSupported(type, revision);
}

void CZltQzSchedulerApp::WinHelp(unsigned contextId) {
    if (!OpenSchedulerHelp(contextId))
        WriteLog(logger(), LOG_ERROR, "The help for context %u could not be opened", contextId);
}

// ---- launch entries ---------------------------------------------------------------------------------------------

bool CZltQzSchedulerApp::TakeLaunchGuard() {
    if (m_launchGuardTaken) return false;
    m_launchGuardTaken = true;
    return true;
}

void CZltQzSchedulerApp::OnLaunchPlivon(const QString& launchText) {
    if (TakeLaunchGuard()) {
        SetKrvUserName(getInfoFromXML(launchText, QStringLiteral("KRVUSERNAME")));
        WriteLog(logger(), LOG_INFO, QStringLiteral(" KRVUSERNAME = ") + GetKrvUserName());
        return;
    }
    if (m_alreadyRunningShown) {
        // One notice at a time: a box per call, each inside the last one's loop, would pile up without end.
        WriteLog(logger(), LOG_INFO, "A launch while the \"already running\" notice is open: answered without another");
        return;
    }
    m_alreadyRunningShown = true;
    ZltMessageBox(0, LoadString(IDS_ALREADY_RUNNING), QString(), MB_ICONINFORMATION);
    m_alreadyRunningShown = false;
}

int CZltQzSchedulerApp::WaitingAddTasks() const {
    return m_schedulerLauncher ? m_schedulerLauncher->WaitingTasks() : 0;
}

void CZltQzSchedulerApp::OnAddTaskCall(const QString& tag, const QString& xml, std::shared_ptr<const void> queueSlot) {
    AddTaskRequest request{tag, xml, getInfoFromXML(xml, QStringLiteral("TestName")),
                           getInfoFromXML(xml, QStringLiteral("TestNote")), std::move(queueSlot)};
    if (GetKrvUserName().isEmpty()) SetKrvUserName(getInfoFromXML(xml, QStringLiteral("KrvUsername")));
    const HWND dialog = GetMainDialog();
    if (!dialog || !m_dialog) {
        // Kept, in order, until the main dialog has initialised.
        m_handOver.push_back(std::move(request));
        return;
    }
    if (!m_dialog->isVisible() || m_dialog->isMinimized()) m_dialog->showNormal();
    m_dialog->raise();
    m_dialog->activateWindow();
    PostMessage(dialog, WM_LAUNCH_ADD_TASK, 0, 0, makePayload(std::move(request)));
}

std::vector<AddTaskRequest> CZltQzSchedulerApp::TakeHandOverCalls() {
    std::vector<AddTaskRequest> calls(m_handOver.begin(), m_handOver.end());
    m_handOver.clear();
    return calls;
}

void CZltQzSchedulerApp::RunAddTaskDialog(const AddTaskRequest& request, QWidget* parent) {
    if (m_addTaskRunner) {
        m_addTaskRunner(request, parent);
        return;
    }
    RunTaskScheduleDialog(*this, request.tag, request.testName, request.testNote, parent);
}

// ---- the pages' dialogs -----------------------------------------------------------------------------------------

void CZltQzSchedulerApp::ShowTaskProperties(const QString& tag, QWidget* parent) {
    CTaskProperties dialog(*this, tag, parent);
    dialog.DoModal();
}

void CZltQzSchedulerApp::ShowCompletedTaskProperties(const CompletedTaskValues& values, QWidget* parent) {
    CTaskProperties dialog(*this, parent);
    dialog.SetValues(values);
    dialog.DoModal();
}

void CZltQzSchedulerApp::EditTask(const QString& tag, QWidget* parent) {
    RunTaskScheduleDialog(*this, tag, QString(), QString(), parent);
}

void CZltQzSchedulerApp::GenerateReport(const QString& tag, const QDateTime& testTime, QWidget* parent) {
    CReportDlg dialog(tag, testTime, 0, parent);
    dialog.exec();
}

bool CZltQzSchedulerApp::OpenReport(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString CZltQzSchedulerApp::ChooseReport(const QString& folder, QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), folder, QStringLiteral("Data Files (*.html)"), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

}  // namespace qzsched
