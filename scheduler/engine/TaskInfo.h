// The records the schedule store hands to the application's task list and takes from the task dialogs.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace qzsched {

// How often a task runs (the store's "FrequencyValue").
enum ScheduleFrequency : int { Daily = 0, Weekly = 1, Monthly = 2, TwiceMonthly = 3, RunOnce = 4 };
// The codes a stored task may carry: the five above and 5, an older code the timer steps like Daily.
constexpr bool IsKnownFrequency(int frequency) { return frequency >= Daily && frequency <= RunOnce + 1; }

// Weekday bits of a Weekly task's mask.
enum WeekdayBits : int {
    Sunday = 1,
    Monday = 2,
    Tuesday = 4,
    Wednesday = 8,
    Thursday = 16,
    Friday = 32,
    Saturday = 64
};

// A local date and time in the shape the task list keeps it. In a task's next run time, wDayOfWeek carries the
// weekly weekday mask, not a day of the week.
struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;

    friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// One scheduled task of the application's task list, one per device tag.
struct TaskInfo {
    int taskType = 0;       // 0: the structural-integrity test
    int deviceOutput = 0;   // output behaviour during the test: 0, 1 or 2
    int frequency = 0;      // ScheduleFrequency
    QString scheduledTime;  // the store's "ScheduledTime" text
    QString tag;
    QString groupName;  // empty for a single-device task
    QString note;
    QString testName;
    SYSTEMTIME nextRunTime;
    QString status;
    int autoGenerateReport = 0;
    // False when the stored "ScheduledTime" has a field out of range: such a task is listed (its status says so)
    // but must not be timed, since it could never fall due.
    bool scheduleValid = true;
    // The store's mark of a Run Once task's handled run ("<yyyy-MM-ddTHH:mm>;ran" while it runs, ";ended;<status>"
    // once it ended, ";missed" or ";notstarted;<why>"); empty before it.
    // A mark for another date and time than the task's (the task was edited since) counts for nothing.
    QString handledRun;
    // Set by the task list: the task has no run left to time (a Run Once task whose run was handled).
    bool finished = false;
};

// What a list of the tasks shows of one: a copy of a hundred thousand tasks for the list then takes no more than it
// shows.
struct ListedTask {
    QString tag;
    QString groupName;
    QString status;
    int taskType = 0;
    int frequency = 0;
    SYSTEMTIME nextRunTime;
    bool finished = false;
};

inline ListedTask ListedTaskOf(const TaskInfo& task) {
    return ListedTask{task.tag,       task.groupName,   task.status,  task.taskType,
                      task.frequency, task.nextRunTime, task.finished};
}

// How a Run Once task's scheduled run was handled: it came and is running (or the scheduler ended before it did),
// it ran to an end, was missed, or came and could not start.
enum class HandledAs { Ran, Ended, Missed, NotStarted };
// The mark of the task's scheduled run, handled as ran (or tried) or as missed.
QString HandledRunMark(const TaskInfo& task, bool missed);
// The mark of the task's scheduled run that came but could not start, with the reason the run gave.
QString NotStartedRunMark(const TaskInfo& task, const QString& reason);
// The mark of the task's scheduled run that ended, with the status it ended with.
QString EndedRunMark(const TaskInfo& task, const QString& status);
// True when task.handledRun marks the run the task is scheduled for; *how tells how it was handled and *reason, for
// a run that could not start, why, and for one that ended, its last status.
bool IsScheduledRunHandled(const TaskInfo& task, HandledAs* how = nullptr, QString* reason = nullptr);

// The settings of a group task as the group dialog builds them.
struct GroupTaskInfo {
    int taskType = 0;
    int deviceOutput = 0;
    int frequency = RunOnce;
    QString scheduledTime;
    QString groupName;
    QString note;
    QString testName;
    // The member tags; unset leaves the members as they are.
    std::optional<QStringList> deviceTags;
    int autoGenerateReport = 0;
    // 0 overwrites an existing group without asking.
    int askBeforeOverwrite = 1;
};

}  // namespace qzsched
