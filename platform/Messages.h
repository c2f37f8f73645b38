// Windows-style messages between threads. A window is a QObject registered under an integer handle (HWND); a
// message posted to it is queued to its thread and handed to its window procedure there, a message sent to it
// runs the procedure on its thread while the sender waits. Worker threads receive thread messages in their own
// event loop. Handles are never reused, so a stale handle is simply not a window any more.
//
// A payload that travels with a message is owned by the message: the window procedure receives it, and a message
// that cannot be delivered (no such window, window destroyed while the message waited) frees it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "platform/WinTypes.h"

namespace zlt {

enum : UINT {
    WM_NULL = 0x0000,
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_USER = 0x0400,
};

// Base of the data a message carries beyond its two integers.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
};

// A payload holding one value.
template <typename T>
class ValuePayload final : public MessagePayload {
public:
    explicit ValuePayload(T v) : value(std::move(v)) {}
    T value;
};

template <typename T>
std::unique_ptr<MessagePayload> makePayload(T value) {
    return std::make_unique<ValuePayload<T>>(std::move(value));
}

// The value of a payload made by makePayload<T>; nullptr when there is none or it holds another type.
template <typename T>
T* payloadValue(const std::unique_ptr<MessagePayload>& payload) {
    auto* p = dynamic_cast<ValuePayload<T>*>(payload.get());
    return p ? &p->value : nullptr;
}

using WindowProc =
    std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload)>;

namespace detail {
class WindowProxy;
}

// Makes a QObject a window for as long as both live: the handle is registered at construction and removed when
// this object or the window object is destroyed, whichever comes first. Construct and destroy it on the window's
// thread (a QWidget subclass keeps one as a member, constructed with `this`).
class WindowHandle {
public:
    WindowHandle(QObject* window, WindowProc proc);
    ~WindowHandle();
    WindowHandle(const WindowHandle&) = delete;
    WindowHandle& operator=(const WindowHandle&) = delete;

    HWND hwnd() const { return m_hwnd; }
    // Removes the handle now (a destructor that may pump messages calls this first).
    void unregister();

private:
    HWND m_hwnd = 0;
    QPointer<detail::WindowProxy> m_proxy;
};

// A plain window: subclasses implement windowProc.
class MessageWindow : public QObject {
    Q_OBJECT
public:
    explicit MessageWindow(QObject* parent = nullptr);
    ~MessageWindow() override;

    HWND hwnd() const { return m_handle.hwnd(); }

protected:
    // Runs on the window's thread. The default ignores the message and returns 0.
    virtual LRESULT windowProc(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload);
    // Stops receiving messages; a subclass whose destructor may pump messages calls it first.
    void unregisterWindow() { m_handle.unregister(); }

private:
    WindowHandle m_handle;
};

// Queues a message to the window's thread. False (and the payload freed) when hwnd is not a window.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 std::unique_ptr<MessagePayload> payload = nullptr);

// Runs the window procedure and returns its result: directly on the window's thread, else on the window's thread
// while this thread waits (meanwhile answering messages sent to this thread's own windows, so two threads that
// send to each other do not deadlock). 0 when hwnd is not a window or the window dies before it is reached.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                    std::unique_ptr<MessagePayload> payload = nullptr);

bool IsWindow(HWND hwnd);
// The window object of a handle; nullptr when not a window. Use the object only on its own thread.
QObject* windowObject(HWND hwnd);
// The handle of a registered window object; 0 when the object is not a window.
HWND windowHandle(const QObject* object);

// Control ids: an integer property on a child object, as dialog controls carry.
inline constexpr const char* kControlIdProperty = "controlId";
void SetDlgCtrlID(QObject* control, int id);
// The control's id; 0 when it has none.
int GetDlgCtrlID(const QObject* control);
// The first descendant of parent with the control id; nullptr when none. Call on the parent's thread.
QObject* findChildById(const QObject* parent, int id);
QObject* GetDlgItem(HWND parent, int id);

// Runs fn on the given thread and waits for its result, answering messages sent to this thread meanwhile, as
// SendMessage does. Runs fn directly when already on that thread. Returns std::nullopt when the thread finishes
// before fn was run. The thread must run an event loop (or pump messages) to reach fn.
std::optional<LRESULT> callOnThread(QThread* thread, std::function<LRESULT()> fn);

// Queues fn to run on the thread of context once that thread's event loop gets to it, also when called on that
// thread; dropped when context is destroyed first. Unlike a queued QMetaObject::invokeMethod of a lambda, what fn
// holds is handed over visibly to ThreadSanitizer.
void postCall(QObject* context, std::function<void()> fn);

// Answers messages sent to this thread and runs its queued events once, without waiting: the pump of a thread
// that polls.
void PumpWaitingMessages();

// Thread messages. A receiver is bound to one thread; messages posted to that thread are handed to its procedure
// in the thread's event loop. WM_QUIT never reaches the procedure: it ends the thread's event loop with wParam
// as the exit code.
using ThreadMessageProc =
    std::function<void(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload)>;

class ThreadMessageReceiver {
public:
    // Binds to `thread` (may be called before the thread starts: messages wait for its event loop).
    ThreadMessageReceiver(QThread* thread, ThreadMessageProc proc);
    ~ThreadMessageReceiver();
    ThreadMessageReceiver(const ThreadMessageReceiver&) = delete;
    ThreadMessageReceiver& operator=(const ThreadMessageReceiver&) = delete;

private:
    QThread* m_thread;
    QObject* m_sink;
};

// Queues a thread message. False (and the payload freed) when the thread has no receiver or has finished.
bool PostThreadMessage(QThread* thread, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                       std::unique_ptr<MessagePayload> payload = nullptr);

// Ends the current thread's event loop (on the GUI thread: the application's) with the exit code, once the
// events already queued have run.
void PostQuitMessage(int exitCode);
// Ends the application's event loop from any thread.
void quitApplication(int exitCode);

// A worker thread with its own event loop that receives thread messages. Messages posted before the loop runs
// wait for it. The destructor ends the loop and joins the thread; a subclass that overrides the virtual phases ends
// it in its own destructor with endAndWait, since its part of the object is gone by the time this one runs.
class MessageThread : public QThread {
    Q_OBJECT
public:
    explicit MessageThread(QObject* parent = nullptr);
    ~MessageThread() override;

    // QThread's waits, with the end of the thread handed over to the waiter: QThread joins through Qt's own lock,
    // which a thread checker cannot see, so what the thread wrote would look unordered with what follows the wait.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    bool wait(unsigned long time) { return wait(QDeadlineTimer(time)); }
    // Waits for the thread to end while answering the calls sent to the calling thread meanwhile, and nothing else:
    // a worker that sends to its joiner while winding down still ends, and no other handler runs inside the join.
    // False when the deadline passed first.
    bool joinAnswering(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

protected:
    // Ends the loop once the events already queued have run and waits for the thread, answering messages sent to
    // this thread meanwhile. Nothing when the thread is not running.
    void endAndWait();
    // Runs on the thread before its loop; false ends the thread at once.
    virtual bool InitInstance() { return true; }
    virtual void OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload);
    // Runs on the thread after its loop; the result is the thread's exit code.
    virtual int ExitInstance(int loopResult) { return loopResult; }

    void run() override;

private:
    ThreadMessageReceiver m_receiver;
};

}  // namespace zlt
