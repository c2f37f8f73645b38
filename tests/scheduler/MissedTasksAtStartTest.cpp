// A scheduler started after a long shutdown finds thousands of recurring tasks missed at once: every task moves
// to its next run, says so, and the store holds all the new dates, without the start hanging on the store.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include "platform/Clock.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/SchedulerEngine.h"

using namespace qzsched;

namespace {

constexpr int kTasks = 3000;

QString tagOf(int i) { return QStringLiteral("FT-%1").arg(i, 5, 10, QLatin1Char('0')); }

// Daily tasks at 06:mm from 5 January, and monthly ones on the 1st of January (every third).
void writeStore(const QString& path) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices>";
    for (int i = 0; i < kTasks; ++i)
        xml += QStringLiteral(
                   "<Device KRVTag=\"%1\" KRVId=\"dev-%1\" PlantServer=\"opc-a\" Protocol=\"HART\" TaskType=\"0\" "
                   "DeviceOutput=\"0\" FrequencyValue=\"%2\" ScheduledTime=\"06:%3,%4,0\" TestName=\"T\" "
                   "AutoGenerateReportStatus=\"0\"/>")
                   .arg(tagOf(i))
                   .arg(i % 3 == 0 ? Monthly : Daily)
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 3 == 0 ? QStringLiteral("01/01/2026") : QStringLiteral("01/05/2026"))
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
}

}  // namespace

TEST(MissedTasksAtStart, ThousandsOfMissedTasksMoveOnAndTheStoreKeepsEveryDate) {
    zlt::ScopedVirtualClock clock;
    clock.clock.setTimeZone(QTimeZone::utc());
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC));
    const QString path = ScheduleDocument::DefaultFilePath();
    writeStore(path);
    auto document = std::make_shared<ScheduleDocument>(path);
    ASSERT_TRUE(document->Load());
    SchedulerEngine::Services services;
    services.schedule = document;
    SchedulerEngine engine(std::move(services));

    QElapsedTimer spent;
    spent.start();
    ASSERT_EQ(engine.LoadSchedule(), kTasks);
    engine.Timer().CheckSchedule();
    // One store write for the pass; one per task took minutes with 10,000 tasks.
    EXPECT_LT(spent.elapsed(), 5000);

    ASSERT_TRUE(document->Flush());
    auto stored = std::make_shared<ScheduleDocument>(path);
    ASSERT_TRUE(stored->Load());
    const std::vector<TaskInfo> tasks = CScheduleDeviceTaskInfo(stored).CollectAllTasks();
    ASSERT_EQ(tasks.size(), std::size_t(kTasks));
    int wrong = 0;
    for (const TaskInfo& task : tasks) {
        const int i = task.tag.mid(3).toInt();
        const bool monthly = i % 3 == 0;
        // Daily: 5 January to 2 March at 06:mm is 57 runs, next 3 March; monthly: 1 January to 1 March, next 1 April.
        const QDate expected = monthly ? QDate(2026, 4, 1) : QDate(2026, 3, 3);
        const SYSTEMTIME& t = task.nextRunTime;
        const QString status = engine.GetTaskStatus(task.tag);
        const QString missed = QStringLiteral("Missed %1 scheduled run(s)").arg(monthly ? 3 : 57);
        if (QDate(t.wYear, t.wMonth, t.wDay) != expected || t.wHour != 6 || t.wMinute != i % 60 ||
            !status.startsWith(missed) || engine.GetNextRun(task.tag)->date != expected) {
            if (++wrong <= 3)
                ADD_FAILURE() << task.tag.toStdString() << ": " << task.scheduledTime.toStdString() << " / "
                              << status.toStdString();
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(engine.GetTasks().front().nextRunTime.wMonth, 4);  // the task list follows too (FT-00000, monthly)
}
