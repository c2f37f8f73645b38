// The hidden main frame: the window a launch is posted to. It runs the whole launch on the GUI thread: the launch
// guard, the splash, the seven launch values, the results database, the OPC server, the transmitter, the wizard
// sheet, and the end of the process.
#pragma once

#include <QString>
#include <QWidget>

#include "platform/Messages.h"
#include "wizard/ZltQuazleApp.h"

namespace quazle {

inline constexpr zlt::UINT WM_LAUNCH_PLIVON = 0x464;  // payload: the launch text (QString)

// String ids of the launch.
inline constexpr unsigned IDS_ALREADY_RUNNING = 115;  // "An instance of the Quazle PLIVON is already running."
inline constexpr unsigned IDS_QUAZLE = 127;           // "Quazle"
inline constexpr unsigned IDS_SHEET_CAPTION = 128;    // "Quazle -"
inline constexpr unsigned IDS_DEVICE_CONNECT_FAILED = 196;
inline constexpr unsigned IDS_SERVER_START_FAILED = 197;
inline constexpr unsigned IDS_SERVER_STOP_FAILED = 198;
inline constexpr unsigned IDS_CORE_NOT_SUPPORTED = 64253;

// The OPC server class the launch connects to.
inline constexpr const char* kOpcServerProgId = "KRV.OPCServer.1";

class CMainFrame : public QWidget {
    Q_OBJECT
public:
    explicit CMainFrame(CZltQuazleApp& app);
    ~CMainFrame() override;

    zlt::HWND hwnd() const { return m_handle.hwnd(); }

    // The text between the first "<name>" and the first "</name>" (case-sensitive), when the opening one stands
    // first; otherwise empty. No unescaping, nesting or attributes.
    static QString getInfoFromXML(const QString& text, const QString& name);
    // The seven launch values of a launch text, with the derived data item name and revision number.
    static LaunchValues ReadLaunchValues(const QString& text);
    // The longest launch field taken; the name of the first field above it, or empty.
    static constexpr qsizetype kMaxLaunchFieldLength = 4096;
    static QString OversizedLaunchField(const LaunchValues& values);
    // The decimal value of the leading digits (optional blanks and sign); 0 when there are none.
    static int LeadingInt(const QString& text);

    // The launch. Returns 0.
    zlt::LRESULT OnLaunchPlivon(zlt::WPARAM wParam, const QString& launchText);
    // The "already running" notice for a launch of the refused tag, naming the meter this process verifies.
    QString AlreadyRunningText(const QString& refusedTag) const;
    // Whether a launch is running now (between the guard and the end of the process).
    bool IsLaunchRunning() const { return m_bLaunchRunning; }
    // Launches handled so far (each ends in the process's end or, for a second one, in the "already running" box).
    int LaunchesHandled() const { return m_nLaunchesHandled; }
    // Why the last launch was refused ("already running" and who runs); empty when none was.
    const QString& LastRefusal() const { return m_lastRefusal; }

private:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload> payload);
    // Shows a launch failure (caption: the application name) with the splash hidden first; a reason, when known,
    // is its second line.
    void failureBox(unsigned textId, std::uint32_t type, const QString& reason = {});
    // The end of every launch, taken or refused: the program ends after it.
    zlt::LRESULT endLaunch();

    CZltQuazleApp& m_app;
    bool m_bLaunchRunning = false;
    int m_nLaunchesHandled = 0;
    bool m_bNoticeShown = false;  // the "already running" box is open
    QString m_lastRefusal;
    zlt::WindowHandle m_handle;
};

}  // namespace quazle
