// Shared by the task dialog tests: a host standing in for the scheduler's application (the store on a real file,
// the task list the store hands its tasks to, the host's devices from the device list fixture), the scripted
// prompts and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <functional>
#include <memory>

#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/app/TaskDialogHost.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/ScheduleDocument.h"

namespace qzsched::test {

class TestDialogHost : public ITaskDialogHost {
public:
    TestDialogHost() {
        email.Open(CEmailAccountInfo::DefaultFilePath());
        customer.Open(CCustomerInfo::DefaultFilePath());
        document = std::make_shared<ScheduleDocument>();
        document->SetSettingsStores(&email, &customer);
        document->SetTaskListener([this](const TaskInfo& task) {
            for (TaskInfo& t : tasks)
                if (t.tag == task.tag) {
                    t = task;
                    return;
                }
            tasks.push_back(task);
        });
        document->Load();
        CScheduleDeviceTaskInfo(document).LoadAllTasks();
    }

    std::shared_ptr<ScheduleDocument> GetScheduleDocument() const override { return document; }
    CEmailAccountInfo& GetEmailAccountInfo() override { return email; }
    CCustomerInfo& GetCustomerInfo() override { return customer; }
    std::vector<TaskInfo> GetTasks() const override { return tasks; }
    bool RemoveTask(const QString& tag) override {
        removedTags << tag;
        return std::erase_if(tasks, [&](const TaskInfo& t) { return t.tag == tag; }) > 0;
    }
    QStringList GetTarsellDevices() const override { return CKrvDeviceList().GetTarsellDevices(); }
    bool IsDeviceRevisionSupported(const QString& tag) const override { return !unsupported.contains(tag); }
    void TasksAdded() override { ++addedNotices; }
    void TasksRemoved() override { ++removedNotices; }
    bool EditTestDefinition(QString& note, QString& testName, int& report, QWidget*) override {
        return testDefinition ? testDefinition(note, testName, report) : false;
    }
    void ShowTagInfo(const QString& tag, QWidget*) override { tagInfoShown << tag; }

    const TaskInfo* task(const QString& tag) const {
        for (const TaskInfo& t : tasks)
            if (t.tag == tag) return &t;
        return nullptr;
    }

    CEmailAccountInfo email;
    CCustomerInfo customer;
    std::shared_ptr<ScheduleDocument> document;
    std::vector<TaskInfo> tasks;
    QSet<QString> unsupported;
    QStringList removedTags;
    QStringList tagInfoShown;
    int addedNotices = 0;
    int removedNotices = 0;
    std::function<bool(QString&, QString&, int&)> testDefinition;
};

// Each test starts with no stores, the host's device list in place, the scheduler's strings, the clock at
// Monday 5 January 2026 09:00 UTC (the zone of the runs) and prompts answered by script.
class TaskDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        zlt::selectStringTable(zlt::StringTableId::Scheduler);
        clock.clock.setTimeZone(QTimeZone::utc());
        setNow(QDateTime(QDate(2026, 1, 5), QTime(9, 0), QTimeZone::utc()));
        for (const QString& path : {ScheduleDocument::DefaultFilePath(), CEmailAccountInfo::DefaultFilePath(),
                                    CCustomerInfo::DefaultFilePath()})
            QFile::remove(path);
        installHostDeviceList();
        host = std::make_unique<TestDialogHost>();
        promptMark = prompts.service.count();
    }
    void TearDown() override { zlt::selectStringTable(zlt::StringTableId::Quazle); }

    void setNow(const QDateTime& now) { clock.clock.setDateTimeUtc(now.toUTC()); }
    // A host on the store as the file now holds it (the application started again).
    void reopen() {
        host.reset();  // its document's last change written first
        host = std::make_unique<TestDialogHost>();
    }
    // The texts of the prompts shown since SetUp (a table test runs SetUp again for each case).
    QStringList promptTexts() const {
        QStringList texts;
        const std::vector<zlt::PromptRequest> all = prompts.service.requests();
        for (std::size_t i = promptMark; i < all.size(); ++i) texts << all[i].text;
        return texts;
    }
    static QString text(unsigned id) { return zlt::LoadString(zlt::StringTableId::Scheduler, id); }
    // The "ScheduledTime" the store file holds for a tag (its own or its group's).
    QString storedTime(const QString& tag) const {
        host->GetScheduleDocument()->Flush();
        const QDomDocument disk = parseXml(readFile(ScheduleDocument::DefaultFilePath()));
        const QDomNodeList all = disk.elementsByTagName(QStringLiteral("Device"));
        for (int i = 0; i < all.size(); ++i) {
            const QDomElement e = all.item(i).toElement();
            if (e.attribute(QStringLiteral("KRVTag")) != tag) continue;
            if (e.hasAttribute(QStringLiteral("ScheduledTime"))) return e.attribute(QStringLiteral("ScheduledTime"));
            return e.parentNode().toElement().attribute(QStringLiteral("ScheduledTime"));
        }
        return QStringLiteral("<none>");
    }

    zlt::ScopedVirtualClock clock;
    zlt::ScopedScriptedPrompts prompts;
    std::unique_ptr<TestDialogHost> host;
    std::size_t promptMark = 0;
};

}  // namespace qzsched::test
