#include "scheduler/app/TaskDialogHost.h"

#include "common/ZltUtility.h"
#include "platform/Strings.h"

namespace qzsched {

bool ITaskDialogHost::FindTaskRecord(const QString& tag) const {
    for (const TaskInfo& task : GetTasks())
        if (task.tag == tag) return true;
    return false;
}

QString SchedulerText(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }

int SchedulerMessage(zlt::HWND owner, unsigned id, std::uint32_t type) {
    return zlt::ZltMessageBox(owner, SchedulerText(id), QString(), type);
}

}  // namespace qzsched
