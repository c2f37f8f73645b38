// The scheduler application on the simulated plant: the plant's device list in place of the fixture's, and the
// virtual clock moved in steps while the engine's threads and a running worker wait on it.
#pragma once

#include <QElapsedTimer>
#include <functional>
#include <thread>

#include "SchedulerAppFixture.h"
#include "device/CatalogueDataItemLookup.h"
#include "scheduler/engine/ThreadEvent.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"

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
    // pred holds (at most 45 s of real time).
    bool runUntil(const std::function<bool()>& pred) {
        QElapsedTimer real;
        real.start();
        while (!pred() && real.elapsed() < 45000) {
            SchedulerEngine* engine = app->GetEngine();
            const int expected = 2 + (engine->GetRunningTag().isEmpty() ? 0 : 1);
            QElapsedTimer settle;
            settle.start();
            while ((clock.clock.waiters() < expected || ThreadEvent::OverdueWaits(clock.clock.now()) > 0) &&
                   settle.elapsed() < 5000)
                std::this_thread::yield();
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
