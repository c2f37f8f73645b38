// The default simulated plant on a virtual clock, its OPC server reached through the class registry as the host's
// would be, the context pointed at one device with its identified transmitter, the DataItems lookup from the item
// catalogue, and windows standing in for the sheet and page 1 that record what is posted to them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/ComRegistry.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "simulator/Plant.h"
#include "tests/support/PlantSetup.h"
#include "tests/support/WorkerPump.h"

namespace quazle::test {

// Records what is posted to it. As the sheet it answers the connection-retry prompt with the scripted retry
// states, in order.
using RecordingWindow = zlt::test::RecordingSheet;

class GroupsPlant : public ::testing::Test, protected zlt::test::PlantOnVirtualClock {
protected:
    void SetUp() override {
        zlt::ComPtr<zlt::IOPCServer> server;
        ASSERT_EQ(zlt::ComRegistry::instance().createInstance(plant::kServerProgId, QString(), &server), zlt::S_OK);
        app.context.setOPCServer(server);
        app.context.setSheetWindow(sheet.hwnd());
        zlt::PromptService::install(&prompts);
        useDevice(QStringLiteral("HART-101"));
    }
    void TearDown() override {
        app.context.setConnectedTransmitter(nullptr);
        zlt::PromptService::install(nullptr);
    }

    // Points the context at a device as the launch would: its moniker, protocol, ITK mode, and the transmitter
    // model identified from what the device reports (none for a device type without a model).
    void useDevice(const QString& id) {
        std::shared_ptr<plant::SimulatedDevice> dev = zlt::test::pointContextAt(app.context, *plant, id);
        ASSERT_TRUE(dev) << id.toStdString();
        zlt::test::connectTransmitter(app.context, dev->config(), transmitter);
        app.context.setQuazlemark(transmitter && transmitter->IsQuazleSupported());
        deviceId = id;
    }

    std::shared_ptr<plant::SimulatedDevice> device() { return plant->device(deviceId); }

    // Runs fn on a worker thread, as the procedure's threads call the groups, while this thread delivers what is
    // posted to the windows.
    template <typename R>
    R runOnWorker(const std::function<R()>& fn) {
        return zlt::test::runOnWorker<R>(fn, 5000);
    }

    // Delivers posted messages until pred holds.
    // One generous limit: a worker that a loaded machine keeps waiting is waited for, not left running.
    bool pumpUntil(const std::function<bool()>& pred) { return zlt::test::pumpUntil(pred, 60000); }

    int injectFault(plant::FaultKind kind, const QString& item = QString(), std::optional<zlt::HRESULT> code = {},
                    int command = 0) {
        plant::FaultSpec fault;
        fault.kind = kind;
        fault.device = deviceId;
        fault.item = item;
        fault.code = code;
        fault.command = command;
        fault.start = clock.clock.now();
        return plant->injectFault(fault);
    }

    zlt::ScriptedPromptService prompts;
    RecordingWindow sheet;
    RecordingWindow page;
    std::unique_ptr<ZltTransmitter> transmitter;
    QString deviceId;
};

}  // namespace quazle::test
