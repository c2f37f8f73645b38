// The splash window a launch shows while it opens the database, connects to the server and identifies the
// transmitter. At most one exists; the launch hides it before any message box and before the wizard is shown.
#pragma once

#include <QSize>
#include <QWidget>
#include <memory>

#include "wizard/Dib.h"

namespace quazle {

inline constexpr int IDB_SPLASH_SIZE = 324;  // gives the window's size; also the 16-colour picture
inline constexpr int IDB_SPLASH_256 = 325;
inline constexpr int IDB_SPLASH = 138;

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    static void EnableSplashScreen(bool enable);
    static void ShowSplashScreen(QWidget* parent = nullptr);
    static void HideSplashScreen();
    // The splash shown now, or null.
    static CSplashWnd* current();

    // The picture for a display: 325 with 256 colours, 324 with 16, 138 otherwise. The colour count is 2 to the
    // power of planes × bits per pixel, the shift taken modulo 32 as the original computed it.
    static int PictureIdForDisplay(int planes, int bitsPerPixel);

    const CDib& picture() const { return m_dib; }
    int pictureId() const { return m_pictureId; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CSplashWnd() = default;
    // Loads bitmap 324 (its size makes the window's) and the picture for this display. False when 324 is missing.
    bool Create(QWidget* parent);

    CDib m_dib;
    int m_pictureId = 0;
};

}  // namespace quazle
