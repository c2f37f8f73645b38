// The scheduler on a display of its own, driven as a user drives it: while a task's test runs on the host's plant
// with the outputs held at their last measured value, its row on the Current page is selected, Delete Task clicked,
// and the question, which names the running test, answered Yes. The device's test is aborted, its outputs are free
// again (a Fieldbus meter's diagnostic block back in the mode it had), and the audit trail, the History page and the
// task's mail say so. The texts are read as a screen reader reads them, from the accessibility bus.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "DesktopFixture.h"
#include "HostFixture.h"
#include "MailServer.h"

using namespace hosttest;

namespace {

// The scheduler's name on the accessibility bus.
const QString kScheduler = QStringLiteral("ZltQzScheduler");

// What the scheduler's windows show, for a failure's message.
QString names(const Accessibility& windows) {
    QStringList out;
    for (const Accessibility::Node& n : windows.nodes(kScheduler)) out << n.role + QStringLiteral(": ") + n.name;
    return out.join(QLatin1Char('\n'));
}

struct Case {
    const char* tag;
    const char* id;
    bool fieldbus;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.tag; }

class DeleteRunningTaskOnTheDesktop : public ::testing::TestWithParam<Case> {};

TEST_P(DeleteRunningTaskOnTheDesktop, YesToTheQuestionAbortsTheTestAndPutsTheMeterBack) {
    const Case c = GetParam();
    const QString tag = QString::fromLatin1(c.tag);
    const QString id = QString::fromLatin1(c.id);
    Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
    TestBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.logDebugLines());
    MailServer mail;
    ASSERT_TRUE(mail.ok()) << "the mail server did not start";
    ASSERT_TRUE(mail.writeSettings(bus));
    const auto devices = defaultDevices({tag});
    ASSERT_EQ(devices.size(), 1u);
    const auto plantBefore = plant::Plant::createDefault();
    const auto device = plantBefore->device(id);
    const int runsBefore = device->status().counter;
    const QString modeBefore = QString::number(device->value(QStringLiteral("FF_MODE_BLK_TARGET")).lVal());

    // The meter's test lasts 1200 s of plant time: two minutes at ten times the real rate, far longer than the
    // clicks take.
    HostProcess host(bus);
    host.setEnvironment(bus.headlessEnvironment());
    host.startServing(
        {QStringLiteral("--no-window"), QStringLiteral("--clock-rate=10"), writePlantFile(bus, {{tag, 1200}})});
    // A Run Once task due now, its outputs held at their last measured value.
    ASSERT_TRUE(storeRunOnceTaskNow(bus, devices.front()));
    Accessibility windows(bus, desktop);
    ASSERT_TRUE(windows.ok()) << windows.error().toStdString();
    ProgramRun scheduler(QStringLiteral(ZLT_SCHEDULER_EXE),
                         Accessibility::enable(desktop.environment(bus.environmentWithOwnRuntime())));
    const auto log = [&] { return QString::fromUtf8(readFile(bus.path("data/KRVPlivonSheduler.log"))); };
    ASSERT_TRUE(
        eventually([&] { return log().contains(QStringLiteral("starting to monitor Quazle progress")); }, 90000))
        << log().right(3000).toStdString() << scheduler.output().toStdString();
    // The device runs the test with its outputs held (start mode 1, not 6 "measurement continues"): its run number
    // is given out and not yet used up; a Fieldbus block is out of service.
    ASSERT_TRUE(eventually(
        [&] {
            const QJsonObject kept = keptDevice(bus, id);
            return kept.value("counterReserved").toInt() == runsBefore + 1 &&
                   kept.value("counter").toInt() == runsBefore && kept.value("mode").toInt() == 1 &&
                   (!c.fieldbus ||
                    kept.value("values").toObject().value("FF_MODE_BLK_TARGET").toString() == QStringLiteral("128"));
        },
        30000))
        << QJsonDocument(keptDevice(bus, id)).toJson().toStdString();

    const qulonglong dialog = desktop.waitForWindow(QStringLiteral("^Quazle Scheduler"), 60000);
    ASSERT_NE(dialog, 0u) << scheduler.output().toStdString();
    // The task's row (its tag's cell) selected, and Delete Task.
    const std::optional<QPoint> row = windows.waitForPlace(kScheduler, QString(), tag);
    ASSERT_TRUE(row) << names(windows).toStdString();
    ASSERT_TRUE(desktop.click(*row));
    const std::optional<QPoint> deleteTask =
        windows.waitForPlace(kScheduler, QStringLiteral("push button"), QStringLiteral("Delete Task"));
    ASSERT_TRUE(deleteTask) << names(windows).toStdString();
    ASSERT_TRUE(desktop.click(*deleteTask));

    // The question, as a screen reader reads it, names the running test.
    const qulonglong question = desktop.waitForWindow(QStringLiteral("^Information Message$"), 30000);
    ASSERT_NE(question, 0u) << log().right(3000).toStdString();
    std::optional<Accessibility::Node> text;
    ASSERT_TRUE(eventually(
        [&] {
            text = windows.find(kScheduler, QStringLiteral("label"),
                                [](const QString& name) { return name.contains(QStringLiteral("Continue?")); });
            return text.has_value();
        },
        30000));
    EXPECT_EQ(text->name.toStdString(),
              QStringLiteral("The task of %1 is running now: removing it ends its run, a test it started on "
                             "the device is aborted, and nothing of that test is stored. A test the device has ended "
                             "already is stored first.\n\nSelected task will be removed from the list. Continue?")
                  .arg(tag)
                  .toStdString());
    // Yes is the question's default button.
    ASSERT_TRUE(desktop.key(question, QStringLiteral("Return")));
    ASSERT_TRUE(desktop.waitForNoWindow(QStringLiteral("^Information Message$"), 30000));

    const QString aborted =
        QStringLiteral("Quazle has been aborted: the task was removed during the test. Nothing of the test is stored.");
    const auto audit = [&] { return QString::fromUtf8(readFile(bus.path("data/audit.log"))); };
    ASSERT_TRUE(eventually([&] { return audit().contains(aborted); }, 60000))
        << audit().toStdString() << log().right(3000).toStdString();
    // The device's test was aborted: its one run number used up by a run logged as aborted; outputs no longer held,
    // a Fieldbus block back in its mode, and nothing left to put back.
    ASSERT_TRUE(eventually(
        [&] {
            const QJsonObject kept = keptDevice(bus, id);
            return kept.value("counter").toInt() == runsBefore + 1 && kept.value("abortCode").toInt() != 0 &&
                   (!c.fieldbus ||
                    kept.value("values").toObject().value("FF_MODE_BLK_TARGET").toString() == modeBefore);
        },
        30000))
        << QJsonDocument(keptDevice(bus, id)).toJson().toStdString();
    const QJsonObject kept = keptDevice(bus, id);
    EXPECT_EQ(kept.value("counterReserved").toInt(), runsBefore + 1);
    const QJsonObject newest = kept.value("log").toArray().first().toObject();
    EXPECT_EQ(newest.value("runNumber").toInt(), runsBefore + 1);
    EXPECT_NE(newest.value("resultByte").toInt() & 0x10, 0) << "the run is logged as aborted";
    EXPECT_EQ(kept.value("outputState").toInt(), 0);
    EXPECT_EQ(QDir(bus.path("data/DeviceRestore")).entryList({QStringLiteral("*.json")}, QDir::Files), QStringList());
    if (c.fieldbus) {
        EXPECT_TRUE(audit().contains(QStringLiteral("Diagnostic block is reset to its previous mode")))
            << audit().toStdString();
    }
    EXPECT_EQ(storedTests(bus, tag), 0);

    // The History page lists the run as aborted.
    const std::optional<QPoint> historyTab =
        windows.waitForPlace(kScheduler, QStringLiteral("page tab"), QStringLiteral("History"));
    ASSERT_TRUE(historyTab) << names(windows).toStdString();
    ASSERT_TRUE(desktop.click(*historyTab));
    const QString abortedRow = QStringLiteral(
        "Quazle measurement completed. Meter ABORTED verification. CAUTION: Meter may not meet factory "
        "specifications.");
    const auto historyCells = [&] {
        QStringList cells;
        for (const Accessibility::Node& n : windows.nodes(kScheduler))
            if (n.role == QStringLiteral("table cell") || n.role == QStringLiteral("tree item")) cells << n.name;
        return cells;
    };
    EXPECT_TRUE(eventually([&] { return historyCells().contains(abortedRow); }, 30000))
        << historyCells().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(historyCells().contains(tag)) << historyCells().join(QStringLiteral(" | ")).toStdString();

    // The task's mail tells the abort.
    ASSERT_TRUE(eventually([&] { return !mail.message(1).isEmpty(); }, 60000)) << log().right(3000).toStdString();
    const QByteArray message = mail.message(1);
    EXPECT_TRUE(message.contains(tag.toUtf8())) << message.toStdString();
    EXPECT_TRUE(message.contains(aborted.toUtf8())) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Meters, DeleteRunningTaskOnTheDesktop,
                         ::testing::Values(Case{"FT-110", "HART-110", false}, Case{"FT-201", "FF-201", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.fieldbus ? "Fieldbus" : "Hart");
                         });

}  // namespace
