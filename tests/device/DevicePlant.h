// The default simulated plant on a virtual clock, its OPC server registered as the host's, the test program's
// context pointed at one device, the DataItems lookup from the item catalogue, and the connection made through
// ProxyServer: the device layer meets the plant only through the OPC interfaces, as it would a real server.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "device/ProxyServer.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "tests/support/PlantSetup.h"
#include "tests/support/WorkerPump.h"

namespace zlt::test {

// A group as the procedure's groups are made: items created in the constructor, raw HART frames on request.
class PlantGroup : public ZltGroup {
public:
    PlantGroup(const QStringList& itemVarNames, bool rawHart = false)
        : ZltGroup(1, QStringLiteral("TEST_GROUP"), false, -1) {
        for (const QString& name : itemVarNames) CreateItem(name);
        SetRawHARTFrame(rawHart);
    }
};

class DevicePlant : public ::testing::Test, protected PlantOnVirtualClock {
protected:
    void SetUp() override {
        ASSERT_EQ(proxy.StartServer(QString(), plant::kServerProgId), 0);
        app.context.setOPCServer(proxy.GetOPCServerPtr());
        app.context.setSheetWindow(sheet.hwnd());
        PromptService::install(&prompts);
        useDevice(QStringLiteral("HART-101"));
    }
    void TearDown() override { PromptService::install(nullptr); }

    // Points the context at a device of the plant, with its protocol and ITK mode as the launch would set them.
    void useDevice(const QString& id) { ASSERT_TRUE(pointContextAt(app.context, *plant, id)) << id.toStdString(); }

    std::shared_ptr<plant::SimulatedDevice> device(const QString& id = QStringLiteral("HART-101")) {
        return plant->device(id);
    }

    // Runs fn on a worker thread (as the procedure threads call the groups) while this thread handles the
    // messages posted to the sheet.
    template <typename R>
    R runOnWorker(const std::function<R()>& fn) {
        return zlt::test::runOnWorker<R>(fn, 10000);
    }

    void advance(double seconds) {
        clock.clock.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    ScriptedPromptService prompts;
    RecordingSheet sheet;
    ProxyServer proxy;
};

}  // namespace zlt::test
