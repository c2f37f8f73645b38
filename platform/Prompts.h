// Message boxes go through one service. From the GUI thread it shows the box; from another thread it runs the box
// on the GUI thread and waits for the answer. Tests install a scripted service that records each text and answers
// as scripted.
#pragma once

#include <QString>
#include <cstdint>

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

    // The process-wide service: the GUI one unless a test installed another.
    static PromptService& instance();
    // Installs a service (tests); nullptr restores the GUI one. The caller keeps it alive while installed.
    static void install(PromptService* service);
};

// Convenience: PromptService::instance().show(...).
int showPrompt(const QString& text, const QString& caption, std::uint32_t type, std::intptr_t owner = 0);

}  // namespace zlt
