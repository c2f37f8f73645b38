/*
 * Takes a launch message from the host through to a finished wizard and then ends the program's
 * message loop. The launch text is cut into fields, the database is opened, the server started and
 * the transmitter initialised, in that order, before the sheet runs; a failure at any stage shows
 * a box and goes to the same ending. A launch that cannot get the lock is answered with a notice
 * and leaves the running one alone. The launch flag, the handled count and the last refusal are
 * kept as members, and the headless driver polls them to tell a refused launch from one that has
 * not come.
 */
#include "wizard/MainFrame.h"

#include <limits>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "device/IDataItemLookup.h"
#include "device/ProxyServer.h"
#include "device/ZltTransmitter.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "wizard/SheetRunner.h"
#include "wizard/SplashWnd.h"

namespace quazle {

using namespace zlt;

namespace {

CAppLog* logger() { return GetAppLog(); }

// Windows' "already exists" code, which the guard's log line has always shown.
constexpr long kErrorAlreadyExists = 183;

}  // namespace

CMainFrame::CMainFrame(CZltQuazleApp& app)
    : m_app(app),
      m_handle(this, [this](UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
          // The callback holds this frame's pointer, which is why the destructor unregisters the
          // handle before the members go.
          return windowProc(msg, wParam, lParam, std::move(payload));
      }) {
    setWindowTitle(QString());
}

CMainFrame::~CMainFrame() { m_handle.unregister(); }

// Messages other than the launch are answered 0. A launch whose payload holds no string still
// runs, with an empty text and therefore empty fields.
LRESULT CMainFrame::windowProc(UINT msg, WPARAM wParam, LPARAM, std::unique_ptr<MessagePayload> payload) {
    if (msg != WM_LAUNCH_PLIVON) return 0;
    const QString* text = payloadValue<QString>(payload);
    return OnLaunchPlivon(wParam, text ? *text : QString());
}

// Plain text search, not XML parsing: a tag with attributes is not found and entities stay as they
// are. Both searches start at the beginning, so the first opening and first closing tag count, and
// a closing tag standing first gives an empty string. For "<KRVTAG>FT-101</KRVTAG>" start is 0,
// from is 8 and end is 14, giving the six characters "FT-101".
QString CMainFrame::getInfoFromXML(const QString& text, const QString& name) {
    WriteLog(logger(), LOG_DEBUG, "Entering getInfoFromXML ");
    const QString open = QStringLiteral("<%1>").arg(name);
    const QString close = QStringLiteral("</%1>").arg(name);
    const qsizetype start = text.indexOf(open);
    const qsizetype end = text.indexOf(close);
    if (start < 0 || end < 0 || start >= end) return {};
    WriteLog(logger(), LOG_DEBUG, "inside getInfoFromXML");
    const qsizetype from = start + open.size();
    return from <= end ? text.mid(from, end - from) : QString();
}

// Reads an optional sign and the digits after leading blanks and ignores the rest: "7.2" gives 7,
// "-12abc" gives -12, and text without leading digits gives 0.
int CMainFrame::LeadingInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) negative = text[i++] == '-';
    qint64 value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give nonsense,
    // hence the ASCII bound.
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
        // larger numbers stop at the int limit of their sign.
        if (value > std::numeric_limits<int>::max())
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return static_cast<int>(negative ? -value : value);
}

LaunchValues CMainFrame::ReadLaunchValues(const QString& text) {
    LaunchValues v;
    v.deviceId = getInfoFromXML(text, QStringLiteral("OPCMONIKER"));
    // The item name is the moniker without its first 10 characters; a moniker of 10 or fewer
    // leaves it empty.
    v.dataItemName = v.deviceId.size() > 10 ? v.deviceId.mid(10) : QString();
    v.plantServerName = getInfoFromXML(text, QStringLiteral("PLANTSERVERNAME"));
    v.krvUserName = getInfoFromXML(text, QStringLiteral("KRVUSERNAME"));
    v.protocolText = getInfoFromXML(text, QStringLiteral("PROTOCOL"));
    v.krvTag = getInfoFromXML(text, QStringLiteral("KRVTAG"));
    v.deviceTypeId = getInfoFromXML(text, QStringLiteral("DEVICE_TYPE_ID"));
    // A missing revision becomes 0, which later keeps ITK mode off.
    v.deviceRevision = LeadingInt(getInfoFromXML(text, QStringLiteral("DEVICE_REVISION")));
    return v;
}

// Names the first field that is too long, in table order, or returns an empty string; a length
// exactly at the limit passes. The item name needs no entry, being a part of the moniker, and the
// revision is already a number.
QString CMainFrame::OversizedLaunchField(const LaunchValues& v) {
    const std::pair<const char*, const QString*> fields[] = {
        {"OPCMONIKER", &v.deviceId},     {"PLANTSERVERNAME", &v.plantServerName},
        {"KRVUSERNAME", &v.krvUserName}, {"PROTOCOL", &v.protocolText},
        {"KRVTAG", &v.krvTag},           {"DEVICE_TYPE_ID", &v.deviceTypeId}};
    for (const auto& [name, value] : fields)
        if (value->size() > kMaxLaunchFieldLength) return QString::fromLatin1(name);
    return {};
}

// The splash screen goes first so that it does not stay up beside the box. A reason, when given,
// becomes a second line below the table's text.
void CMainFrame::failureBox(unsigned textId, std::uint32_t type, const QString& reason) {
    CSplashWnd::HideSplashScreen();
    QString text = LoadString(textId);
    if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
    ZltMessageBox(0, text, LoadString(IDS_APP_NAME), type);
}

QString CMainFrame::AlreadyRunningText(const QString& refusedTag) const {
    QString text = LoadString(IDS_ALREADY_RUNNING);
    // The meter it runs for, where this process runs the wizard: the user knows which window to finish first.
    const QString running = m_bLaunchRunning ? m_app.GetLaunchValues().krvTag : QString();
    // Empty when another process holds the lock, as its tag is not known here; the general text
    // then has to do.
    if (running.isEmpty()) return text;
    text += QStringLiteral("\nIt is verifying %1.").arg(running);
    // A tag no host sends (oversized) is not repeated to the user.
    if (!refusedTag.isEmpty() && refusedTag != running && refusedTag.size() <= 64)
        text += QStringLiteral(" Close its wizard, then verify %1.").arg(refusedTag);
    return text;
}

LRESULT CMainFrame::OnLaunchPlivon(WPARAM, const QString& launchText) {
    // The guard: one launch per process, and one process launched at a time.
    const bool owned = m_app.AcquireLaunchLock();
    WriteLog(logger(), LOG_ERROR, " CreateMutex returned = %ld ", owned ? 0L : kErrorAlreadyExists);
    if (!owned) {
        ++m_nLaunchesHandled;
        WriteLog(logger(), LOG_ERROR, "An instance of Quazle Plivon is already running");
        m_lastRefusal = LoadString(IDS_ALREADY_RUNNING);
        if (const qint64 holder = m_app.LaunchLockHolder(); holder > 0)
            m_lastRefusal += QStringLiteral(" It runs as process %1.").arg(holder);
        if (m_bNoticeShown) {
            // One notice at a time: a box per launch, each inside the last one's loop, would pile up without end.
            WriteLog(logger(), LOG_INFO,
                     "The \"already running\" notice is open: this launch is answered without another");
            return 0;
        }
        // The box runs its own message loop, in which further launches can arrive; the flag is up
        // for just that time.
        m_bNoticeShown = true;
        ZltMessageBox(0, AlreadyRunningText(ReadLaunchValues(launchText).krvTag), LoadString(IDS_QUAZLE),
                      MB_OK | MB_SETFOREGROUND);
        m_bNoticeShown = false;
        // Does not go through endLaunch: the launch holding the lock may be running in this very
        // process, and a quit message would end it.
        return 0;
    }
    m_bLaunchRunning = true;
    CSplashWnd::ShowSplashScreen(this);

    const LaunchValues v = ReadLaunchValues(launchText);
    if (const QString field = OversizedLaunchField(v); !field.isEmpty()) {
        // No host sends such a field: refused whole rather than carried into the log, the audit trail and the
        // database.
        WriteLog(logger(), LOG_ERROR, "The launch is refused: its %s field is longer than %d characters", field,
                 int(kMaxLaunchFieldLength));
        failureBox(IDS_DEVICE_CONNECT_FAILED, MB_SETFOREGROUND);
        return endLaunch();
    }
    // From here on, the notice for a second launch can name this launch's tag.
    m_app.SetLaunchValues(v);
    WriteLog(logger(), LOG_INFO, " DeviceID = %s", v.deviceId);
    WriteLog(logger(), LOG_INFO, " DataItemName = %s", v.dataItemName);
    WriteLog(logger(), LOG_INFO, " PLANTSERVERNAME = %s", v.plantServerName);
    WriteLog(logger(), LOG_INFO, " KRVUSERNAME = %s", v.krvUserName);
    WriteLog(logger(), LOG_INFO, " PROTOCOL = %s", v.protocolText);
    WriteLog(logger(), LOG_INFO, " KRVTAG = %s", v.krvTag);
    WriteLog(logger(), LOG_INFO, " DEVICE_TYPE_ID = %s", v.deviceTypeId);
    WriteLog(logger(), LOG_INFO, " DEVICE REV = %d", v.deviceRevision);
    m_app.SetITKMode(m_app.getProtocol() >= PROTOCOL_FF && v.deviceRevision >= 7);

    // The stages sit in a lambda called at once, so that each early return still reaches endLaunch
    // below.
    [&] {
        CFcfvDBIF* db = m_app.GetDatabase();
        if (FAILED(db->Open(IDS_DATA_SOURCE_NAME, m_app.GetLangId()))) {
            CSplashWnd::HideSplashScreen();
            WriteLog(logger(), LOG_ERROR, "Could not open the database");
            failureBox(IDS_DB_OPEN_FAILED, MB_OK | MB_SETFOREGROUND, db->GetLastErrorText());
            return;
        }
        // The device groups name their items through the open database.
        IDataItemLookup::install(db);
        ProxyServer* proxy = m_app.GetProxyServer();
        if (!proxy) {
            failureBox(IDS_SERVER_START_FAILED, MB_SETFOREGROUND);
            WriteLog(logger(), LOG_ERROR, "Could not create insteance of ProxyServer ");
            return;
        }
        WriteLog(logger(), LOG_DEBUG_MAX, "Calling StartServer ");
        if (proxy->StartServer(v.plantServerName, QString::fromLatin1(kOpcServerProgId)) != 0) {
            m_app.SetServerStarted(false);
            failureBox(IDS_SERVER_START_FAILED, MB_ICONERROR | MB_SETFOREGROUND);
            return;
        }
        m_app.SetServerStarted(true);
        WriteLog(logger(), LOG_DEBUG_MAX, "StartServer Succeeded");
        // The server pointer is handed to the app before InitTransmitter, which is given no
        // arguments and so works from what the app holds.
        m_app.SetOPCServer(proxy->GetOPCServerPtr());
        const HRESULT hr = m_app.InitTransmitter();
        if (FAILED(hr)) {
            const bool unsupported = hr == ZLT_E_DEVICE_NOT_SUPPORTED;
            // A model the program has no table entry for is no connection failure: the second line says so.
            const QString reason =
                hr == ZLTPRO_E_UNSUPPORTED_DEVICE
                    ? QStringLiteral("The device's model is not supported (unsupported device type).")
                    : QString();
            // Two codes are told apart: ZLT_E_DEVICE_NOT_SUPPORTED changes the main text, while
            // ZLTPRO_E_UNSUPPORTED_DEVICE keeps the connection text and adds the reason line.
            // Other failures show the connection text alone.
            failureBox(unsupported ? IDS_CORE_NOT_SUPPORTED : IDS_DEVICE_CONNECT_FAILED, MB_SETFOREGROUND, reason);
            WriteLog(logger(), LOG_ERROR, "The transmitter could not be initialised: %s", hrToHex(hr));
            return;
        }
        WriteLog(logger(), LOG_DEBUG, "SetConnectedTransmitter Succeeded");
        CSplashWnd::HideSplashScreen();
        WriteLog(logger(), LOG_DEBUG, "theApp.m_pMainWnd != NULL ");
        WriteLog(logger(), LOG_DEBUG, "pSheet.DoModal Calling ");
        // The wizard runs inside this call, with the launch flag still set, so a launch arriving
        // meanwhile meets the guard above. The result is only logged.
        const int result = RunSheet(m_app);
        WriteLog(logger(), LOG_DEBUG, "pSheet.DoModal returned %d", result);
    }();
    return endLaunch();
}

// Shared end of each launch that got the lock, whether it failed or ran its wizard. The quit
// message ends the program's event loop after this handler has returned.
LRESULT CMainFrame::endLaunch() {
    CSplashWnd::HideSplashScreen();
    WriteLog(logger(), LOG_ERROR, "Exiting the Application");
    m_bLaunchRunning = false;
    ++m_nLaunchesHandled;
    PostQuitMessage(0);
    return 0;
}

}  // namespace quazle
