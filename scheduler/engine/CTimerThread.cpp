#include "scheduler/engine/CTimerThread.h"

#include <QSet>
#include <algorithm>
#include <iterator>
#include <limits>

#include "common/AppLog.h"

namespace qzsched {

using zlt::Clock;
using zlt::GetAppLog;
using zlt::LOG_ERROR;
using zlt::WriteLog;

namespace {

constexpr qint64 kMinuteMs = 60 * 1000;
// A clock moved years ahead is caught up in one step instead of run by run.
constexpr int kMaxCountedMisses = 10000;
// Entries armed under one hold of the lock: some milliseconds' work.
constexpr std::size_t kArmSlice = 500;

}  // namespace

CTimerThread::CTimerThread(DueBatchSink sink) : m_sink(std::move(sink)) { m_zone = Clock::instance().timeZone(); }

CTimerThread::CTimerThread(DueTaskSink sink)
    : CTimerThread(DueBatchSink([sink = std::move(sink)](std::vector<std::unique_ptr<DueTaskItem>> items) {
          if (sink)
              for (auto& item : items) sink(std::move(item));
      })) {}

CTimerThread::~CTimerThread() { StopAndJoin(); }

CTimerThread::DueTaskSink CTimerThread::PostTo(std::function<zlt::HWND()> window) {
    return [window = std::move(window)](std::unique_ptr<DueTaskItem> item) {
        const zlt::HWND hwnd = window ? window() : 0;
        // A post to no window frees the item.
        zlt::PostMessage(hwnd, WM_RUN_SCHEDULED_TASK, 0, 0, std::move(item));
    };
}

void CTimerThread::setNext(quint64 seq, Entry& e, const ScheduledRun& run) {
    m_queue.erase(QueueKey{e.nextMs, seq});
    e.next = run;
    e.nextMs = run.when.toMSecsSinceEpoch();
    m_queue.insert(QueueKey{e.nextMs, seq});
}

bool CTimerThread::arm(Entry& e, const QTimeZone& zone) const {
    const QDateTime dayBefore(e.entry.schedule.date.addDays(-1), QTime(0, 0), zone);
    const std::optional<ScheduledRun> first = NextScheduledRun(e.entry.schedule, dayBefore, zone);
    if (!first) return false;
    e.next = *first;
    e.nextMs = first->when.toMSecsSinceEpoch();
    return true;
}

void CTimerThread::AddEntries(std::vector<ScheduleEntry> entries) {
    std::lock_guard lock(m_entriesLock);
    if (entries.empty()) return;
    // Each entry's place is taken now, so that arming them in any order leaves them in the order handed over.
    const quint64 firstSeq = m_nextSeq;
    m_nextSeq += entries.size();
    m_pendingCount += entries.size();
    m_pending.push_back(PendingBatch{std::move(entries), firstSeq, 0, {}});
    if (m_pendingByTag) indexPending(m_pending.back(), 0);
}

void CTimerThread::addOrUpdateLocked(const ScheduleEntry& entry, std::optional<quint64> place) {
    Entry e{entry, {}, 0};
    if (!arm(e, m_zone)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Task %s has no run on its schedule (date %s, time %s); it is not timed",
                 entry.tag, entry.schedule.date.toString(Qt::ISODate), entry.schedule.time.toString());
        removeArmedLocked(entry.tag);
        return;
    }
    const auto found = m_byTag.constFind(entry.tag);
    quint64 seq = 0;
    if (found == m_byTag.cend()) {
        seq = place ? *place : m_nextSeq++;
        m_byTag.insert(entry.tag, seq);
    } else {
        seq = found.value();
        m_queue.erase(QueueKey{m_entries[seq].nextMs, seq});
    }
    m_queue.insert(QueueKey{e.nextMs, seq});
    m_entries.insert_or_assign(seq, std::move(e));
}

void CTimerThread::takePendingOf(const QString& tag) {
    if (m_pendingCount == 0) return;
    // The pending entries by tag, made at the first call that names one: each later call finds its own at once,
    // and nothing is worked out for the others.
    if (!m_pendingByTag) {
        m_pendingByTag.emplace();
        m_pendingByTag->reserve(static_cast<qsizetype>(m_pendingCount));
        for (const PendingBatch& batch : m_pending) indexPending(batch, batch.next);
    }
    const auto found = m_pendingByTag->constFind(tag);
    if (found == m_pendingByTag->cend()) return;
    const std::vector<quint64> places = found.value();
    m_pendingByTag->erase(found);
    for (const quint64 seq : places) {
        for (PendingBatch& batch : m_pending) {
            if (seq < batch.firstSeq || seq >= batch.firstSeq + batch.entries.size()) continue;
            const std::size_t i = static_cast<std::size_t>(seq - batch.firstSeq);
            // Armed by a pass since the index was made.
            if (i < batch.next || (!batch.done.empty() && batch.done[i])) break;
            if (batch.done.empty()) batch.done.assign(batch.entries.size(), false);
            batch.done[i] = true;
            --m_pendingCount;
            addOrUpdateLocked(batch.entries[i], seq);
            break;
        }
    }
    if (m_pendingCount == 0) m_pendingByTag.reset();
}

void CTimerThread::indexPending(const PendingBatch& batch, std::size_t from) {
    for (std::size_t i = from; i < batch.entries.size(); ++i)
        if (batch.done.empty() || !batch.done[i]) (*m_pendingByTag)[batch.entries[i].tag].push_back(batch.firstSeq + i);
}

bool CTimerThread::armPendingSlice(std::size_t limit) {
    while (limit > 0 && !m_pending.empty()) {
        PendingBatch& batch = m_pending.front();
        for (; limit > 0 && batch.next < batch.entries.size(); ++batch.next) {
            const std::size_t i = batch.next;
            if (!batch.done.empty() && batch.done[i]) continue;
            --limit;
            --m_pendingCount;
            addOrUpdateLocked(batch.entries[i], batch.firstSeq + i);
        }
        if (batch.next == batch.entries.size()) m_pending.pop_front();
    }
    if (m_pending.empty()) m_pendingByTag.reset();
    return !m_pending.empty();
}

void CTimerThread::armPending() const {
    // The entries are the same whichever call arms them; only the moment differs, hence a const caller may.
    auto* self = const_cast<CTimerThread*>(this);
    while (self->armPendingSlice(std::numeric_limits<std::size_t>::max())) {
    }
}

int CTimerThread::AddOrUpdateEntry(const ScheduleEntry& entry) {
    std::lock_guard lock(m_entriesLock);
    takePendingOf(entry.tag);
    addOrUpdateLocked(entry, std::nullopt);
    return 1;
}

int CTimerThread::RemoveEntry(const QString& tag) {
    std::lock_guard lock(m_entriesLock);
    takePendingOf(tag);
    return removeArmedLocked(tag);
}

int CTimerThread::RemoveEntries(const QStringList& tags) {
    std::lock_guard lock(m_entriesLock);
    if (m_pendingByTag || m_pendingCount == 0) {
        int removed = 0;
        for (const QString& tag : tags) {
            takePendingOf(tag);
            removed += removeArmedLocked(tag);
        }
        return removed;
    }
    // Entries still waiting for their first run are dropped in one pass over them: neither worked out only to go,
    // nor looked up through an index of every waiting tag, which a start's hundred thousand would first have to fill.
    const QSet<QString> doomed(tags.begin(), tags.end());
    QSet<QString> gone;
    for (PendingBatch& batch : m_pending)
        for (std::size_t i = batch.next; i < batch.entries.size(); ++i) {
            if ((!batch.done.empty() && batch.done[i]) || !doomed.contains(batch.entries[i].tag)) continue;
            if (batch.done.empty()) batch.done.assign(batch.entries.size(), false);
            batch.done[i] = true;
            --m_pendingCount;
            gone.insert(batch.entries[i].tag);
        }
    for (const QString& tag : doomed)
        if (removeArmedLocked(tag)) gone.insert(tag);
    return int(gone.size());
}

int CTimerThread::removeArmedLocked(const QString& tag) {
    const auto found = m_byTag.constFind(tag);
    if (found == m_byTag.cend()) return 0;
    const auto entry = m_entries.find(found.value());
    m_queue.erase(QueueKey{entry->second.nextMs, entry->first});
    m_entries.erase(entry);
    m_byTag.erase(found);
    return 1;
}

void CTimerThread::RemoveAllEntries() {
    std::lock_guard lock(m_entriesLock);
    m_pending.clear();
    m_pendingCount = 0;
    m_pendingByTag.reset();
    m_entries.clear();
    m_byTag.clear();
    m_queue.clear();
}

int CTimerThread::GetEntryCount() const {
    std::lock_guard lock(m_entriesLock);
    armPending();
    return static_cast<int>(m_entries.size());
}

std::optional<ScheduledRun> CTimerThread::GetNextRun(const QString& tag) const {
    std::lock_guard lock(m_entriesLock);
    const_cast<CTimerThread*>(this)->takePendingOf(tag);
    const auto found = m_byTag.constFind(tag);
    if (found == m_byTag.cend()) return std::nullopt;
    return m_entries.at(found.value()).next;
}

int CTimerThread::GetUnarmedCount() const {
    std::lock_guard lock(m_entriesLock);
    return static_cast<int>(m_pendingCount);
}

std::optional<QDateTime> CTimerThread::GetEarliestNextRun() const {
    std::lock_guard lock(m_entriesLock);
    armPending();
    if (m_queue.empty()) return std::nullopt;
    return m_entries.at(m_queue.begin()->second).next.when;
}

void CTimerThread::CheckSchedule() {
    const Clock& clock = Clock::instance();
    const QDateTime nowUtc = clock.currentDateTimeUtc();
    const qint64 nowMs = nowUtc.toMSecsSinceEpoch();
    std::vector<std::unique_ptr<DueTaskItem>> items;
    // Entries handed over together are armed a slice at a time, the lock let go between slices: a window's call
    // waits for one slice, not for the whole schedule.
    for (bool more = true; more;) {
        std::lock_guard lock(m_entriesLock);
        more = armPendingSlice(kArmSlice);
    }
    {
        std::lock_guard lock(m_entriesLock);
        armPending();
        const QTimeZone zone = clock.timeZone();
        if (zone != m_zone) {
            // The wall-clock times stay; the moments they stand for move with the zone.
            m_zone = zone;
            for (auto& [seq, e] : m_entries)
                setNext(seq, e, ScheduledRun{e.next.date, ResolveLocalTime(e.next.date, e.entry.schedule.time, zone)});
        }
        // The entries that fell due, handed on in the order they were first added.
        std::vector<quint64> due;
        while (!m_queue.empty() && m_queue.begin()->first <= nowMs) {
            due.push_back(m_queue.begin()->second);
            m_queue.erase(m_queue.begin());
        }
        std::sort(due.begin(), due.end());
        for (const quint64 seq : due) {
            const auto it = m_entries.find(seq);
            Entry& e = it->second;
            auto item = std::make_unique<DueTaskItem>();
            item->tag = e.entry.tag;
            std::optional<ScheduledRun> next = e.next;
            // Runs whose whole minute passed unseen.
            while (next && next->when.toMSecsSinceEpoch() + kMinuteMs <= nowMs) {
                if (item->missedRuns == 0) item->firstMissed = next->when;
                if (++item->missedRuns >= kMaxCountedMisses) {
                    next = NextScheduledRun(e.entry.schedule, nowUtc, zone);
                    break;
                }
                next = RunAfter(e.entry.schedule, *next, zone);
            }
            if (next && next->when.toMSecsSinceEpoch() <= nowMs) {
                item->runTime = next->when;
                next = RunAfter(e.entry.schedule, *next, zone);
            }
            item->nextRun = next;
            if (item->missedRuns > 0) {
                WriteLog(GetAppLog(), LOG_ERROR, "Missed %d scheduled run(s) of %s, the first at %s; next run %s",
                         item->missedRuns, item->tag, item->firstMissed.toString(Qt::ISODate),
                         next ? next->when.toString(Qt::ISODate) : QStringLiteral("none"));
            }
            items.push_back(std::move(item));
            if (next) {
                e.next = *next;
                e.nextMs = next->when.toMSecsSinceEpoch();
                m_queue.insert(QueueKey{e.nextMs, seq});
            } else {
                m_byTag.remove(e.entry.tag);
                m_entries.erase(it);
            }
        }
    }
    if (!items.empty() && m_sink) m_sink(std::move(items));
    ++m_passes;
}

void CTimerThread::Run() {
    while (!ShouldGiveUp()) {
        CheckSchedule();
        SleepUnlessStopped(kCheckInterval);
    }
}

}  // namespace qzsched
