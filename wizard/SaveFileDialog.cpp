/*
 * Asks the user for a file name to save to, through a service that can be swapped at run time.
 * Callers go through instance(), which gives the installed service or else a built-in one that
 * runs a Qt file dialog. The scripted service takes its answers from a queue and records the
 * requests, both under one mutex.
 */
#include "wizard/SaveFileDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <atomic>

namespace quazle {

// The zero-delay timer fires once the dialog's event loop runs. With the dialog as its context the
// call is dropped if the dialog is destroyed first, so the captured reference cannot dangle.
void FitFileDialogColumns(QFileDialog& dialog) {
    // The dialog builds its lists when it is first shown: the columns are set right after.
    QTimer::singleShot(0, &dialog, [&dialog] {
        for (QTreeView* list : dialog.findChildren<QTreeView*>()) {
            QHeaderView* header = list->header();
            if (!header || header->count() < 2) continue;
            // A stretching last section would compete with the name column for the spare width.
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < header->count(); ++column)
                header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    });
}

namespace {

class DesktopSaveFileDialog : public SaveFileDialogService {
public:
    std::optional<QString> GetSaveFileName(const SaveFileRequest& request, QWidget* parent) override {
        QFileDialog dialog(parent, request.caption, request.initialPath, request.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        dialog.selectFile(request.initialPath);
        FitFileDialogColumns(dialog);
        // A path whose folder does not exist brings the same dialog up again; the loop ends with a
        // usable path or a cancel.
        for (;;) {
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
            const QString path = dialog.selectedFiles().constFirst();
            if (QFileInfo(path).absoluteDir().exists()) return path;
        }
    }
};

std::atomic<SaveFileDialogService*> g_installed{nullptr};

}  // namespace

SaveFileDialogService& SaveFileDialogService::instance() {
    static DesktopSaveFileDialog desktop;
    SaveFileDialogService* service = g_installed.load(std::memory_order_acquire);
    return service ? *service : desktop;
}

// The release store pairs with the acquire load in instance(), so a thread that sees the pointer
// also sees the service fully built. Ownership stays with the caller.
void SaveFileDialogService::install(SaveFileDialogService* service) {
    g_installed.store(service, std::memory_order_release);
}

std::optional<QString> ScriptedSaveFileDialog::GetSaveFileName(const SaveFileRequest& request, QWidget*) {
    std::lock_guard lock(m_requestsLock);
    m_requests.push_back(request);
    if (m_answers.empty()) return std::nullopt;
    // The front answer is copied, not referenced, because pop_front() destroys it. After
    // script("/a.csv") and script(std::nullopt), three calls give "/a.csv", a cancel and, with the
    // queue empty, another cancel.
    const auto [chosen, path] = m_answers.front();
    m_answers.pop_front();
    if (!chosen) return std::nullopt;
    return path;
}

void ScriptedSaveFileDialog::script(std::optional<QString> answer) {
    std::lock_guard lock(m_requestsLock);
    m_answers.emplace_back(answer.has_value(), answer.value_or(QString()));
}

std::vector<SaveFileRequest> ScriptedSaveFileDialog::requests() const {
    std::lock_guard lock(m_requestsLock);
    return m_requests;
}

}  // namespace quazle
