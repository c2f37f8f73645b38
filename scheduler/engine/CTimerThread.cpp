#include "scheduler/engine/CTimerThread.h"

#include <algorithm>
#include <iterator>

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
    if (m_pending.empty())
        m_pending = std::move(entries);
    else
        std::move(entries.begin(), entries.end(), std::back_inserter(m_pending));
}

void CTimerThread::armPending() const {
    if (m_pending.empty()) return;
    // The entries are the same whichever call arms them; only the moment differs, hence a const caller may.
    auto* self = const_cast<CTimerThread*>(this);
    std::vector<ScheduleEntry> pending;
    pending.swap(self->m_pending);
    for (const ScheduleEntry& entry : pending) self->AddOrUpdateEntry(entry);
}

int CTimerThread::AddOrUpdateEntry(const ScheduleEntry& entry) {
    std::lock_guard lock(m_entriesLock);
    armPending();
    Entry e{entry, {}, 0};
    if (!arm(e, m_zone)) {
        WriteLog(GetAppLog(), LOG_ERROR, "Task %s has no run on its schedule (date %s, time %s); it is not timed",
                 entry.tag, entry.schedule.date.toString(Qt::ISODate), entry.schedule.time.toString());
        RemoveEntry(entry.tag);
        return 1;
    }
    const auto found = m_byTag.constFind(entry.tag);
    quint64 seq = 0;
    if (found == m_byTag.cend()) {
        seq = m_nextSeq++;
        m_byTag.insert(entry.tag, seq);
    } else {
        seq = found.value();
        m_queue.erase(QueueKey{m_entries[seq].nextMs, seq});
    }
    m_queue.insert(QueueKey{e.nextMs, seq});
    m_entries.insert_or_assign(seq, std::move(e));
    return 1;
}

int CTimerThread::RemoveEntry(const QString& tag) {
    std::lock_guard lock(m_entriesLock);
    armPending();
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
    armPending();
    const auto found = m_byTag.constFind(tag);
    if (found == m_byTag.cend()) return std::nullopt;
    return m_entries.at(found.value()).next;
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
