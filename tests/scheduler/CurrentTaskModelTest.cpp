// The Current page's rows: the texts each task shows, the sorts a header click makes (stable, texts by exact
// character codes, Next Time by its time with no time first), and rows that stay with their tasks through sorts,
// changes and removals, as the selection and the current row do.
#include <gtest/gtest.h>

#include <QSet>
#include <QSignalSpy>
#include <QTreeView>
#include <algorithm>
#include <random>

#include "platform/Strings.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/ListSupport.h"
#include "scheduler/history/PageMessages.h"

using namespace qzsched;

namespace {

const ListColumn kColumns[] = {{102, "TagColWidth"},   {223, "GrpColWdth"},  {103, "TaskTypeColWdth"},
                               {104, "StatusColWdth"}, {105, "FreqColWdth"}, {106, "NextTimeColWdth"}};

ListedTask task(const char* tag, const char* group, int type, const char* status, int frequency, SYSTEMTIME next,
                bool finished = false) {
    ListedTask t;
    t.tag = QString::fromUtf8(tag);
    t.groupName = QString::fromUtf8(group);
    t.taskType = type;
    t.status = QString::fromUtf8(status);
    t.frequency = frequency;
    t.nextRunTime = next;
    t.finished = finished;
    return t;
}

SYSTEMTIME at(int year, int month, int day, int hour, int minute) {
    SYSTEMTIME t;
    t.wYear = std::uint16_t(year);
    t.wMonth = std::uint16_t(month);
    t.wDay = std::uint16_t(day);
    t.wHour = std::uint16_t(hour);
    t.wMinute = std::uint16_t(minute);
    return t;
}

// Five tasks in the order the task list hands them over: ties in every column, tags differing in case only in
// their first letters, a group name that differs from another in case only, and a finished Run Once task.
std::vector<ListedTask> fiveTasks() {
    return {task("FT-b", "Line 1", 0, "Waiting", Weekly, at(2030, 6, 2, 10, 0)),
            task("FT-a", "", 0, "", Daily, at(2030, 6, 1, 9, 0)),
            task("ft-c", "Line 1", 1, "Missed 1 scheduled run(s)", Daily, at(2030, 6, 1, 9, 0)),
            task("FT-d", "", 0, "Ran once at 2026-01-05 09:02; not run again", RunOnce, at(2026, 1, 5, 9, 2), true),
            task("FT-e", "line 0", 0, "Waiting", Monthly, at(2030, 5, 31, 23, 59))};
}

// The scheduler's string table for the length of a test (the headers are read when the model is made).
struct SchedulerStrings {
    SchedulerStrings() { zlt::selectStringTable(zlt::StringTableId::Scheduler); }
    ~SchedulerStrings() { zlt::selectStringTable(zlt::StringTableId::Quazle); }
};

class CurrentTaskModelTest : public ::testing::Test {
protected:
    QStringList tags() const {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, 0).data().toString();
        return out;
    }
    QString text(const QString& tag, int column) const {
        return model.index(model.rowOf(tag), column).data().toString();
    }

    SchedulerStrings strings;
    CurrentTaskModel model{kColumns};
};

}  // namespace

TEST_F(CurrentTaskModelTest, RowsShowTheTasksValues) {
    model.addTasks(fiveTasks());
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(tags(), QStringList({"FT-b", "FT-a", "ft-c", "FT-d", "FT-e"}));
    const QStringList headers = {"KRV Tag", "Group", "Task Type", "Status", "Frequency", "Next Time"};
    for (int c = 0; c < CurrentTaskModel::kColumnCount; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c]) << c;

    const QStringList ftB = {"FT-b",    "Line 1", "Quazle",
                             "Waiting", "Weekly", DateTimeListText(QDateTime(QDate(2030, 6, 2), QTime(10, 0)))};
    for (int c = 0; c < CurrentTaskModel::kColumnCount; ++c) {
        EXPECT_EQ(text("FT-b", c), ftB[c]) << c;
        // The whole text is the cell's tip, for a column too narrow to show it.
        EXPECT_EQ(model.index(model.rowOf("FT-b"), c).data(Qt::ToolTipRole).toString(), ftB[c]) << c;
    }
    EXPECT_EQ(text("ft-c", CurrentTaskModel::TaskTypeColumn), QStringLiteral("Unknown"));
    EXPECT_EQ(text("FT-d", CurrentTaskModel::FrequencyColumn), QStringLiteral("Run Once"));
    // A task with no run left shows no Next Time rather than the past one it had.
    EXPECT_EQ(text("FT-d", CurrentTaskModel::NextTimeColumn), QString());
    EXPECT_EQ(model.index(model.rowOf("FT-d"), 0).data(kListItemDataRole).toLongLong(), 0);
    EXPECT_EQ(model.index(model.rowOf("FT-a"), 0).data(kListItemDataRole).toLongLong(),
              QDateTime(QDate(2030, 6, 1), QTime(9, 0)).toSecsSinceEpoch());
    EXPECT_EQ(model.rowOf("FT-x"), -1);
    // A status's times read as the long date of the other columns and windows; a task with a run ahead and no status
    // yet (as after a restart) says it waits for it.
    EXPECT_EQ(text("FT-d", CurrentTaskModel::StatusColumn),
              QStringLiteral("Ran once at %1; not run again")
                  .arg(DateTimeListText(QDateTime(QDate(2026, 1, 5), QTime(9, 2)))));
    EXPECT_EQ(text("FT-a", CurrentTaskModel::StatusColumn), QStringLiteral("Waiting for its next run"));
    const struct {
        const char* status;
        bool finished;
        QString shown;
    } statuses[] = {
        {"", true, QString()},
        {"Missed its one run at 2026-02-30 09:00; not run", true, "Missed its one run at 2026-02-30 09:00; not run"},
        {"From 2026-01-05 09:02 to 2026-01-06 10:15", false,
         "From " + DateTimeListText(QDateTime(QDate(2026, 1, 5), QTime(9, 2))) + " to " +
             DateTimeListText(QDateTime(QDate(2026, 1, 6), QTime(10, 15)))},
        {"Run 2026-01-05", false, "Run 2026-01-05"},
    };
    for (const auto& c : statuses)
        EXPECT_EQ(StatusListText(QString::fromUtf8(c.status), c.finished), c.shown) << c.status;
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
}

// Each sort starts from the order the tasks came in; equal keys keep that order in both directions.
TEST_F(CurrentTaskModelTest, SortsAreStableByTextOrTime) {
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList expected;
    };
    const Case cases[] = {
        // Exact character codes: upper case before lower case.
        {CurrentTaskModel::TagColumn, Qt::AscendingOrder, {"FT-a", "FT-b", "FT-d", "FT-e", "ft-c"}},
        {CurrentTaskModel::TagColumn, Qt::DescendingOrder, {"ft-c", "FT-e", "FT-d", "FT-b", "FT-a"}},
        {CurrentTaskModel::GroupColumn, Qt::AscendingOrder, {"FT-a", "FT-d", "FT-b", "ft-c", "FT-e"}},
        {CurrentTaskModel::GroupColumn, Qt::DescendingOrder, {"FT-e", "FT-b", "ft-c", "FT-a", "FT-d"}},
        // By the texts shown, not by the codes behind them.
        {CurrentTaskModel::FrequencyColumn, Qt::AscendingOrder, {"FT-a", "ft-c", "FT-e", "FT-d", "FT-b"}},
        {CurrentTaskModel::TaskTypeColumn, Qt::DescendingOrder, {"ft-c", "FT-b", "FT-a", "FT-d", "FT-e"}},
        // By the texts shown: a task without a status yet waits for its next run.
        {CurrentTaskModel::StatusColumn, Qt::AscendingOrder, {"ft-c", "FT-d", "FT-b", "FT-e", "FT-a"}},
        // The finished task has no time and comes first; FT-a and ft-c share theirs.
        {CurrentTaskModel::NextTimeColumn, Qt::AscendingOrder, {"FT-d", "FT-e", "FT-a", "ft-c", "FT-b"}},
        {CurrentTaskModel::NextTimeColumn, Qt::DescendingOrder, {"FT-b", "FT-a", "ft-c", "FT-e", "FT-d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
        CurrentTaskModel fresh(kColumns);
        fresh.addTasks(fiveTasks());
        fresh.sort(c.column, c.order);
        QStringList sorted;
        for (int r = 0; r < fresh.rowCount(); ++r) {
            sorted << fresh.index(r, 0).data().toString();
            // The lookup by tag follows the new order.
            EXPECT_EQ(fresh.rowOf(sorted.last()), r);
        }
        EXPECT_EQ(sorted, c.expected);
    }

    // Many equal keys (more than a sort handles by simple insertion): each group keeps the order it came in.
    CurrentTaskModel many(kColumns);
    std::vector<ListedTask> tasks;
    QStringList daily, weekly;
    for (int i = 0; i < 60; ++i) {
        const QString tag = QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0'));
        const int frequency = (i * 7) % 3 == 0 ? Weekly : Daily;
        tasks.push_back(task(qPrintable(tag), "", 0, "", frequency, at(2030, 1, 1, 0, 0)));
        (frequency == Daily ? daily : weekly) << tag;
    }
    many.addTasks(std::move(tasks));
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        many.sort(CurrentTaskModel::FrequencyColumn, order);
        QStringList sorted;
        for (int r = 0; r < many.rowCount(); ++r) sorted << many.index(r, 0).data().toString();
        EXPECT_EQ(sorted, order == Qt::AscendingOrder ? daily + weekly : weekly + daily) << order;
        // Sorting by an equal time everywhere changes nothing.
        many.sort(CurrentTaskModel::NextTimeColumn, order);
        QStringList again;
        for (int r = 0; r < many.rowCount(); ++r) again << many.index(r, 0).data().toString();
        EXPECT_EQ(again, sorted) << order;
    }
}

// Through a view: the selected rows and the current row stay on their tasks through a sort, a change and a
// removal; a change repaints its own row only, and a task not listed yet gets a row at the end.
TEST_F(CurrentTaskModelTest, SelectionAndRowsStayWithTheirTasks) {
    model.addTasks(fiveTasks());
    QTreeView view;
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setModel(&model);
    QItemSelectionModel* selection = view.selectionModel();
    const auto select = [&](const QString& tag) {
        selection->select(model.index(model.rowOf(tag), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    const auto selectedTags = [&] {
        QStringList out;
        for (const QModelIndex& row : selection->selectedRows()) out << model.tagAt(row.row());
        out.sort();
        return out;
    };
    select("FT-a");
    select("FT-e");
    selection->setCurrentIndex(model.index(model.rowOf("ft-c"), 3), QItemSelectionModel::NoUpdate);

    model.sort(CurrentTaskModel::NextTimeColumn, Qt::DescendingOrder);
    EXPECT_EQ(tags(), QStringList({"FT-b", "FT-a", "ft-c", "FT-e", "FT-d"}));
    EXPECT_EQ(selectedTags(), QStringList({"FT-a", "FT-e"}));
    EXPECT_EQ(selection->currentIndex(), model.index(2, 3));

    // A change reaches the row of its task wherever the sort put it, and only that row.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    ListedTask running = fiveTasks()[4];
    running.status = QStringLiteral("Quazle in Progress(40%).");
    running.nextRunTime = at(2030, 7, 1, 8, 30);
    ListedTask added = task("FT-f", "", 0, "", Daily, at(2030, 1, 1, 0, 0));
    model.updateTasks({running, added});
    ASSERT_EQ(changed.size(), 1);
    const QModelIndex from = changed[0][0].value<QModelIndex>(), to = changed[0][1].value<QModelIndex>();
    EXPECT_EQ(from.row(), 3);
    EXPECT_EQ(to.row(), 3);
    EXPECT_EQ(from.column(), 0);
    EXPECT_EQ(to.column(), CurrentTaskModel::kColumnCount - 1);
    EXPECT_EQ(text("FT-e", CurrentTaskModel::StatusColumn), running.status);
    EXPECT_EQ(text("FT-e", CurrentTaskModel::NextTimeColumn),
              DateTimeListText(QDateTime(QDate(2030, 7, 1), QTime(8, 30))));
    EXPECT_EQ(tags(), QStringList({"FT-b", "FT-a", "ft-c", "FT-e", "FT-d", "FT-f"}));
    // Tasks handed over again as added are not listed twice.
    model.addTasks(fiveTasks());
    EXPECT_EQ(model.rowCount(), 6);

    model.removeTags({"FT-b", "FT-x", "ft-c", "FT-b"});
    EXPECT_EQ(tags(), QStringList({"FT-a", "FT-e", "FT-d", "FT-f"}));
    EXPECT_EQ(model.rowOf("FT-f"), 3);
    EXPECT_EQ(model.rowOf("ft-c"), -1);
    EXPECT_EQ(selectedTags(), QStringList({"FT-a", "FT-e"}));
}

// Rows spread all over a long list go in one step, however they lie: the rows left keep their order, the
// selection and the current row stay on their tasks, indexes of removed rows become invalid, and the tags find
// their rows afterwards. Neighbouring runs of rows are removed the usual way; both ways end alike.
TEST_F(CurrentTaskModelTest, RowsSpreadOverTheListAreRemovedTogether) {
    constexpr int kRows = 2000;
    for (const int every : {2, 7, 500}) {
        SCOPED_TRACE(every);
        CurrentTaskModel rows{kColumns};
        std::vector<ListedTask> tasks;
        for (int i = 0; i < kRows; ++i)
            tasks.push_back(task(qPrintable(QStringLiteral("FT-%1").arg(i, 4, 10, QLatin1Char('0'))), "", 0, "", Daily,
                                 at(2030, 1, 1, 0, 0)));
        rows.addTasks(std::move(tasks));
        QTreeView view;
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setModel(&rows);
        QItemSelectionModel* selection = view.selectionModel();
        selection->select(rows.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(rows.index(kRows - 1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->setCurrentIndex(rows.index(kRows - 1, 2), QItemSelectionModel::NoUpdate);
        QPersistentModelIndex gone(rows.index(0, 0));

        QStringList doomed, kept;
        for (int i = 0; i < kRows; ++i)
            (i % every == 0 ? doomed : kept) << QStringLiteral("FT-%1").arg(i, 4, 10, QLatin1Char('0'));
        rows.removeTags(doomed);
        ASSERT_EQ(rows.rowCount(), kept.size());
        EXPECT_EQ(rows.allTags(), kept);
        EXPECT_FALSE(gone.isValid());
        for (const QString& tag : {kept.front(), kept.back()}) EXPECT_EQ(rows.tagAt(rows.rowOf(tag)), tag);
        EXPECT_EQ(rows.rowOf(doomed.back()), -1);
        QStringList selected;
        for (const QModelIndex& row : selection->selectedRows()) selected << rows.tagAt(row.row());
        selected.sort();
        EXPECT_EQ(selected, QStringList({"FT-0001", "FT-1999"}));
        EXPECT_EQ(rows.tagAt(selection->currentIndex().row()), QStringLiteral("FT-1999"));
        EXPECT_EQ(selection->currentIndex().column(), 2);
    }
}

// The lookup by tag is kept up to date through every change rather than built again: after any seeded sequence of
// additions, changes, removals (by tag, by the selection's rows, or by rows gone stale) and sorts, each row is found
// at its place, each removed tag nowhere, and a removal keeps the others in their order.
TEST_F(CurrentTaskModelTest, TheLookupByTagStaysExactThroughAnySequenceOfChanges) {
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto below = [&](int n) { return int(random() % unsigned(n)); };
        CurrentTaskModel rows{kColumns};
        QSet<QString> gone;
        int next = 0;
        const auto fresh = [&](int count) {
            std::vector<ListedTask> tasks;
            for (int i = 0; i < count; ++i)
                tasks.push_back(task(qPrintable(QStringLiteral("T-%1").arg(next++)), below(2) ? "G" : "", 0,
                                     below(2) ? "Waiting" : "", below(5),
                                     at(2030, 1 + below(12), 1 + below(28), 0, 0)));
            return tasks;
        };
        // The start's fill: no lookup built until something asks.
        rows.addTasks(fresh(300));
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE(step);
            const QStringList before = rows.allTags();
            QStringList removed;
            switch (below(6)) {
                case 0:
                    rows.addTasks(fresh(1 + below(20)));
                    break;
                case 1: {
                    // Listed tasks change, and a few new ones come with them.
                    std::vector<ListedTask> changed = fresh(below(3));
                    for (int i = 0; i < 5 && rows.rowCount() > 0; ++i) {
                        ListedTask t = task("", "H", 1, "Ran", Daily, at(2031, 2, 3, 4, 5));
                        t.tag = rows.tagAt(below(rows.rowCount()));
                        changed.push_back(t);
                    }
                    rows.updateTasks(std::move(changed));
                    break;
                }
                case 2:
                case 3: {
                    if (rows.rowCount() == 0) break;
                    // A run of neighbouring rows, or rows spread over the list, and a tag not listed.
                    std::vector<int> picked;
                    if (below(2)) {
                        const int first = below(rows.rowCount());
                        for (int r = first; r < std::min(rows.rowCount(), first + 1 + below(30)); ++r)
                            picked.push_back(r);
                    } else {
                        for (int i = 0; i < 1 + below(40); ++i) picked.push_back(below(rows.rowCount()));
                        std::sort(picked.begin(), picked.end());
                        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
                    }
                    for (int r : picked) removed << rows.tagAt(r);
                    if (below(2)) {
                        rows.removeTags(removed + QStringList{QStringLiteral("not-listed")});
                    } else {
                        // Rows gone stale (the list changed while the question was open) are looked up by tag.
                        if (below(4) == 0 && !picked.empty()) picked.front() = (picked.front() + 1) % rows.rowCount();
                        rows.removeTagsAt(removed, picked);
                    }
                    break;
                }
                case 4:
                    rows.sort(below(CurrentTaskModel::kColumnCount),
                              below(2) ? Qt::AscendingOrder : Qt::DescendingOrder);
                    break;
                default:
                    // A while without look-ups: the next change meets the lookup as it was left.
                    continue;
            }
            for (const QString& tag : removed) gone.insert(tag);
            if (!removed.isEmpty()) {
                QStringList kept = before;
                kept.removeIf([&](const QString& tag) { return removed.contains(tag); });
                ASSERT_EQ(rows.allTags(), kept);
            }
            for (int r = 0; r < rows.rowCount(); ++r) ASSERT_EQ(rows.rowOf(rows.tagAt(r)), r) << qPrintable(rows.tagAt(r));
            for (const QString& tag : gone) ASSERT_EQ(rows.rowOf(tag), -1) << qPrintable(tag);
        }
    }
}
