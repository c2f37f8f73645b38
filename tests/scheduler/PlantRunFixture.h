// The scheduler application on the simulated plant: the plant's device list in place of the fixture's, and the
// virtual clock moved in steps while the engine's threads and a running worker wait on it.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <functional>
#include <thread>

#include "SchedulerAppFixture.h"
#include "device/CatalogueDataItemLookup.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "platform/Messages.h"
#include "scheduler/engine/ThreadEvent.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "tests/scheduler/SchedulerClock.h"

namespace qzsched::test {

// A finished run stored as the result collection stores it, with its normalised stiffness results.
inline void addStoredRun(const QString& tag, const QDateTime& date, float lpo, float rpo) {
    CFcfvDBIF db;
    ASSERT_EQ(db.CheckDatabaseVersion(), 1);
    ASSERT_EQ(db.Open(QLatin1String(kSchedulerDataSource), 1033), zlt::S_OK);
    ASSERT_TRUE(db.AddTestInfoRecord_SI(
        date, 3, 1, "DEV-" + tag, "TT-1", "Model-2700", "TS-9", "SN-" + tag, "CMF200", 0.75f, "1.2345", 1.5f, 2.5f,
        3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f, 13.5f, "Owner", "Company", "Contact", "555",
        "Weekly", "Line note", 4.0f, 75, 100.25f, 0.125f, 16, 20.5f, 92, 998.5f, 32, 21.25f, 0.5f, 6, 14.5f, 0.25f,
        0.375f, 1.25f, 1, 0, 1, 1, 1, 0, 2, tag, "HART", "6.0", "Tarsell", "Line 4"));
    ASSERT_TRUE(db.UpdateTestResult_SI(100, 1, 0, 16, 1, 1, rpo, lpo));
}

class SchedulerOnPlant : public SchedulerAppTest {
protected:
    void SetUp() override {
        SchedulerAppTest::SetUp();
        // The plant's own device list instead of the fixture's.
        QFile::remove(CKrvDeviceList::GetExportFilePath());
        ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), zlt::S_OK);
    }

    // Moves the clock in steps, each once the timer, the dispatcher and a running worker wait on it again, until
    // pred holds. One limit of real time for it all, far above what two loaded cores need: only a hang reaches it.
    bool runUntil(const std::function<bool()>& pred) {
        QDeadlineTimer deadline(std::chrono::minutes(3));
        while (!pred() && !deadline.hasExpired()) {
            SchedulerEngine* engine = app->GetEngine();
            // Timer and dispatcher, and the worker while a run goes on (it may end meanwhile).
            auto expected = [&] { return 2 + (engine->GetRunningTag().isEmpty() ? 0 : 1); };
            while ((clock.clock.waiters() < expected() || !schedulerThreadsWaitOnClock(clock.clock)) &&
                   !deadline.hasExpired())
                // A worker may be waiting for this thread to answer a message it sent to a page.
                zlt::PumpWaitingMessages();
            clock.clock.advance(std::chrono::seconds(2));
            QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        return pred();
    }

    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    plant::DeviceExportRegistration exportRegistration{plant};
    zlt::CatalogueDataItemLookup lookup;
};

}  // namespace qzsched::test
