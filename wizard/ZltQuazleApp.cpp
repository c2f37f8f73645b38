/*
 * Carries the test program from start to exit and holds the objects its layers share. Run calls
 * InitInstance, which offers the launcher on the session bus, checks the database and makes the
 * hidden frame, the servers and the request thread; then the Qt event loop waits for a launch, and
 * ExitInstance takes things down in a fixed order. A start that stops early still passes through
 * ExitInstance, so that method copes with members never made. Launch values and the OPC server are
 * read and written under their own mutexes, while the busy flag drives an application-wide input
 * filter.
 */
#include "wizard/ZltQuazleApp.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>
#include <cstdio>

#include "common/AppLog.h"
#include "common/ChartFolder.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/SchedulerDatabaseSync.h"
#include "device/DoServerRequestsThread.h"
#include "device/IDataItemLookup.h"
#include "device/ProxyServer.h"
#include "device/ServerRequestQueue.h"
#include "device/ZltTransmitter.h"
#include "platform/DBusActivation.h"
#include "platform/Folders.h"
#include "platform/HandOver.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/TerminateSignal.h"
#include "procedure/CThread.h"
#include "simulator/InProcessPlant.h"
#include "wizard/MainFrame.h"
#include "wizard/PlivonLaunchInterface.h"
#include "wizard/QuazleResources.h"
#include "wizard/SplashWnd.h"
#include "wizard/ZltMsgBoxTemplate.h"

namespace quazle {

using namespace zlt;

namespace {

CZltQuazleApp* g_app = nullptr;  // the one application object, as theApp was

CAppLog* logger() { return GetAppLog(); }

// How long exit waits for the workers and for the request thread.
constexpr auto kWorkerJoinLimit = std::chrono::seconds(10);
constexpr unsigned long kRequestThreadJoinMs = 5000;

// A window that asks the user something: a message box, the retry question.
bool isPromptWindow(QObject* receiver) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget) {
        // Input reaches a window's platform side before its widgets.
        if (auto* window = qobject_cast<QWindow*>(receiver)) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == window) widget = top;
        }
    }
    if (!widget) return false;
    // Input may arrive for a child such as a button, so the answer comes from the top-level window
    // that holds it.
    const QWidget* top = widget->window();
    // A plain QMessageBox counts without the property; any other window that asks something must
    // set kPromptWindowProperty, or its input is lost while the program is busy.
    return top->property(kPromptWindowProperty).toBool() || qobject_cast<const QMessageBox*>(top);
}

// Swallows mouse and keyboard input while the application is busy, except a question's: a box shown while the
// program works must still take its answer, or nothing could ever close it.
class BusyInputFilter : public QObject {
public:
    explicit BusyInputFilter(const CZltQuazleApp& app) : m_app(app) {}
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // An application filter reads every event, a posted one before its receiver has taken it over.
        handOverReceived(event);
        // The cheap test of the busy flag and the event type comes first, so the search for a
        // prompt window runs only for input that would be swallowed. Returning true ends the event
        // here.
        if (!m_app.PreTranslateMessage(event)) return false;
        return !isPromptWindow(receiver);
    }

private:
    const CZltQuazleApp& m_app;
};

}  // namespace

// ---- command line -----------------------------------------------------------------------------------------

void CWizCommandLineInfo::ParseParam(const QString& text, bool, bool) {
    // The letters are matched in lower case only. With d12AB the device ID becomes 12AB. An
    // argument with neither leading letter leaves both fields as earlier arguments set them, and
    // the log lines repeat those values.
    QString rest = text;
    if (rest.startsWith(QLatin1Char('d'))) {
        m_strDeviceID = rest.mid(1);
        rest = rest.mid(1);
    }
    if (rest.startsWith(QLatin1Char('s'))) m_strServerName = rest.mid(1);
    WriteLog(logger(), LOG_DEBUG, "device ID: %s", m_strDeviceID);
    WriteLog(logger(), LOG_DEBUG, "Server Name: %s", m_strServerName);
}

void CZltQuazleApp::ParseCommandLine(const QStringList& args, CWizCommandLineInfo& info) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString text = args[i];
        const bool isSwitch = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('/'));
        // One switch character is removed: /MergeDB becomes MergeDB and matches, while --mergedb
        // keeps a dash and does not.
        if (isSwitch) text.remove(0, 1);
        if (text.compare(QLatin1String("mergedb"), Qt::CaseInsensitive) == 0) m_bMergeRequested = true;
        info.ParseParam(text, isSwitch, i + 1 == args.size());
    }
}

// ---- life -------------------------------------------------------------------------------------------------

CZltQuazleApp::CZltQuazleApp()
    : m_pDatabase(std::make_unique<CFcfvDBIF>()), m_pRequestQueue(std::make_unique<ServerRequestQueue>()) {
    // The database and request queue are made in the initialiser list, so they exist for the
    // object's whole life and later methods use them without a null test.
    g_app = this;
    IAppContext::install(this);
    // Input is swallowed while busy, whichever window it is meant for.
    m_pBusyFilter = std::make_unique<BusyInputFilter>(*this);
    // An event filter needs Qt's application object, so that one has to be made first; without it
    // this object works but swallows no input.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(m_pBusyFilter.get());
}

CZltQuazleApp::~CZltQuazleApp() {
    // The filter refers to this object, so it is taken off before any member goes. The frame was
    // also given this object and is destroyed while instance() and IAppContext still answer.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(m_pBusyFilter.get());
    m_pMainFrame.reset();
    IDataItemLookup::install(nullptr);
    IAppContext::install(nullptr);
    g_app = nullptr;
}

CZltQuazleApp* CZltQuazleApp::instance() { return g_app; }

int CZltQuazleApp::ReadLogLevel() {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, QString::fromLatin1(kQuazleKey)) != ERROR_SUCCESS) return LOG_INFO;
    DWORD value = 0;
    DWORD size = 0;
    const LONG rc = key.QueryDWORDValue(QStringLiteral("LogLevel"), value, &size);
    key.Close();
    if (rc != ERROR_SUCCESS || size > 80) return LOG_DEBUG_MAX;
    return static_cast<int>(value);
}

zlt::LANGID CZltQuazleApp::ReadLanguage() {
    const QString lang = LoadString(IDS_LANGUAGE);
    if (lang == QLatin1String("LANG-ENU")) {
        WriteLog(logger(), LOG_DEBUG, "English language is selected");
        return 1033;
    }
    if (lang == QLatin1String("LANG-JPN")) {
        WriteLog(logger(), LOG_DEBUG, "language is selected");
        return 1041;
    }
    return 1033;
}

QStringList CZltQuazleApp::LauncherProgIds() {
    return {QString::fromLatin1(kLauncherProgId), QString::fromLatin1(kLauncherVersionedProgId)};
}

QStringList CZltQuazleApp::ActivationFiles() { return dbusServiceFiles(LauncherProgIds()); }

bool CZltQuazleApp::RegisterServer(QString* error) { return registerDBusServices(LauncherProgIds(), error); }

bool CZltQuazleApp::UnregisterServer(QString* error) { return unregisterDBusServices(LauncherProgIds(), error); }

bool CZltQuazleApp::RegisterClassObjects() {
    // The launcher stays local until Register succeeds. After a failure m_pLauncher is still null,
    // so ExitInstance has nothing to unregister.
    auto launcher = std::make_unique<CPlivonLaunchInterface>();
    QString error;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!launcher->Register(bus, LauncherProgIds(), &error)) {
        WriteLog(logger(), LOG_ERROR, "_AtlModule.RegisterClassObjects FAILED hr = %x", unsigned(E_FAIL));
        WriteLog(logger(), LOG_ERROR, "The launcher cannot be registered on the session bus: %s", error);
        // Said to whoever started it: a program that only leaves a log line looks as if it never started.
        const QString name = dbusBusName(QString::fromLatin1(kLauncherProgId));
        // Two causes are told apart by asking the bus daemon: if the name has an owner, another
        // process already waits; with no connection, or a name nobody owns, the bus itself or the
        // registration failed.
        QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
        QString text;
        if (daemon && daemon->isServiceRegistered(name).value()) {
            const auto pid = daemon->servicePid(name);
            m_startupExitCode = kExitAlreadyRunning;
            text = LoadString(IDS_ALREADY_RUNNING) + QLatin1Char('\n') +
                   QStringLiteral(
                       "Another ZltQuazle (%1) already waits for the host's launch on this session bus. "
                       "This one ends.")
                       .arg(pid.isValid() ? QStringLiteral("process %1").arg(pid.value()) : QStringLiteral("?"));
        } else {
            m_startupExitCode = kExitNoBus;
            text = QStringLiteral(
                       "ZltQuazle cannot be started: its launch entry cannot be offered on the session bus "
                       "(%1).")
                       .arg(error);
        }
        std::fprintf(stderr, "ZltQuazle: %s\n", qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        std::fflush(stderr);
        ZltMessageBox(0, text, LoadString(IDS_APP_NAME),
                      m_startupExitCode == kExitAlreadyRunning ? MB_ICONINFORMATION : MB_ICONERROR);
        return false;
    }
    m_pLauncher = std::move(launcher);
    return true;
}

// The order of the steps matters: service-file switches end the start before the bus is touched,
// the bus names are taken before the database is checked or merged, and the request thread starts
// last. Returning false sends Run to ExitInstance.
bool CZltQuazleApp::InitInstance(const QStringList& args) {
    // The log level; a value outside 0..8 leaves the log's own.
    const int level = ReadLogLevel();
    GetAppLog()->SetLogLevel(level);
    WriteLog(logger(), LOG_DEBUG_MAX, " Setting the log level %d", level);
    WriteLog(logger(), LOG_DEBUG_MAX, " Launching the KRV Plivon application ");

    m_langId = ReadLanguage();
    CSplashWnd::EnableSplashScreen(true);

    // Registration is a step of its own, served before the bus is used. A plain start writes no service file: the
    // user's service folder serves every bus of the user, so the last program started would win it.
    for (const QString& arg : args) {
        if (!(arg.startsWith(QLatin1Char('/')) || arg.startsWith(QLatin1Char('-')))) continue;
        const QString sw = arg.mid(1).toLower();
        if (sw != QLatin1String("regserver") && sw != QLatin1String("unregserver")) continue;
        QString error;
        const bool registering = sw == QLatin1String("regserver");
        if (!(registering ? RegisterServer(&error) : UnregisterServer(&error)))
            WriteLog(logger(), LOG_ERROR, "%s failed: %s", registering ? "Registration" : "Unregistration", error);
        else
            WriteLog(logger(), LOG_DEBUG, registering ? "_AtlModule.RegisterServer(TRUE)" : "_AtlModule.UnregisterServer");
        // The first of these switches ends the start; arguments after it are not read, so
        // /regserver /mergedb merges nothing.
        return false;
    }

    if (!RegisterClassObjects()) return false;

    // Settings files the program does not read are said to its user, not only logged.
    for (const QString& problem : {Registry::fileProblem(), dataSourcesFileProblem()}) {
        if (problem.isEmpty()) continue;
        WriteLog(logger(), LOG_ERROR, "%s", problem);
        std::fprintf(stderr, "ZltQuazle: %s\n", qPrintable(problem));
        std::fflush(stderr);
        ZltMessageBox(0, problem, LoadString(IDS_APP_NAME), MB_OK | MB_ICONEXCLAMATION);
    }

    // Graph folders of test programs that were killed; those of programs still running stay.
    removeStaleChartFolders();

    CWizCommandLineInfo info;
    ParseCommandLine(args, info);
    WriteLog(logger(), LOG_DEBUG, "_AtlModule.Lock count = %ld ", 1L);

    {
        // This is a separate database object, not m_pDatabase; the block ends its life before a
        // merge or a launch works on the file.
        CFcfvDBIF check;
        check.CheckDatabaseVersion();
    }

    // The merge comes after the bus registration, so a merge asked for while another instance
    // holds the names on the same session bus never gets here.
    if (m_bMergeRequested) {
        WriteLog(logger(), LOG_DEBUG, "Application launched with mergedb command line parameter");
        MergePlivonDatabase();
        return false;
    }

    if (!CreateMainFrame()) {
        WriteLog(logger(), LOG_ERROR, "Launch Frame Failed");
        return false;
    }
    WriteLog(logger(), LOG_DEBUG, "create main MDI Frame window");

    m_pPlant = plant::serveInProcessPlant();
    m_pProxyServer = std::make_unique<ProxyServer>();

    WriteLog(logger(), LOG_DEBUG, "Init Instance returning TRUE");
    StartRequestThread();
    WriteLog(logger(), LOG_INFO, "Waiting for a launch");
    return true;
}

bool CZltQuazleApp::CreateMainFrame() {
    // A second call keeps the frame already made, so a window handle given out earlier stays
    // valid; the launcher is told the same handle again.
    if (!m_pMainFrame) m_pMainFrame = std::make_unique<CMainFrame>(*this);
    // The frame is never shown; launches that came before it are handed over now.
    if (m_pLauncher) m_pLauncher->SetFrame(m_pMainFrame->hwnd());
    return true;
}

void CZltQuazleApp::StartRequestThread() {
    m_pRequestThread = std::make_unique<DoServerRequestsThread>(*m_pRequestQueue);
    m_pRequestThread->start(QThread::HighPriority);
}

void CZltQuazleApp::stopRequestThread() {
    // The join has one owner: a stop reached again from a call answered during the join finds nothing to stop.
    std::unique_ptr<DoServerRequestsThread> thread = std::move(m_pRequestThread);
    if (!thread) return;
    PostThreadMessage(thread.get(), WM_QUIT_SERVER_THREAD, 0, 0);
    // Answering: the thread may be asking a window of this thread whether it takes an update.
    if (!thread->joinAnswering(QDeadlineTimer(kRequestThreadJoinMs))) {
        WriteLog(logger(), LOG_ERROR, "The request thread did not end in time");
        (void)thread.release();  // still running: leaving it is safer than destroying it under its feet
    }
}

int CZltQuazleApp::ExitInstance() {
    // New launches are shut out first, so none arrives while the objects it would use are being
    // taken down.
    if (m_pLauncher) m_pLauncher->Unregister();

    // Workers first: a group call waiting in its retry loop reads "close" and ends, and no worker still uses the
    // transmitter, the database or the server when they go.
    m_connectionRetryState = RETRY_STATE_CLOSE;
    if (!WorkerRegistry::instance().Shutdown(kWorkerJoinLimit))
        WriteLog(logger(), LOG_ERROR, "Worker threads did not end in time");

    m_pTransmitter.reset();
    stopRequestThread();
    m_pRequestQueue->Clear();

    IDataItemLookup::install(nullptr);
    if (m_pDatabase->IsOpen()) {
        m_pDatabase->Close();
        WriteLog(logger(), LOG_DEBUG, "Database Open: closing it");
    }
    WriteLog(logger(), LOG_INFO, "KRV Plivon Application Exited ");

    if (m_pProxyServer) {
        if (m_bServerStarted) {
            // The application's own reference to the OPC server is dropped before the stop, so it
            // does not hold the server object while StopServer runs.
            SetOPCServer({});
            if (m_pProxyServer->StopServer() == 0) {
                WriteLog(logger(), LOG_DEBUG, "StopServer Succeeded");
                m_pProxyServer.reset();
            } else {
                // The proxy is kept when the stop fails, so it lives until this object is
                // destroyed or another proxy is set.
                ZltMessageBox(0, LoadString(IDS_SERVER_STOP_FAILED), QString(), zlt::MB_ICONERROR);
            }
        } else {
            m_pProxyServer.reset();
            WriteLog(logger(), LOG_DEBUG, "Deleting the proxy server ");
        }
    }
    m_pPlant.reset();
    WriteLog(logger(), LOG_DEBUG, "_AtlModule.UnLock count = %ld ", 0L);
    WriteLog(logger(), LOG_DEBUG, "ExitInstance returned %d ", 0);
    WriteLog(logger(), LOG_DEBUG, "deleting Log Instance");
    CloseAppLog();
    return 0;
}

int CZltQuazleApp::Run(const QStringList& args) {
    if (!InitInstance(args)) {
        ExitInstance();
        return m_startupExitCode;
    }
    // Started: an ending signal now closes the program in order instead of ending it where it stands.
    zlt::markTerminateHandlerReady();
    const int loop = QApplication::exec();
    const int code = ExitInstance();
    // A non-zero code given to the event loop wins: a loop result of 2 returns 2, while 0 returns
    // what ExitInstance gave.
    return loop != 0 ? loop : code;
}

// ---- busy -------------------------------------------------------------------------------------------------

void CZltQuazleApp::DoWaitCursor(int code) {
    QCoreApplication* qapp = QCoreApplication::instance();
    // A call from another thread is sent on and returns at once, so m_bBusy may not have changed
    // yet when the caller goes on. While an application object exists only the GUI thread gets
    // past this test, which is why m_nWaitCursorCount needs no lock.
    if (qapp && QThread::currentThread() != qapp->thread()) {
        // Cursors live on the GUI thread.
        zlt::postCall(qapp, [this, code] { DoWaitCursor(code); });
        return;
    }
    if (code == 1) m_bBusy = true;
    if (code == -1) m_bBusy = false;
    if (code == 0 && m_bBusy) return;
    const bool wasShown = m_nWaitCursorCount > 0;
    // Flag and count can differ: after 1, 1, -1 the flag is off but the count is 1, so the cursor
    // stays until another -1. An extra -1 at 0 stays at 0, so the next 1 still shows the cursor.
    m_nWaitCursorCount = std::max(0, m_nWaitCursorCount + code);
    const bool shown = m_nWaitCursorCount > 0;
    if (!qobject_cast<QApplication*>(qapp)) return;
    // Qt stacks override cursors, so one is pushed when the count leaves 0 and popped when it
    // returns to 0, not at each call.
    if (shown && !wasShown) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!shown && wasShown) QApplication::restoreOverrideCursor();
}

bool CZltQuazleApp::PreTranslateMessage(const QEvent* event) const {
    if (!m_bBusy) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // Qt sends this ahead of a key press, so the key would still reach a widget if only
        // KeyPress were listed.
        case QEvent::ShortcutOverride:
            return true;
        default:
            // Painting, timers and posted calls pass, so windows keep redrawing while the program
            // is busy.
            return false;
    }
}

void CZltQuazleApp::WinHelp(unsigned helpData, unsigned) { OpenHelp(helpData); }

// ---- values -----------------------------------------------------------------------------------------------

QString CZltQuazleApp::LoadResString(unsigned id) { return LoadString(id); }

QString CZltQuazleApp::GetProgramFolder() { return QCoreApplication::applicationDirPath() + QLatin1Char('/'); }

int CZltQuazleApp::protocolOf(const QString& protocolText) {
    if (protocolText == LoadString(IDS_PROTOCOL_HART)) return PROTOCOL_HART;
    if (protocolText == LoadString(IDS_PROTOCOL_FF)) return PROTOCOL_FF;
    return PROTOCOL_HART;
}

int CZltQuazleApp::getProtocol() const { return protocolOf(GetLaunchValues().protocolText); }

QString CZltQuazleApp::GetDatabasePath() const { return resolveDataSource(LoadString(IDS_DATA_SOURCE_NAME)); }

int CZltQuazleApp::MergePlivonDatabase() {
    RegistryKey key;
    // This lookup only feeds the log: neither a missing key nor a missing path stops the merge,
    // and the path found is not passed on.
    if (key.Open(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\ZLT\\Quazle")) == ERROR_SUCCESS) {
        WriteLog(logger(), LOG_DEBUG, "MergePlivonDatabase: Quazle registery entry opened successfully");
        QString path;
        if (key.QueryStringValue(QStringLiteral("PlivonDB"), path, 300) == ERROR_SUCCESS && !path.trimmed().isEmpty())
            WriteLog(logger(), LOG_DEBUG, "MergePlivonDatabase: Found PlivonDB path");
        else
            WriteLog(logger(), LOG_ERROR, "MergePlivonDatabase: Failed to found PlivonDB path");
    } else {
        WriteLog(logger(), LOG_ERROR, "MergePlivonDatabase: Unable to open Quazle registery entry");
    }
    // The request is removed from the registry only once the merge has committed.
    const int result = MergeRequestedResultsFile(GetDatabasePath());
    if (result != 1) WriteLog(logger(), LOG_ERROR, "MergePlivonDatabase: the results file was not merged");
    return result;
}

void CZltQuazleApp::SetLaunchValues(const LaunchValues& values) {
    // The whole struct is replaced under the lock, so a reader gets the values of one launch and
    // not a mix of two.
    std::lock_guard lock(m_valuesLock);
    m_launch = values;
}

LaunchValues CZltQuazleApp::GetLaunchValues() const {
    std::lock_guard lock(m_valuesLock);
    return m_launch;
}

// Each of these getters takes its own copy under the lock. Code that needs several values of the
// same launch takes GetLaunchValues() once, since new values could be set between two calls.
QString CZltQuazleApp::GetDeviceID() const { return GetLaunchValues().deviceId; }
QString CZltQuazleApp::GetDataItemName() const { return GetLaunchValues().dataItemName; }
QString CZltQuazleApp::GetPlantServerName() const { return GetLaunchValues().plantServerName; }
QString CZltQuazleApp::GetKrvUserName() const { return GetLaunchValues().krvUserName; }
QString CZltQuazleApp::GetKrvTag() const { return GetLaunchValues().krvTag; }
QString CZltQuazleApp::GetDeviceTypeId() const { return GetLaunchValues().deviceTypeId; }
int CZltQuazleApp::GetDeviceRevision() const { return GetLaunchValues().deviceRevision; }
bool CZltQuazleApp::IsITKMode() const { return m_bITKMode.load(); }

ZltTransmitter* CZltQuazleApp::GetConnectedTransmitter() const { return m_pTransmitter.get(); }

void CZltQuazleApp::SetConnectedTransmitter(std::unique_ptr<ZltTransmitter> transmitter) {
    m_pTransmitter = std::move(transmitter);
}

int CZltQuazleApp::GetFloatSwapOrderCode() const {
    return m_pTransmitter ? m_pTransmitter->GetFloatSwapOrderCode() : 0;
}

bool CZltQuazleApp::IsQuazlemark() const { return m_pTransmitter && m_pTransmitter->IsQuazleSupported(); }

HRESULT CZltQuazleApp::InitTransmitter() {
    // m_pTransmitter itself is handed over to be filled, so on success the new transmitter is
    // already the connected one when its name is loaded. If the name fails it is dropped again.
    const long rc = ZltTransmitter::CreateZltTransmitter(m_pTransmitter);
    if (rc == 0) {
        WriteLog(logger(), LOG_INFO, "Initializing the transmitter");
        if (m_pTransmitter->InitName() != 0) {
            m_pTransmitter.reset();
            WriteLog(logger(), LOG_ERROR, "InitTransmitter: the transmitter's name could not be loaded");
            return ZLTPRO_E_TRANSMITTER_INIT;
        }
        return S_OK;
    }
    // This code and the unsupported-device code below reach the caller as they are; every other
    // failure is logged and becomes ZLTPRO_E_TRANSMITTER_INIT.
    if (rc == ZLT_E_DEVICE_NOT_SUPPORTED) return ZLT_E_DEVICE_NOT_SUPPORTED;
    // Kept, so the user can be told why the device cannot be connected to.
    if (rc == ZLTPRO_E_UNSUPPORTED_DEVICE) return ZLTPRO_E_UNSUPPORTED_DEVICE;
    WriteLog(logger(), LOG_ERROR, "InitTransmitter: the transmitter could not be identified (%s)", hrToHex(rc));
    return ZLTPRO_E_TRANSMITTER_INIT;
}

CFcfvDBIF* CZltQuazleApp::GetDatabase() const { return m_pDatabase.get(); }

ComPtr<IOPCServer> CZltQuazleApp::GetOPCServer() const {
    // The pointer is copied under the lock, and the caller's copy holds its own reference, so the
    // server stays alive even if SetOPCServer replaces it meanwhile.
    std::lock_guard lock(m_serverLock);
    return m_pOPCServer;
}

void CZltQuazleApp::SetOPCServer(ComPtr<IOPCServer> server) {
    std::lock_guard lock(m_serverLock);
    m_pOPCServer = std::move(server);
}

void CZltQuazleApp::SetProxyServer(std::unique_ptr<ProxyServer> proxy) { m_pProxyServer = std::move(proxy); }

HWND CZltQuazleApp::GetMainWindow() const {
    // The handle is read once, so the value tested is the value returned even if another thread
    // changes it in between. With neither a sheet nor a frame the result is 0.
    if (const HWND sheet = m_hSheet.load()) return sheet;
    return m_pMainFrame ? m_pMainFrame->hwnd() : 0;
}

ServerRequestQueue* CZltQuazleApp::GetRequestQueue() const { return m_pRequestQueue.get(); }
QThread* CZltQuazleApp::GetRequestThread() const { return m_pRequestThread.get(); }

bool CZltQuazleApp::AcquireLaunchLock() {
    // Once taken, the lock stays with this object until its end, so a second launch in one process
    // is refused and reports this process as the holder.
    if (m_pLaunchLock) {
        m_launchLockHolder = QCoreApplication::applicationPid();
        return false;  // this process has had its launch
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("RuruZidAV.lock")));
    // Only a dead holder's lock is taken over, however old it is.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString program;
        // Cleared first, so a refusal whose holder cannot be read does not report an earlier one.
        // LockFailedError is the case where another holder exists; a folder that cannot be written
        // also fails but names nobody.
        m_launchLockHolder = 0;
        if (lock->error() == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &program))
            m_launchLockHolder = pid;
        return false;
    }
    m_pLaunchLock = std::move(lock);
    return true;
}

}  // namespace quazle
