// The timer thread: holds one entry per scheduled task and, every 500 ms, compares them with the clock's local time
// to the minute. Each entry whose minute has come is handed on as a due task and moved to its next run; a Run Once
// entry leaves the list. An entry whose minute passed unseen (program closed, computer asleep, clock moved) is not
// run late: it moves to its next future run and is handed on as missed, so the task never goes dead.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QTimeZone>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/Messages.h"
#include "scheduler/engine/CThread.h"
#include "scheduler/engine/ScheduleRules.h"

namespace qzsched {

// Posted to the main frame with a DueTaskItem.
inline constexpr zlt::UINT WM_RUN_SCHEDULED_TASK = 0x4BE;

struct ScheduleEntry {
    QString tag;  // the key, compared with case
    TaskSchedule schedule;
    int taskType = 0;
};

// What the timer hands on for a task: a run that is due now, runs that were missed, or both.
struct DueTaskItem : zlt::MessagePayload {
    QString tag;
    // This run's time; invalid when the item only reports missed runs.
    QDateTime runTime;
    // The task's next run after this one; none when the task has no further run (Run Once).
    std::optional<ScheduledRun> nextRun;
    // Runs whose minute passed unseen before this pass.
    int missedRuns = 0;
    QDateTime firstMissed;

    bool IsDue() const { return runTime.isValid(); }
};

class CTimerThread : public CThread {
public:
    using DueTaskSink = std::function<void(std::unique_ptr<DueTaskItem>)>;
    // Receives all due and missed tasks of one pass at once, in entry order (none when nothing fell due).
    using DueBatchSink = std::function<void(std::vector<std::unique_ptr<DueTaskItem>>)>;
    static constexpr auto kCheckInterval = std::chrono::milliseconds(500);

    // The sink receives each due or missed task on the timer thread, after the pass released the entry list.
    explicit CTimerThread(DueTaskSink sink);
    explicit CTimerThread(DueBatchSink sink);
    ~CTimerThread() override;

    // A sink that posts WM_RUN_SCHEDULED_TASK with the item to the window; the item is freed when there is none.
    static DueTaskSink PostTo(std::function<zlt::HWND()> window);

    // Adds the entry or replaces the one with its tag. Its first run is the first on or after the schedule's date,
    // so a date that already passed is reported as missed by the next pass. Returns 1.
    int AddOrUpdateEntry(const ScheduleEntry& entry);
    // AddOrUpdateEntry for each entry, in their order. Their first runs are worked out by the timer's next pass (on
    // its own thread) or by the first call that needs them, whichever comes first: a start with a hundred thousand
    // tasks does not hold its window for them.
    void AddEntries(std::vector<ScheduleEntry> entries);
    // 1 when an entry with the tag was removed, else 0.
    int RemoveEntry(const QString& tag);
    void RemoveAllEntries();
    int GetEntryCount() const;
    // The next run of the tag's entry; none when there is no entry.
    std::optional<ScheduledRun> GetNextRun(const QString& tag) const;

    // The earliest next run of all entries; none when there is no entry.
    std::optional<QDateTime> GetEarliestNextRun() const;

    // One pass at the clock's current local time (the loop's body).
    void CheckSchedule();
    // Passes made so far.
    quint64 GetPassCount() const { return m_passes.load(); }

protected:
    void Run() override;

private:
    struct Entry {
        ScheduleEntry entry;
        ScheduledRun next;
        qint64 nextMs = 0;  // next.when, for the pass's comparison
    };
    // An entry's place in the queue: its next run, then the order it was first added in.
    using QueueKey = std::pair<qint64, quint64>;
    // Builds the entry's first run; false when it has none.
    bool arm(Entry& e, const QTimeZone& zone) const;
    // Sets the entry's next run and moves it to its place in the queue.
    void setNext(quint64 seq, Entry& e, const ScheduledRun& run);
    // Adds the entries AddEntries left for later; every call that reads or changes the entries makes it first,
    // under the lock.
    void armPending() const;

    DueBatchSink m_sink;
    mutable std::recursive_mutex
        m_entriesLock;  // guards the entries, their index and queue, m_pending, m_nextSeq and m_zone
    // Keyed by the order they were first added (the order a pass hands them on), indexed by tag. The queue holds
    // every entry by its next run, so a pass touches only the entries that fell due, however many there are.
    std::map<quint64, Entry> m_entries;
    QHash<QString, quint64> m_byTag;
    std::set<QueueKey> m_queue;
    std::vector<ScheduleEntry> m_pending;  // added, first runs not worked out yet
    quint64 m_nextSeq = 0;
    QTimeZone m_zone;
    std::atomic<quint64> m_passes{0};
};

}  // namespace qzsched
