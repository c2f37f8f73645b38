/*
 * Shows one borderless picture window, on top of the others, until it is told to hide. Showing
 * does nothing until the splash has been enabled, and nothing while one already exists. Bitmap 324
 * fixes the window's size, while the colour depth of the primary screen chooses the picture
 * painted in it.
 */
#include "wizard/SplashWnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "common/AppLog.h"
#include "wizard/QuazleResources.h"

namespace quazle {

namespace {
// Process-wide, as the one splash of the program is: touched only on the GUI thread.
bool g_enabled = false;
CSplashWnd* g_splash = nullptr;
}  // namespace

void CSplashWnd::EnableSplashScreen(bool enable) { g_enabled = enable; }

CSplashWnd* CSplashWnd::current() { return g_splash; }

// Depth 8 gives 1 << 8 = 256 colours and picture 325; depth 4 gives 16 and picture 324. Depth 32
// is masked to a shift of 0, giving 1 colour and picture 138; unmasked, shifting a 32-bit value by
// 32 would be undefined.
int CSplashWnd::PictureIdForDisplay(int planes, int bitsPerPixel) {
    const unsigned colours = 1u << ((planes * bitsPerPixel) & 31);
    if (colours == 256) return IDB_SPLASH_256;
    if (colours == 16) return IDB_SPLASH_SIZE;
    return IDB_SPLASH;
}

void CSplashWnd::ShowSplashScreen(QWidget* parent) {
    if (!g_enabled || g_splash) return;
    auto* splash = new CSplashWnd;
    g_splash = splash;
    // Create() fails before any window is shown, so the object is dropped and the pointer cleared,
    // which lets a later call try again.
    if (!splash->Create(parent)) {
        delete splash;
        g_splash = nullptr;
        return;
    }
    splash->show();
    splash->raise();
    splash->activateWindow();
    splash->update();
}

void CSplashWnd::HideSplashScreen() {
    if (g_splash) {
        delete g_splash;
        g_splash = nullptr;
    }
}

bool CSplashWnd::Create(QWidget* parent) {
    const QByteArray sizeBitmap = ResourceBitmap(IDB_SPLASH_SIZE);
    CDib sizer;
    if (sizeBitmap.isEmpty() || !sizer.AttachBuffer(sizeBitmap)) return false;
    const QSize size = sizer.GetDimensions();
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setCursor(Qt::ArrowCursor);
    // The 10 extra pixels leave a 5-pixel border on each side, matching the offset of 5 in
    // paintEvent(): a 400 by 300 bitmap makes a 410 by 310 window.
    setFixedSize(size.width() + 10, size.height() + 10);
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_pictureId = PictureIdForDisplay(1, screen ? screen->depth() : 32);
    if (!m_dib.AttachBuffer(ResourceBitmap(m_pictureId))) m_dib.AttachBuffer(sizeBitmap);
    // Centred on the owner when it is shown, else on the screen (the frame it is given stays hidden).
    const QRect area = parent && parent->isVisible() ? parent->frameGeometry()
                       : screen                      ? screen->availableGeometry()
                                                     : QRect(0, 0, width(), height());
    // On a 1920 by 1080 area at the origin, a 410 by 310 window goes to (959 - 204, 539 - 154) =
    // (755, 385).
    move(area.center() - rect().center());
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_DEBUG, "Splash window shows bitmap %d", m_pictureId);
    return true;
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QSize size = m_dib.GetDimensions();
    m_dib.Draw(painter, 5, 5, size.width(), size.height());
}

}  // namespace quazle
