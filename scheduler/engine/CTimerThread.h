// The timer thread: holds one entry per scheduled task and, every 500 ms, compares them with the clock's local time
// to the minute. Each entry whose minute has come is handed on as a due task and moved to its next run; a Run Once
// entry leaves the list. An entry whose minute passed unseen (program closed, computer asleep, clock moved) is not
// run late: it moves to its next future run and is handed on as missed, so the task never goes dead.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <atomic>
#include <deque>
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
    // its own thread, a slice at a time so that other callers wait for one slice at most), or for one tag by the
    // first call that names it: a start with a hundred thousand tasks does not hold its window for them, and a
    // change to one task meanwhile costs that task, not the whole schedule.
    void AddEntries(std::vector<ScheduleEntry> entries);
    // 1 when an entry with the tag was removed, else 0.
    int RemoveEntry(const QString& tag);
    // RemoveEntry for each tag under one hold of the lock; returns how many entries went.
    int RemoveEntries(const QStringList& tags);
    void RemoveAllEntries();
    int GetEntryCount() const;
    // The next run of the tag's entry; none when there is no entry.
    std::optional<ScheduledRun> GetNextRun(const QString& tag) const;

    // The earliest next run of all entries; none when there is no entry.
    std::optional<QDateTime> GetEarliestNextRun() const;
    // Entries handed over by AddEntries whose first runs are not worked out yet.
    int GetUnarmedCount() const;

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
    // Entries handed over together, armed in their order from `next` on. Each keeps the place it was handed over
    // in (firstSeq + its index), whenever it is armed; one armed early, for a call naming its tag, is marked done.
    struct PendingBatch {
        std::vector<ScheduleEntry> entries;
        quint64 firstSeq = 0;
        std::size_t next = 0;
        std::vector<bool> done;  // empty until an entry is taken out of order
    };
    // Builds the entry's first run; false when it has none.
    bool arm(Entry& e, const QTimeZone& zone) const;
    // Sets the entry's next run and moves it to its place in the queue.
    void setNext(quint64 seq, Entry& e, const ScheduledRun& run);
    // AddOrUpdateEntry with the lock held and the pending entries of the tag already applied; a new tag takes
    // `place` (none: after every place given so far).
    void addOrUpdateLocked(const ScheduleEntry& entry, std::optional<quint64> place);
    // Arms the pending entries of the tag in their order; the rest stay pending.
    void takePendingOf(const QString& tag);
    // Adds the batch's entries from `from` on to m_pendingByTag.
    void indexPending(const PendingBatch& batch, std::size_t from);
    // Removes the tag's armed entry; 1 when there was one.
    int removeArmedLocked(const QString& tag);
    // Arms up to `limit` pending entries in their order; true while some remain.
    bool armPendingSlice(std::size_t limit);
    // Arms every pending entry: the calls that read or change the whole list make it first, under the lock.
    void armPending() const;

    DueBatchSink m_sink;
    mutable std::recursive_mutex
        m_entriesLock;  // guards the entries, their index and queue, the pending ones, m_nextSeq and m_zone
    // Keyed by the order they were first added (the order a pass hands them on), indexed by tag. The queue holds
    // every entry by its next run, so a pass touches only the entries that fell due, however many there are.
    std::map<quint64, Entry> m_entries;
    QHash<QString, quint64> m_byTag;
    std::set<QueueKey> m_queue;
    std::deque<PendingBatch> m_pending;  // added, first runs not worked out yet
    std::size_t m_pendingCount = 0;      // their entries not armed yet
    // The places of the pending entries by tag (entries armed since may linger); made when a call first names a tag.
    std::optional<QHash<QString, std::vector<quint64>>> m_pendingByTag;
    quint64 m_nextSeq = 0;
    QTimeZone m_zone;
    std::atomic<quint64> m_passes{0};
};

}  // namespace qzsched
