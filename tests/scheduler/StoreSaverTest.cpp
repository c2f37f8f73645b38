// The schedule store's saver: a change returns while the file is still being written, changes made meanwhile are
// written together (the latest wins), the last change is on disk when the document ends, and a failed write is
// still logged and told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "../device/LogCapture.h"
#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/SafeFile.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Holds every write of the saver until opened, counting the files it wrote.
class WriteGate {
public:
    WriteGate() {
        zlt::setSafeFileWriteHookForTest([this](int fd, const char* data, unsigned long size) {
            std::unique_lock lock(m_lock);
            // A file is written in one go from its first byte, the declaration.
            if (size >= 5 && std::memcmp(data, "<?xml", 5) == 0) ++m_files;
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return static_cast<long>(::write(fd, data, size));
        });
    }
    ~WriteGate() {
        open();
        zlt::setSafeFileWriteHookForTest(nullptr);
    }
    // Waits until the saver is held inside a write.
    void waitHeld() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_waiting; });
    }
    void open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    int files() {
        std::lock_guard lock(m_lock);
        return m_files;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_waiting = false;
    int m_files = 0;
};

class StoreSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone::utc());
        clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(9, 0), Qt::UTC));
        path = ScheduleDocument::DefaultFilePath();
        QFile::remove(path);
        installHostDeviceList();
        doc = std::make_shared<ScheduleDocument>();
        doc->Load();
    }
    int tasksOnDisk() const { return int(parseXml(readFile(path)).elementsByTagName(QStringLiteral("Device")).size()); }

    zlt::ScopedVirtualClock clock;
    zlt::ScopedScriptedPrompts prompts;
    QString path;
    std::shared_ptr<ScheduleDocument> doc;
};

}  // namespace

TEST_F(StoreSaverTest, ChangesReturnWhileTheFileIsWrittenAndTheLatestIsWrittenOnce) {
    {
        WriteGate gate;
        CScheduleDeviceTaskInfo store(doc);
        ASSERT_EQ(store.AddDeviceTask(dailyTask("FT-101")), 1);
        gate.waitHeld();  // the first file is being written, and the change has returned
        // Three more while it is held: one file takes all of them.
        for (const char* tag : {"FT-102", "FT-103", "FT-201"}) EXPECT_EQ(store.AddDeviceTask(dailyTask(tag)), 1);
        EXPECT_FALSE(QFile::exists(path));
        gate.open();
        EXPECT_TRUE(doc->Flush());
        EXPECT_EQ(gate.files(), 2);
    }
    EXPECT_EQ(tasksOnDisk(), 4);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"ScheduleDeviceTaskInformation.xml*"}, QDir::Files),
              QStringList{"ScheduleDeviceTaskInformation.xml"});
}

TEST_F(StoreSaverTest, TheLastChangeIsOnDiskWhenTheDocumentEnds) {
    {
        WriteGate gate;
        CScheduleDeviceTaskInfo store(doc);
        ASSERT_EQ(store.AddDeviceTask(dailyTask("FT-101")), 1);
        gate.waitHeld();
        ASSERT_EQ(store.AddDeviceTask(dailyTask("FT-102")), 1);
        gate.open();
        doc.reset();  // the program ends without a save of its own
    }
    EXPECT_EQ(tasksOnDisk(), 2);
}

TEST_F(StoreSaverTest, AFailedWriteIsLoggedToldOnceAndRefusesLaterChanges) {
    zlt::test::LogCapture log;
    struct HookReset {
        ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
    } reset;
    zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
        errno = ENOSPC;
        return -1L;
    });
    CScheduleDeviceTaskInfo store(doc);
    EXPECT_EQ(store.AddDeviceTask(dailyTask("FT-101")), 1);  // handed over; the write fails later
    EXPECT_FALSE(doc->Flush());
    EXPECT_TRUE(doc->LastSaveError().contains("No space left")) << doc->LastSaveError().toStdString();
    EXPECT_TRUE(log.contains("The schedule could not be saved"));
    QCoreApplication::processEvents();  // the notice is posted to this (the GUI) thread
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_TRUE(prompts.service.requests()[0].text.contains("could not be saved"));

    // The date update after a run, unattended, while writes fail: refused to its caller, logged, never shown.
    EXPECT_FALSE(store.UpdateScheduledTime("FT-101", QDateTime(QDate(2012, 3, 6), QTime(6, 30))));
    EXPECT_TRUE(store.GetLastError().contains("could not be saved"));
    EXPECT_FALSE(doc->Flush());
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.service.count(), 1);
    EXPECT_FALSE(store.IsNewDevice("FT-101"));  // the change still applies

    // Room again: the next save writes everything kept in memory.
    zlt::setSafeFileWriteHookForTest(nullptr);
    EXPECT_TRUE(doc->Save());
    EXPECT_TRUE(doc->LastSaveError().isEmpty());
    EXPECT_EQ(tasksOnDisk(), 1);
}
