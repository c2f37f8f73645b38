// The History page of a database with more runs than it lists at once: the newest are listed, the rest follow as the
// list is scrolled to its end, a sort by a header lists every run first, and a run that finishes stays on top.
#include <QHeaderView>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTreeWidget>

#include "SchedulerAppFixture.h"
#include "database/CDatabase.h"
#include "database/RecordColumns.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/History.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

class HistoryListingTest : public SchedulerAppTest {
protected:
    static constexpr int kRuns = History::kRunsListedAtOnce * 2 + 123;

    // Runs an hour apart, FT-0 the oldest; the tags sort otherwise than the times ("FT-999" before "FT-1000").
    void addRuns() {
        CFcfvDBIF db;
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        ScopedTransaction tx(db.Database());
        QSqlQuery q(db.Database().connection());
        ASSERT_TRUE(q.prepare(
            QStringLiteral("INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, "
                           "dtsTestDate) VALUES (?, 'Line 1', 1, 0, 0, ?)")));
        for (int i = 0; i < kRuns; ++i) {
            q.addBindValue(QStringLiteral("FT-%1").arg(i));
            q.addBindValue(toStoredValue(ColumnType::DateTime,
                                         QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 3600)));
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(tx.Commit());
    }
};

TEST_F(HistoryListingTest, RunsAreListedAsTheListScrollsAndAllBeforeASort) {
    addRuns();
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    History* history = dialog->historyPage();
    QTreeWidget* list = history->list();
    ASSERT_EQ(list->topLevelItemCount(), History::kRunsListedAtOnce);
    EXPECT_EQ(history->UnlistedRunCount(), kRuns - History::kRunsListedAtOnce);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-%1").arg(kRuns - 1));

    // A run that finishes now goes on top and stays there as more runs are listed.
    auto finished = std::make_unique<HistoryItem>();
    finished->tag = QStringLiteral("FT-NEW");
    finished->testTime = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    history->OnQzCompletedUpdateHistory(std::move(finished));

    // Scrolled to the end of what is listed: the next runs, in order.
    dialog->show();
    if (auto* tabs = dialog->findChild<QTabWidget*>()) tabs->setCurrentWidget(history);
    QCoreApplication::processEvents();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    ASSERT_EQ(list->topLevelItemCount(), 2 * History::kRunsListedAtOnce + 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-NEW"));
    for (int i = 1; i < list->topLevelItemCount(); ++i)
        ASSERT_EQ(list->topLevelItem(i)->text(0), QStringLiteral("FT-%1").arg(kRuns - i)) << i;

    // A sort orders every run, not only those listed (the first click: largest first).
    emit list->header()->sectionClicked(0);
    ASSERT_EQ(list->topLevelItemCount(), kRuns + 1);
    EXPECT_EQ(history->UnlistedRunCount(), 0);
    for (int i = 1; i < list->topLevelItemCount(); ++i)
        ASSERT_GE(list->topLevelItem(i - 1)->text(0), list->topLevelItem(i)->text(0)) << i;
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("FT-999"));

    // Read again: the newest runs again, newest first.
    EXPECT_EQ(history->FillList(), kRuns);
    EXPECT_EQ(list->topLevelItemCount(), History::kRunsListedAtOnce);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-%1").arg(kRuns - 1));
}

}  // namespace
