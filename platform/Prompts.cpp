/*
 * Turns Windows-style message box requests into Qt boxes and Qt's answers back into Windows button
 * ids. Callers go through the installed service, or the GUI service when none is installed; that
 * one moves the box to the GUI thread and answers by itself when no box can be seen. The button
 * table drives the buttons shown, the default button, Escape and the unattended answer, so these
 * agree. The scripted service replaces all of this with recorded requests and prepared answers,
 * guarded by one lock.
 */
#include "platform/Prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdio>

#include "platform/Messages.h"

namespace zlt {

namespace {

// Buttons of each box type, in the order Windows shows them.
struct ButtonSet {
    // Pairs of Qt button and Windows answer. The order matters beyond looks: the default-button
    // bits of the type index into it.
    std::vector<std::pair<QMessageBox::StandardButton, int>> buttons;
};

// The low four bits choose the set. Unknown values get OK alone, so the set is never empty and
// indexing its first entry is valid.
ButtonSet buttonsFor(std::uint32_t type) {
    switch (type & 0xF) {
        case MB_OKCANCEL:
            return {{{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}};
        case MB_ABORTRETRYIGNORE:
            return {{{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}}};
        case MB_YESNOCANCEL:
            return {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}};
        case MB_YESNO:
            return {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}};
        case MB_RETRYCANCEL:
            return {{{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}};
        default:
            return {{{QMessageBox::Ok, IDOK}}};
    }
}

// For MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, 0x124, the shift and mask give 1, the No button.
// An index past the end, such as MB_DEFBUTTON3 on two buttons, falls back to the first.
std::size_t defaultIndex(std::uint32_t type, std::size_t buttonCount) {
    const std::size_t index = (type >> 8) & 0xF;
    return index < buttonCount ? index : 0;
}

// MB_ICONHAND and MB_ICONEXCLAMATION need no case: they equal MB_ICONERROR and MB_ICONWARNING, and
// a duplicate label would not compile.
QMessageBox::Icon iconFor(std::uint32_t type) {
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

// Must run on the GUI thread, as it creates a widget. It blocks in exec, whose nested event loop
// keeps handling other events meanwhile.
int runSystemMessageBox(const PromptRequest& request) {
    const ButtonSet set = buttonsFor(request.type);
    // No owner, a stale handle or a window that is not a widget all give nullptr, and the box then
    // opens without a parent.
    QWidget* owner = qobject_cast<QWidget*>(windowObject(request.owner));
    QMessageBox box(iconFor(request.type), request.caption, request.text, QMessageBox::NoButton, owner);
    for (const auto& [button, id] : set.buttons) box.addButton(button);
    box.setDefaultButton(set.buttons[defaultIndex(request.type, set.buttons.size())].first);
    // Escape answers Cancel where the box has one, OK on a box with OK alone, as on Windows.
    for (const auto& [button, id] : set.buttons)
        if (id == IDCANCEL || set.buttons.size() == 1) box.setEscapeButton(button);
    // Set before exec shows the box, since changing the window flags of a visible widget hides it.
    if (request.type & MB_SETFOREGROUND) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.raise();
        box.activateWindow();
    }
    // For standard buttons exec returns the StandardButton value, which the loop below maps back
    // to the Windows id.
    const auto clicked = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const auto& [button, id] : set.buttons)
        if (button == clicked) return id;
    // Reached when the result matches no button of the set; the caller still gets an id that this
    // box type offers.
    return defaultAnswer(request.type);
}

namespace {

// Without a display nobody could answer, and the program would hang. ZLT_PROMPTS_OFFSCREEN=1 shows the boxes on
// an offscreen platform anyway, for tests that answer them through the widgets.
bool canShowWindowsHere() {
    // Comes before the override: without a widget application no box can be created, whatever the
    // variable says.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    if (qEnvironmentVariableIntValue("ZLT_PROMPTS_OFFSCREEN") == 1) return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

class GuiPromptService final : public PromptService {
public:
    // Callable from any thread. Without a display it logs the text to stderr, so an unattended run
    // leaves a trace of what was asked and answered.
    int show(const PromptRequest& request) override {
        if (!canShowPrompts()) {
            const int answer = defaultAnswer(request.type);
            std::fprintf(stderr, "Message box without a display: [%s] %s (answered %d)\n",
                         request.caption.toLocal8Bit().constData(), request.text.toLocal8Bit().constData(), answer);
            return answer;
        }
        // The instance exists here, because canShowPrompts has just found a widget application.
        QThread* gui = QCoreApplication::instance()->thread();
        // From a worker: run the box on the GUI thread and wait, answering sends to this thread meanwhile.
        const auto answer = callOnThread(gui, [request] { return LRESULT(runSystemMessageBox(request)); });
        // The result is empty when the GUI thread ended before the box was run, for instance
        // during shutdown.
        return answer ? static_cast<int>(*answer) : defaultAnswer(request.type);
    }
};

// Built on first use; C++ makes that initialisation thread-safe, so the first prompts may come
// from several threads.
GuiPromptService& guiService() {
    static GuiPromptService service;
    return service;
}

// Null means the GUI service. The pointer is not owned.
std::atomic<PromptService*> g_installed{nullptr};

}  // namespace

bool canShowPrompts() { return canShowWindowsHere(); }

// For MB_YESNO | MB_DEFBUTTON2 the set is Yes, No and the index 1, so the answer is IDNO, 7.
int defaultAnswer(std::uint32_t type) {
    const ButtonSet set = buttonsFor(type);
    return set.buttons[defaultIndex(type, set.buttons.size())].second;
}

// The acquire load pairs with the release store in install, so a thread that sees a new service
// also sees it fully constructed.
PromptService& PromptService::instance() {
    PromptService* s = g_installed.load(std::memory_order_acquire);
    return s ? *s : guiService();
}

void PromptService::install(PromptService* service) { g_installed.store(service, std::memory_order_release); }

// The request is copied into the queued call, so the caller's may go away at once. The answer is
// dropped.
void PromptService::post(const PromptRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        std::fprintf(stderr, "Message box without an application: [%s] %s\n", request.caption.toLocal8Bit().constData(),
                     request.text.toLocal8Bit().constData());
        return;
    }
    // Shown through whichever service is installed when the GUI thread gets to it.
    postCall(app, [request] { PromptService::instance().show(request); });
}

void postPrompt(const QString& text, const QString& caption, std::uint32_t type, std::intptr_t owner) {
    PromptService::instance().post(PromptRequest{text, caption, type, owner});
}

int showPrompt(const QString& text, const QString& caption, std::uint32_t type, std::intptr_t owner) {
    return PromptService::instance().show(PromptRequest{text, caption, type, owner});
}

ScriptedPromptService::ScriptedPromptService(int defaultAnswer) : m_defaultAnswer(defaultAnswer) {}

// Answers come from the responder first, then the script, then the default answer.
int ScriptedPromptService::show(const PromptRequest& request) {
    std::function<std::optional<int>(const PromptRequest&)> responder;
    {
        std::lock_guard lock(m_promptsLock);
        m_requests.push_back(request);
        // Copied so it can be called without the lock: a responder may block or call back into
        // this service, which would deadlock on the held mutex.
        responder = m_responder;
    }
    // Signalled before the responder runs, so a test can wait for a prompt that its responder is
    // still holding open.
    m_prompted.notify_all();
    if (responder) {
        // An answer given here leaves the script untouched for later prompts.
        if (const auto answer = responder(request)) return *answer;
    }
    // Taking the answer and removing it under one lock keeps two prompting threads from getting
    // the same script entry.
    std::lock_guard lock(m_promptsLock);
    int answer = m_defaultAnswer;
    if (!m_script.empty()) {
        answer = m_script.front();
        m_script.pop_front();
    }
    // With the script {IDYES, kDefaultButton}, two MB_YESNO | MB_DEFBUTTON2 prompts get 6, then 7
    // for No.
    return answer == kDefaultButton ? zlt::defaultAnswer(request.type) : answer;
}

// Appends, so answers not yet used come first.
void ScriptedPromptService::script(std::initializer_list<int> answers) {
    std::lock_guard lock(m_promptsLock);
    m_script.insert(m_script.end(), answers.begin(), answers.end());
}

void ScriptedPromptService::setDefaultAnswer(int answer) {
    std::lock_guard lock(m_promptsLock);
    m_defaultAnswer = answer;
}

// An empty function removes the responder. A prompt already under way keeps the copy it took.
void ScriptedPromptService::setResponder(std::function<std::optional<int>(const PromptRequest&)> responder) {
    std::lock_guard lock(m_promptsLock);
    m_responder = std::move(responder);
}

std::vector<PromptRequest> ScriptedPromptService::requests() const {
    std::lock_guard lock(m_promptsLock);
    return m_requests;
}

int ScriptedPromptService::count() const {
    std::lock_guard lock(m_promptsLock);
    return static_cast<int>(m_requests.size());
}

// Counts every prompt since construction, including those before the call: after one prompt,
// waiting for 2 needs only one more. Returns false on timeout.
bool ScriptedPromptService::waitForPrompts(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_promptsLock);
    return m_prompted.wait_for(lock, timeout, [&] { return static_cast<int>(m_requests.size()) >= n; });
}

}  // namespace zlt
