/*
 * Checks two pieces the scheduler relies on: reading one device's fields out of its XML, and
 * naming the machine's time zone from a loaded list. The device tests build a CDeviceInfo either
 * from text a schedule document returns for a tag or from elements written inline, then compare
 * its getters. The time zone test loads a list once and moves a virtual clock through several
 * zones against it. The first device test also depends on files on disk, so it installs the device
 * list and removes the stored schedule before loading a document.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "../device/LogCapture.h"
#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/TimeZones.h"

using namespace qzsched;
using namespace qzsched::test;

TEST(DeviceInfo, ReadsTheStoredDeviceOfATask) {
    installHostDeviceList();
    QFile::remove(ScheduleDocument::DefaultFilePath());
    zlt::ScopedScriptedPrompts prompts;
    auto doc = std::make_shared<ScheduleDocument>();
    doc->Load();
    // The task supplies a tag and a time but no device details, so values checked below, such as
    // "opc-b" and "dev-201", have to come from the installed device list by way of the tag.
    TaskInfo task;
    task.tag = "FT-201";
    task.frequency = RunOnce;
    task.scheduledTime = "10:00,03/12/2012,0";
    ASSERT_EQ(CScheduleDeviceTaskInfo(doc).AddDeviceTask(task), 1);

    // A second CScheduleDeviceTaskInfo over the same document finds the task the first one added,
    // because both share doc.
    const CDeviceInfo info(CScheduleDeviceTaskInfo(doc).GetDeviceXml("FT-201"));
    EXPECT_EQ(info.GetKrvTag(), "FT-201");
    EXPECT_EQ(info.GetKrvId(), "dev-201");
    EXPECT_EQ(info.GetPlantServer(), "opc-b");
    EXPECT_EQ(info.GetManufacturer(), "Tarsell, Inc.");
    EXPECT_EQ(info.GetDevType(), "F-Series");
    EXPECT_EQ(info.GetDevRev(), "7");
    EXPECT_EQ(info.GetProtocol(), "FF");
    EXPECT_EQ(info.GetStatus(), "Online");
    EXPECT_EQ(info.GetMajorCategory(), "Flow");
    EXPECT_EQ(info.GetMinorCategory(), "Coriolis");
    EXPECT_EQ(info.GetFFDeviceId(), "0011223344-FF-201");
    // The device's protocol is FF, so the HART id stays empty while the FF id is filled.
    EXPECT_EQ(info.GetHartDeviceId(), "");
    const CDeviceInfo copy = info;
    EXPECT_EQ(copy, info);
}

TEST(DeviceInfo, TheProtocolDecidesWhichIdIsReadExactly) {
    // Each element carries both ids, and the protocol picks one. "HART" in exact case gives 1001
    // and leaves the FF id empty; "hart" and an empty protocol both fall to the FF id, FF-9.
    const struct {
        const char* protocol;
        const char* hartId;
        const char* ffId;
    } cases[] = {{"HART", "1001", ""}, {"FF", "", "FF-9"}, {"hart", "", "FF-9"}, {"", "", "FF-9"}};
    for (const auto& c : cases) {
        const CDeviceInfo info(QStringLiteral("<Device KRVTag=\"T\" Protocol=\"%1\" HartDeviceId=\"1001\" "
                                              "FFDeviceId=\"FF-9\" Status2=\"s2\" SISDevice=\"No\" "
                                              "DeviceDescription=\"Meter &amp; co\"/>")
                                   .arg(QString::fromLatin1(c.protocol)));
        EXPECT_EQ(info.GetHartDeviceId(), c.hartId) << c.protocol;
        EXPECT_EQ(info.GetFFDeviceId(), c.ffId) << c.protocol;
        EXPECT_EQ(info.GetStatus2(), "s2");
        EXPECT_EQ(info.GetSISDevice(), "No");
        EXPECT_EQ(info.GetDeviceDescription(), "Meter & co");
    }
}

// The maker's devices carry the maker's name as the test program stores it, whatever the host calls the maker, so
// the scheduler's windows and its stored runs agree with the test program's records; other makers keep their text.
TEST(DeviceInfo, TheMakersDevicesNameTheMakerAsTheStoredRecordsDo) {
    // The host text goes straight into an XML attribute, so an ampersand must be written escaped
    // here. The name is replaced where the text starts with it: "Tarsell Flow Systems" becomes
    // "Tarsell, Inc.", but "Flow by Tarsell" stays.
    const struct {
        const char* host;
        const char* shown;
    } cases[] = {{"Tarsell Flow Systems", "Tarsell, Inc."}, {"Tarsell", "Tarsell, Inc."},
                 {"Tarsell, Inc.", "Tarsell, Inc."},        {"Flow by Tarsell", "Flow by Tarsell"},
                 {"Other &amp; Co", "Other & Co"},          {"", ""}};
    for (const auto& c : cases) {
        const CDeviceInfo info(
            QStringLiteral("<Device KRVTag=\"T\" Protocol=\"HART\" Manufacturer=\"%1\"/>").arg(QLatin1String(c.host)));
        EXPECT_EQ(info.GetManufacturer(), QString::fromLatin1(c.shown)) << c.host;
    }
    // QString compares null and empty as equal, so this holds for either.
    EXPECT_EQ(CDeviceInfo().GetManufacturer(), QString());
}

TEST(DeviceInfo, TextWithoutADeviceGivesEmptyFieldsAndALogLine) {
    zlt::test::LogCapture log;
    // Nothing at all, an element cut short, and a well-formed element of another name.
    for (const char* xml : {"", "<Device KRVTag=\"T\"", "<Other KRVTag=\"T\"/>"}) {
        CDeviceInfo info;
        EXPECT_FALSE(info.ParseXml(QString::fromLatin1(xml))) << xml;
        EXPECT_EQ(info, CDeviceInfo()) << xml;
    }
    // Three texts fail but two lines are expected, so one of the failures goes without this
    // message.
    EXPECT_EQ(log.count("CDeviceInfo: no device"), 2);
}

TEST(TimeZones, TheCurrentZoneIsNamedFromTheList) {
    zlt::ScopedVirtualClock clock;
    // Early March 2012 falls before the clocks go forward in St. John's and Berlin, so both are on
    // standard time.
    clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(12, 0), Qt::UTC));
    TimeZoneList zones;
    QElapsedTimer timer;
    timer.start();
    const int count = LoadTimeZones(zones);
    // A lower bound, as the number of zones varies with the time zone data installed.
    EXPECT_GT(count, 300);
    EXPECT_EQ(std::size_t(count), zones.size());
    RecordProperty("load_ms", int(timer.elapsed()));

    // The pointer returned is still owned by the list, so it must not be used once FreeTimeZones
    // has run.
    const auto find = [&](const QString& id) -> const CRegTimeZoneInfo* {
        for (const auto& z : zones)
            if (z->MapID == id) return z.get();
        return nullptr;
    };
    const CRegTimeZoneInfo* stJohns = find("America/St_Johns");
    ASSERT_NE(stJohns, nullptr);
    EXPECT_EQ(stJohns->Display, "(UTC-03:30) America/St_Johns");
    // Bias is the minutes added to local time to reach UTC: UTC-03:30 gives 210, and UTC+05:30
    // below gives -330. DaylightBias is added on top in summer, so 210 - 60 = 150, or UTC-02:30.
    EXPECT_EQ(stJohns->Bias, 210);
    EXPECT_EQ(stJohns->DaylightBias, -60);
    const CRegTimeZoneInfo* kolkata = find("Asia/Kolkata");
    ASSERT_NE(kolkata, nullptr);
    EXPECT_EQ(kolkata->Bias, -330);
    EXPECT_EQ(kolkata->DaylightBias, 0);

    const struct {
        QTimeZone zone;
        const char* name;
    } cases[] = {
        {QTimeZone("America/St_Johns"), "(UTC-03:30) America/St_Johns"},
        {QTimeZone("Asia/Kolkata"), "(UTC+05:30) Asia/Kolkata"},
        {QTimeZone("Europe/Berlin"), "(UTC+01:00) Europe/Berlin"},
        {QTimeZone(-1800), "(UTC-00:30) UTC-00:30"},  // no list entry: named for itself
        // A machine set to universal time is named so, not after a zone that shares its offset and names today.
        {QTimeZone("Etc/UTC"), "(UTC+00:00) UTC"},
        {QTimeZone("Etc/Universal"), "(UTC+00:00) UTC"},
        {QTimeZone::utc(), "(UTC+00:00) UTC"},
        {QTimeZone("Africa/Abidjan"), "(UTC+00:00) Africa/Abidjan"},
    };
    for (const auto& c : cases) {
        clock.clock.setTimeZone(c.zone);
        EXPECT_EQ(GetCurrentTimeZoneName(zones), c.name);
    }
    FreeTimeZones(zones);
    EXPECT_TRUE(zones.empty());
    // With the list emptied, the current zone still gets its full name, so callers need not load a
    // list first.
    clock.clock.setTimeZone(QTimeZone("Asia/Kolkata"));
    EXPECT_EQ(GetCurrentTimeZoneName(zones), "(UTC+05:30) Asia/Kolkata");
}
