/*
 * Exercises the schedule store end to end: tasks go in through a CScheduleDeviceTaskInfo, change a
 * shared ScheduleDocument in memory, and reach an XML file that the document's saver writes on its
 * own thread. The fixture plays the application's start-up, collects the tasks handed to the
 * listener, scripts the answers to prompts and holds the clock still. Checks therefore look at
 * several places: the call's result, the handed tasks, the prompts, the log and the file. The file
 * may be read only after a Flush, and a reopened document shows what outlives a restart. Later
 * tests cover failing disks, unreadable files, concurrent readers and long random sequences of
 * changes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include "../device/LogCapture.h"
#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/SafeFile.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CXMLBase.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Compared with the whole prompt text, so a change of wording in the store has to be made here as
// well.
const QString kOverwriteQuestion = QStringLiteral("Do you want to overwrite the existing task?");

// The time text is "hour:minute,month/day/year,weekday mask", so "08:00,03/07/2012,4" means 08:00
// on 7 March 2012 with Tuesday's bit set. An empty group makes a task for a single device.
TaskInfo deviceTask(const QString& tag, int frequency, const QString& time, const QString& note = {},
                    const QString& group = {}) {
    TaskInfo t;
    t.tag = tag;
    t.groupName = group;
    t.frequency = frequency;
    t.scheduledTime = time;
    t.deviceOutput = 1;
    t.note = note;
    t.testName = QStringLiteral("Test of ") + tag;
    t.autoGenerateReport = 1;
    return t;
}

// Each test starts without a store file and with the host's device list in place. The open()
// helper can be called again at any point to act as a restart on the same file.
class ScheduleStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed time, 5 March 2012 09:00 UTC, shows up in results: the backup of a damaged
        // file is named after it.
        clock.clock.setTimeZone(QTimeZone::utc());
        clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(9, 0), Qt::UTC));
        path = ScheduleDocument::DefaultFilePath();
        // A file left by an earlier test would be loaded by the open() below, so it has to go
        // first.
        QFile::remove(path);
        installHostDeviceList();
        open();
    }

    // The application's start-up: a document on the store file, its host lookup and task list.
    void open() {
        if (doc) doc->Flush();  // the previous start's last change is on disk before it ends
        doc = std::make_shared<ScheduleDocument>();
        // The listener only appends. Tests that count handed tasks after several steps clear the
        // vector themselves, because a restart does not empty it.
        doc->SetTaskListener([this](const TaskInfo& t) { handed.push_back(t); });
        loaded = doc->Load();
    }
    // The fixture is put under the store's own file name before open() runs. Since open() first
    // flushes the previous document, that document must have no change still waiting, or it would
    // be written over the fixture.
    void openFixture(const QString& fixture) {
        installFixture(fixture, QFileInfo(path).fileName());
        open();
        // An ASSERT inside a helper leaves only the helper; the calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(loaded);
    }
    // Each call makes a new object over the same document, so stored data is shared between them.
    // Tests that read GetLastError keep one named object for both the change and the question.
    CScheduleDeviceTaskInfo store() const { return CScheduleDeviceTaskInfo(doc); }
    // The file once every change so far is written (the saver writes it on its own thread).
    QByteArray fileNow() const {
        doc->Flush();
        return readFile(path);
    }
    QDomDocument onDisk() const { return parseXml(fileNow()); }
    // The stored "Device" element of a tag, as the file holds it.
    QDomElement deviceOnDisk(const QString& tag) const {
        disk = onDisk();  // kept, so the element's parent stays reachable
        const QDomNodeList all = disk.elementsByTagName(QStringLiteral("Device"));
        // Searches group members and single-device tasks alike, in document order, and returns the
        // first match. Without a match the null element below goes back, whose attributes read as
        // empty.
        for (int i = 0; i < all.size(); ++i)
            if (all.item(i).toElement().attribute(QStringLiteral("KRVTag")) == tag) return all.item(i).toElement();
        return {};
    }
    const TaskInfo* handedTask(const QString& tag) const {
        // Looks from the newest entry back, so a tag handed on several times gives its latest
        // state. The pointer leads into the vector and is no longer valid once another task is
        // handed on or the vector is cleared.
        for (auto it = handed.rbegin(); it != handed.rend(); ++it)
            if (it->tag == tag) return &*it;
        return nullptr;
    }

    // The clock and the prompts are declared before the document, and members are destroyed in
    // reverse order, so both are still there while the document goes away.
    zlt::ScopedVirtualClock clock;
    zlt::ScopedScriptedPrompts prompts;
    QString path;
    std::shared_ptr<ScheduleDocument> doc;
    bool loaded = false;
    std::vector<TaskInfo> handed;
    // Mutable because the const lookup deviceOnDisk() fills it.
    mutable QDomDocument disk;
};

}  // namespace

TEST_F(ScheduleStoreTest, ANewStoreIsSavedWithTheFirstTaskInItsOwnLayout) {
    EXPECT_FALSE(loaded);  // no file yet
    // Loading alone creates nothing; the file first appears with a stored task.
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_EQ(store().AddDeviceTask(deviceTask("FT-101", Daily, "06:30,03/05/2012,0", "first")), 1);

    const QByteArray bytes = fileNow();
    // Layout is checked byte for byte: an empty Groups element precedes Devices, and the whole
    // document is a single line.
    EXPECT_TRUE(
        bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups/><Devices><Device "))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.endsWith("</Devices><GeneralInformation/></ScheduledInformation>")) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains('\n'));

    // The host's node with everything it carries, plus the store's attributes.
    const QDomElement d = deviceOnDisk("FT-101");
    // The first four values come from the host's list, the others from the task passed in. The
    // time text is stored exactly as given.
    const std::pair<const char*, const char*> expected[] = {{"KRVId", "dev-101"},
                                                            {"PlantServer", "opc-a"},
                                                            {"HartDeviceId", "1001"},
                                                            {"Protocol", "HART"},
                                                            {"TaskType", "0"},
                                                            {"DeviceOutput", "1"},
                                                            {"FrequencyValue", "0"},
                                                            {"ScheduledTime", "06:30,03/05/2012,0"},
                                                            {"Note", "first"},
                                                            {"TestName", "Test of FT-101"},
                                                            {"AutoGenerateReportStatus", "1"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(d.attribute(QString::fromLatin1(name)), value) << name;
    // On a stored device, "Name" holds the name of its group, so a single-device task must not
    // have one.
    EXPECT_FALSE(d.hasAttribute("Name"));

    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].tag, "FT-101");
    // SYSTEMTIME lists year, month, day of week, day, hour and minute. The third number holds the
    // schedule's weekday mask, here 0, not the weekday of the date.
    EXPECT_EQ(handed[0].nextRunTime, (SYSTEMTIME{2012, 3, 0, 5, 6, 30, 0, 0}));
    EXPECT_TRUE(handed[0].scheduleValid);
}

TEST_F(ScheduleStoreTest, EveryElementAndAttributeSurvivesLoadAndSave) {
    openFixture("schedule-small.xml");
    // Saves with no change made, so any difference comes from loading and writing alone. The
    // comparison is by elements and attributes, which leaves layout free.
    ASSERT_TRUE(doc->Save());
    const QDomDocument original = parseXml(readFile(fixturePath("schedule-small.xml")));
    EXPECT_EQ(domDifference(original, onDisk()), "");
    EXPECT_EQ(domDifference(original, parseXml(doc->ToXml())), "");

    // Texts that need escaping, a line break, non-ASCII, and a control character XML cannot hold.
    const QString note = QStringLiteral("a & <b> \"c\" 'd'\nnext line \u00fc\u20ac\U0001F600\x01.");
    ASSERT_EQ(store().AddDeviceTask(deviceTask("FT-201", RunOnce, "14:00,03/12/2012,0", note)), 1);
    // The restart makes the note travel through the file: escaped by the writer, then read back by
    // the parser.
    open();
    ASSERT_TRUE(loaded);
    QString expected = note;
    // XML 1.0 has no way to hold U+0001, not even escaped, so the store is expected to drop that
    // one character and keep the rest of the note.
    expected.remove(QChar(1));
    EXPECT_EQ(deviceOnDisk("FT-201").attribute("Note"), expected);
    // The host node's child elements come along.
    EXPECT_EQ(deviceOnDisk("FT-201").firstChildElement("Block").attribute("Name"), "TB");
    // Adding a single-device task may not disturb the groups, so that part still equals the
    // fixture.
    EXPECT_EQ(domDifference(original.documentElement().firstChildElement("Groups"),
                            onDisk().documentElement().firstChildElement("Groups")),
              "");
}

TEST_F(ScheduleStoreTest, LookUpsFindEveryDeviceByExactTagAndPassOverDevicesWithoutOne) {
    openFixture("schedule-small.xml");
    const CScheduleDeviceTaskInfo s = store();
    // "FT-110" follows a "Device" without a tag in the file.
    EXPECT_EQ(s.GetDeviceProtocol("FT-110"), "FF");
    EXPECT_EQ(s.GetDeviceTag("FT-110"), "FIT 110 & <B>");
    const QDomElement xml = parseXml(s.GetDeviceXml("FT-110").toUtf8()).documentElement();
    EXPECT_EQ(xml.attribute("KRVId"), "dev-110");
    EXPECT_EQ(xml.firstChildElement("Block").attribute("Name"), "TB");
    EXPECT_EQ(s.GetDeviceProtocol("FT-301"), "HART");  // a group member
    EXPECT_EQ(s.GetDeviceGroup("FT-301"), "Line 3");
    EXPECT_EQ(s.GetDeviceGroup("FT-110"), "");
    // Tags match by exact case, so "ft-110" counts as new although "FT-110" is stored. The empty
    // tag is new as well, despite the stored device that has no tag.
    EXPECT_TRUE(s.IsNewDevice("ft-110"));
    EXPECT_TRUE(s.IsNewDevice(""));
    EXPECT_FALSE(s.IsNewDevice("FT-302"));
    EXPECT_FALSE(s.IsNewGroup("Line 3"));
    EXPECT_TRUE(s.IsNewGroup("line 3"));
    EXPECT_EQ(s.GetDeviceXml("FT-999"), "");

    EXPECT_EQ(s.GetGroupCount(), 2);
    EXPECT_EQ(s.GetGroupName(0), "Line 3");
    EXPECT_EQ(s.GetGroupName(1), "Empty");
    // An index one past the end gives an empty text, not a failure; the same holds for the members
    // of a group below.
    EXPECT_EQ(s.GetGroupName(2), "");
    EXPECT_EQ(s.GetGroupDeviceCount(0), 2);
    EXPECT_EQ(s.GetGroupDeviceCount(1), 0);
    EXPECT_EQ(s.GetGroupDeviceTag(0, 1), "FT-302");
    EXPECT_EQ(s.GetGroupDeviceTag(0, 2), "");
    // The count includes the device without a tag, which takes index 0 and answers with an empty
    // text. Callers walking the indexes have to expect that.
    EXPECT_EQ(s.GetDeviceTaskCount(), 2);
    EXPECT_EQ(s.GetDeviceTaskTag(0), "");
    EXPECT_EQ(s.GetDeviceTaskTag(1), "FT-110");

    const auto customer = s.ReadCustomerInformation();
    ASSERT_TRUE(customer);
    EXPECT_EQ(customer->company, "Acme Plant");
    EXPECT_EQ(customer->contactName, "R. Ode");
    EXPECT_EQ(customer->telephoneNo, "+1 555 0100");
    EXPECT_EQ(customer->instrumentOwner, "Utilities");
}

TEST_F(ScheduleStoreTest, DialogRecordsReadTheStoredSettings) {
    openFixture("schedule-small.xml");
    CScheduleDeviceTaskInfo s = store();
    const GroupTaskInfo group = s.GetGroupTaskInfo("Line 3");
    EXPECT_EQ(group.groupName, "Line 3");
    EXPECT_EQ(group.frequency, Weekly);
    // The last number is the weekday mask: 10 is 2 + 8, Monday and Wednesday.
    EXPECT_EQ(group.scheduledTime, "06:30,03/05/2012,10");
    EXPECT_EQ(group.deviceOutput, 1);
    EXPECT_EQ(group.testName, "Weekly");
    EXPECT_EQ(group.autoGenerateReport, 1);

    CScheduleDeviceTaskInfo m = store();
    const TaskInfo member = m.GetGroupDeviceTaskInfo("Line 3", "FT-301");
    EXPECT_EQ(member.deviceOutput, 1);
    EXPECT_EQ(member.note, "inlet");

    CScheduleDeviceTaskInfo d = store();
    const TaskInfo single = d.GetDeviceTaskInfo("FT-110");
    EXPECT_EQ(single.frequency, RunOnce);
    // The month stays "3" without a leading zero, as it stands in the file: reading does not bring
    // the text into one form.
    EXPECT_EQ(single.scheduledTime, "14:00,3/12/2012,0");
    EXPECT_EQ(single.note, "first\nsecond \"line\" \u2013 \u00fc");
}

TEST_F(ScheduleStoreTest, LoadAllTasksGivesOneTaskPerMemberGroupsFirst) {
    openFixture("schedule-small.xml");
    EXPECT_EQ(store().LoadAllTasks(), 3);
    ASSERT_EQ(handed.size(), 3u);

    // A member runs on its group's schedule with its own settings.
    EXPECT_EQ(handed[0].tag, "FT-301");
    EXPECT_EQ(handed[0].groupName, "Line 3");
    EXPECT_EQ(handed[0].frequency, Weekly);
    EXPECT_EQ(handed[0].scheduledTime, "06:30,03/05/2012,10");
    // The stored date is handed on as it is, although 06:30 on 5 March is already past at the
    // fixture's 09:00. Loading does not move a task to its next run. The 10 is the weekday mask
    // again.
    EXPECT_EQ(handed[0].nextRunTime, (SYSTEMTIME{2012, 3, 10, 5, 6, 30, 0, 0}));
    EXPECT_EQ(handed[0].note, "inlet");
    EXPECT_EQ(handed[0].deviceOutput, 1);
    // A member that was given its own frequency and time keeps them.
    EXPECT_EQ(handed[1].tag, "FT-302");
    EXPECT_EQ(handed[1].groupName, "Line 3");
    EXPECT_EQ(handed[1].frequency, Daily);
    EXPECT_EQ(handed[1].scheduledTime, "22:15,03/06/2012,0");
    EXPECT_EQ(handed[1].deviceOutput, 2);
    EXPECT_EQ(handed[1].autoGenerateReport, 0);
    // The single task; the device without a tag and the empty group give none.
    EXPECT_EQ(handed[2].tag, "FT-110");
    EXPECT_EQ(handed[2].groupName, "");
    EXPECT_EQ(handed[2].frequency, RunOnce);
    EXPECT_EQ(handed[2].nextRunTime, (SYSTEMTIME{2012, 3, 0, 12, 14, 0, 0, 0}));
    for (const TaskInfo& t : handed) EXPECT_TRUE(t.scheduleValid) << t.tag.toStdString();
}

TEST_F(ScheduleStoreTest, OutOfRangeTimesAreRefusedOnLoadAndTheTaskShownAsInvalid) {
    zlt::test::LogCapture log;
    openFixture("schedule-bad-times.xml");
    const std::vector<TaskInfo> tasks = store().CollectAllTasks();
    ASSERT_EQ(tasks.size(), 4u);
    // Each reason is the piece of the status text that names what is wrong: an hour above 23, a
    // date that February does not have, or an unknown frequency code. The last row is a valid task
    // among refused ones.
    const struct {
        const char* tag;
        bool valid;
        const char* reason;
    } expected[] = {{"FT-101", false, "hour 25"},
                    {"FT-201", false, "2/31/2012"},
                    {"FT-202", false, "frequency 9"},
                    {"FT-102", true, ""}};
    // Rows are paired with tasks by position, so the size check above also keeps the index inside
    // the table.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(expected[i].tag);
        EXPECT_EQ(tasks[i].tag, expected[i].tag);
        EXPECT_EQ(tasks[i].scheduleValid, expected[i].valid);
        // A task has a status text exactly when its schedule is refused, so an empty status and a
        // valid schedule must agree.
        EXPECT_EQ(tasks[i].status.isEmpty(), expected[i].valid);
        EXPECT_TRUE(tasks[i].status.contains(QString::fromLatin1(expected[i].reason))) << tasks[i].status.toStdString();
        if (!expected[i].valid) {
            EXPECT_TRUE(log.contains(QStringLiteral("Task of %1: schedule").arg(expected[i].tag)));
        }
    }

    // The dialogs cannot store such a time either.
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-103", Daily, "24:00,03/05/2012,0")), 0);
    // 24:00 is refused because hours end at 23. The user gets one message quoting the time text,
    // and the tag remains new.
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_TRUE(prompts.service.requests()[0].text.contains("24:00,03/05/2012,0"));
    EXPECT_TRUE(store().IsNewDevice("FT-103"));
}

TEST_F(ScheduleStoreTest, OverwritingAStoredTagAsksFirst) {
    openFixture("schedule-small.xml");
    const QByteArray before = fileNow();
    const struct {
        // The refusal comes first, so that the bytes saved above still describe the file when they
        // are compared.
        int answer;
        int result;
    } cases[] = {{zlt::IDNO, 0}, {zlt::IDYES, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        prompts.service.script({c.answer});
        // Clearing in each round makes the later count of one handed task belong to the accepted
        // answer alone.
        handed.clear();
        EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-110", Weekly, "08:00,03/07/2012,4", "changed")), c.result);
        const auto requests = prompts.service.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().text, kOverwriteQuestion);
        EXPECT_EQ(requests.back().type, zlt::MB_YESNO | zlt::MB_ICONQUESTION);
        if (c.result == 0) {
            // Declining must leave no trace: the file keeps the same bytes and the listener hears
            // nothing.
            EXPECT_EQ(fileNow(), before);
            EXPECT_TRUE(handed.empty());
        }
    }
    const QDomElement d = deviceOnDisk("FT-110");
    EXPECT_EQ(d.attribute("FrequencyValue"), "1");
    EXPECT_EQ(d.attribute("ScheduledTime"), "08:00,03/07/2012,4");
    EXPECT_EQ(d.attribute("Note"), "changed");
    EXPECT_EQ(d.attribute("DeviceTag"), "FIT 110 & <B>");  // what the store does not write stays
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].frequency, Weekly);

    // An empty note leaves the stored one.
    prompts.service.script({zlt::IDYES});
    // Only the note is treated this way in this check: empty text means "no new note", so
    // "changed" from the accepted round is still there.
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-110", Weekly, "08:00,03/07/2012,4", "")), 1);
    EXPECT_EQ(deviceOnDisk("FT-110").attribute("Note"), "changed");
}

TEST_F(ScheduleStoreTest, AGroupMemberOverwrittenAsADeviceTaskStaysInItsGroupWithItsOwnSchedule) {
    openFixture("schedule-small.xml");
    // The tag is stored already, inside a group, so the overwrite question comes up for a device
    // task too and needs its answer ready.
    prompts.service.script({zlt::IDYES});
    ASSERT_EQ(store().AddDeviceTask(deviceTask("FT-301", Daily, "07:45,03/06/2012,0")), 1);
    EXPECT_EQ(deviceOnDisk("FT-301").parentNode().toElement().attribute("Name"), "Line 3");
    // The schedule is written on the member itself, and a member's own time takes precedence over
    // the time of its group.
    EXPECT_EQ(deviceOnDisk("FT-301").attribute("ScheduledTime"), "07:45,03/06/2012,0");
    ASSERT_NE(handedTask("FT-301"), nullptr);
    EXPECT_EQ(handedTask("FT-301")->groupName, "Line 3");
    EXPECT_EQ(handedTask("FT-301")->frequency, Daily);

    // After a restart the member still runs on its own schedule.
    open();
    // Empties the list so that the handed task found below can only come from loading the reopened
    // file.
    handed.clear();
    store().LoadAllTasks();
    ASSERT_NE(handedTask("FT-301"), nullptr);
    EXPECT_EQ(handedTask("FT-301")->frequency, Daily);
    EXPECT_EQ(handedTask("FT-301")->scheduledTime, "07:45,03/06/2012,0");
    EXPECT_EQ(handedTask("FT-301")->groupName, "Line 3");
}

TEST_F(ScheduleStoreTest, GroupsAreCreatedJoinedAndRewrittenInPlace) {
    // The first device of a new group gives the group its schedule; the call says 0 although it stored.
    EXPECT_EQ(store().AddGroupDeviceTask(deviceTask("FT-101", Weekly, "05:00,03/06/2012,2", "one", "Tanks")), 0);
    // The group exists now, so the call returns 1 and the daily 23:00 passed here is not used: the
    // member is stored without a time and runs on the group's weekly one.
    EXPECT_EQ(store().AddGroupDeviceTask(deviceTask("FT-102", Daily, "23:00,03/06/2012,0", "two", "Tanks")), 1);
    // Neither tag was stored before, so there was nothing to ask about.
    EXPECT_EQ(prompts.service.count(), 0);
    QDomElement group = onDisk().documentElement().firstChildElement("Groups").firstChildElement("Group");
    EXPECT_EQ(group.attribute("Name"), "Tanks");
    EXPECT_EQ(group.attribute("FrequencyValue"), "1");
    EXPECT_EQ(group.attribute("ScheduledTime"), "05:00,03/06/2012,2");
    EXPECT_EQ(group.elementsByTagName("Device").size(), 2);
    EXPECT_EQ(deviceOnDisk("FT-102").attribute("Name"), "Tanks");
    EXPECT_FALSE(deviceOnDisk("FT-102").hasAttribute("ScheduledTime"));
    EXPECT_EQ(handedTask("FT-102")->frequency, Weekly);  // the group's schedule
    EXPECT_EQ(handedTask("FT-102")->note, "two");

    // A single-device task named for the group is changed where it is; it does not move.
    ASSERT_EQ(store().AddDeviceTask(deviceTask("FT-201", RunOnce, "12:00,03/06/2012,0")), 1);
    prompts.service.script({zlt::IDYES});
    // The group name in the call does not move a stored device. It is rewritten under Devices and
    // gets no "Name", which would mark it as a member.
    EXPECT_EQ(store().AddGroupDeviceTask(deviceTask("FT-201", Daily, "12:00,03/06/2012,0", "moved?", "Tanks")), 1);
    EXPECT_EQ(deviceOnDisk("FT-201").parentNode().nodeName(), "Devices");
    EXPECT_EQ(deviceOnDisk("FT-201").attribute("Note"), "moved?");
    EXPECT_FALSE(deviceOnDisk("FT-201").hasAttribute("Name"));

    // A rewrite with a list that lacks FT-101 keeps it; the dialog's "protocol--tag" items are understood.
    GroupTaskInfo g;
    g.groupName = "Tanks";
    g.frequency = Monthly;
    g.scheduledTime = "04:00,03/20/2012,0";
    g.note = "all";
    // Each item is the protocol, two hyphens and the tag, so "HART--FT-102" means FT-102. FT-102
    // is a member already, while FT-103 joins here.
    g.deviceTags = QStringList{"HART--FT-102", "HART--FT-103"};
    // With 0 the rewrite goes ahead without a question, so the prompt count stays at one.
    g.askBeforeOverwrite = 0;
    handed.clear();
    EXPECT_EQ(store().AddOrUpdateGroupTask(g), 1);
    EXPECT_EQ(prompts.service.count(), 1);  // only the question above
    group = onDisk().documentElement().firstChildElement("Groups").firstChildElement("Group");
    EXPECT_EQ(group.attribute("FrequencyValue"), "2");
    QStringList members;
    for (QDomElement e = group.firstChildElement("Device"); !e.isNull(); e = e.nextSiblingElement("Device"))
        members << e.attribute("KRVTag") + "/" + e.attribute("Note");
    // Shows what became of each member: FT-101, not in the list, keeps its note "one"; FT-102
    // takes the group's note "all"; FT-103 is added at the end with the same note.
    EXPECT_EQ(members, (QStringList{"FT-101/one", "FT-102/all", "FT-103/all"}));
    // Every member, named in the list or not, is handed on with the group's new schedule.
    for (const char* tag : {"FT-101", "FT-102", "FT-103"}) {
        ASSERT_NE(handedTask(tag), nullptr) << tag;
        EXPECT_EQ(handedTask(tag)->frequency, Monthly) << tag;
        EXPECT_EQ(handedTask(tag)->scheduledTime, "04:00,03/20/2012,0") << tag;
    }

    // Asked and declined: nothing changes.
    const QByteArray before = fileNow();
    // The same record is sent again, this time with the question, so only the answer decides. The
    // call then returns 0 and the file stays byte for byte the same.
    g.askBeforeOverwrite = 1;
    prompts.service.script({zlt::IDNO});
    EXPECT_EQ(store().AddOrUpdateGroupTask(g), 0);
    EXPECT_EQ(fileNow(), before);
}

TEST_F(ScheduleStoreTest, ANewGroupTakesItsMemberList) {
    GroupTaskInfo g;
    g.groupName = "Line 9";
    g.frequency = TwiceMonthly;
    g.scheduledTime = "03:00,03/15/2012,0";
    g.deviceOutput = 2;
    g.testName = "Twice";
    // Both forms of a list item appear, a bare tag and one with its protocol in front.
    g.deviceTags = QStringList{"FT-301", "FF--FT-202"};
    EXPECT_EQ(store().AddOrUpdateGroupTask(g), 1);
    EXPECT_EQ(store().GetDeviceGroup("FT-301"), "Line 9");
    EXPECT_EQ(store().GetDeviceGroup("FT-202"), "Line 9");
    // A member created with the group takes over the group's device output, while its identifying
    // attributes come from the host's list.
    EXPECT_EQ(deviceOnDisk("FT-202").attribute("DeviceOutput"), "2");
    EXPECT_EQ(deviceOnDisk("FT-202").attribute("FFDeviceId"), "0011223344-FF-202");
    // One task per member is handed on, in list order, so index 1 is FT-202.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].frequency, TwiceMonthly);
}

TEST_F(ScheduleStoreTest, RenamingAGroupKeepsItsMembersAndSettings) {
    openFixture("schedule-small.xml");
    CScheduleDeviceTaskInfo s = store();
    // The new name comes first and the present name second.
    ASSERT_TRUE(s.RenameGroup("Line 4", "Line 3"));
    // Everything after this line is read from the file again, which proves that the rename was
    // saved and not just applied in memory.
    open();
    EXPECT_TRUE(store().IsNewGroup("Line 3"));
    CScheduleDeviceTaskInfo r = store();
    const GroupTaskInfo g = r.GetGroupTaskInfo("Line 4");
    EXPECT_EQ(g.frequency, Weekly);
    EXPECT_EQ(g.scheduledTime, "06:30,03/05/2012,10");
    EXPECT_EQ(store().GetDeviceGroup("FT-302"), "Line 4");
    // The group's name is repeated on each member, so a rename has to change the members as well
    // as the group element.
    EXPECT_EQ(deviceOnDisk("FT-301").attribute("Name"), "Line 4");

    // Onto a name that exists: refused with a message.
    EXPECT_FALSE(store().RenameGroup("Empty", "Line 4"));
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_TRUE(prompts.service.requests()[0].text.contains("Empty"));
    // The refused rename leaves the group under its old name.
    EXPECT_FALSE(store().IsNewGroup("Line 4"));
}

TEST_F(ScheduleStoreTest, AfterARunTheElementHoldingTheScheduleGetsTheNextDate) {
    openFixture("schedule-small.xml");
    // Only the date of this value is used. Its 06:30 differs from the 22:15 of FT-302 and the
    // 14:00 of FT-110, which both have to keep their own times.
    const QDateTime next(QDate(2012, 3, 12), QTime(6, 30));
    EXPECT_TRUE(store().UpdateScheduledTime("FT-301", next));  // member: its group's time changes
    EXPECT_TRUE(store().UpdateScheduledTime("FT-302", next));  // member with its own time
    EXPECT_TRUE(store().UpdateScheduledTime("FT-110", next));  // Run Once keeps its task, now dated
    EXPECT_FALSE(store().UpdateScheduledTime("FT-999", next));
    // The date update after a run is not handed to the listener, unlike a change made through the
    // add calls.
    EXPECT_TRUE(handed.empty());

    const QDomElement group = onDisk().documentElement().firstChildElement("Groups").firstChildElement("Group");
    // The rewritten date has no leading zero, "3/12/2012", while the hour and the weekday mask 10
    // are carried over unchanged.
    EXPECT_EQ(group.attribute("ScheduledTime"), "06:30,3/12/2012,10");
    // The member still has no time of its own. Had the date been written here, it would have
    // stopped following its group.
    EXPECT_FALSE(deviceOnDisk("FT-301").hasAttribute("ScheduledTime"));
    EXPECT_EQ(deviceOnDisk("FT-302").attribute("ScheduledTime"), "22:15,3/12/2012,0");
    EXPECT_EQ(deviceOnDisk("FT-110").attribute("ScheduledTime"), "14:00,3/12/2012,0");
}

TEST_F(ScheduleStoreTest, TagsTheHostNoLongerListsAreRefusedWithAMessage) {
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-999", Daily, "06:30,03/05/2012,0")), 0);
    EXPECT_EQ(store().AddGroupDeviceTask(deviceTask("FT-998", Daily, "06:30,03/05/2012,0", {}, "Ghosts")), 0);
    // Waits for the saver, so that a missing file means nothing was stored and not merely that
    // nothing was written yet.
    doc->Flush();
    EXPECT_FALSE(QFile::exists(path));  // nothing stored, no empty group left behind
    ASSERT_EQ(prompts.service.count(), 2);
    EXPECT_TRUE(prompts.service.requests()[0].text.contains("FT-999"));
    EXPECT_TRUE(prompts.service.requests()[1].text.contains("FT-998"));
    EXPECT_TRUE(store().IsNewGroup("Ghosts"));

    GroupTaskInfo g;
    g.groupName = "Mixed";
    g.scheduledTime = "06:30,03/05/2012,0";
    // One tag is known and one is not. The known one is stored and the call returns 1, while the
    // other is reported both in the last error and in a prompt.
    g.deviceTags = QStringList{"FT-101", "FT-997"};
    CScheduleDeviceTaskInfo s = store();
    EXPECT_EQ(s.AddOrUpdateGroupTask(g), 1);
    EXPECT_EQ(store().GetDeviceGroup("FT-101"), "Mixed");
    EXPECT_TRUE(s.GetLastError().contains("FT-997"));
    EXPECT_TRUE(prompts.service.requests().back().text.contains("FT-997"));

    // Nor is a task without a tag or group.
    EXPECT_EQ(store().AddDeviceTask(deviceTask("", Daily, "06:30,03/05/2012,0")), 0);
    EXPECT_EQ(store().AddGroupDeviceTask(deviceTask("FT-102", Daily, "06:30,03/05/2012,0")), 0);
    // Two refused tags, one partly stored group and the two calls above make five messages.
    EXPECT_EQ(prompts.service.count(), 5);
}

// The host's list is read once for many copies, but a list the export replaced (or changed in place) is read
// again: a device it added is stored, one it dropped is refused.
TEST_F(ScheduleStoreTest, AReplacedHostListIsReadAgain) {
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-101", Daily, "06:30,03/05/2012,0")), 1);
    const QString listPath = CKrvDeviceList::GetDeviceListPath();
    QFile in(listPath);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray list = in.readAll();
    in.close();
    // The lambda edits one buffer held outside it, so the replacements add up: the second list
    // still contains FT-902 from the first.
    const auto replace = [&](const QByteArray& from, const QByteArray& to, bool inPlace) {
        list.replace(from, to);
        if (inPlace) {
            // Truncating keeps the same file and changes its content, so a reader cannot notice
            // the change by the file having been swapped.
            QFile out(listPath);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(list);
        } else {
            // QSaveFile writes a temporary file and moves it into place on commit, so the path
            // then leads to a new file.
            QSaveFile out(listPath);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(list);
            ASSERT_TRUE(out.commit());
        }
    };
    replace("KRVTag=\"FT-102\"", "KRVTag=\"FT-902\"", false);
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-902", Daily, "06:30,03/05/2012,0")), 1);
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-102", Daily, "06:30,03/05/2012,0")), 0);
    // Rewritten in place to the same size, a little later.
    replace("KRVTag=\"FT-103\"", "KRVTag=\"FT-903\"", true);
    QFile touched(listPath);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // The tag has the same length as the one it replaces, so the size gives no hint. Moving the
    // modification time five seconds on leaves a difference even if both writes fall within one
    // tick of the file system's clock.
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-903", Daily, "06:30,03/05/2012,0")), 1);
    EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-103", Daily, "06:30,03/05/2012,0")), 0);
}

TEST_F(ScheduleStoreTest, DeletesRemoveTheTaskWhereverItIsAndItsSettings) {
    openFixture("schedule-small.xml");
    CEmailAccountInfo email;
    CCustomerInfo customer;
    ASSERT_TRUE(email.Open(CEmailAccountInfo::DefaultFilePath()));
    ASSERT_TRUE(customer.Open(CCustomerInfo::DefaultFilePath()));
    // Both settings files get the same four entries, from general to particular: the default, a
    // group, a member of that group and a single device. Each delete below should remove one or
    // more of the particular ones.
    for (CXMLBase* settings : std::initializer_list<CXMLBase*>{&email, &customer}) {
        ASSERT_TRUE(settings->SetTaskInfo({{"To", "default"}}, {}, {}));
        ASSERT_TRUE(settings->SetTaskInfo({{"To", "group"}}, {}, "Line 3"));
        ASSERT_TRUE(settings->SetTaskInfo({{"To", "member"}}, "FT-302", "Line 3"));
        ASSERT_TRUE(settings->SetTaskInfo({{"To", "single"}}, "FT-110", {}));
    }
    // The document receives plain pointers to local objects. The restart at the end of the test
    // replaces it with one that does not hold them.
    doc->SetSettingsStores(&email, &customer);

    EXPECT_TRUE(store().DeleteDeviceTask("FT-110"));
    EXPECT_TRUE(store().IsNewDevice("FT-110"));
    EXPECT_TRUE(store().DeleteGroupDevice("Line 3", "FT-302"));
    EXPECT_TRUE(store().IsNewDevice("FT-302"));
    EXPECT_FALSE(store().IsNewDevice("FT-301"));
    for (CXMLBase* settings : std::initializer_list<CXMLBase*>{&email, &customer}) {
        TextMap values;
        ASSERT_TRUE(settings->GetTaskInfo(values, "FT-110", {}));
        // With its own entry gone, the device falls back to the default value.
        EXPECT_EQ(values["To"], "default");
        // Emptied first, so that a value left from the previous lookup cannot pass for an answer.
        values.clear();
        ASSERT_TRUE(settings->GetTaskInfo(values, "FT-302", "Line 3"));
        // For a member the fallback goes one level at a time: its own entry is gone, but the
        // group's is still there and wins over the default.
        EXPECT_EQ(values["To"], "group");
    }

    EXPECT_TRUE(store().DeleteGroupTask("Line 3"));
    EXPECT_TRUE(store().IsNewGroup("Line 3"));
    EXPECT_TRUE(store().IsNewDevice("FT-301"));
    for (CXMLBase* settings : std::initializer_list<CXMLBase*>{&email, &customer}) {
        TextMap values;
        ASSERT_TRUE(settings->GetTaskInfo(values, "FT-301", "Line 3"));
        // The group's entry went with the group, so a former member now gets the default.
        EXPECT_EQ(values["To"], "default");
        // The files hold it too.
        EXPECT_EQ(parseXml(readFile(settings->GetFilePath())).elementsByTagName("Task").size(), 1);
    }

    open();
    EXPECT_EQ(store().CollectAllTasks().size(), 0u);
    EXPECT_EQ(store().GetGroupCount(), 1);  // "Empty"
}

// Retiring an area's meters removes many tasks in one step: the store and both settings files end exactly as the
// same deletes one by one leave them, a member named with another group than its own stays, and nothing else goes.
TEST_F(ScheduleStoreTest, ManyTasksDeletedAtOnceEndAsTheSameDeletesOneByOne) {
    // Runs the whole scene from the fixture, deleting one way or the other, and returns the bytes
    // of the store and of both settings files, so the two runs can be compared exactly.
    const auto run = [this](bool atOnce) {
        openFixture("schedule-small.xml");
        CEmailAccountInfo email;
        CCustomerInfo customer;
        EXPECT_TRUE(email.Open(CEmailAccountInfo::DefaultFilePath()));
        EXPECT_TRUE(customer.Open(CCustomerInfo::DefaultFilePath()));
        for (CXMLBase* settings : std::initializer_list<CXMLBase*>{&email, &customer}) {
            // Both runs use the same settings files, so each starts from an empty document;
            // otherwise the second would begin with what the first left.
            EXPECT_TRUE(settings->CreateNewDocument());
            EXPECT_TRUE(settings->SetTaskInfo({{"To", "default"}}, {}, {}));
            EXPECT_TRUE(settings->SetTaskInfo({{"To", "member"}}, "FT-302", "Line 3"));
            EXPECT_TRUE(settings->SetTaskInfo({{"To", "single"}}, "FT-110", {}));
            EXPECT_TRUE(settings->SetTaskInfo({{"To", "kept"}}, "FT-301", "Line 3"));
        }
        doc->SetSettingsStores(&email, &customer);
        const std::vector<CScheduleDeviceTaskInfo::TaskToDelete> doomed = {
            {"Line 3", "FT-302"},  // a member of its own group
            {"", "FT-110"},        // a single-device task
            {"Line 9", "FT-301"},  // named with a group it is not in: stays
            {"", "FT-999"},        // not stored at all
        };
        if (atOnce) {
            // Returns true although two of the four entries match nothing, and so do the single
            // deletes below: a task that is not there is no failure.
            EXPECT_TRUE(store().DeleteTasks(doomed));
        } else {
            for (const auto& task : doomed)
                EXPECT_TRUE(task.group.isEmpty() ? store().DeleteDeviceTask(task.tag)
                                                 : store().DeleteGroupDevice(task.group, task.tag));
        }
        // The document outlives these two local objects, so its pointers to them are dropped
        // before the lambda returns.
        doc->SetSettingsStores(nullptr, nullptr);
        // The flush inside fileNow() also leaves no change waiting, which the next run needs
        // before it puts its fixture in place.
        return std::array<QByteArray, 3>{fileNow(), email.ToXml(), customer.ToXml()};
    };
    const auto oneByOne = run(false);
    const auto atOnce = run(true);
    EXPECT_EQ(atOnce[0], oneByOne[0]);
    EXPECT_EQ(atOnce[1], oneByOne[1]);
    EXPECT_EQ(atOnce[2], oneByOne[2]);
    // The document now open is that of the second run, so these checks describe the combined
    // delete.
    EXPECT_TRUE(store().IsNewDevice("FT-302"));
    EXPECT_TRUE(store().IsNewDevice("FT-110"));
    EXPECT_FALSE(store().IsNewDevice("FT-301"));
    // FT-301 was named with a group it does not belong to, so both its task and its settings entry
    // stay.
    EXPECT_TRUE(atOnce[1].contains("kept"));
    EXPECT_FALSE(atOnce[1].contains("single"));
}

// Thousands of tasks go in one pass: the store keeps the others in their order and finds each of them afterwards.
TEST_F(ScheduleStoreTest, ThousandsOfTasksDeletedAtOnceLeaveTheOthersInTheirOrder) {
    QByteArray xml =
        "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups><Group Name=\"Area\" "
        "FrequencyValue=\"0\" ScheduledTime=\"06:30,03/05/2012,0\">";
    // Half are members of one group and half single-device tasks, 3000 of each, so both parts of
    // the tree lose many elements spread between others that stay.
    constexpr int kTasks = 6000;
    for (int i = 0; i < kTasks / 2; ++i)
        xml += QStringLiteral("<Device KRVTag=\"G-%1\" Name=\"Area\"/>").arg(i).toUtf8();
    xml += "</Group></Groups><Devices>";
    for (int i = 0; i < kTasks / 2; ++i)
        xml += QStringLiteral("<Device KRVTag=\"S-%1\" FrequencyValue=\"0\" ScheduledTime=\"06:30,03/05/2012,0\"/>")
                   .arg(i)
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    writeFile(path, xml);
    open();
    ASSERT_TRUE(loaded);
    std::vector<CScheduleDeviceTaskInfo::TaskToDelete> doomed;
    // Every other member and every third single task.
    for (int i = 0; i < kTasks / 2; i += 2) doomed.push_back({"Area", QStringLiteral("G-%1").arg(i)});
    // Multiples of 3 go here and even numbers above: 1000 single tasks and 1500 members, which
    // leaves 2000 and 1500.
    for (int i = 0; i < kTasks / 2; i += 3) doomed.push_back({"", QStringLiteral("S-%1").arg(i)});
    EXPECT_TRUE(store().DeleteTasks(doomed));
    QStringList left;
    for (const TaskInfo& task : store().CollectAllTasks()) left << task.tag;
    QStringList expected;
    for (int i = 1; i < kTasks / 2; i += 2) expected << QStringLiteral("G-%1").arg(i);
    // Members come first in the collected tasks, so the expected list holds the odd G numbers and
    // then the S numbers not divisible by 3.
    for (int i = 0; i < kTasks / 2; ++i)
        if (i % 3 != 0) expected << QStringLiteral("S-%1").arg(i);
    EXPECT_EQ(left, expected);
    for (const auto& task : doomed) EXPECT_TRUE(store().IsNewDevice(task.tag)) << task.tag.toStdString();
    EXPECT_FALSE(store().IsNewDevice("G-1"));
    // The restart writes the result and reads it again, so the 3500 remaining tasks are counted
    // from the file.
    open();
    EXPECT_EQ(store().CollectAllTasks().size(), std::size_t(expected.size()));
}

TEST_F(ScheduleStoreTest, DeletingADeviceTaskFindsItOutsideTheSingleTasksToo) {
    openFixture("schedule-small.xml");
    zlt::test::LogCapture log;
    EXPECT_TRUE(store().DeleteDeviceTask("FT-301"));
    EXPECT_TRUE(deviceOnDisk("FT-301").isNull());
    EXPECT_EQ(store().GetGroupDeviceCount(0), 1);
    EXPECT_TRUE(log.contains("Task of FT-301 deleted from Group Line 3"));
}

TEST_F(ScheduleStoreTest, ADamagedOrCutFileIsKeptAsABackupAndReported) {
    for (const char* fixture : {"schedule-cut.xml", "schedule-damaged.xml"}) {
        SCOPED_TRACE(fixture);
        // Captured anew in each round, so the message about the damage must come from the file of
        // that round.
        zlt::test::LogCapture log;
        installFixture(fixture, QFileInfo(path).fileName());
        // The count of prompts runs on through both rounds, so each round compares with its own
        // starting value.
        const int promptsBefore = prompts.service.count();
        open();
        EXPECT_FALSE(loaded);

        const QStringList backups =
            QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + ".damaged-*"}, QDir::Files);
        ASSERT_EQ(backups.size(), 1);
        const QString backup = QFileInfo(path).absolutePath() + "/" + backups[0];
        EXPECT_EQ(readFile(backup), readFile(fixturePath(fixture)));
        // The suffix is the fixture's clock as date and time: 5 March 2012, 09:00:00.
        EXPECT_EQ(backups[0], QFileInfo(path).fileName() + ".damaged-20120305-090000");
        ASSERT_EQ(prompts.service.count(), promptsBefore + 1);
        EXPECT_TRUE(prompts.service.requests().back().text.contains(backups[0]));
        EXPECT_TRUE(log.contains("is damaged"));

        // The store goes on empty; its first change writes a new file.
        EXPECT_EQ(store().GetGroupCount(), 0);
        EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-101", Daily, "06:30,03/05/2012,0")), 1);
        EXPECT_EQ(onDisk().documentElement().tagName(), "ScheduledInformation");
        // The clock stands still, so the second round's backup gets the same name. Removing this
        // one keeps the expected count at one.
        QFile::remove(backup);
    }
}

TEST_F(ScheduleStoreTest, AFailedSaveIsReportedAndTheChangeStillApplies) {
    const QString folder = zlt::Folders::dataFile("read-only");
    ASSERT_TRUE(QDir().mkpath(folder));
    openPathForEveryone(folder);
    openPathForEveryone(CKrvDeviceList::GetDeviceListPath());
    // Reading and entering the folder stay allowed, but nobody may create a file in it, so the
    // save has to fail.
    QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString file = folder + "/ScheduleDeviceTaskInformation.xml";
    // The body returns the number of the step that went wrong and 0 when all went well, so the
    // final comparison tells which step it was.
    const int result = runUnprivileged([&] {
        auto readOnly = std::make_shared<ScheduleDocument>(file);
        readOnly->Load();
        CScheduleDeviceTaskInfo s(readOnly);
        // The result is 1 because the change is accepted in memory at once; the failure of the
        // write comes later, from the saver.
        if (s.AddDeviceTask(deviceTask("FT-101", Daily, "06:30,03/05/2012,0")) != 1) return 1;
        // Written on the saver's thread; its failure is logged and posted to this (the GUI) thread.
        if (readOnly->Flush() || readOnly->LastSaveError().isEmpty()) return 2;
        // Delivers the posted notice. Before this the prompt count would still be 0.
        QCoreApplication::processEvents();
        if (prompts.service.count() != 1 || !prompts.service.requests()[0].text.contains("could not be saved"))
            return 3;
        if (QFile::exists(file)) return 4;
        if (s.IsNewDevice("FT-101")) return 5;  // the change still applies
        // The date update after a run is unattended: logged and reported to the caller, never shown.
        if (s.UpdateScheduledTime("FT-101", QDateTime(QDate(2012, 3, 6), QTime(6, 30)))) return 6;
        if (!s.GetLastError().contains("could not be saved") || prompts.service.count() != 1) return 7;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(ScheduleStoreTest, ReadersOnOtherThreadsSeeWholeTasksWhileTheDialogChangesThem) {
    openFixture("schedule-small.xml");
    // The writer often stores a tag that exists, which asks each time; a standing answer lets the
    // loop run without a script.
    prompts.service.setDefaultAnswer(zlt::IDYES);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    auto reader = [&] {
        // Each reader has its own object, so the two threads and the writer share only the
        // document.
        CScheduleDeviceTaskInfo s(doc);
        while (!stop) {
            // FT-101 comes and goes while this runs, so an empty answer is allowed. An answer that
            // has content must be the whole element of that tag.
            const QString xml = s.GetDeviceXml("FT-101");
            if (!xml.isEmpty() && parseXml(xml.toUtf8()).documentElement().attribute("KRVTag") != "FT-101") ++bad;
            if (s.GetDeviceXml("FT-110").isEmpty()) ++bad;  // never touched by the writer
            for (const TaskInfo& t : s.CollectAllTasks())
                if (t.tag.isEmpty()) ++bad;
            ++reads;
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    // Changes no longer wait for the file: the writer goes on until the readers have read alongside it.
    for (int i = 0; i < 40 || reads < 4; ++i) {
        CScheduleDeviceTaskInfo w(doc);
        w.AddDeviceTask(
            deviceTask("FT-101", Daily, QStringLiteral("06:%1,03/05/2012,0").arg(i % 60, 2, 10, QChar('0'))));
        w.UpdateScheduledTime("FT-301", QDateTime(QDate(2012, 3, 5 + i % 20), QTime(6, 30)));
        // Deletes only in odd rounds, so the add alternates between creating the task and
        // overwriting the one left by the even round before.
        if (i % 2) w.DeleteDeviceTask("FT-101");
    }
    // Both readers must have ended before the counters are judged and the document is taken down.
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);
}

// A disk that is full, or fills up part-way through the file: the change is refused with a message, the file keeps
// every task, and the next start reads it whole (nothing is taken for damaged).
TEST_F(ScheduleStoreTest, AFullDiskKeepsTheStoreWholeAndSaysSo) {
    // Takes the hook away however the test ends. A failed ASSERT returns early, and the hook would
    // otherwise break the writes of later tests.
    struct HookReset {
        ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
    } reset;
    struct Case {
        const char* what;
        long room;  // bytes the disk still takes
    };
    // The fixture is saved before the hook is installed in each round, so only the write after the
    // change meets the full disk.
    for (const Case& c : {Case{"no room at all", 0}, Case{"room for part of the file", 300}}) {
        SCOPED_TRACE(c.what);
        openFixture("schedule-small.xml");
        const QByteArray before = fileNow();
        const int promptsBefore = prompts.service.count();
        // The lambda keeps its own count of remaining room from one call to the next, and reports
        // a full disk as write() does: -1 with errno set to ENOSPC.
        zlt::setSafeFileWriteHookForTest([left = c.room](int fd, const char* data, unsigned long size) mutable {
            if (left <= 0) {
                errno = ENOSPC;
                return -1L;
            }
            // A write may be cut short: with 300 bytes left, a larger request writes 300 and
            // returns that number, and the next call fails. This leaves a partly written file
            // behind for the saver to deal with.
            const long written = ::write(fd, data, std::min<unsigned long>(size, static_cast<unsigned long>(left)));
            left -= written;
            return written;
        });
        // The task is accepted in memory even so; the Flush below is what reports the failure.
        EXPECT_EQ(store().AddDeviceTask(deviceTask("FT-201", Daily, "06:30,03/05/2012,0")), 1);
        EXPECT_FALSE(doc->Flush());
        QCoreApplication::processEvents();  // the saver's notice is posted to this (the GUI) thread
        ASSERT_EQ(prompts.service.count(), promptsBefore + 1);
        EXPECT_TRUE(prompts.service.requests().back().text.contains("could not be saved"));
        EXPECT_TRUE(prompts.service.requests().back().text.contains("No space left"));
        // The hook is still in place here, so the flush inside fileNow() cannot write the file
        // either.
        EXPECT_EQ(fileNow(), before);
        zlt::setSafeFileWriteHookForTest(nullptr);

        open();
        EXPECT_TRUE(loaded);
        // The new task existed in memory only, so the restarted store, which reads the old file,
        // does not know it.
        EXPECT_TRUE(store().IsNewDevice("FT-201"));
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"}, QDir::Files), QStringList());
    }
}

// A store the program may not read is not damaged: it is left as it is, the user is told, and no change is ever
// written over it (the folder here lets anyone write, so only the store's own refusal keeps the file).
TEST_F(ScheduleStoreTest, AStoreThatCannotBeReadIsLeftAsItIsAndNeverWrittenOver) {
    const QString folder = zlt::Folders::dataFile("unreadable");
    ASSERT_TRUE(QDir().mkpath(folder));
    openPathForEveryone(folder);
    openPathForEveryone(CKrvDeviceList::GetDeviceListPath());
    // Qt's flags for read, write and execute for the owner, the user, the group and others
    // together.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    const QString file = folder + "/ScheduleDeviceTaskInformation.xml";
    const QByteArray stored = readFile(fixturePath("schedule-small.xml"));
    ASSERT_TRUE(writeFile(file, stored));
    // An empty set of permissions: the file exists but cannot be opened for reading.
    QFile::setPermissions(file, QFileDevice::Permissions());
    const int result = runUnprivileged([&] {
        // This document hides the fixture's member of the same name inside the body, and it works
        // on the unreadable file.
        auto doc = std::make_shared<ScheduleDocument>(file);
        if (doc->Load()) return 1;
        if (prompts.service.count() != 1 || !prompts.service.requests()[0].text.contains("not written over")) return 2;
        CScheduleDeviceTaskInfo s(doc);
        s.AddDeviceTask(deviceTask("FT-101", Daily, "06:30,03/05/2012,0"));
        if (!s.GetLastError().contains("not written over")) return 3;
        // An explicit Save has to refuse as well, not just the save that follows a change.
        if (doc->Save()) return 4;
        // The listing must hold the store file alone: no backup, since nothing is damaged, and no
        // temporary file left from a write.
        if (QDir(folder).entryList(QDir::Files) != QStringList{"ScheduleDeviceTaskInformation.xml"}) return 5;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(file), stored);
}

// The store's lookups by tag and group name are kept up to date through every change rather than built again from
// the whole tree: after each step of a seeded sequence of creations, edits, renames and deletions of every kind (on
// a store holding a tag twice, a device without a tag and groups of members), they are exactly those a walk over the
// tree gives, and the file written by the saver is the store as it stands.
TEST_F(ScheduleStoreTest, TheLookupsStayExactThroughAnySequenceOfChanges) {
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?><ScheduledInformation><Groups>";
    for (const char* group : {"A", "B", "C"}) {
        xml += QStringLiteral("<Group Name=\"%1\" FrequencyValue=\"0\" ScheduledTime=\"06:30,03/05/2012,0\">")
                   .arg(QLatin1String(group))
                   .toUtf8();
        // Gives members A-0 to A-19, and the same for B and C, so renames and deletes of a group
        // move many tags at once.
        for (int i = 0; i < 20; ++i)
            xml += QStringLiteral("<Device KRVTag=\"%1-%2\" Name=\"%1\"/>").arg(QLatin1String(group)).arg(i).toUtf8();
        xml += "</Group>";
    }
    xml += "</Groups><Devices><Device FrequencyValue=\"0\"/>";
    // A-3 is stored twice: as a member and as a single-device task after it.
    for (const QString& tag : QStringList{"A-3", "S-0", "S-1", "S-2", "S-3", "S-4", "S-5", "S-6", "S-7", "S-8"})
        xml += QStringLiteral("<Device KRVTag=\"%1\" FrequencyValue=\"0\" ScheduledTime=\"06:30,03/05/2012,0\"/>")
                   .arg(tag)
                   .toUtf8();
    xml += "</Devices><GeneralInformation/></ScheduledInformation>";
    writeFile(path, xml);
    open();
    ASSERT_TRUE(loaded);
    // Every tag is a device of the host's.
    doc->SetHostNodeLookup([](const QString& tag) {
        std::unique_ptr<XmlNode> node = XmlNode::element(QStringLiteral("Device"));
        node->appendAttribute(QStringLiteral("KRVTag"), tag);
        node->appendAttribute(QStringLiteral("Protocol"), QStringLiteral("HART"));
        return node;
    });
    // The lookup by tag comes before the first change on purpose: from here on the store has to
    // keep its lookups in step with each change.
    ASSERT_FALSE(store().IsNewDevice("A-3"));  // the lookups built once, from the file
    ASSERT_TRUE(doc->LookupsMatchTree());

    // A fixed seed gives the same sequence in each run, so a failing step can be reached again.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would divide by zero. Callers still
    // have to check for an empty list before using it as an index.
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(random() % n); };
    int next = 0, groups = 0;
    for (int step = 0; step < 300; ++step) {
        // A copy of the tasks as they stand before the step. The pointers from any() lead into it
        // and therefore stay valid while the store itself changes.
        const std::vector<TaskInfo> stored = store().CollectAllTasks();
        const auto any = [&]() -> const TaskInfo* { return stored.empty() ? nullptr : &stored[below(stored.size())]; };
        QStringList groupNames;
        for (const TaskInfo& t : stored)
            if (!t.groupName.isEmpty() && !groupNames.contains(t.groupName)) groupNames << t.groupName;
        const auto anyGroup = [&] {
            // Returns an empty name when no stored task is in a group. Groups without members are
            // not in this list, as it is gathered from tasks.
            return groupNames.isEmpty() ? QString() : groupNames[qsizetype(below(groupNames.size()))];
        };
        const unsigned op = random() % 9;
        SCOPED_TRACE(testing::Message() << "step " << step << ", change " << op);
        switch (op) {
            case 0: {
                // Begins with a tag that is not stored and adds one to eight random picks. The
                // same task can be drawn twice, so repeated entries are covered too.
                std::vector<CScheduleDeviceTaskInfo::TaskToDelete> doomed{{QString(), QStringLiteral("not-stored")}};
                for (std::size_t i = 0, n = 1 + below(8); i < n; ++i)
                    if (const TaskInfo* t = any()) doomed.push_back({t->groupName, t->tag});
                store().DeleteTasks(doomed);
                break;
            }
            case 1:
                if (const TaskInfo* t = any(); t && t->groupName.isEmpty()) store().DeleteDeviceTask(t->tag);
                break;
            case 2:
                if (const TaskInfo* t = any(); t && !t->groupName.isEmpty())
                    store().DeleteGroupDevice(t->groupName, t->tag);
                break;
            case 3:
                // Carried out in about a third of the draws, since it can remove 20 tasks or more
                // and would soon empty the store.
                if (below(3) == 0) store().DeleteGroupTask(anyGroup());
                break;
            case 4:
                store().AddDeviceTask(dailyTask(QStringLiteral("N-%1").arg(next++)),
                                      CScheduleDeviceTaskInfo::IfStored::Overwrite);
                break;
            case 5: {
                TaskInfo t = dailyTask(QStringLiteral("N-%1").arg(next++));
                // About one time in three the device opens a new group, otherwise it joins a
                // stored one. The next line covers the case of no group being left.
                t.groupName = below(3) == 0 ? QStringLiteral("G-%1").arg(groups++) : anyGroup();
                if (t.groupName.isEmpty()) t.groupName = QStringLiteral("G-%1").arg(groups++);
                store().AddGroupDeviceTask(t, CScheduleDeviceTaskInfo::IfStored::Overwrite);
                break;
            }
            case 6:
                // The new name is numbered by a counter, so it differs from the earlier generated
                // ones.
                if (const QString from = anyGroup(); !from.isEmpty())
                    store().RenameGroup(QStringLiteral("G-%1").arg(groups++), from);
                break;
            case 7: {
                // A new group, or one rewritten, naming new devices and stored ones.
                GroupTaskInfo g;
                g.groupName = below(2) ? QStringLiteral("G-%1").arg(groups++) : anyGroup();
                if (g.groupName.isEmpty()) g.groupName = QStringLiteral("G-%1").arg(groups++);
                g.frequency = Weekly;
                g.scheduledTime = QStringLiteral("05:00,03/06/2012,2");
                g.askBeforeOverwrite = 0;
                QStringList members;
                for (std::size_t i = 0, n = below(4); i < n; ++i) members << QStringLiteral("N-%1").arg(next++);
                // Up to two tags that are already stored join the list next to the new ones,
                // possibly from another group or from the single-device tasks.
                for (std::size_t i = 0, n = below(3); i < n; ++i)
                    if (const TaskInfo* t = any()) members << t->tag;
                g.deviceTags = members;
                store().AddOrUpdateGroupTask(g);
                break;
            }
            default:
                // An edit of a stored task where it is.
                if (const TaskInfo* t = any()) {
                    // Tag and group stay as stored and only the settings change, so this step
                    // tests a change of an element that does not move.
                    TaskInfo edit = dailyTask(t->tag);
                    edit.groupName = t->groupName;
                    edit.note = QStringLiteral("edited %1").arg(step);
                    if (edit.groupName.isEmpty())
                        store().AddDeviceTask(edit, CScheduleDeviceTaskInfo::IfStored::Overwrite);
                    else
                        store().AddGroupDeviceTask(edit, CScheduleDeviceTaskInfo::IfStored::Overwrite);
                }
                break;
        }
        // Checked after each step and not just at the end, so the trace names the very change that
        // broke the lookups.
        ASSERT_TRUE(doc->LookupsMatchTree());
    }
    // After the last change is flushed, the saver's file has to equal the document in memory byte
    // for byte.
    EXPECT_EQ(fileNow(), doc->ToXml());
}
