#include "platform/Messages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/HandOver.h"

namespace zlt {

namespace {

const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kThreadMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// How often a waiting sender looks again whether its receiver still exists.
constexpr auto kLivenessSlice = std::chrono::milliseconds(10);

// A queued message. Deleting an undelivered event (its receiver died) frees the payload.
class MessageEvent final : public QEvent {
public:
    MessageEvent(Type type, UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload)
        : QEvent(type), msg(msg), wParam(wParam), lParam(lParam), payload(std::move(payload)) {}
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::unique_ptr<MessagePayload> payload;
};

class QuitEvent final : public QEvent {
public:
    explicit QuitEvent(int code) : QEvent(kQuitEvent), code(code) {}
    int code;
};

// A call queued with postCall: dropped when its context object is gone by the time it is reached.
class CallEvent final : public QEvent {
public:
    CallEvent(QObject* context, std::function<void()> fn) : QEvent(kCallEvent), context(context), fn(std::move(fn)) {}
    QPointer<QObject> context;
    std::function<void()> fn;
};

// Every event of this layer goes through here, and every receiver starts with handOverReceived.
void postEvent(QObject* receiver, QEvent* event) {
    handOverPosted(event);
    QCoreApplication::postEvent(receiver, event);
}

bool isApplicationThread(QThread* thread) {
    auto* app = QCoreApplication::instance();
    return app && app->thread() == thread;
}

// Ends the event loop of the calling thread.
void exitCurrentLoop(int code) {
    if (isApplicationThread(QThread::currentThread()))
        QCoreApplication::exit(code);
    else
        QThread::currentThread()->exit(code);
}

// ---- Calls sent to another thread ------------------------------------------------------------------------------

struct Inbox;

// One call waiting to run on another thread.
struct SentCall {
    std::function<LRESULT()> fn;
    std::shared_ptr<Inbox> sender;
    // Guarded by sender->lock.
    LRESULT result = 0;
    bool done = false;
};

// The calls sent to one thread; the thread runs them from its event loop, or while it waits in a send of its own.
struct Inbox {
    ~Inbox() { delete waker; }
    std::mutex lock;
    std::condition_variable cv;
    std::deque<std::shared_ptr<SentCall>> incoming;
    // Lives in the inbox's thread; a wake event there runs the waiting calls.
    QObject* waker = nullptr;
};

void complete(SentCall& call, LRESULT result) {
    std::lock_guard lock(call.sender->lock);
    call.result = result;
    call.done = true;
    call.sender->cv.notify_all();
}

void drainInbox(Inbox& inbox) {
    for (;;) {
        std::shared_ptr<SentCall> call;
        {
            std::lock_guard lock(inbox.lock);
            if (inbox.incoming.empty()) return;
            call = std::move(inbox.incoming.front());
            inbox.incoming.pop_front();
        }
        // What the call holds (a payload nobody took) goes before the sender is released.
        LRESULT result = 0;
        try {
            result = call->fn();
        } catch (...) {
            call->fn = nullptr;
            complete(*call, 0);
            throw;
        }
        call->fn = nullptr;
        complete(*call, result);
    }
}

class Waker final : public QObject {
public:
    explicit Waker(std::weak_ptr<Inbox> inbox) : m_inbox(std::move(inbox)) {}

protected:
    bool event(QEvent* e) override {
        handOverReceived(e);
        if (e->type() == kWakeEvent) {
            if (auto inbox = m_inbox.lock()) drainInbox(*inbox);
            return true;
        }
        if (e->type() == kQuitEvent) {
            exitCurrentLoop(static_cast<QuitEvent*>(e)->code);
            return true;
        }
        if (e->type() == kCallEvent) {
            auto* call = static_cast<CallEvent*>(e);
            if (call->context) call->fn();
            return true;
        }
        return QObject::event(e);
    }

private:
    std::weak_ptr<Inbox> m_inbox;
};

class InboxTable {
public:
    std::shared_ptr<Inbox> inboxFor(QThread* thread) {
        std::lock_guard lock(m_inboxesLock);
        auto it = m_inboxes.find(thread);
        if (it != m_inboxes.end()) return it->second;
        auto inbox = std::make_shared<Inbox>();
        inbox->waker = new Waker(inbox);
        inbox->waker->moveToThread(thread);
        m_inboxes.emplace(thread, inbox);
        // The QThread object goes only after its thread has finished: nothing runs the calls any more.
        QObject::connect(thread, &QObject::destroyed, [this, thread] { forget(thread); });
        return inbox;
    }

private:
    void forget(QThread* thread) {
        std::shared_ptr<Inbox> inbox;
        {
            std::lock_guard lock(m_inboxesLock);
            auto it = m_inboxes.find(thread);
            if (it == m_inboxes.end()) return;
            inbox = std::move(it->second);
            m_inboxes.erase(it);
        }
        std::deque<std::shared_ptr<SentCall>> orphans;
        {
            std::lock_guard lock(inbox->lock);
            orphans.swap(inbox->incoming);
        }
        for (auto& call : orphans) complete(*call, 0);
    }

    std::mutex m_inboxesLock;
    std::unordered_map<QThread*, std::shared_ptr<Inbox>> m_inboxes;
};

InboxTable& inboxes() {
    // Never destroyed: threads may still send while static objects are torn down at exit.
    static auto* table = new InboxTable;
    return *table;
}

// Takes a call back out of the receiver's inbox if it has not started; true when it was taken.
bool tryCancel(Inbox& receiver, const std::shared_ptr<SentCall>& call) {
    std::lock_guard lock(receiver.lock);
    for (auto it = receiver.incoming.begin(); it != receiver.incoming.end(); ++it) {
        if (*it == call) {
            receiver.incoming.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<LRESULT> sendToThread(QThread* target, std::function<LRESULT()> fn,
                                    const std::function<bool()>& receiverAlive) {
    if (target == QThread::currentThread()) return fn();
    auto self = inboxes().inboxFor(QThread::currentThread());
    auto receiver = inboxes().inboxFor(target);
    auto call = std::make_shared<SentCall>();
    call->fn = std::move(fn);
    call->sender = self;
    {
        std::lock_guard lock(receiver->lock);
        receiver->incoming.push_back(call);
        receiver->cv.notify_all();
    }
    postEvent(receiver->waker, new QEvent(kWakeEvent));

    for (;;) {
        drainInbox(*self);
        std::unique_lock lock(self->lock);
        if (call->done) return call->result;
        if (self->incoming.empty()) self->cv.wait_for(lock, kLivenessSlice);
        if (call->done) return call->result;
        if (!self->incoming.empty()) continue;
        lock.unlock();
        if ((target->isFinished() || !receiverAlive()) && tryCancel(*receiver, call)) return std::nullopt;
    }
}

// ---- Windows -----------------------------------------------------------------------------------------------------

struct WindowEntry {
    detail::WindowProxy* proxy = nullptr;
    // The window's thread at the time of the look-up.
    QThread* thread = nullptr;
    const QObject* object = nullptr;
    std::shared_ptr<WindowProc> proc;
};

}  // namespace

namespace detail {

// Receives the window's queued messages on the window's thread; a child of the window, so it follows the window
// to another thread and dies with it.
class WindowProxy final : public QObject {
public:
    ~WindowProxy() override;
    // Set once, right after registration and before any message can be posted to it.
    void setHwnd(HWND hwnd) { m_hwnd = hwnd; }

protected:
    bool event(QEvent* e) override;

private:
    HWND m_hwnd = 0;
};

}  // namespace detail

namespace {

class WindowTable {
public:
    HWND add(detail::WindowProxy* proxy, const QObject* object, WindowProc proc) {
        std::lock_guard lock(m_windowsLock);
        const HWND hwnd = m_nextHandle;
        m_nextHandle += 4;
        m_windows.emplace(hwnd, WindowEntry{proxy, nullptr, object, std::make_shared<WindowProc>(std::move(proc))});
        m_byObject[object] = hwnd;
        return hwnd;
    }
    void remove(HWND hwnd) {
        std::lock_guard lock(m_windowsLock);
        auto it = m_windows.find(hwnd);
        if (it == m_windows.end()) return;
        auto byObject = m_byObject.find(it->second.object);
        if (byObject != m_byObject.end() && byObject->second == hwnd) m_byObject.erase(byObject);
        m_windows.erase(it);
    }
    std::optional<WindowEntry> find(HWND hwnd) {
        std::lock_guard lock(m_windowsLock);
        auto it = m_windows.find(hwnd);
        if (it == m_windows.end()) return std::nullopt;
        // The proxy cannot be deleted while the lock is held (its destructor takes the lock first).
        WindowEntry entry = it->second;
        entry.thread = entry.proxy->thread();
        return entry;
    }
    HWND handleOf(const QObject* object) {
        std::lock_guard lock(m_windowsLock);
        auto it = m_byObject.find(object);
        return it == m_byObject.end() ? 0 : it->second;
    }
    // Posts under the lock, so the proxy cannot be deleted between the look-up and the post.
    bool post(HWND hwnd, std::unique_ptr<MessageEvent>& event) {
        std::lock_guard lock(m_windowsLock);
        auto it = m_windows.find(hwnd);
        if (it == m_windows.end()) return false;
        postEvent(it->second.proxy, event.release());
        return true;
    }

private:
    std::mutex m_windowsLock;
    std::unordered_map<HWND, WindowEntry> m_windows;
    std::unordered_map<const QObject*, HWND> m_byObject;
    HWND m_nextHandle = 0x10000;
};

WindowTable& windows() {
    static auto* table = new WindowTable;
    return *table;
}

}  // namespace

detail::WindowProxy::~WindowProxy() { windows().remove(m_hwnd); }

bool detail::WindowProxy::event(QEvent* e) {
    handOverReceived(e);
    if (e->type() != kPostedMessageEvent) return QObject::event(e);
    auto* message = static_cast<MessageEvent*>(e);
    if (auto entry = windows().find(m_hwnd)) {
        // The procedure may destroy the window (and this proxy with it): touch nothing afterwards.
        auto proc = entry->proc;
        (*proc)(message->msg, message->wParam, message->lParam, std::move(message->payload));
    }
    return true;
}

WindowHandle::WindowHandle(QObject* window, WindowProc proc) {
    auto* proxy = new detail::WindowProxy;
    m_hwnd = windows().add(proxy, window, std::move(proc));
    proxy->setHwnd(m_hwnd);
    proxy->setParent(window);
    m_proxy = proxy;
}

WindowHandle::~WindowHandle() { unregister(); }

void WindowHandle::unregister() {
    windows().remove(m_hwnd);
    if (m_proxy) {
        if (m_proxy->thread() == QThread::currentThread())
            delete m_proxy.data();
        else
            m_proxy->deleteLater();
    }
}

MessageWindow::MessageWindow(QObject* parent)
    : QObject(parent),
      m_handle(this, [this](UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
          return windowProc(msg, wParam, lParam, std::move(payload));
      }) {}

MessageWindow::~MessageWindow() = default;

LRESULT MessageWindow::windowProc(UINT, WPARAM, LPARAM, std::unique_ptr<MessagePayload>) { return 0; }

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
    auto event = std::make_unique<MessageEvent>(kPostedMessageEvent, msg, wParam, lParam, std::move(payload));
    return windows().post(hwnd, event);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
    auto entry = windows().find(hwnd);
    if (!entry) return 0;
    QThread* target = entry->thread;
    if (target == QThread::currentThread()) return (*entry->proc)(msg, wParam, lParam, std::move(payload));

    // std::function needs a copyable callable; the payload rides in a shared holder.
    auto held = std::make_shared<std::unique_ptr<MessagePayload>>(std::move(payload));
    auto run = [hwnd, msg, wParam, lParam, held]() -> LRESULT {
        auto current = windows().find(hwnd);
        if (!current) return 0;
        return (*current->proc)(msg, wParam, lParam, std::move(*held));
    };
    return sendToThread(target, run, [hwnd] { return IsWindow(hwnd); }).value_or(0);
}

bool IsWindow(HWND hwnd) { return windows().find(hwnd).has_value(); }

QObject* windowObject(HWND hwnd) {
    auto entry = windows().find(hwnd);
    return entry ? const_cast<QObject*>(entry->object) : nullptr;
}

HWND windowHandle(const QObject* object) { return object ? windows().handleOf(object) : 0; }

void SetDlgCtrlID(QObject* control, int id) { control->setProperty(kControlIdProperty, id); }

int GetDlgCtrlID(const QObject* control) { return control ? control->property(kControlIdProperty).toInt() : 0; }

QObject* findChildById(const QObject* parent, int id) {
    if (!parent) return nullptr;
    // Breadth first, so a direct child wins over a deeper one with the same id.
    std::deque<const QObject*> pending{parent};
    while (!pending.empty()) {
        const QObject* current = pending.front();
        pending.pop_front();
        for (QObject* child : current->children()) {
            const QVariant v = child->property(kControlIdProperty);
            if (v.isValid() && v.toInt() == id) return child;
            pending.push_back(child);
        }
    }
    return nullptr;
}

QObject* GetDlgItem(HWND parent, int id) { return findChildById(windowObject(parent), id); }

std::optional<LRESULT> callOnThread(QThread* thread, std::function<LRESULT()> fn) {
    if (!thread) return std::nullopt;
    return sendToThread(thread, std::move(fn), [] { return true; });
}

void postCall(QObject* context, std::function<void()> fn) {
    if (!context || !fn) return;
    postEvent(inboxes().inboxFor(context->thread())->waker, new CallEvent(context, std::move(fn)));
}

void PumpWaitingMessages() {
    drainInbox(*inboxes().inboxFor(QThread::currentThread()));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// ---- Thread messages -------------------------------------------------------------------------------------------

namespace {

class ThreadSink final : public QObject {
public:
    explicit ThreadSink(ThreadMessageProc proc) : m_proc(std::move(proc)) {}

protected:
    bool event(QEvent* e) override {
        handOverReceived(e);
        if (e->type() != kThreadMessageEvent) return QObject::event(e);
        auto* message = static_cast<MessageEvent*>(e);
        if (message->msg == WM_QUIT)
            exitCurrentLoop(static_cast<int>(message->wParam));
        else
            m_proc(message->msg, message->wParam, message->lParam, std::move(message->payload));
        return true;
    }

private:
    ThreadMessageProc m_proc;
};

class SinkTable {
public:
    void add(QThread* thread, QObject* sink) {
        std::lock_guard lock(m_sinksLock);
        m_sinks[thread] = sink;
    }
    void remove(QThread* thread, QObject* sink) {
        std::lock_guard lock(m_sinksLock);
        auto it = m_sinks.find(thread);
        if (it != m_sinks.end() && it->second == sink) m_sinks.erase(it);
    }
    bool post(QThread* thread, std::unique_ptr<MessageEvent>& event) {
        std::lock_guard lock(m_sinksLock);
        auto it = m_sinks.find(thread);
        if (it == m_sinks.end() || thread->isFinished()) return false;
        postEvent(it->second, event.release());
        return true;
    }

private:
    std::mutex m_sinksLock;
    std::unordered_map<QThread*, QObject*> m_sinks;
};

SinkTable& sinks() {
    static auto* table = new SinkTable;
    return *table;
}

}  // namespace

ThreadMessageReceiver::ThreadMessageReceiver(QThread* thread, ThreadMessageProc proc)
    : m_thread(thread), m_sink(new ThreadSink(std::move(proc))) {
    m_sink->moveToThread(thread);
    sinks().add(thread, m_sink);
}

ThreadMessageReceiver::~ThreadMessageReceiver() {
    sinks().remove(m_thread, m_sink);
    // Deleting the sink also deletes the messages still queued to it, payloads included.
    if (m_thread == QThread::currentThread() || m_thread->isFinished() || !m_thread->isRunning())
        delete m_sink;
    else
        m_sink->deleteLater();
}

bool PostThreadMessage(QThread* thread, UINT msg, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MessagePayload> payload) {
    if (!thread) return false;
    auto event = std::make_unique<MessageEvent>(kThreadMessageEvent, msg, wParam, lParam, std::move(payload));
    return sinks().post(thread, event);
}

void PostQuitMessage(int exitCode) {
    postEvent(inboxes().inboxFor(QThread::currentThread())->waker, new QuitEvent(exitCode));
}

void quitApplication(int exitCode) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    postEvent(inboxes().inboxFor(app->thread())->waker, new QuitEvent(exitCode));
}

MessageThread::MessageThread(QObject* parent)
    : QThread(parent),
      m_receiver(this, [this](UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload) {
          OnThreadMessage(msg, wParam, lParam, std::move(payload));
      }) {}

MessageThread::~MessageThread() {
    endAndWait();
    // Also when another caller waited through a plain QThread pointer: the members go now.
    if (isFinished()) handOverReceived(this);
}

void MessageThread::endAndWait() {
    if (!isRunning()) return;
    quit();
    joinAnswering();
}

bool MessageThread::joinAnswering(QDeadlineTimer deadline) {
    auto inbox = inboxes().inboxFor(QThread::currentThread());
    for (;;) {
        drainInbox(*inbox);
        const qint64 slice = deadline.isForever() ? 5 : std::clamp<qint64>(deadline.remainingTime(), 0, 5);
        if (wait(QDeadlineTimer(slice))) return true;
        if (deadline.hasExpired()) {
            drainInbox(*inbox);
            return wait(QDeadlineTimer(0));
        }
    }
}

bool MessageThread::wait(QDeadlineTimer deadline) {
    const bool ended = QThread::wait(deadline);
    if (ended) handOverReceived(this);
    return ended;
}

void MessageThread::OnThreadMessage(UINT, WPARAM, LPARAM, std::unique_ptr<MessagePayload>) {}

void MessageThread::run() {
    // The thread's start needs no mark: the checker sees the pthread_create under QThread::start.
    if (InitInstance())
        ExitInstance(exec());
    else
        ExitInstance(0);
    handOverPosted(this);
}

}  // namespace zlt
