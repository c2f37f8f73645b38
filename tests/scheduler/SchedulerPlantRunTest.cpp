// The scheduler application with the engine's real worker on the simulated plant: a task queued from the schedule
// runs on the virtual clock, the Current page follows its status to the result, the run is stored and its row
// appears at the top of the History page; a device that stops answering brings up the retry question, whose answer
// closes the scheduler or waits on.
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <thread>

#include "PlantRunFixture.h"
#include "device/CatalogueDataItemLookup.h"
#include "platform/Strings.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/ThreadEvent.h"
#include "scheduler/history/Current.h"
#include "scheduler/history/History.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "wizard/WinModelessMessage.h"

using namespace qzsched;
using namespace qzsched::test;
using namespace zlt;

namespace {

// Answers the connection-retry question with the next scripted button as soon as it is shown.
class RetryAnswers : public QObject {
public:
    explicit RetryAnswers(std::deque<int> answers) : m_answers(std::move(answers)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~RetryAnswers() override { QCoreApplication::instance()->removeEventFilter(this); }
    int asked = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* question = qobject_cast<quazle::CWinModelessConnRetryMessage*>(watched);
        if (question && event->type() == QEvent::Show && !m_answers.empty()) {
            const int answer = m_answers.front();
            m_answers.pop_front();
            ++asked;
            QTimer::singleShot(0, question, [question, answer] {
                (answer == IDYES ? question->yesButton() : question->noButton())->click();
            });
        }
        return false;
    }

private:
    std::deque<int> m_answers;
};

// The scheduler with its main dialog shown runs a Run Once task of FT-101; once the test runs, the device falls silent.
class SilencedMidRun : public SchedulerOnPlant {
protected:
    void silenceMidRun() {
        ASSERT_TRUE(app->Startup({}));
        dialog = app->CreateMainDialog();
        dialog->show();
        task.tag = QStringLiteral("FT-101");
        task.frequency = RunOnce;
        task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
        ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
        ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
        ASSERT_TRUE(runUntil([&] { return app->GetEngine()->GetTaskStatus(task.tag).startsWith(LoadString(64242)); }));
        silence = plant->silenceDevice(QStringLiteral("HART-101"), 0);
    }

    CZltQzSchedulerDlg* dialog = nullptr;
    TaskInfo task;
    int silence = 0;
};

}  // namespace

TEST_F(SchedulerOnPlant, AScheduledRunIsShownStoredAndListed) {
    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    TaskInfo task;
    task.tag = QStringLiteral("FT-101");
    task.frequency = RunOnce;
    task.scheduledTime = QStringLiteral("10:00,01/05/2030,");
    task.testName = QStringLiteral("Monthly check");
    ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1);
    ASSERT_TRUE(pump([&] { return dialog->currentPage()->rowOf(task.tag).isValid(); }));

    QStringList statuses;
    auto record = [&](const QString& s) {
        if (statuses.isEmpty() || statuses.last() != s) statuses << s;
    };
    auto status = [&] {
        const QString s = dialog->currentPage()->rowOf(task.tag).siblingAtColumn(3).data().toString();
        record(s);
        return s;
    };
    // Every text the row shows, as it is shown: a progress text may last less than one step of the clock.
    const QPersistentModelIndex row = dialog->currentPage()->rowOf(task.tag);
    QObject::connect(dialog->currentPage()->model(), &QAbstractItemModel::dataChanged, dialog->currentPage(),
                     [&, row](const QModelIndex& from, const QModelIndex& to) {
                         if (from.row() <= row.row() && row.row() <= to.row() && from.column() <= 3 && 3 <= to.column())
                             record(QModelIndex(row).siblingAtColumn(3).data().toString());
                     });
    ASSERT_TRUE(app->GetEngine()->QueueTask(task.tag));
    QTreeWidget* history = dialog->historyPage()->list();
    ASSERT_TRUE(runUntil([&] {
        status();
        return app->GetEngine()->GetRunCount(task.tag) == 1 && history->topLevelItemCount() == 1;
    })) << statuses.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(status(), LoadString(237));
    // On the way the page showed the progress in percent.
    EXPECT_TRUE(std::any_of(statuses.cbegin(), statuses.cend(), [](const QString& s) {
        return s.contains(QStringLiteral("%)."));
    })) << statuses.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(history->topLevelItem(0)->text(0), task.tag);
    EXPECT_EQ(history->topLevelItem(0)->text(3), LoadString(237));
    EXPECT_EQ(app->GetDatabase()->CountTestInfoRecords_SI(), 1);
}

// A device that stops answering while its test runs: after 600 s the retry question asks whether to wait on. "No"
// closes the scheduler at once, without the shut-down question.
TEST_F(SilencedMidRun, TheRetryQuestionAnsweredNoClosesAtOnce) {
    RetryAnswers answers({IDNO});
    ASSERT_NO_FATAL_FAILURE(silenceMidRun());
    ASSERT_TRUE(runUntil([&] { return answers.asked == 1 && !dialog->isVisible(); }));
    EXPECT_EQ(promptsWith(LoadString(CZltQzSchedulerDlg::IDS_CLOSE_QUESTION).left(30)), 0);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The answer was taken by the close.
    EXPECT_EQ(app->ConnRetryChoice().load(), RETRY_STATE_NORMAL);
    // The run's worker waits on the test's clock: it is let finish before the program ends.
    plant->removeFault(silence);
    ASSERT_TRUE(runUntil([&] { return app->GetEngine()->GetRunCount(task.tag) == 1; }));
}

// "Yes" waits on: the scheduler stays, the run goes on when the device answers again, and a later Close asks the
// shut-down question (answered No, the scheduler keeps running).
TEST_F(SilencedMidRun, TheRetryQuestionAnsweredYesWaitsOn) {
    RetryAnswers answers({IDYES});
    ASSERT_NO_FATAL_FAILURE(silenceMidRun());
    ASSERT_TRUE(runUntil([&] { return answers.asked == 1; }));
    EXPECT_TRUE(dialog->isVisible());
    plant->removeFault(silence);
    ASSERT_TRUE(runUntil([&] { return app->GetEngine()->GetRunCount(task.tag) == 1; }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(promptsWith(LoadString(CZltQzSchedulerDlg::IDS_CLOSE_QUESTION).left(30)), 0);

    prompts.service.script({IDNO});
    dialog->OnCloseButton();
    EXPECT_EQ(promptsWith(LoadString(CZltQzSchedulerDlg::IDS_CLOSE_QUESTION).left(30)), 1);
    EXPECT_TRUE(dialog->isVisible());
}
