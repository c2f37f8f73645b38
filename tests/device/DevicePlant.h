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
#include <mutex>
#include <thread>
#include <vector>

#include "device/CatalogueDataItemLookup.h"
#include "device/ProxyServer.h"
#include "device/ZltGroup.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "simulator/Plant.h"
#include "tests/support/RecordingWindow.h"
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

// The wizard sheet as the Msg calls see it: records what is posted to it, with the virtual time of arrival, and
// answers the connection-retry prompt as scripted (RETRY_STATE_RETRY for Yes, RETRY_STATE_CLOSE for No).
class RecordingSheet : public RecordingWindow {
public:
    std::vector<int> promptAnswers;  // consumed in order, one per prompt shown
    std::function<void()> onPrompt;  // or this, when set

protected:
    void onMessage(UINT msg, WPARAM wParam) override {
        if (msg != WM_CONN_RETRY_PROMPT || wParam != CONN_RETRY_PROMPT_SHOW) return;
        if (onPrompt) {
            onPrompt();
        } else if (!promptAnswers.empty()) {
            IAppContext::instance().ConnectionRetryState().store(promptAnswers.front());
            promptAnswers.erase(promptAnswers.begin());
        }
    }
};

class DevicePlant : public ::testing::Test {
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
    void useDevice(const QString& id) {
        auto device = plant->device(id);
        ASSERT_TRUE(device) << id.toStdString();
        app.context.setDeviceID(plant::Plant::deviceMoniker(id));
        const bool ff = device->protocol() == plant::Protocol::FF;
        app.context.setProtocol(ff ? PROTOCOL_FF : PROTOCOL_HART);
        app.context.setITKMode(ff && device->config().deviceRevision >= 7);
    }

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

    // Declared first: the clock outlives the plant, the server and the groups made on it.
    ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    ScopedTestAppContext app;
    CatalogueDataItemLookup lookup;
    ScopedDataItemLookup installedLookup{&lookup};
    ScriptedPromptService prompts;
    RecordingSheet sheet;
    ProxyServer proxy;
};

}  // namespace zlt::test
