/*
 * Works out where a window's client area may lie and moves or shrinks the window to match. The
 * room is the screen's free area less the frame, fittedGeometry does the arithmetic on plain
 * rectangles, and fitToScreen applies the result only when it differs from the present geometry.
 * keepOnScreen hangs an event filter on the window, which repeats that fit as the window is shown,
 * framed and resized.
 */
#include "platform/ScreenFit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zlt {

QMargins windowFrame(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Until the window is framed, both rectangles are equal and would give a frame of zero width,
    // so the assumed margins stand in.
    if (!window->isVisible() || frame == client) return kAssumedWindowFrame;
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

QRect clientRoom(const QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QRect();
    // With the assumed frame, a free area of 1920x1040 at (0,0) leaves a room of 1904x1000 at
    // (8,32).
    return screen->availableGeometry().marginsRemoved(windowFrame(window));
}

QRect fittedGeometry(const QRect& room, const QRect& client, const QSize& minimum) {
    // The minimum is applied last, so it wins over the room. A 1200x300 client at x 500 in a room
    // 1000 wide starting at x 8 becomes 1000 wide; its right edge, 1499, then moves to 1007, which
    // puts the left edge at 8.
    QRect fitted(client.topLeft(), client.size().boundedTo(room.size()).expandedTo(minimum));
    if (fitted.right() > room.right()) fitted.moveRight(room.right());
    if (fitted.bottom() > room.bottom()) fitted.moveBottom(room.bottom());
    // Too large all the same: the title bar and the left edge stay on the screen.
    if (fitted.left() < room.left()) fitted.moveLeft(room.left());
    if (fitted.top() < room.top()) fitted.moveTop(room.top());
    return fitted;
}

bool fitToScreen(QWidget* window) {
    if (!window || !window->isWindow()) return false;
    const QRect room = clientRoom(window);
    if (room.isEmpty()) return false;
    const QRect fitted = fittedGeometry(room, window->geometry(), window->minimumSize());
    if (fitted == window->geometry()) return false;
    window->setGeometry(fitted);
    return true;
}

namespace {

class ScreenKeeper : public QObject {
public:
    // The window is the parent, so the filter lives exactly as long as the window it watches.
    ScreenKeeper(QWidget* window, std::function<void()> prepare) : QObject(window), m_prepare(std::move(prepare)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::Show:
                m_awaitingFrame = true;
                fit(window);
                break;
            case QEvent::Move:
            case QEvent::Paint:
                // The window manager frames a window after it is shown, often without moving it: the first move or
                // paint that knows the frame fits the window to it. The user's moves are left alone.
                if (m_awaitingFrame && window->frameGeometry() != window->geometry()) {
                    m_awaitingFrame = false;
                    // Not within the paint itself.
                    QMetaObject::invokeMethod(
                        this, [this, window] { fit(window); }, Qt::QueuedConnection);
                }
                break;
            case QEvent::Resize:
                // Position counts as well as size: resizing a window that was dragged partly off
                // the screen also brings it back.
                if (!m_fitting && !clientRoom(window).contains(window->geometry())) fit(window);
                break;
            default:
                break;
        }
        return false;
    }

private:
    void fit(QWidget* window) {
        // Setting the geometry, or the prepare callback, can send a Resize straight back into the
        // filter; the flag stops that from starting a second fit inside the first.
        if (m_fitting) return;
        m_fitting = true;
        if (m_prepare) m_prepare();
        fitToScreen(window);
        m_fitting = false;
    }

    std::function<void()> m_prepare;
    bool m_awaitingFrame = false;
    bool m_fitting = false;
};

}  // namespace

void keepOnScreen(QWidget* window, std::function<void()> prepare) {
    if (window) new ScreenKeeper(window, std::move(prepare));
}

}  // namespace zlt
