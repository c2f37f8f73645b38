// The scheduler's helpers: transmitter support, message box, audit event, list sort, dialog controls, the texts
// of its own string table, and its OPC connection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "common/AuditTrail.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/ClientSideItem.h"
#include "scheduler/device/ProxyServer.h"
#include "scheduler/device/SchedulerContext.h"
#include "scheduler/device/SchedulerUtility.h"
#include "scheduler/device/ZltTransmitter.h"
#include "scheduler/engine/CDeviceTestRun.h"
#include "tests/device/LogCapture.h"

using namespace qzsched;
using zlt::ScopedScriptedPrompts;

namespace {

// The scheduler's string table for the length of a test.
class SchedulerStrings {
public:
    // The destructor selects the Quazle table by name and does not go back to the table selected
    // before. Nesting two of these would leave the outer test on the Quazle table once the inner
    // one ended.
    SchedulerStrings() { zlt::selectStringTable(zlt::StringTableId::Scheduler); }
    ~SchedulerStrings() { zlt::selectStringTable(zlt::StringTableId::Quazle); }
};

}  // namespace

TEST(SchedulerTransmitter, SupportByModelAndRevisions) {
    // Rows come in near-pairs around a limit. For 0x24, 5.3 is enough and 5.29 is not; a core of
    // type 50 is enough at 3.6 and not at 3.5, and type 49 fails even at 4.0. Model 0x34 passes at
    // 3.8 with core 0 at 0.0, so its core plays no part there, while 3.7 fails with a good core.
    const struct {
        int deviceType;
        float swRev;
        int cpType;
        float cpRev;
        bool supported;
    } cases[] = {
        {0x24, 5.3f, 50, 3.6f, true},  {0x24, 5.29f, 50, 3.6f, false}, {0x24, 5.3f, 50, 3.5f, false},
        {0x24, 5.3f, 49, 4.0f, false}, {0x25, 6.0f, 50, 4.0f, true},   {0x26, 5.3f, 50, 3.51f, true},
        {0x27, 5.4f, 50, 3.9f, true},  {0x29, 5.3f, 50, 3.6f, true},   {0x2A, 5.3f, 50, 3.6f, true},
        {0x33, 9.0f, 50, 4.0f, false}, {0x34, 3.8f, 0, 0.0f, true},    {0x34, 3.7f, 50, 4.0f, false},
        {0x41, 7.2f, 50, 3.6f, true},  {0x41, 7.1f, 50, 3.6f, false},  {21, 9.0f, 50, 4.0f, false},
    };
    const auto models = CreateTransmitterModels();
    EXPECT_EQ(models.size(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviceType) + " rev " + std::to_string(c.swRev));
        EXPECT_EQ(IsDeviceSupported(models, c.deviceType, c.swRev, c.cpType, c.cpRev), c.supported);
    }
    // 21 is decimal, that is 0x15, and no model answers to it. The lookup then returns null, so a
    // caller has to test the result; the next line can dereference directly because the table
    // above shows 0x34 to be supported.
    EXPECT_EQ(FindTransmitterModel(models, 21), nullptr);
    EXPECT_EQ(FindTransmitterModel(models, 0x34)->GetDeviceType(), 0x34);
}

// The Fieldbus model reads the revision as the device reports it, in hundredths: 5.60 runs only the earlier test
// generation whatever its core processor, 5.70 the later one with the enhanced core above 3.5.
TEST(SchedulerTransmitter, FieldbusRevisionIsReadInHundredths) {
    // The same core, type 50 at 4.0, fails at 560 and 569 and passes at 570 and 570.4, so the
    // limit lies above 569 and no higher than 570. At 570 the core still decides: revision 3.4, or
    // type 40, turns the answer to false.
    const struct {
        float swRev;
        int cpType;
        float cpRev;
        bool supported;
    } cases[] = {
        {560.0f, 50, 4.0f, false}, {560.0f, 50, 3.4f, false}, {560.0f, 40, 2.8f, false},
        {570.0f, 50, 4.0f, true},  {570.0f, 50, 3.4f, false}, {570.0f, 40, 2.8f, false},
        {570.4f, 50, 4.0f, true},  {569.0f, 50, 4.0f, false}, {580.0f, 50, 3.6f, true},
    };
    const auto models = CreateTransmitterModels();
    for (const auto& c : cases) {
        SCOPED_TRACE("rev " + std::to_string(c.swRev) + " core " + std::to_string(c.cpType) + "/" +
                     std::to_string(c.cpRev));
        EXPECT_EQ(IsDeviceSupported(models, 0x2B, c.swRev, c.cpType, c.cpRev), c.supported);
    }
}

TEST(SchedulerMessageBox, CaptionDefaultsToTheProgramAndWorkersGetTheirAnswer) {
    SchedulerStrings strings;
    ScopedScriptedPrompts prompts;
    // Answers are handed out in the order of the calls: IDNO to the box from this thread, IDYES to
    // the worker's box.
    prompts.service.script({zlt::IDNO, zlt::IDYES});
    EXPECT_EQ(ZltMessageBox(0, "text", QString(), zlt::MB_YESNO | MB_NOSOUND | zlt::MB_ICONWARNING), zlt::IDNO);
    int answer = 0;
    std::thread worker([&] { answer = ZltMessageBox(0, "from a worker", "Caption", zlt::MB_YESNO); });
    // The join has to come before the check: answer is a plain int, and only the end of the worker
    // guarantees that its write is done and seen here.
    worker.join();
    EXPECT_EQ(answer, zlt::IDYES);

    const auto requests = prompts.service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The program's title, not the executable's name.
    EXPECT_EQ(requests[0].caption, "Quazle Scheduler v2.4");
    // The no-sound bit reaches the box, which makes no sound for it.
    EXPECT_EQ(requests[0].type, zlt::MB_YESNO | MB_NOSOUND | zlt::MB_ICONWARNING);
    EXPECT_EQ(requests[1].caption, "Caption");
}

TEST(SchedulerMessageBox, FieldLengthCheckUsesTheSchedulersTexts) {
    SchedulerStrings strings;
    ScopedScriptedPrompts prompts;
    zlt::CDataExchange save(true);
    // Six characters against a limit of five fail the exchange and show one message. Five
    // characters pass below, so the limit itself is allowed.
    DDVMaxChars(&save, "123456", 5);
    EXPECT_TRUE(save.Failed());
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text, "Character limit exceeded. Character limit is 5 characters.");
    EXPECT_EQ(prompts.service.requests()[0].caption, "Quazle");
    zlt::CDataExchange ok(true);
    DDVMaxChars(&ok, "12345", 5);
    EXPECT_FALSE(ok.Failed());
}

TEST(SchedulerStringTable, AnItemHoldingNaNShowsTheSchedulersText) {
    SchedulerStrings strings;
    qzsched::ClientSideItem item(nullptr, "x", 0, {});
    item.SetValue(zlt::Variant::fromR4(std::numeric_limits<float>::quiet_NaN()));
    QString text;
    EXPECT_EQ(item.toString(&text, false, false), 0);
    EXPECT_EQ(text, "NAN");
}

TEST(SchedulerAudit, EventCarriesTheSchedulersSourceUserTagAndReasonAfterItsFirstComma) {
    ScopedSchedulerContext app;
    app.context.setKrvUserName("operator");
    zlt::ScriptedAuditTrail host;
    // Only the head up to the first comma goes: "Run," is dropped and the second comma stays in
    // "Quazle started, all fine". The next call has no comma, so its whole text becomes the
    // reason.
    EXPECT_EQ(ZltUtility::WriteToAuditTrail("group-id", "category-id", "Run,Quazle started, all fine", "FT-101"), 0);
    EXPECT_EQ(ZltUtility::WriteToAuditTrail("group-id", "category-id", "Scheduler launched", QString()), 0);
    const auto events = host.eventsWritten();
    ASSERT_EQ(events.size(), 2u);
    const zlt::AuditProperties expected = {
        {zlt::kAuditPropCategory, "category-id"},    {zlt::kAuditPropUser, "operator"},
        {zlt::kAuditPropSource, "Quazle Scheduler"}, {zlt::kAuditPropReason, "Quazle started, all fine"},
        {zlt::kAuditPropGroup, "group-id"},          {zlt::kAuditPropDeviceTag, "FT-101"}};
    // The whole list is compared, so the order of the properties counts too. It also gives the
    // positions used in the next checks: 3 is the reason and 5 the device tag, which a null
    // QString turns into an empty text.
    EXPECT_EQ(events[0], expected);
    EXPECT_EQ(events[1][3].second, "Scheduler launched");
    EXPECT_EQ(events[1][5].second, "");
}

// A run's event is told whole: a status text beginning with the tag loses only that head, a text of the run's own
// words keeps every word however many commas it holds.
TEST(SchedulerAudit, ARunsEventKeepsItsWholeTextWhateverCommasItHolds) {
    ScopedSchedulerContext app;
    zlt::ScriptedAuditTrail host;
    // The comma in the folder name is what makes this row count. Cut at its first comma, as
    // WriteToAuditTrail does with the text it is given, the event would begin with "b cannot be
    // made" and lose its opening words.
    const QString lease = QStringLiteral(
        "The meter's lease could not be taken (the folder /srv/a,b cannot be made): the test program's runs on this "
        "meter are not known, and this run is stored without the device log's values.");
    const struct {
        QString given;
        QString told;
    } cases[] = {{lease, lease},
                 {QStringLiteral("FT-104,Quazle Started."), QStringLiteral("Quazle Started.")},
                 {QStringLiteral("Quazle has been aborted: the scheduler was asked to end during the test"),
                  QStringLiteral("Quazle has been aborted: the scheduler was asked to end during the test")}};
    for (const auto& c : cases) AuditRunEvent(zlt::kAuditGroupProgram, zlt::kAuditCategoryOutcome, c.given, "FT-104");
    const auto events = host.eventsWritten();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i][3].second, cases[i].told);
        EXPECT_EQ(events[i][5].second, "FT-104");
    }
}

TEST(SchedulerAudit, RefusedEventsAndAMissingHostAreFailures) {
    // Declared outside the block so that it collects the lines of both hosts. The three texts
    // looked for differ, so an earlier line cannot satisfy a later check.
    zlt::test::LogCapture log;
    {
        zlt::ScriptedAuditTrail host;
        host.setWriteStatus(5003);
        EXPECT_EQ(ZltUtility::WriteToAuditTrail("g", "c", "reason", "FT-101"), 1);
        EXPECT_TRUE(log.contains("KRV ERROR: KRV File Server Not found"));
        host.setWriteStatus(5000);
        host.setPropertyStatus(zlt::kAuditPropUser, 5006);
        // The refused user property is only logged: with the write status at 5000 the call still
        // returns 0. The 5003 above made it return 1, so a refused write counts as a failure and a
        // refused user name does not.
        EXPECT_EQ(ZltUtility::WriteToAuditTrail("g", "c", "reason", "FT-101"), 0);
        EXPECT_TRUE(log.contains("AuditTrail KRV user failed with error code = 5006"));
    }
    // No host classes at all: nothing was recorded, so the caller hears of it.
    zlt::ScriptedAuditTrail none;
    none.unregister(zlt::kAuditEventProgId);
    none.unregister(zlt::kAuditBrokerProgId);
    EXPECT_EQ(ZltUtility::WriteToAuditTrail("g", "c", "reason", "FT-101"), 1);
    EXPECT_TRUE(log.contains("Exception in ZltUtility::WriteToAuditTrail"));
}

TEST(SchedulerLists, SortByDateTwiceGivesBothOrdersAndTextsCompareExactly) {
    QTreeWidget list;
    list.setColumnCount(6);
    const struct {
        qint64 data;
        const char* tag;
    } rows[] = {{1700000300, "b-tag"}, {1700000100, "B-tag"}, {1700000200, "a-tag"}};
    for (const auto& row : rows) {
        auto* item = new QTreeWidgetItem(&list);
        // The comparison is handed these numbers, not the items, and finds the row's texts through
        // them. Two rows with the same number could not be told apart.
        item->setData(0, kListItemDataRole, row.data);
        item->setText(1, QString::fromLatin1(row.tag));
    }
    auto sorted = [&](ListSortContext context) {
        std::vector<qint64> data{1700000300, 1700000100, 1700000200};
        std::sort(data.begin(), data.end(), [&](qint64 a, qint64 b) { return CompareListItems(a, b, context) < 0; });
        return data;
    };
    SetSortColumn(LIST_HISTORY, 4);
    ListSortContext context{&list, false, LIST_HISTORY};
    EXPECT_EQ(sorted(context), (std::vector<qint64>{1700000100, 1700000200, 1700000300}));
    context.largestFirst = !context.largestFirst;  // the second click on the header
    EXPECT_EQ(sorted(context), (std::vector<qint64>{1700000300, 1700000200, 1700000100}));

    // By text, case-sensitive: "B" sorts before "a" and "b".
    SetSortColumn(LIST_HISTORY, 1);
    context.largestFirst = false;
    // The texts in this order are B-tag, a-tag, b-tag. Ignoring case would put a-tag, 1700000200,
    // first.
    EXPECT_EQ(sorted(context), (std::vector<qint64>{1700000100, 1700000200, 1700000300}));
    EXPECT_EQ(CompareListItems(1700000100, 1700000100, context), 0);

    // The add-task list looks at the first four characters of column 0 only.
    list.topLevelItem(0)->setText(0, "HART--FT-1");
    list.topLevelItem(1)->setText(0, "HART--FT-2");
    EXPECT_EQ(CompareListItems(1700000300, 1700000100, {&list, false, LIST_ADD_TASK}), 0);
    // The sort column is kept per list outside the context, so the 1 set above would outlast this
    // test.
    SetSortColumn(LIST_HISTORY, 0);
}

TEST(SchedulerDialogs, ShowAndEnableListedControls) {
    QWidget dialog;
    QWidget* controls[3];
    for (int i = 0; i < 3; ++i) {
        controls[i] = new QWidget(&dialog);
        zlt::SetDlgCtrlID(controls[i], 100 + i);
    }
    // Qt reports a child as visible only while its parents are shown, so without this the checks
    // for true would fail.
    dialog.show();
    // The list ends at -1: 101 comes after it and stays visible. 999 matches no control and
    // changes nothing.
    ShowDlgItems(&dialog, false, {100, 102, 999, -1, 101});
    EXPECT_FALSE(controls[0]->isVisible());
    EXPECT_TRUE(controls[1]->isVisible());
    EXPECT_FALSE(controls[2]->isVisible());
    ShowDlgItems(&dialog, true, {102});
    EXPECT_TRUE(controls[2]->isVisible());
    EnableDlgItems(&dialog, false, {101, -1});
    EXPECT_FALSE(controls[1]->isEnabled());
    EXPECT_TRUE(controls[0]->isEnabled());
}

TEST(SchedulerUnits, DensityUsesTheSharedConversion) {
    EXPECT_NEAR(ConvertDensityToUnit(998.0f, 104), 10.14, 0.01);
    EXPECT_EQ(ConvertDensityToUnit(998.0f, 101), 0.0f);
    // Specific gravity: water is about 1.
    EXPECT_NEAR(ConvertDensityToUnit(998.0f, 90), 0.999, 0.001);
}

TEST(SchedulerConnection, UnknownServerAndStopsWithoutAServer) {
    EXPECT_EQ(OpcServerProgId(), "KRV.OPCServer.1");
    ProxyServer proxy;
    EXPECT_EQ(proxy.StartServer("PLANT-A", "No.Such.Server"), 1);
    // A failed start leaves no server behind, so a caller must check for null. StopServer then
    // answers 1 and can be called again with the same result.
    EXPECT_EQ(proxy.GetOPCServer(), nullptr);
    EXPECT_EQ(proxy.StopServer(), 1);
    EXPECT_EQ(proxy.StopServer(), 1);
}
