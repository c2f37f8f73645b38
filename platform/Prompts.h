// Message boxes go through one service. From the GUI thread it shows the box; from another thread it runs the box
// on the GUI thread and waits for the answer. Tests install a scripted service that records each text and answers
// as scripted.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zlt {

// Message box type bits, as the programs pass them.
enum : std::uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x0,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_SETFOREGROUND = 0x10000,
};

// Answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct PromptRequest {
    QString text;
    QString caption;
    std::uint32_t type = MB_OK;
    // Handle of the owner window; 0 for none.
    std::intptr_t owner = 0;
};

class PromptService {
public:
    virtual ~PromptService() = default;
    // Shows the box and returns the chosen button (IDOK, IDYES, ...).
    virtual int show(const PromptRequest& request) = 0;
    // Shows the box later, on the GUI thread, and returns at once: for notices from threads that must not wait
    // for the GUI thread (it may be waiting for them). Without an application the notice is lost.
    virtual void post(const PromptRequest& request);

    // The process-wide service: the GUI one unless a test installed another.
    static PromptService& instance();
    // Installs a service (tests); nullptr restores the GUI one. The caller keeps it alive while installed.
    static void install(PromptService* service);
};

// Whether a box can be seen: a widget application on a real display (or ZLT_PROMPTS_OFFSCREEN=1 on an offscreen
// one). Without one nobody could answer, so services answer with the default button instead.
bool canShowPrompts();
// Shows the request as the platform's own message box on this (the GUI) thread and returns the button chosen.
int runSystemMessageBox(const PromptRequest& request);

// Convenience: PromptService::instance().show(...).
int showPrompt(const QString& text, const QString& caption, std::uint32_t type, std::intptr_t owner = 0);

// Convenience: PromptService::instance().post(...).
void postPrompt(const QString& text, const QString& caption, std::uint32_t type, std::intptr_t owner = 0);

// The answer of a box nobody can see: its default button (the first one unless MB_DEFBUTTON2/3 says otherwise).
int defaultAnswer(std::uint32_t type);

// A prompt service for tests: records every request and answers from a script, then with a default answer.
// Safe to use from several threads.
class ScriptedPromptService : public PromptService {
public:
    // An answer of kDefaultButton means "the box's default button".
    static constexpr int kDefaultButton = 0;

    explicit ScriptedPromptService(int defaultAnswer = kDefaultButton);

    int show(const PromptRequest& request) override;

    // Queues answers for the next prompts, in order.
    void script(std::initializer_list<int> answers);
    void setDefaultAnswer(int answer);
    // Consulted first for each prompt (outside the service's lock, so it may block the prompting thread); an
    // empty result falls through to the script.
    void setResponder(std::function<std::optional<int>(const PromptRequest&)> responder);

    std::vector<PromptRequest> requests() const;
    int count() const;
    // Waits (real time, at most timeout) until at least n prompts have been shown.
    bool waitForPrompts(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    mutable std::mutex m_promptsLock;
    mutable std::condition_variable m_prompted;
    std::vector<PromptRequest> m_requests;
    std::deque<int> m_script;
    int m_defaultAnswer;
    std::function<std::optional<int>(const PromptRequest&)> m_responder;
};

// Installs a scripted service for the lifetime of a scope (tests).
class ScopedScriptedPrompts {
public:
    explicit ScopedScriptedPrompts(int defaultAnswer = ScriptedPromptService::kDefaultButton) : service(defaultAnswer) {
        PromptService::install(&service);
    }
    ~ScopedScriptedPrompts() { PromptService::install(nullptr); }
    ScopedScriptedPrompts(const ScopedScriptedPrompts&) = delete;
    ScopedScriptedPrompts& operator=(const ScopedScriptedPrompts&) = delete;
    ScriptedPromptService service;
};

}  // namespace zlt
