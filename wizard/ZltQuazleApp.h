// The test program's application object: start-up, the process-wide values a launch fills, and shut-down. The
// program sits hidden after start-up until the host calls launchPlivon on its bus object; one process serves one
// launch. The device, database and procedure layers reach it through zlt::IAppContext.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/AppContext.h"
#include "platform/HResult.h"

class QEvent;

namespace zlt {
class ProxyServer;
}

namespace quazle {

class CMainFrame;
class CPlivonLaunchInterface;
class DoServerRequestsThread;
class ServerRequestQueue;
class ZltTransmitter;
class CFcfvDBIF;

inline constexpr unsigned IDS_APP_NAME = 57344;  // "Quazle PLIVON v2.4": caption of start-up and launch boxes
inline constexpr unsigned IDS_LANGUAGE = 226;    // "LANG-ENU" or "LANG-JPN"

// The registry key of the log level and the ProgIDs of the launcher class (the version-independent one and the
// versioned one); each is a bus name of the program.
inline constexpr const char* kQuazleKey = "SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle";
inline constexpr const char* kLauncherProgId = "ZltQuazle.PlivonLauncher";
inline constexpr const char* kLauncherVersionedProgId = "ZltQuazle.PlivonLauncher.1";

// The command line: "mergedb" (any case, after "/" or "-" or alone) asks for the merge; an argument "d<id>" names a
// device and "s<name>" a server, both only logged.
class CWizCommandLineInfo {
public:
    virtual ~CWizCommandLineInfo() = default;
    // text is the argument without its switch character.
    virtual void ParseParam(const QString& text, bool isSwitch, bool isLast);

    QString m_strDeviceID;
    QString m_strServerName;
};

// The values a launch text carries, and those derived from them.
struct LaunchValues {
    QString deviceId;      // OPCMONIKER, whole
    QString dataItemName;  // the moniker from its eleventh character
    QString plantServerName;
    QString krvUserName;
    QString protocolText;
    QString krvTag;
    QString deviceTypeId;
    int deviceRevision = 0;
};

class CZltQuazleApp : public zlt::IAppContext {
public:
    CZltQuazleApp();
    ~CZltQuazleApp() override;
    CZltQuazleApp(const CZltQuazleApp&) = delete;
    CZltQuazleApp& operator=(const CZltQuazleApp&) = delete;

    // The one application object of the process (null before it is made and after it is gone).
    static CZltQuazleApp* instance();

    // Start-up. True keeps the process in its event loop waiting for a launch; false ends it (a failed bus
    // registration, or a "mergedb" run). args are the program's arguments without the program name.
    bool InitInstance(const QStringList& args);
    // Shut-down; returns the exit code.
    int ExitInstance();
    // InitInstance, the event loop, ExitInstance: the whole life of the program. Returns the exit code.
    int Run(const QStringList& args);
    // The exit code of a start that stopped early: 0 after a registration switch or a merge,
    // kExitAlreadyRunning when another test program holds the launcher's bus names, kExitNoBus when the launcher
    // cannot be offered on the bus for another reason.
    static constexpr int kExitAlreadyRunning = 3, kExitNoBus = 4;
    int StartupExitCode() const { return m_startupExitCode; }

    // 1 sets busy, -1 clears it; 0 while busy returns at once. The wait cursor follows a count (+1, -1, never
    // below 0), as the class library kept it. Any thread.
    void DoWaitCursor(int code);
    bool IsBusy() const { return m_bBusy.load(); }
    // Whether an input event is swallowed now (busy: mouse and keyboard input).
    bool PreTranslateMessage(const QEvent* event) const;

    // Help: the page of a context id, else the contents.
    void WinHelp(unsigned helpData, unsigned command = 0);

    // A string-table text (empty for an unknown id).
    static QString LoadResString(unsigned id);
    // The program's own folder, with a trailing separator.
    static QString GetProgramFolder();

    // "HART" -> 1, "FF" -> 2 (exact case), anything else 1.
    int getProtocol() const override;
    static int protocolOf(const QString& protocolText);
    // The file of data source "DuvaVezOdozodSIDB", else "DuvaVezOdozod.db" in the data folder.
    QString GetDatabasePath() const override;
    // The "mergedb" run: merges the results file named in the registry into ours.
    int MergePlivonDatabase();
    void ParseCommandLine(const QStringList& args, CWizCommandLineInfo& info);

    // Launch values.
    void SetLaunchValues(const LaunchValues& values);
    LaunchValues GetLaunchValues() const;
    QString GetDeviceID() const override;
    QString GetDataItemName() const;
    QString GetPlantServerName() const;
    QString GetKrvUserName() const override;
    QString GetKrvTag() const override;
    QString GetDeviceTypeId() const;
    int GetDeviceRevision() const;
    bool IsITKMode() const override;
    void SetITKMode(bool on) { m_bITKMode = on; }
    zlt::LANGID GetLangId() const override { return m_langId.load(); }
    void SetLangId(zlt::LANGID id) { m_langId = id; }
    bool IsMergeRequested() const { return m_bMergeRequested; }

    // Set by page 3 while progress arrives; read by the page base's cancel test.
    bool IsTestInProgress() const { return m_bTestInProgress.load(); }
    void SetTestInProgress(bool on) { m_bTestInProgress = on; }
    bool IsCancelPending() const { return m_bCancelPending.load(); }
    void SetCancelPending(bool on) { m_bCancelPending = on; }

    // The connected transmitter (owned here).
    ZltTransmitter* GetConnectedTransmitter() const override;
    void SetConnectedTransmitter(std::unique_ptr<ZltTransmitter> transmitter);
    int GetFloatSwapOrderCode() const override;
    bool IsQuazlemark() const override;
    // Identifies the device and makes the connected transmitter: 0, ZLT_E_DEVICE_NOT_SUPPORTED, or
    // ZLTPRO_E_TRANSMITTER_INIT.
    zlt::HRESULT InitTransmitter();

    CFcfvDBIF* GetDatabase() const override;
    zlt::ComPtr<zlt::IOPCServer> GetOPCServer() const override;
    void SetOPCServer(zlt::ComPtr<zlt::IOPCServer> server);
    zlt::ProxyServer* GetProxyServer() const { return m_pProxyServer.get(); }
    // Tests make the launch meet a missing server object.
    void SetProxyServer(std::unique_ptr<zlt::ProxyServer> proxy);
    bool IsServerStarted() const { return m_bServerStarted; }
    void SetServerStarted(bool on) { m_bServerStarted = on; }

    zlt::HWND GetSheetWindow() const override { return m_hSheet.load(); }
    void SetSheetWindow(zlt::HWND hwnd) { m_hSheet = hwnd; }
    zlt::HWND GetMainWindow() const override;
    // The hidden frame; null before start-up made it.
    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    // Makes the frame (start-up step 13; tests call it on their own) and hands it the launches that waited.
    bool CreateMainFrame();

    std::atomic<int>& ConnectionRetryState() override { return m_connectionRetryState; }
    ServerRequestQueue* GetRequestQueue() const override;
    QThread* GetRequestThread() const override;

    // The launch guard "RuruZidAV": a lock file in the runtime folder, held until the process ends (a crashed
    // holder's lock is taken over). False when another launch holds it.
    bool AcquireLaunchLock();
    // The process that holds the launch guard, as a refused AcquireLaunchLock found it; 0 when unknown.
    qint64 LaunchLockHolder() const { return m_launchLockHolder; }

    // "/Regserver" and "/Unregserver": the service file that lets a call on the bus start this program, written
    // to or removed from the service folder (dbusServiceFolder()). A plain start does neither.
    static bool RegisterServer(QString* error);
    static bool UnregisterServer(QString* error);
    static QStringList ActivationFiles();
    // Log level from the registry: key missing 3, value missing or unreadable 7, else the value.
    static int ReadLogLevel();
    // Language id from string 226.
    static zlt::LANGID ReadLanguage();

    // The bus object; null before start-up registered it.
    CPlivonLaunchInterface* GetLauncher() const { return m_pLauncher.get(); }
    // Registers the launcher object and takes its bus name (start-up step 6); false with the reason logged.
    bool RegisterClassObjects();
    // The launcher's ProgIDs: the version-independent one first.
    static QStringList LauncherProgIds();

    // The request thread (start-up's last step; exit ends it).
    void StartRequestThread();

private:
    void stopRequestThread();

    mutable std::mutex m_valuesLock;  // guards m_launch
    LaunchValues m_launch;
    std::atomic<bool> m_bITKMode{false};
    std::atomic<zlt::LANGID> m_langId{1033};
    bool m_bMergeRequested = false;
    int m_startupExitCode = 0;
    std::atomic<bool> m_bServerStarted{false};
    std::atomic<bool> m_bTestInProgress{false};
    std::atomic<bool> m_bCancelPending{false};
    std::atomic<bool> m_bBusy{false};
    int m_nWaitCursorCount = 0;  // GUI thread only
    std::atomic<int> m_connectionRetryState{zlt::RETRY_STATE_NORMAL};
    std::atomic<zlt::HWND> m_hSheet{0};

    std::unique_ptr<ZltTransmitter> m_pTransmitter;
    zlt::ComPtr<zlt::IOPCServer> m_pOPCServer;
    mutable std::mutex m_serverLock;  // guards m_pOPCServer
    std::unique_ptr<CFcfvDBIF> m_pDatabase;
    std::unique_ptr<zlt::ProxyServer> m_pProxyServer;
    std::unique_ptr<ServerRequestQueue> m_pRequestQueue;
    std::unique_ptr<DoServerRequestsThread> m_pRequestThread;
    std::unique_ptr<CPlivonLaunchInterface> m_pLauncher;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<QObject> m_pBusyFilter;
    std::unique_ptr<QLockFile> m_pLaunchLock;
    qint64 m_launchLockHolder = 0;
    std::shared_ptr<void> m_pPlant;  // the in-process plant when no other server class is registered
};

}  // namespace quazle
