// The schedule store as the scheduler finds it at start (written by an older version, another station, a hand or a
// crash), read through to each task's next run the way the timer computes it. No store crashes or hangs the
// reading; every task's next run is one the rules allow: not before the moment asked from (to the minute), not
// before the task's first day, and the run after it a minute or more later, in the plant's zone and in one with
// daylight-saving time.
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/engine/ScheduleRules.h"
#include "scheduler/engine/SchedulerEngine.h"

using namespace qzsched;

namespace {

QDateTime minuteOf(const QDateTime& t) { return t.addSecs(-t.time().second()).addMSecs(-t.time().msec()); }

void checkRuns(const TaskInfo& task, const QDateTime& from, const QTimeZone& zone) {
    // The timer leaves a task whose time cannot be read alone (its status says so).
    if (!task.scheduleValid) return;
    const ScheduleEntry entry = ScheduleEntryOf(task);
    const auto next = NextScheduledRun(entry.schedule, from, zone);
    if (!next) return;
    const QString what = QStringLiteral("task %1, \"%2\", frequency %3, in %4")
                             .arg(task.tag, task.scheduledTime)
                             .arg(task.frequency)
                             .arg(QString::fromUtf8(zone.id()));
    zltfuzz::check(next->when.isValid() && minuteOf(next->when) >= minuteOf(from), "a next run before the moment asked",
                   what + QStringLiteral(": ") + next->when.toString(Qt::ISODate));
    zltfuzz::check(!entry.schedule.date.isValid() || next->date >= entry.schedule.date,
                   "a next run before the task's first day", what + QStringLiteral(": ") + next->date.toString());
    const auto after = RunAfter(entry.schedule, *next, zone);
    if (!after) return;
    zltfuzz::check(after->when.isValid() && after->when >= next->when.addSecs(60), "a run after another too soon",
                   what + QStringLiteral(": ") + next->when.toString(Qt::ISODate) + QStringLiteral(" then ") +
                       after->when.toString(Qt::ISODate));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    static zlt::ScopedVirtualClock clock;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = zlt::Folders::dataFile(QStringLiteral("fuzz-schedule.xml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            zltfuzz::fail("the fuzz input cannot be written", path);
    }
    auto document = std::make_shared<ScheduleDocument>(path);
    CScheduleDeviceTaskInfo store(document);
    store.Load();
    const std::vector<TaskInfo> tasks = store.CollectAllTasks();
    const QTimeZone zones[] = {QTimeZone::utc(), QTimeZone("Europe/Amsterdam")};
    const QDateTime from(QDate(2026, 3, 29), QTime(1, 59, 30), QTimeZone::utc());
    for (std::size_t i = 0; i < tasks.size() && i < 50; ++i)
        for (const QTimeZone& zone : zones) checkRuns(tasks[i], from, zone);
    // A damaged store is set aside under a dated name: those would pile up.
    for (const QString& name : QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("fuzz-schedule.xml*")}))
        QFile::remove(zlt::Folders::dataFile(name));
    return 0;
}
