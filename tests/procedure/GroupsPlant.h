// The default simulated plant on a virtual clock, its OPC server reached through the class registry as the host's
// would be, the context pointed at one device with its identified transmitter, the DataItems lookup from the item
// catalogue, and windows standing in for the sheet and page 1 that record what is posted to them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/CatalogueDataItemLookup.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/ComRegistry.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "simulator/Plant.h"
#include "tests/support/WorkerPump.h"

namespace quazle::test {

// Records what is posted to it. As the sheet it answers the connection-retry prompt (0x4A4, 3) with the scripted
// retry states, in order.
class RecordingWindow : public zlt::MessageWindow {
public:
    struct Message {
        zlt::UINT msg;
        zlt::WPARAM wParam;
        zlt::LPARAM lParam;
    };

    std::vector<int> promptAnswers;

    std::vector<Message> messages() const {
        std::lock_guard lock(m_messagesLock);
        return m_messages;
    }
    std::vector<Message> messages(zlt::UINT msg) const {
        std::vector<Message> out;
        for (const Message& m : messages()) {
            if (m.msg == msg) out.push_back(m);
        }
        return out;
    }

protected:
    zlt::LRESULT windowProc(zlt::UINT msg, zlt::WPARAM wParam, zlt::LPARAM lParam,
                            std::unique_ptr<zlt::MessagePayload>) override {
        {
            std::lock_guard lock(m_messagesLock);
            m_messages.push_back({msg, wParam, lParam});
        }
        if (msg == 0x4A4 && wParam == 3 && !promptAnswers.empty()) {
            zlt::IAppContext::instance().ConnectionRetryState().store(promptAnswers.front());
            promptAnswers.erase(promptAnswers.begin());
        }
        return 0;
    }

private:
    mutable std::mutex m_messagesLock;
    std::vector<Message> m_messages;
};

class GroupsPlant : public ::testing::Test {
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
        std::shared_ptr<plant::SimulatedDevice> dev = plant->device(id);
        ASSERT_TRUE(dev) << id.toStdString();
        const plant::DeviceConfig& config = dev->config();
        const bool ff = dev->protocol() == plant::Protocol::FF;
        app.context.setDeviceID(plant::Plant::deviceMoniker(id));
        app.context.setProtocol(ff ? zlt::PROTOCOL_FF : zlt::PROTOCOL_HART);
        app.context.setITKMode(ff && config.deviceRevision >= 7);
        ZltTransmitter::Identity identity;
        identity.deviceType = config.deviceType;
        identity.softwareRevision = config.swRev;
        identity.boardType = config.optionBoard;
        identity.cpSoftwareRevision = config.cpSwRev;
        identity.cpType = config.cpType;
        identity.gsvEnabled = config.gsvEnabled;
        app.context.setConnectedTransmitter(nullptr);
        transmitter.reset();
        if (ZltTransmitter::CreateModel(identity, &transmitter) != zlt::S_OK) transmitter.reset();
        app.context.setConnectedTransmitter(transmitter.get());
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
    bool pumpUntil(const std::function<bool()>& pred) { return zlt::test::pumpUntil(pred, 5000); }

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

    // Declared first: the clock outlives the plant, the server and the groups made on it.
    zlt::ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    zlt::ScopedTestAppContext app;
    zlt::CatalogueDataItemLookup lookup;
    zlt::ScopedDataItemLookup installedLookup{&lookup};
    zlt::ScriptedPromptService prompts;
    RecordingWindow sheet;
    RecordingWindow page;
    std::unique_ptr<ZltTransmitter> transmitter;
    QString deviceId;
};

}  // namespace quazle::test
