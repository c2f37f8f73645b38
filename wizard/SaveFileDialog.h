// The save-file dialog as one replaceable service: the program asks it for a file name, tests install a scripted
// one that records each request and answers with a path or a cancel.
#pragma once

#include <QString>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QFileDialog;
class QWidget;

namespace quazle {

// Once the dialog shows its files, its detail list gives the size, type and date columns the width of their texts
// and the name the rest, so that a size reads whole ("6,384 bytes") on a small screen.
void FitFileDialogColumns(QFileDialog& dialog);

struct SaveFileRequest {
    QString caption;
    // The file the dialog starts with (folder and name).
    QString initialPath;
    // Qt's filter form, e.g. "(CSV)(*.csv)".
    QString filter;
    // Appended when the name given has no suffix (without the dot).
    QString defaultSuffix;
};

class SaveFileDialogService {
public:
    virtual ~SaveFileDialogService() = default;
    // The chosen path; nothing when the user cancelled. The dialog asks before an existing file is replaced and
    // accepts only paths in an existing folder.
    virtual std::optional<QString> GetSaveFileName(const SaveFileRequest& request, QWidget* parent) = 0;

    // The installed service; the file dialog of the desktop before any install.
    static SaveFileDialogService& instance();
    // nullptr restores the desktop's. The caller keeps it alive while installed.
    static void install(SaveFileDialogService* service);
};

// Answers from a script (a path, or nothing for Cancel), then with Cancel; keeps every request.
class ScriptedSaveFileDialog : public SaveFileDialogService {
public:
    std::optional<QString> GetSaveFileName(const SaveFileRequest& request, QWidget* parent) override;
    void script(std::optional<QString> answer);
    std::vector<SaveFileRequest> requests() const;

private:
    mutable std::mutex m_requestsLock;
    // Each answer: whether a file was chosen, and which.
    std::deque<std::pair<bool, QString>> m_answers;
    std::vector<SaveFileRequest> m_requests;
};

class ScopedSaveFileDialog {
public:
    ScopedSaveFileDialog() { SaveFileDialogService::install(&service); }
    ~ScopedSaveFileDialog() { SaveFileDialogService::install(nullptr); }
    ScopedSaveFileDialog(const ScopedSaveFileDialog&) = delete;
    ScopedSaveFileDialog& operator=(const ScopedSaveFileDialog&) = delete;
    ScriptedSaveFileDialog service;
};

}  // namespace quazle
