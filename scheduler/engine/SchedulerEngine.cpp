#include "scheduler/engine/SchedulerEngine.h"

#include "common/AppLog.h"
#include "scheduler/engine/CDeviceTestRun.h"
#include "scheduler/engine/CEmailNotificationThread.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CWorkerThread.h"
#include "scheduler/engine/CXMLBase.h"

namespace qzsched {

using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::WriteLog;

namespace {

QDateTime scheduledWallTime(const TaskInfo& task) {
    const SYSTEMTIME& t = task.nextRunTime;
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute));
}

// What the row of a Run Once task says after a restart found its run handled: when, and what became of the run as
// its status told before the restart.
QString handledStatus(const TaskInfo& task, HandledAs how, const QString& reason) {
    const QString when = scheduledWallTime(task).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString told = reason.isEmpty() ? QString() : QStringLiteral(". ") + reason;
    switch (how) {
        case HandledAs::Missed:
            return QStringLiteral("Missed its one run at %1; not run").arg(when);
        case HandledAs::NotStarted:
            return QStringLiteral("Could not start its one run at %1; not run again").arg(when) + told;
        case HandledAs::Ended:
            return QStringLiteral("Ran once at %1; not run again").arg(when) + told;
        case HandledAs::Ran:
            break;
    }
    // Marked when it came and never marked ended: the scheduler ended (killed, or the machine went down) before the
    // run did.
    return QStringLiteral(
               "Ran once at %1; not run again. The scheduler ended during the run, so its result is not known.")
        .arg(when);
}

QString scheduledMark(const TaskInfo& task) {
    return scheduledWallTime(task).toString(QStringLiteral("yyyy-MM-ddTHH:mm"));
}

const QString kNotStartedMark = QStringLiteral(";notstarted;");
const QString kEndedMark = QStringLiteral(";ended;");

// The runs that never got to the device's test (or never reached the device at all).
bool isNotStarted(int outcome) {
    using Outcome = CWorkerThread::Outcome;
    switch (static_cast<Outcome>(outcome)) {
        case Outcome::Disabled:
        case Outcome::SetupFailed:
        case Outcome::NotSupported:
        case Outcome::StartRefused:
        case Outcome::StartFailed:
            return true;
        default:
            return false;
    }
}

// The runs that reached the device's test and ended with a status of their own; a run given up without one (its
// worker outlasted its limit) keeps its ran mark, and a restart says its result is not known.
bool endedWithStatus(int outcome) {
    using Outcome = CWorkerThread::Outcome;
    switch (static_cast<Outcome>(outcome)) {
        case Outcome::Passed:
        case Outcome::Failed:
        case Outcome::Aborted:
        case Outcome::NotCompleted:
        case Outcome::HostLost:
        case Outcome::EndedByExit:
        case Outcome::EndedByRemoval:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString HandledRunMark(const TaskInfo& task, bool missed) {
    return scheduledMark(task) + (missed ? QStringLiteral(";missed") : QStringLiteral(";ran"));
}

QString NotStartedRunMark(const TaskInfo& task, const QString& reason) {
    // One line: the store keeps the mark in an attribute.
    return scheduledMark(task) + kNotStartedMark + reason.simplified();
}

QString EndedRunMark(const TaskInfo& task, const QString& status) {
    return scheduledMark(task) + kEndedMark + status.simplified();
}

bool IsScheduledRunHandled(const TaskInfo& task, HandledAs* how, QString* reason) {
    if (task.handledRun.isEmpty()) return false;
    HandledAs was = HandledAs::Ran;
    const QString notStarted = scheduledMark(task) + kNotStartedMark;
    const QString ended = scheduledMark(task) + kEndedMark;
    qsizetype told = -1;
    if (task.handledRun == HandledRunMark(task, true)) {
        was = HandledAs::Missed;
    } else if (task.handledRun.startsWith(notStarted)) {
        was = HandledAs::NotStarted;
        told = notStarted.size();
    } else if (task.handledRun.startsWith(ended)) {
        was = HandledAs::Ended;
        told = ended.size();
    } else if (task.handledRun != HandledRunMark(task, false)) {
        return false;
    }
    if (how) *how = was;
    if (reason) *reason = told < 0 ? QString() : task.handledRun.mid(told);
    return true;
}

ScheduleEntry ScheduleEntryOf(const TaskInfo& task) {
    const SYSTEMTIME& t = task.nextRunTime;
    return ScheduleEntry{
        task.tag,
        TaskSchedule{task.frequency, QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute), t.wDayOfWeek},
        task.taskType};
}

SchedulerEngine::SchedulerEngine(Services services)
    : m_services(std::move(services)),
      m_models(CreateTransmitterModels()),
      m_queue(std::make_shared<PendingTaskQueue>()) {
    CSchedulerThread::WorkerFactory factory = m_services.workerFactory;
    if (!factory) {
        factory = [this](const QString& tag, const std::shared_ptr<EventHub>& hub) -> std::unique_ptr<CThread> {
            auto worker = std::make_unique<CWorkerThread>(hub, *this);
            worker->SetTag(tag);
            worker->SetGroupName(GetTaskGroupName(tag));
            return worker;
        };
    }
    m_scheduler = std::make_unique<CSchedulerThread>(
        m_queue, std::move(factory),
        [this](const QString& tag) {
            const QString text = QStringLiteral("Not started: the device is still busy with a run that was given up.");
            SetTaskStatus(tag, text, -1);
            markRunNotStarted(tag, text);
        },
        [this](const QString& tag) { unmarkRunsNotStarted({tag}); });
    m_timer = std::make_unique<CTimerThread>(CTimerThread::DueBatchSink(
        [this](std::vector<std::unique_ptr<DueTaskItem>> items) { QueueDueTasks(std::move(items)); }));
}

SchedulerEngine::~SchedulerEngine() { Stop(); }

bool SchedulerEngine::Start(bool timerThread) { return m_scheduler->Start() && (!timerThread || m_timer->Start()); }

bool SchedulerEngine::Stop(std::chrono::milliseconds limit) {
    m_stopping = true;
    m_timer->Stop();
    bool all = m_timer->Join(limit);
    all = m_scheduler->Shutdown(limit) && all;
    // The runs still queued did not happen.
    unmarkRunsNotStarted(m_queue->PendingTags());
    return all;
}

void SchedulerEngine::unmarkRunsNotStarted(const QStringList& tags) {
    std::vector<std::pair<QString, QString>> cleared;
    {
        std::lock_guard lock(m_tasksLock);
        for (const QString& tag : tags) {
            auto it = m_tasks.find(tag);
            if (it == m_tasks.end() || !it->second.runAwaited) continue;
            TaskState& state = it->second;
            state.runAwaited = false;
            TaskInfo& task = state.task;
            // A task edited since carries another mark, or none.
            if (task.frequency != RunOnce || task.handledRun != HandledRunMark(task, false)) continue;
            task.handledRun.clear();
            cleared.emplace_back(tag, QString());
        }
    }
    for (const auto& [tag, mark] : cleared)
        WriteLog(GetAppLog(), LOG_ERROR, "The one run of %s was given up before its test started; not counted as ran",
                 tag);
    if (m_services.schedule && !cleared.empty()) CScheduleDeviceTaskInfo(m_services.schedule).MarkRunsHandled(cleared);
}

void SchedulerEngine::markRunNotStarted(const QString& tag, const QString& reason) {
    QString mark;
    {
        std::lock_guard lock(m_tasksLock);
        auto it = m_tasks.find(tag);
        if (it == m_tasks.end() || !it->second.runAwaited) return;
        TaskInfo& task = it->second.task;
        if (task.frequency != RunOnce || task.handledRun != HandledRunMark(task, false)) return;
        // The run came and was not started: a restart says so, as the status does now, rather than calling it
        // missed.
        it->second.runAwaited = false;
        task.handledRun = NotStartedRunMark(task, reason);
        mark = task.handledRun;
    }
    if (m_services.schedule) CScheduleDeviceTaskInfo(m_services.schedule).MarkRunsHandled({{tag, mark}});
}

int SchedulerEngine::LoadSchedule() {
    if (!m_services.schedule) return 0;
    // The tasks move into the list, and no one is told of each: the caller takes the whole list after the load.
    std::vector<TaskInfo> tasks = CScheduleDeviceTaskInfo(m_services.schedule).CollectAllTasks();
    std::size_t before = 0;
    {
        std::lock_guard lock(m_tasksLock);
        before = m_tasks.size();
    }
    std::vector<Timing> timings;
    timings.reserve(tasks.size());
    for (TaskInfo& task : tasks) timings.push_back(listTask(std::move(task)));
    std::size_t count = 0;
    {
        std::lock_guard lock(m_tasksLock);
        count = m_tasks.size();
    }
    if (before == 0 && count == timings.size()) {
        // A first load of distinct tags: the timer holds none of them, and works out their runs after the window
        // is up.
        std::vector<ScheduleEntry> entries;
        entries.reserve(timings.size());
        for (Timing& timing : timings)
            if (timing.entry) entries.push_back(std::move(*timing.entry));
        m_timer->AddEntries(std::move(entries));
    } else {
        for (Timing& timing : timings) applyTiming(timing);
    }
    return static_cast<int>(count);
}

void SchedulerEngine::AddOrUpdateTask(const TaskInfo& task) {
    storeTask(TaskInfo(task));
    changed(task.tag);
}

void SchedulerEngine::storeTask(TaskInfo task) { applyTiming(listTask(std::move(task))); }

void SchedulerEngine::applyTiming(const Timing& timing) {
    if (timing.entry)
        m_timer->AddOrUpdateEntry(*timing.entry);
    else
        m_timer->RemoveEntry(timing.tag);
}

SchedulerEngine::Timing SchedulerEngine::listTask(TaskInfo task) {
    // A Run Once task whose run was handled before (this run of the program or an earlier one) is neither run
    // again nor reported missed; edited to another time, its mark no longer matches and it is timed again.
    HandledAs how = HandledAs::Ran;
    QString reason;
    const bool handled = task.frequency == RunOnce && task.scheduleValid && IsScheduledRunHandled(task, &how, &reason);
    Timing timing{task.tag, std::nullopt};
    if (task.scheduleValid && !handled) timing.entry = ScheduleEntryOf(task);
    std::lock_guard lock(m_tasksLock);
    // A tag after every listed one (a store that lists its tasks in tag order) goes in at the end without a search.
    TaskState& state = m_tasks.try_emplace(m_tasks.end(), timing.tag)->second;
    const bool wasFinished = state.task.finished;
    const QString status = wasFinished && !handled ? QString() : state.task.status;
    const bool keepStatus = task.status.isEmpty();
    state.task = std::move(task);
    state.task.finished = handled;
    if (keepStatus) state.task.status = status;
    if (handled && state.task.status.isEmpty()) state.task.status = handledStatus(state.task, how, reason);
    return timing;
}

bool SchedulerEngine::RemoveTask(const QString& tag) {
    m_timer->RemoveEntry(tag);
    return forgetTask(tag);
}

int SchedulerEngine::RemoveTasks(const QStringList& tags) {
    // The timer's lock is taken once: while it works out a large schedule a slice at a time, each removal on its own
    // would wait for a slice.
    m_timer->RemoveEntries(tags);
    int removed = 0;
    for (const QString& tag : tags) removed += forgetTask(tag) ? 1 : 0;
    return removed;
}

bool SchedulerEngine::forgetTask(const QString& tag) {
    m_queue->Remove(tag);
    if (m_queue->GetRunningTag() == tag) {
        if (m_services.mailSettings) {
            QString group;
            if (const std::optional<TaskInfo> task = GetTaskByTag(tag)) group = task->groupName;
            TextMap values;
            m_services.mailSettings->GetTaskInfo(values, tag, group);
            std::lock_guard lock(m_removedMailLock);
            m_removedRunMail[tag] = values;
        }
        m_scheduler->SignalDeleteTask();
    }
    std::lock_guard lock(m_tasksLock);
    return m_tasks.erase(tag) > 0;
}

std::vector<TaskInfo> SchedulerEngine::GetTasks() const {
    std::lock_guard lock(m_tasksLock);
    std::vector<TaskInfo> out;
    out.reserve(m_tasks.size());
    for (const auto& [tag, state] : m_tasks) out.push_back(state.task);
    return out;
}

QSet<QString> SchedulerEngine::GetTaskTags() const {
    std::lock_guard lock(m_tasksLock);
    QSet<QString> tags;
    tags.reserve(qsizetype(m_tasks.size()));
    for (const auto& entry : m_tasks) tags.insert(entry.first);
    return tags;
}

std::vector<ListedTask> SchedulerEngine::GetListedTasks() const {
    std::lock_guard lock(m_tasksLock);
    std::vector<ListedTask> out;
    out.reserve(m_tasks.size());
    for (const auto& [tag, state] : m_tasks) out.push_back(ListedTaskOf(state.task));
    return out;
}

std::optional<TaskInfo> SchedulerEngine::GetTaskByTag(const QString& tag) const {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    if (it == m_tasks.end()) return std::nullopt;
    return it->second.task;
}

QString SchedulerEngine::GetTaskGroupName(const QString& tag) const {
    const std::optional<TaskInfo> task = GetTaskByTag(tag);
    return task ? task->groupName : QString();
}

QString SchedulerEngine::GetTaskStatus(const QString& tag) const {
    const std::optional<TaskInfo> task = GetTaskByTag(tag);
    return task ? task->status : QString();
}

std::optional<ScheduledRun> SchedulerEngine::GetNextRun(const QString& tag) const { return m_timer->GetNextRun(tag); }

std::optional<int> SchedulerEngine::GetLastOutcome(const QString& tag) const {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    return it == m_tasks.end() ? std::nullopt : it->second.lastOutcome;
}

int SchedulerEngine::GetRunCount(const QString& tag) const {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    return it == m_tasks.end() ? 0 : it->second.runs;
}

void SchedulerEngine::changed(const QString& tag) const {
    if (m_services.taskChanged) m_services.taskChanged(tag);
}

bool SchedulerEngine::storeStatus(const QString& tag, const QString& text, int percent) {
    QString shown = text;
    if (percent != -1) shown += QStringLiteral("(%1%).").arg(percent);
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    if (it == m_tasks.end()) return false;
    it->second.task.status = shown;
    return true;
}

void SchedulerEngine::SetTaskStatus(const QString& tag, const QString& text, int percent) {
    if (storeStatus(tag, text, percent)) changed(tag);
}

bool SchedulerEngine::queueWaiting(const QString& tag) {
    // The waiting status is written before the dispatcher can take the tag: written after, it could overwrite the
    // progress of a run that had already begun.
    if (!m_queue->Append(tag, [&] { storeStatus(tag, SchedulerString(287), -1); })) return false;
    changed(tag);
    return true;
}

bool SchedulerEngine::setNextRun(const QString& tag, const ScheduledRun& run) {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    if (it == m_tasks.end()) return false;
    SYSTEMTIME& t = it->second.task.nextRunTime;
    t.wYear = static_cast<std::uint16_t>(run.date.year());
    t.wMonth = static_cast<std::uint16_t>(run.date.month());
    t.wDay = static_cast<std::uint16_t>(run.date.day());
    return true;
}

void SchedulerEngine::QueueDueTask(std::unique_ptr<DueTaskItem> item) {
    std::vector<std::unique_ptr<DueTaskItem>> items;
    items.push_back(std::move(item));
    QueueDueTasks(std::move(items));
}

std::optional<QString> SchedulerEngine::markHandled(const QString& tag, bool missed) {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    if (it == m_tasks.end() || it->second.task.frequency != RunOnce) return std::nullopt;
    TaskInfo& task = it->second.task;
    task.finished = true;
    task.handledRun = HandledRunMark(task, missed);
    it->second.runAwaited = !missed;
    return task.handledRun;
}

void SchedulerEngine::QueueDueTasks(std::vector<std::unique_ptr<DueTaskItem>> items) {
    // Rewriting the store for each task would take minutes after a long shutdown with thousands of missed tasks.
    std::vector<std::pair<QString, QDate>> dates;
    // Run Once tasks whose run came (or was missed): marked in the store before the run, so that a restart, even
    // one during the run, neither runs them again nor reports them missed.
    std::vector<std::pair<QString, QString>> handled;
    for (const auto& item : items) {
        if (!item) continue;
        if (item->nextRun && setNextRun(item->tag, *item->nextRun))
            dates.emplace_back(item->tag, item->nextRun->date);
        else if (!item->nextRun)
            if (std::optional<QString> mark = markHandled(item->tag, !item->IsDue()))
                handled.emplace_back(item->tag, *mark);
    }
    if (m_services.schedule && !dates.empty()) CScheduleDeviceTaskInfo(m_services.schedule).UpdateScheduledDates(dates);
    if (m_services.schedule && !handled.empty()) CScheduleDeviceTaskInfo(m_services.schedule).MarkRunsHandled(handled);
    for (const auto& item : items)
        if (item) announceDueTask(*item);
}

void SchedulerEngine::announceDueTask(const DueTaskItem& item) {
    const QString& tag = item.tag;
    if (item.IsDue()) {
        if (!queueWaiting(tag)) {
            WriteLog(GetAppLog(), LOG_ERROR, "Task %s fell due while still pending or running; not queued again", tag);
        }
    } else if (item.missedRuns > 0) {
        const QString next =
            item.nextRun ? item.nextRun->when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("none");
        SetTaskStatus(tag, QStringLiteral("Missed %1 scheduled run(s); next run %2").arg(item.missedRuns).arg(next),
                      -1);
    }
    changed(tag);
}

bool SchedulerEngine::QueueTask(const QString& tag) {
    if (!GetTaskByTag(tag)) return false;
    return queueWaiting(tag);
}

QString SchedulerEngine::GetDeviceXml(const QString& tag) const {
    return m_services.schedule ? CScheduleDeviceTaskInfo(m_services.schedule).GetDeviceXml(tag) : QString();
}

QString SchedulerEngine::GetDeviceTag(const QString& tag) const {
    return m_services.schedule ? CScheduleDeviceTaskInfo(m_services.schedule).GetDeviceTag(tag) : QString();
}

QMap<QString, QString> SchedulerEngine::GetCustomerInfo(const QString& tag, const QString& groupName) const {
    TextMap values;
    if (!m_services.customers) return values;
    m_services.customers->GetTaskInfo(values, tag, groupName);
    const bool empty = std::all_of(values.cbegin(), values.cend(), [](const QString& v) { return v.isEmpty(); });
    if (empty) m_services.customers->GetDefaultInfo(values);
    return values;
}

void SchedulerEngine::SendRunMail(const QString& tag, const QString& groupName, const QString& text, bool passed) {
    std::optional<TextMap> removedEntry;
    {
        std::lock_guard lock(m_removedMailLock);
        if (auto it = m_removedRunMail.find(tag); it != m_removedRunMail.end()) {
            removedEntry = it->second;
            m_removedRunMail.erase(it);
        }
    }
    if (m_services.sendMail) {
        m_services.sendMail(tag, groupName, text, passed);
    } else if (removedEntry && m_services.mailSettings) {
        const CEmailAccountInfo* store = m_services.mailSettings;
        EmailSettingsSource source{
            [entry = *removedEntry](EmailSettingsSource::Values& values, const QString&, const QString&) {
                values = entry;
                return true;
            },
            [store](EmailSettingsSource::Values& values) { return store->GetDefaultInfo(values); }};
        auto thread = std::make_unique<CEmailNotificationThread>(std::move(source), tag, groupName, text, false);
        thread->SetPassed(passed);
        if (!CThread::StartOwned(std::move(thread)))
            WriteLog(GetAppLog(), LOG_ERROR, "The notification of %s could not be sent", tag);
    } else if (!m_services.mailSettings ||
               !CEmailNotificationThread::StartNotification(*m_services.mailSettings, tag, groupName, text, passed)) {
        WriteLog(GetAppLog(), LOG_ERROR, "The notification of %s could not be sent", tag);
    }
}

bool SchedulerEngine::SendsRunMail(const QString& tag, const QString& groupName, bool passed) const {
    if (m_services.sendMail) return true;
    if (!m_services.mailSettings) return false;
    // A removed task's run is mailed by the entry taken at its removal, as SendRunMail does.
    std::optional<TextMap> removedEntry;
    {
        std::lock_guard lock(m_removedMailLock);
        if (auto it = m_removedRunMail.find(tag); it != m_removedRunMail.end()) removedEntry = it->second;
    }
    EmailSettingsSource source = EmailSettingsSource::From(*m_services.mailSettings);
    if (removedEntry)
        source.getTaskInfo = [entry = *removedEntry](EmailSettingsSource::Values& values, const QString&,
                                                     const QString&) {
            values = entry;
            return true;
        };
    return CEmailNotificationThread::NotificationDue(source, tag, groupName, passed) ==
           CEmailNotificationThread::Outcome::NotRun;
}

std::optional<KeptRecordPlace> SchedulerEngine::KeepRunRecord(const HistoryItem& item) {
    if (!m_services.keepRunRecord) return std::nullopt;
    return m_services.keepRunRecord(item);
}

void SchedulerEngine::PostHistory(std::unique_ptr<HistoryItem> item) {
    if (m_services.history) {
        m_services.history(std::move(item));
        return;
    }
    // A post to no window frees the item.
    zlt::PostMessage(m_services.historyPage ? m_services.historyPage() : 0, WM_QZ_COMPLETED_UPDATE_HISTORY, 0, 0,
                     std::move(item));
}

void SchedulerEngine::PostCollectingNotice() {
    if (m_services.historyPage) zlt::PostMessage(m_services.historyPage(), WM_SHOW_COLLECTING_NOTICE);
}

void SchedulerEngine::RequestAutomaticReport(const AutomaticReportRequest& request) {
    if (m_services.automaticReport)
        m_services.automaticReport(request);
    else
        WriteLog(GetAppLog(), LOG_ERROR, "No automatic report for %s: the report builder is not available",
                 request.tag);
}

void SchedulerEngine::OnTestStarted(const QString& tag) {
    std::lock_guard lock(m_tasksLock);
    auto it = m_tasks.find(tag);
    if (it != m_tasks.end()) it->second.runAwaited = false;
}

void SchedulerEngine::OnRunEnded(const QString& tag, int outcome, int collectResult) {
    {
        // A removed task's run that sent no mail leaves no entry for a later task of the same tag.
        std::lock_guard lock(m_removedMailLock);
        m_removedRunMail.erase(tag);
    }
    std::optional<QString> endMark;
    bool givenUp = false;
    {
        std::lock_guard lock(m_tasksLock);
        auto it = m_tasks.find(tag);
        if (it != m_tasks.end()) {
            it->second.lastOutcome = outcome;
            ++it->second.runs;
            // A run given up before its test started keeps its mark only until it is taken back below; any other
            // end (one that could not start included) was the run.
            givenUp = it->second.runAwaited && outcome == static_cast<int>(CWorkerThread::Outcome::GaveUp);
            if (!givenUp) it->second.runAwaited = false;
            // The Run Once task's run was marked as ran before it began; its end is marked with the status it
            // ended with (one that could not start as not started), so that after a restart the task still tells
            // what became of its run.
            TaskInfo& task = it->second.task;
            HandledAs how = HandledAs::Missed;
            if (task.frequency == RunOnce && task.finished && IsScheduledRunHandled(task, &how) &&
                how == HandledAs::Ran) {
                if (isNotStarted(outcome))
                    endMark = NotStartedRunMark(task, task.status);
                else if (endedWithStatus(outcome))
                    endMark = EndedRunMark(task, task.status);
                if (endMark) task.handledRun = *endMark;
            }
        }
    }
    if (endMark && m_services.schedule) CScheduleDeviceTaskInfo(m_services.schedule).MarkRunsHandled({{tag, *endMark}});
    if (givenUp) unmarkRunsNotStarted({tag});
    if (m_services.runEnded) m_services.runEnded(tag, outcome, collectResult);
}

}  // namespace qzsched
