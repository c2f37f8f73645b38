// The scheduler application on the simulated plant: the plant's device list in place of the fixture's, and the
// virtual clock moved in steps while the engine's threads and a running worker wait on it.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <functional>
#include <thread>

#include "SchedulerAppFixture.h"
#include "device/CatalogueDataItemLookup.h"
#include "platform/Messages.h"
#include "scheduler/engine/ThreadEvent.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "tests/scheduler/SchedulerClock.h"

namespace qzsched::test {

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
