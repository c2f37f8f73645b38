/*
 * Builds the single-task and tag lookups on GetTasks, for hosts that do not override them, and
 * wraps the scheduler's string table.
 */
#include "scheduler/app/TaskDialogHost.h"

#include "common/ZltUtility.h"
#include "platform/Strings.h"

namespace qzsched {

std::optional<TaskInfo> ITaskDialogHost::GetTask(const QString& tag) const {
    // GetTasks returns a list of its own, so the match can be moved out of it.
    for (TaskInfo& task : GetTasks())
        if (task.tag == tag) return std::move(task);
    return std::nullopt;
}

QSet<QString> ITaskDialogHost::GetTaskTags() const {
    QSet<QString> tags;
    for (const TaskInfo& task : GetTasks()) tags.insert(task.tag);
    return tags;
}

// Goes through the virtual GetTask, so a host's faster lookup serves here too.
bool ITaskDialogHost::FindTaskRecord(const QString& tag) const { return GetTask(tag).has_value(); }

QString SchedulerText(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

int SchedulerMessage(zlt::HWND owner, unsigned id, std::uint32_t type) {
    return zlt::ZltMessageBox(owner, SchedulerText(id), QString(), type);
}

}  // namespace qzsched
