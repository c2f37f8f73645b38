// The History page of a database with more runs than it lists at once: the newest are listed, the rest follow as the
// list is scrolled to its end, a sort by a header asks the database for the first runs in that order, a run that
// finishes goes on top, and a run whose start the device refused is still listed after a restart.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTreeWidget>
#include <set>

#include "SchedulerAppFixture.h"
#include "database/CDatabase.h"
#include "database/RecordColumns.h"
#include "platform/Folders.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/RunHost.h"
#include "scheduler/history/History.h"
#include "scheduler/history/ListSupport.h"
#include "scheduler/history/UnstoredRuns.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

QDateTime hourOf(int i) { return QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 3600); }

class HistoryListingTest : public SchedulerAppTest {
protected:
    static constexpr int kRuns = History::kRunsListedAtOnce * 2 + 123;

    // Runs an hour apart, FT-0 the oldest; the tags sort otherwise than the times ("FT-999" before "FT-1000"), and
    // the statuses repeat (failed, passed, aborted), so that pages end within runs of one status.
    void addRuns(
        int count = kRuns, const std::function<QVariant(int)>& date = [](int i) {
            return toStoredValue(ColumnType::DateTime, hourOf(i));
        }) {
        CFcfvDBIF db;
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
        ScopedTransaction tx(db.Database());
        QSqlQuery q(db.Database().connection());
        ASSERT_TRUE(q.prepare(
            QStringLiteral("INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, bQZState, idRunNumber, idAbortCode, "
                           "dtsTestDate) VALUES (?, ?, ?, ?, ?, ?)")));
        for (int i = 0; i < count; ++i) {
            q.addBindValue(QStringLiteral("FT-%1").arg(i));
            q.addBindValue(i % 5 == 0 ? QVariant() : QVariant(QStringLiteral("Line %1").arg(i % 3)));
            q.addBindValue(i % 3 == 1 ? 1 : 0);
            q.addBindValue(i % 3 == 2 ? 1 : 0);
            q.addBindValue(i % 3 == 2 ? 4 : 0);
            q.addBindValue(date(i));
            ASSERT_TRUE(q.exec());
        }
        ASSERT_TRUE(tx.Commit());
    }

    static QStringList column(QTreeWidget* list, int c) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(c);
        return texts;
    }
};

TEST_F(HistoryListingTest, RunsAreListedAsTheListScrollsAndSortedByTheDatabase) {
    addRuns();
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    History* history = dialog->historyPage();
    QTreeWidget* list = history->list();
    ASSERT_EQ(list->topLevelItemCount(), History::kRunsListedAtOnce);
    EXPECT_TRUE(history->HasUnlistedRuns());
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-%1").arg(kRuns - 1));

    // A run whose start the device refused goes on top and stays there as more runs are listed.
    auto refused = std::make_unique<HistoryItem>();
    refused->tag = QStringLiteral("FT-NEW");
    refused->groupName = QStringLiteral("Line 9");
    refused->kind = HistoryItem::DEVICE_BUSY;
    refused->testTime = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    history->OnQzCompletedUpdateHistory(std::move(refused));
    const QString busyText = HistoryResultText(HistoryItem::DEVICE_BUSY);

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

    // A sort lists the first runs of every run in that order (the refused one included), the rest as the list
    // scrolls: each run once, in order across the pages.
    struct SortCase {
        int column;
        const char* first;  // the first row's tag after the click; null: not checked
    };
    for (const SortCase& c :
         {SortCase{0, "FT-NEW"}, SortCase{3, nullptr}, SortCase{1, nullptr}, SortCase{4, nullptr}}) {
        SCOPED_TRACE(c.column);
        emit list->header()->sectionClicked(c.column);
        ASSERT_EQ(list->topLevelItemCount(), History::kRunsListedAtOnce);
        if (c.first) {
            EXPECT_EQ(list->topLevelItem(0)->text(0), QLatin1String(c.first));
        }
        history->ListMoreRuns(-1);
        EXPECT_FALSE(history->HasUnlistedRuns());
        const QStringList tags = column(list, 0);
        ASSERT_EQ(tags.size(), kRuns + 1);
        EXPECT_EQ(QSet<QString>(tags.begin(), tags.end()).size(), kRuns + 1);
        const QStringList keys = column(list, c.column);
        // The clicks alternate: largest first, then smallest first.
        const bool largestFirst = c.column == 0 || c.column == 1;
        for (int i = 1; i < list->topLevelItemCount(); ++i) {
            if (c.column == 4) {
                const auto* a = static_cast<ListRow*>(list->topLevelItem(i - 1));
                const auto* b = static_cast<ListRow*>(list->topLevelItem(i));
                ASSERT_LE(a->time(), b->time()) << i;
            } else if (largestFirst) {
                ASSERT_GE(keys[i - 1], keys[i]) << i;
            } else {
                ASSERT_LE(keys[i - 1], keys[i]) << i;
            }
        }
        if (c.column == 0) {
            EXPECT_EQ(tags.value(1), QStringLiteral("FT-999"));
        }
    }

    // Read again, as at a restart: the newest runs again, newest first; the refused run came from the database.
    EXPECT_EQ(history->FillList(), History::kRunsListedAtOnce);
    EXPECT_EQ(list->topLevelItemCount(), History::kRunsListedAtOnce);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-NEW"));
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Line 9"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), busyText);
    EXPECT_EQ(static_cast<ListRow*>(list->topLevelItem(0))->time(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("FT-%1").arg(kRuns - 1));
}

// Runs that ended without a result (not started, device busy, result not known, aborted before anything of the
// test was stored) are kept as they end: the list read again, as at a restart, still shows each with its own status,
// newest first.
TEST_F(HistoryListingTest, RunsWithoutResultAreListedAgainAfterARestart) {
    addRuns(3);
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    const int kinds[] = {HistoryItem::NOT_STARTED, HistoryItem::DEVICE_BUSY, HistoryItem::RESULT_UNKNOWN,
                         HistoryItem::ABORTED};
    constexpr int kNew = int(std::size(kinds));
    for (int i = 0; i < kNew; ++i) {
        auto item = std::make_unique<HistoryItem>();
        item->tag = QStringLiteral("FT-NEW%1").arg(i);
        item->groupName = QStringLiteral("Line 9");
        item->kind = kinds[i];
        item->testTime = QDateTime(QDate(2030, 1, 1), QTime(i, 0), Qt::UTC);
        item->withoutResult = true;
        history->OnQzCompletedUpdateHistory(std::move(item));
    }
    EXPECT_EQ(history->FillList(), 3 + kNew);
    QTreeWidget* list = history->list();
    for (int i = 0; i < kNew; ++i) {
        SCOPED_TRACE(i);
        const QTreeWidgetItem* row = list->topLevelItem(kNew - 1 - i);
        EXPECT_EQ(row->text(0), QStringLiteral("FT-NEW%1").arg(i));
        EXPECT_EQ(row->text(3), HistoryResultText(kinds[i]));
    }
    EXPECT_EQ(HistoryResultText(HistoryItem::RESULT_UNKNOWN), LoadString(StringTableId::Scheduler, 64291));
    EXPECT_EQ(list->topLevelItem(kNew)->text(0), QStringLiteral("FT-2"));
}

// A file of kept runs cut short is told where the user looks: above the History list and in a box, with where the
// file was set aside; the runs that could be read are listed and stored, and the page's database gets each once.
TEST_F(HistoryListingTest, AKeptRunsFileCutShortIsToldOnThePageAndItsWholeRunsStored) {
    addRuns(1);
    const QString kept = UnstoredRuns::DefaultFilePath();
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[{\"tag\": \"FT-KEPT\", \"group\": \"\", \"kind\": 3, \"time\": \"2030-01-01T10:00:00.000Z\"},"
            " {\"tag\": \"FT-CUT\", \"gr");
    }
    ASSERT_TRUE(app->Startup({}));
    History* history = app->CreateMainDialog()->historyPage();
    const QStringList aside =
        QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("UnstoredHistoryRuns.json.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_FALSE(history->keptRunsNotice()->isHidden());
    EXPECT_TRUE(history->keptRunsNotice()->text().contains(aside.front()))
        << history->keptRunsNotice()->text().toStdString();
    EXPECT_TRUE(history->keptRunsNotice()->text().contains(QStringLiteral("the 1 runs that could still be read")));
    EXPECT_TRUE(pump([&] { return promptsWith(aside.front()) == 1; }));
    // Stored, the run is listed from the database, and the file is gone.
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(history->FillList(), 2);
    EXPECT_EQ(history->list()->topLevelItem(0)->text(0), QStringLiteral("FT-KEPT"));
    EXPECT_EQ(promptsWith(aside.front()), 1) << "told once";
}

// Runs read a few at a time in every order give the same runs as one read: stored tests and runs without result
// at the same time, runs without a date, and runs of equal sort values across the pages' ends.
TEST_F(HistoryListingTest, PagesOfEveryOrderJoinWithoutGapsOrRepeats) {
    constexpr int kTests = 23;
    // Three runs a date, some without one.
    addRuns(kTests, [](int i) { return i % 7 == 3 ? QVariant() : toStoredValue(ColumnType::DateTime, hourOf(i / 3)); });
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
    const int withoutResult[] = {HistoryItem::NOT_STARTED, HistoryItem::DEVICE_BUSY, HistoryItem::RESULT_UNKNOWN};
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(
            db.StoreRunWithoutResult(QStringLiteral("FT-%1").arg(i * 4), QString(), withoutResult[i % 3], hourOf(i)));
    for (const auto column : {HistoryOrder::Time, HistoryOrder::Tag, HistoryOrder::Group, HistoryOrder::Status})
        for (const bool descending : {true, false})
            for (const int page : {1, 2, 5}) {
                SCOPED_TRACE(testing::Message() << "order " << column << (descending ? " descending" : " ascending")
                                                << ", pages of " << page);
                HistoryOrder order;
                order.column = column;
                order.descending = descending;
                order.statusRank = {2, 5, 0, 3, 1, 4};
                std::vector<HistoryRun> whole;
                ASSERT_TRUE(db.ReadHistoryRuns(order, nullptr, 1000, &whole));
                ASSERT_EQ(int(whole.size()), kTests + 6);
                std::vector<HistoryRun> paged, next;
                while (true) {
                    ASSERT_TRUE(db.ReadHistoryRuns(order, paged.empty() ? nullptr : &paged.back(), page, &next));
                    ASSERT_LE(int(next.size()), page);
                    if (next.empty()) break;
                    paged.insert(paged.end(), next.begin(), next.end());
                    ASSERT_LE(paged.size(), whole.size());
                }
                ASSERT_EQ(paged.size(), whole.size());
                for (std::size_t i = 0; i < whole.size(); ++i) {
                    EXPECT_EQ(paged[i].source, whole[i].source) << i;
                    EXPECT_EQ(paged[i].id, whole[i].id) << i;
                }
                // The whole read is in the order asked for.
                for (std::size_t i = 1; i < whole.size(); ++i) {
                    const HistoryRun &a = whole[i - 1], &b = whole[i];
                    QVariant ka, kb;
                    switch (column) {
                        case HistoryOrder::Time:
                            ka = a.storedTime, kb = b.storedTime;
                            break;
                        case HistoryOrder::Tag:
                            ka = a.tag, kb = b.tag;
                            break;
                        case HistoryOrder::Group:
                            ka = a.group, kb = b.group;
                            break;
                        case HistoryOrder::Status:
                            ka = order.statusRank[std::size_t(a.kind)], kb = order.statusRank[std::size_t(b.kind)];
                            break;
                    }
                    const int cmp = QVariant::compare(ka, kb) == QPartialOrdering::Less      ? -1
                                    : QVariant::compare(ka, kb) == QPartialOrdering::Greater ? 1
                                                                                             : 0;
                    if (!(a.storedTime.isNull() && b.storedTime.isNull() && column == HistoryOrder::Time)) {
                        EXPECT_TRUE(descending ? cmp >= 0 : cmp <= 0) << i;
                    }
                }
            }
}

// Tags and groups that are null, empty, or sort otherwise by code point than by UTF-16 unit (a character beyond the
// BMP against one near its end), in both tables: the pages follow SQLite's own order of all runs, without gaps or
// repeats.
TEST_F(HistoryListingTest, PagesFollowTheDatabasesOrderOfEveryText) {
    addRuns(0);
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
    ASSERT_TRUE(
        db.StoreRunWithoutResult(QStringLiteral("A"), QStringLiteral("A"), HistoryItem::NOT_STARTED, hourOf(9)));
    const QVariant texts[] = {QVariant(), QStringLiteral(""), QStringLiteral("\uFF21"),
                              QString::fromUcs4(U"\U0001D11E"), QStringLiteral("A")};
    {
        QSqlQuery tests(db.Database().connection()), runs(db.Database().connection());
        ASSERT_TRUE(tests.prepare(
            "INSERT INTO tblTestInfo_SI (txtKrvTag, txtGroupName, dtsTestDate, bQZState) VALUES (?, ?, ?, 1)"));
        ASSERT_TRUE(runs.prepare(
            "INSERT INTO tblRunsWithoutResult (txtKrvTag, txtGroupName, dtsRunTime, nKind) VALUES (?, ?, ?, 3)"));
        for (int i = 0; i < 12; ++i) {
            QSqlQuery& q = i % 3 ? tests : runs;
            q.addBindValue(texts[i % 5]);
            q.addBindValue(texts[(i + 2) % 5]);
            q.addBindValue(toStoredValue(ColumnType::DateTime, hourOf(i % 2)));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    for (const auto column : {HistoryOrder::Tag, HistoryOrder::Group})
        for (const bool descending : {true, false}) {
            SCOPED_TRACE(testing::Message() << "order " << column << (descending ? " descending" : " ascending"));
            HistoryOrder order;
            order.column = column;
            order.descending = descending;
            const QString key = column == HistoryOrder::Tag ? "txtKrvTag" : "txtGroupName";
            const QString dir = descending ? " DESC" : "";
            QSqlQuery expected(db.Database().connection());
            ASSERT_TRUE(expected.exec(QStringLiteral("SELECT 0 AS s, idTestInfoRec AS id, %1 AS k, dtsTestDate AS d "
                                                     "FROM tblTestInfo_SI UNION ALL SELECT 1, idRun, %1, dtsRunTime "
                                                     "FROM tblRunsWithoutResult ORDER BY k%2, d%2, s%2, id%2")
                                          .arg(key, dir)));
            std::vector<HistoryRun> paged, next;
            do {
                ASSERT_TRUE(db.ReadHistoryRuns(order, paged.empty() ? nullptr : &paged.back(), 2, &next));
                paged.insert(paged.end(), next.begin(), next.end());
            } while (!next.empty() && paged.size() < 100);
            std::size_t i = 0;
            for (; expected.next(); ++i) {
                ASSERT_LT(i, paged.size());
                EXPECT_EQ(paged[i].source, expected.value(0).toInt()) << i;
                EXPECT_EQ(paged[i].id, expected.value(1).toLongLong()) << i;
            }
            EXPECT_EQ(i, paged.size());
        }
}

// Every order's pages, the first and those that follow on from a run of either source (runs without a date or group
// among them), are read through the order's index in its direction: no statement sorts rows itself or reads a whole
// table, so a page costs the same at a million runs as at a thousand.
TEST_F(HistoryListingTest, EveryOrdersPagesAreReadThroughItsIndex) {
    addRuns(40, [](int i) { return i % 7 == 3 ? QVariant() : toStoredValue(ColumnType::DateTime, hourOf(i)); });
    CFcfvDBIF db;
    ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), S_OK);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(db.StoreRunWithoutResult(QStringLiteral("FT-%1").arg(i * 9), QString(),
                                             i % 2 ? HistoryItem::DEVICE_BUSY : HistoryItem::NOT_STARTED, hourOf(i)));
    sqlite3* handle = *static_cast<sqlite3* const*>(db.Database().connection().driver()->handle().constData());
    std::set<std::string> statements;
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* stmt, void*) {
            static_cast<std::set<std::string>*>(context)->insert(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
            return 0;
        },
        &statements);
    for (const auto column : {HistoryOrder::Time, HistoryOrder::Tag, HistoryOrder::Group, HistoryOrder::Status})
        for (const bool descending : {true, false}) {
            HistoryOrder order;
            order.column = column;
            order.descending = descending;
            std::vector<HistoryRun> whole, page;
            ASSERT_TRUE(db.ReadHistoryRuns(order, nullptr, 1000, &whole));
            for (const HistoryRun& after : whole) ASSERT_TRUE(db.ReadHistoryRuns(order, &after, 3, &page));
        }
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);

    std::set<QString> indexesUsed;
    int pageStatements = 0;
    for (const std::string& sql : statements) {
        if (sql.find("sqlite_master") != std::string::npos) continue;
        ++pageStatements;
        SCOPED_TRACE(sql);
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr), SQLITE_OK);
        while (sqlite3_step(plan) == SQLITE_ROW) {
            const QString detail = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
            EXPECT_FALSE(detail.contains(QLatin1String("TEMP B-TREE"))) << detail.toStdString();
            EXPECT_TRUE(detail.contains(QLatin1String(" INDEX "))) << detail.toStdString();
            const QRegularExpressionMatch index = QRegularExpression(QStringLiteral("INDEX (\\w+)")).match(detail);
            if (index.hasMatch()) indexesUsed.insert(index.captured(1));
        }
        sqlite3_finalize(plan);
    }
    EXPECT_GT(pageStatements, 8);
    for (const char* index : {"ixTestInfoSI_Date", "ixTestInfoSI_Tag", "ixTestInfoSI_Group", "ixTestInfoSI_Status",
                              "ixRunsWithoutResult_Date", "ixRunsWithoutResult_Tag", "ixRunsWithoutResult_Group",
                              "ixRunsWithoutResult_Status"})
        EXPECT_EQ(indexesUsed.count(QLatin1String(index)), 1u) << index;
}

// A list's columns fit the rows a user sees: a long text far below the view does not widen its column until its row
// comes into view and the list changes.
TEST(ListColumns, FitTheRowsInView) {
    QWidget window;
    const ListColumn columns[] = {{102, "TagColWidth"}, {223, "GrpColWdth"}};
    QTreeWidget* list = makeListControl(&window, 1, columns);
    window.resize(500, 300);
    list->resize(500, 300);
    const QString longText(120, QChar(u'W'));
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < 5000; ++i) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, i == 4000 ? longText : QStringLiteral("FT-%1").arg(i));
        row->setText(1, QStringLiteral("Line 1"));
        rows << row;
    }
    list->addTopLevelItems(rows);
    window.show();
    QCoreApplication::processEvents();
    fitColumns(list);
    const int longWidth = list->fontMetrics().horizontalAdvance(longText);
    EXPECT_LT(list->columnWidth(0), longWidth / 2);
    EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance(QStringLiteral("FT-10")));

    list->scrollToItem(rows[4000]);
    QCoreApplication::processEvents();
    fitColumns(list);
    EXPECT_GE(list->columnWidth(0), longWidth);
}

}  // namespace

// A list scrolled through far more runs than it keeps: the pages scrolled past are dropped, so the list never holds
// more than kPagesKept pages, and come back, in order and each run once, as it is scrolled back up. A run that
// finishes meanwhile is on top when the list is back there, once.
TEST_F(HistoryListingTest, PagesScrolledPastAreDroppedAndComeBackInOrder) {
    constexpr int kPages = History::kPagesKept + 3;
    constexpr int kMany = History::kRunsListedAtOnce * kPages + 77;
    addRuns(kMany);
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    History* history = dialog->historyPage();
    QTreeWidget* list = history->list();
    dialog->show();
    if (auto* tabs = dialog->findChild<QTabWidget*>()) tabs->setCurrentWidget(history);
    QCoreApplication::processEvents();
    constexpr int kMostRows = History::kPagesKept * History::kRunsListedAtOnce;
    // Each row's run number (FT-<n>), which falls by one from row to row.
    const auto expectRunsFollowOn = [&](int firstRow) {
        const int first = list->topLevelItem(firstRow)->text(0).mid(3).toInt();
        for (int i = firstRow; i < list->topLevelItemCount(); ++i)
            ASSERT_EQ(list->topLevelItem(i)->text(0), QStringLiteral("FT-%1").arg(first - (i - firstRow))) << i;
    };
    QScrollBar* bar = list->verticalScrollBar();
    for (int step = 0; history->HasUnlistedRuns() && step < 2 * kPages; ++step) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        ASSERT_LE(list->topLevelItemCount(), kMostRows);
    }
    ASSERT_FALSE(history->HasUnlistedRuns());
    EXPECT_TRUE(history->HasDroppedRuns());
    EXPECT_EQ(list->topLevelItem(list->topLevelItemCount() - 1)->text(0), QStringLiteral("FT-0"));
    expectRunsFollowOn(0);

    auto refused = std::make_unique<HistoryItem>();
    refused->tag = QStringLiteral("FT-NEW");
    refused->kind = HistoryItem::DEVICE_BUSY;
    refused->testTime = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    history->OnQzCompletedUpdateHistory(std::move(refused));
    EXPECT_NE(list->topLevelItem(0)->text(0), QStringLiteral("FT-NEW"));

    for (int step = 0; history->HasDroppedRuns() && step < 2 * kPages; ++step) {
        bar->setValue(bar->minimum());
        QCoreApplication::processEvents();
        ASSERT_LE(list->topLevelItemCount(), kMostRows + 1);
    }
    ASSERT_FALSE(history->HasDroppedRuns());
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("FT-NEW"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("FT-%1").arg(kMany - 1));
    expectRunsFollowOn(1);
    // Down again: the runs follow on where they were left.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    expectRunsFollowOn(1);
}
