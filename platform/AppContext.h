// What the device and database layers need from the test program's application object. The application
// implements IAppContext and installs itself at start-up; tests install a TestAppContext and set what they need.
#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/ComRegistry.h"
#include "platform/OpcDa.h"
#include "platform/WinTypes.h"

class QThread;

namespace quazle {
class ZltTransmitter;
class CFcfvDBIF;
class ServerRequestQueue;
}  // namespace quazle

namespace zlt {

enum : int { PROTOCOL_HART = 1, PROTOCOL_FF = 2 };

// Values of ConnectionRetryState: the answer of the connection-retry prompt, shared by every group call.
enum : int { RETRY_STATE_NORMAL = -1, RETRY_STATE_RETRY = 2, RETRY_STATE_CLOSE = 5 };

class IAppContext {
public:
    virtual ~IAppContext() = default;

    // The launch's whole OPC moniker text.
    virtual QString GetDeviceID() const = 0;
    // PROTOCOL_HART (1) or PROTOCOL_FF (2).
    virtual int getProtocol() const = 0;
    // Interoperability-test mode: Fieldbus devices of device revision 7 or more.
    virtual bool IsITKMode() const = 0;
    // 1033 English, 1041 Japanese.
    virtual LANGID GetLangId() const = 0;
    virtual QString GetKrvUserName() const = 0;
    virtual QString GetKrvTag() const = 0;
    // File of the results database.
    virtual QString GetDatabasePath() const = 0;

    // The connected transmitter, owned by the application; nullptr before identification.
    virtual quazle::ZltTransmitter* GetConnectedTransmitter() const = 0;
    // The connected transmitter's float swap order code; 1 (bytes kept as they come) when none is connected.
    virtual int GetFloatSwapOrderCode() const = 0;
    // The later test generation of the connected transmitter.
    virtual bool IsQuazlemark() const = 0;

    // The process's one results-database object.
    virtual quazle::CFcfvDBIF* GetDatabase() const = 0;
    // The OPC server after a successful start; empty before.
    virtual ComPtr<IOPCServer> GetOPCServer() const = 0;

    // The wizard sheet (target of the retry notices) and the main window (owner of message boxes); 0 for none.
    virtual HWND GetSheetWindow() const = 0;
    virtual HWND GetMainWindow() const = 0;

    // The process-wide answer of the connection-retry prompt (RETRY_STATE_*).
    virtual std::atomic<int>& ConnectionRetryState() = 0;

    // The data-callback queue and the thread that drains it.
    virtual quazle::ServerRequestQueue* GetRequestQueue() const = 0;
    virtual QThread* GetRequestThread() const = 0;

    // The installed context. Before any install, a built-in TestAppContext with the start-up defaults.
    static IAppContext& instance();
    // Installs a context; nullptr restores the built-in one. The caller keeps it alive while installed.
    static void install(IAppContext* context);
};

// A context whose values tests set directly. Safe to read and set from several threads.
class TestAppContext : public IAppContext {
public:
    QString GetDeviceID() const override;
    int getProtocol() const override;
    bool IsITKMode() const override;
    LANGID GetLangId() const override;
    QString GetKrvUserName() const override;
    QString GetKrvTag() const override;
    QString GetDatabasePath() const override;
    quazle::ZltTransmitter* GetConnectedTransmitter() const override;
    int GetFloatSwapOrderCode() const override;
    bool IsQuazlemark() const override;
    quazle::CFcfvDBIF* GetDatabase() const override;
    ComPtr<IOPCServer> GetOPCServer() const override;
    HWND GetSheetWindow() const override;
    HWND GetMainWindow() const override;
    std::atomic<int>& ConnectionRetryState() override;
    quazle::ServerRequestQueue* GetRequestQueue() const override;
    QThread* GetRequestThread() const override;

    void setDeviceID(const QString& id);
    void setProtocol(int protocol);
    void setITKMode(bool on);
    void setLangId(LANGID id);
    void setKrvUserName(const QString& name);
    void setKrvTag(const QString& tag);
    // Empty: the file of the data source "DuvaVezOdozodSIDB" (platform/Registry.h).
    void setDatabasePath(const QString& path);
    // Not owned: the test keeps the transmitter alive while set. Its float swap order code is then the context's.
    // (A template, so this layer need not know the transmitter class: the call site does.)
    template <typename Transmitter>
    void setConnectedTransmitter(Transmitter* transmitter) {
        std::function<int()> swapCode;
        if (transmitter) swapCode = [transmitter] { return transmitter->GetFloatSwapOrderCode(); };
        setTransmitter(transmitter, std::move(swapCode));
    }
    void setConnectedTransmitter(std::nullptr_t) { setTransmitter(nullptr, {}); }
    // The code answered while no transmitter is connected.
    void setFloatSwapOrderCode(int code);
    void setQuazlemark(bool on);
    void setDatabase(quazle::CFcfvDBIF* database);
    void setOPCServer(ComPtr<IOPCServer> server);
    void setSheetWindow(HWND hwnd);
    void setMainWindow(HWND hwnd);
    void setRequestQueue(quazle::ServerRequestQueue* queue);
    void setRequestThread(QThread* thread);

private:
    void setTransmitter(quazle::ZltTransmitter* transmitter, std::function<int()> swapCode);

    mutable std::mutex m_valuesLock;
    QString m_deviceId;
    int m_protocol = PROTOCOL_HART;
    bool m_itkMode = false;
    LANGID m_langId = 1033;
    QString m_krvUserName;
    QString m_krvTag;
    QString m_databasePath;
    quazle::ZltTransmitter* m_transmitter = nullptr;
    std::function<int()> m_transmitterSwapCode;
    int m_floatSwapOrderCode = 1;
    bool m_quazlemark = false;
    quazle::CFcfvDBIF* m_database = nullptr;
    ComPtr<IOPCServer> m_opcServer;
    HWND m_sheetWindow = 0;
    HWND m_mainWindow = 0;
    quazle::ServerRequestQueue* m_requestQueue = nullptr;
    QThread* m_requestThread = nullptr;
    std::atomic<int> m_connectionRetryState{RETRY_STATE_NORMAL};
};

// Installs a TestAppContext for the lifetime of a scope (tests).
class ScopedTestAppContext {
public:
    ScopedTestAppContext() { IAppContext::install(&context); }
    ~ScopedTestAppContext() { IAppContext::install(nullptr); }
    ScopedTestAppContext(const ScopedTestAppContext&) = delete;
    ScopedTestAppContext& operator=(const ScopedTestAppContext&) = delete;
    TestAppContext context;
};

}  // namespace zlt
