// The automatic reports still to be made outlive the scheduler: a restart makes those an earlier run of it could not
// save, each until it is saved, and drops one that has nothing to report on.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Clock.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/PendingReports.h"

using namespace qzsched;

TEST(PendingReports, ReportsNotSavedAreMadeAgainAfterARestartUntilSaved) {
    zlt::ScopedVirtualClock clock;
    const QString path = PendingReports::DefaultFilePath();
    QFile::remove(path);
    const auto request = [](const char* tag, int hour) {
        AutomaticReportRequest r;
        r.tag = QString::fromLatin1(tag);
        r.groupName = QStringLiteral("Line 4");
        r.testTime = QDateTime(QDate(2030, 1, 5), QTime(hour, 0, 7), Qt::UTC);
        return r;
    };
    {
        PendingReports pending(path);
        pending.Add(request("FT-101", 9));
        pending.Add(request("FT-102", 10));
        pending.Add(request("FT-101", 9));
        EXPECT_TRUE(pending.TakeNotice().contains(QStringLiteral("FT-101")));
        int tries = 0;
        EXPECT_EQ(pending.Retry([&](const AutomaticReportRequest&) {
            ++tries;
            return PendingReports::Made::NotSaved;
        }),
                  2u);
        EXPECT_EQ(tries, 2) << "one report a run";
        EXPECT_TRUE(pending.TakeNotice().isEmpty()) << "nothing new to tell";
    }

    // The next start: FT-101's report is saved, FT-102's run has nothing to report on, and neither is tried again.
    PendingReports restarted(path);
    ASSERT_EQ(restarted.Count(), 2u);
    std::vector<AutomaticReportRequest> made;
    EXPECT_EQ(restarted.Retry([&](const AutomaticReportRequest& r) {
        made.push_back(r);
        return r.tag == QStringLiteral("FT-101") ? PendingReports::Made::Saved : PendingReports::Made::NoData;
    }),
              0u);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].groupName, QStringLiteral("Line 4"));
    EXPECT_EQ(made[0].testTime, request("FT-101", 9).testTime);
    const QString notice = restarted.TakeNotice();
    EXPECT_TRUE(notice.contains(QStringLiteral("FT-101")) && !notice.contains(QStringLiteral("FT-102")))
        << notice.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(PendingReports(path).Count(), 0u);
}
