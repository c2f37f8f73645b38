/*
 * Gives the process one current application context, and implements the context whose values can
 * be set directly. instance returns the installed object or, without one, a built-in
 * TestAppContext. In TestAppContext one mutex guards the plain values, and getters hand out copies
 * made under it; calls that leave the class for a value are made after the lock is released.
 */
#include "platform/AppContext.h"

#include "platform/Registry.h"

namespace zlt {

namespace {
std::atomic<IAppContext*> g_installed{nullptr};

// Built on first use and kept until the process ends, so a retry state changed in it is still
// there when install(nullptr) brings it back.
TestAppContext& builtInContext() {
    static TestAppContext context;
    return context;
}
}  // namespace

IAppContext& IAppContext::instance() {
    // Loaded once, so an install in another thread cannot make the pointer null between test and
    // use. Acquire pairs with the release in install: whoever sees the pointer also sees the
    // values set before it.
    IAppContext* c = g_installed.load(std::memory_order_acquire);
    return c ? *c : builtInContext();
}

void IAppContext::install(IAppContext* context) { g_installed.store(context, std::memory_order_release); }

// The returned copy is complete before the lock is released. For pointers only the pointer is
// guarded, not the object behind it.
#define ZLT_LOCKED_GET(expr)                \
    do {                                    \
        std::lock_guard lock(m_valuesLock); \
        return expr;                        \
    } while (false)

QString TestAppContext::GetDeviceID() const { ZLT_LOCKED_GET(m_deviceId); }
int TestAppContext::getProtocol() const { ZLT_LOCKED_GET(m_protocol); }
bool TestAppContext::IsITKMode() const { ZLT_LOCKED_GET(m_itkMode); }
LANGID TestAppContext::GetLangId() const { ZLT_LOCKED_GET(m_langId); }
QString TestAppContext::GetKrvUserName() const { ZLT_LOCKED_GET(m_krvUserName); }
QString TestAppContext::GetKrvTag() const { ZLT_LOCKED_GET(m_krvTag); }
QString TestAppContext::GetDatabasePath() const {
    {
        std::lock_guard lock(m_valuesLock);
        if (!m_databasePath.isEmpty()) return m_databasePath;
    }
    return resolveDataSource(QLatin1String(kResultsDataSourceName));
}
quazle::ZltTransmitter* TestAppContext::GetConnectedTransmitter() const { ZLT_LOCKED_GET(m_transmitter); }
int TestAppContext::GetFloatSwapOrderCode() const {
    // The function is copied under the lock but called outside it: m_valuesLock is not recursive,
    // so a transmitter that read this context from the call would deadlock. With none connected
    // the set code is returned, 1 by default.
    std::function<int()> swapCode;
    {
        std::lock_guard lock(m_valuesLock);
        if (!m_transmitter) return m_floatSwapOrderCode;
        swapCode = m_transmitterSwapCode;
    }
    return swapCode ? swapCode() : m_floatSwapOrderCode;
}
bool TestAppContext::IsQuazlemark() const { ZLT_LOCKED_GET(m_quazlemark); }
quazle::CFcfvDBIF* TestAppContext::GetDatabase() const { ZLT_LOCKED_GET(m_database); }
ComPtr<IOPCServer> TestAppContext::GetOPCServer() const { ZLT_LOCKED_GET(m_opcServer); }
HWND TestAppContext::GetSheetWindow() const { ZLT_LOCKED_GET(m_sheetWindow); }
HWND TestAppContext::GetMainWindow() const { ZLT_LOCKED_GET(m_mainWindow); }
// Needs no lock, since the value is atomic and callers change it through the reference.
std::atomic<int>& TestAppContext::ConnectionRetryState() { return m_connectionRetryState; }
quazle::ServerRequestQueue* TestAppContext::GetRequestQueue() const { ZLT_LOCKED_GET(m_requestQueue); }
QThread* TestAppContext::GetRequestThread() const { ZLT_LOCKED_GET(m_requestThread); }

#undef ZLT_LOCKED_GET

// Each setter locks by itself, so a reader can see the state between two setter calls.
#define ZLT_LOCKED_SET(member, value)       \
    do {                                    \
        std::lock_guard lock(m_valuesLock); \
        member = value;                     \
    } while (false)

void TestAppContext::setDeviceID(const QString& id) { ZLT_LOCKED_SET(m_deviceId, id); }
void TestAppContext::setProtocol(int protocol) { ZLT_LOCKED_SET(m_protocol, protocol); }
void TestAppContext::setITKMode(bool on) { ZLT_LOCKED_SET(m_itkMode, on); }
void TestAppContext::setLangId(LANGID id) { ZLT_LOCKED_SET(m_langId, id); }
void TestAppContext::setKrvUserName(const QString& name) { ZLT_LOCKED_SET(m_krvUserName, name); }
void TestAppContext::setKrvTag(const QString& tag) { ZLT_LOCKED_SET(m_krvTag, tag); }
void TestAppContext::setDatabasePath(const QString& path) { ZLT_LOCKED_SET(m_databasePath, path); }
void TestAppContext::setTransmitter(quazle::ZltTransmitter* transmitter, std::function<int()> swapCode) {
    // Both members change under one lock, so a reader never pairs a new transmitter with the
    // previous one's swap code.
    std::lock_guard lock(m_valuesLock);
    m_transmitter = transmitter;
    m_transmitterSwapCode = std::move(swapCode);
}
void TestAppContext::setFloatSwapOrderCode(int code) { ZLT_LOCKED_SET(m_floatSwapOrderCode, code); }
void TestAppContext::setQuazlemark(bool on) { ZLT_LOCKED_SET(m_quazlemark, on); }
void TestAppContext::setDatabase(quazle::CFcfvDBIF* database) { ZLT_LOCKED_SET(m_database, database); }
void TestAppContext::setOPCServer(ComPtr<IOPCServer> server) { ZLT_LOCKED_SET(m_opcServer, std::move(server)); }
void TestAppContext::setSheetWindow(HWND hwnd) { ZLT_LOCKED_SET(m_sheetWindow, hwnd); }
void TestAppContext::setMainWindow(HWND hwnd) { ZLT_LOCKED_SET(m_mainWindow, hwnd); }
void TestAppContext::setRequestQueue(quazle::ServerRequestQueue* queue) { ZLT_LOCKED_SET(m_requestQueue, queue); }
void TestAppContext::setRequestThread(QThread* thread) { ZLT_LOCKED_SET(m_requestThread, thread); }

#undef ZLT_LOCKED_SET

}  // namespace zlt
