// Keeps a top-level window whole on its screen: no larger than the screen's free area (the task bar left out) less
// the frame the window manager adds, and placed so that the frame, title bar first, lies inside that area. A window
// whose title bar is off the screen cannot be moved, and buttons below the screen's edge cannot be pressed.
#pragma once

#include <QMargins>
#include <QRect>
#include <functional>

class QWidget;

namespace zlt {

// The frame a window manager adds around a window's client area (borders and title bar), taken until the window
// has been framed and its own frame is known.
inline constexpr QMargins kAssumedWindowFrame(8, 32, 8, 8);

// The frame of a framed window as the window manager drew it; the assumed one before (or without a window manager).
QMargins windowFrame(const QWidget* window);

// The room a window's client area has on the screen it is on: the screen's free area less the window's frame.
QRect clientRoom(const QWidget* window);

// The client area of a window of the given size at the given place, made no larger than the room (but not below
// the minimum) and moved inside it, its top left corner first when it is larger than the room.
QRect fittedGeometry(const QRect& room, const QRect& client, const QSize& minimum);

// Fits the window into its room as fittedGeometry does; true when that moved or resized it.
bool fitToScreen(QWidget* window);

// Fits the window whenever it is shown, once more when the window manager has framed it, and whenever it grows past
// the screen's edge (a page that needs more room). A window the user moves stays where the user put it. prepare,
// when given, runs before each fit (a window that sizes its contents by the room it has).
void keepOnScreen(QWidget* window, std::function<void()> prepare = {});

}  // namespace zlt
