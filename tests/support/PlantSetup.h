// The pieces every test against the simulated plant sets up the same way: the default plant on a virtual clock with
// its server registered as the host's, the test program's context and the DataItems lookup from the item catalogue;
// pointing the context at one device as the launch does; the transmitter model identified from what the device
// reports; a sheet that answers the connection-retry prompt as scripted; and the request thread.
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "device/CatalogueDataItemLookup.h"
#include "device/DoServerRequestsThread.h"
#include "device/OPCDataCallback.h"
#include "device/ServerRequestQueue.h"
#include "device/ZltGroup.h"
#include "device/ZltTransmitter.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "simulator/Plant.h"
#include "tests/support/RecordingWindow.h"

namespace zlt::test {

// Inherit before any member that talks to the plant: the clock outlives the plant, the server and the groups made
// on it.
struct PlantOnVirtualClock {
    ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    ScopedTestAppContext app;
    CatalogueDataItemLookup lookup;
    ScopedDataItemLookup installedLookup{&lookup};
};

// Points the context at a device of the plant as the launch would: its moniker, protocol and ITK mode (Fieldbus
// devices from revision 7 on). The device, or null (and the context untouched) when the plant has no such device.
inline std::shared_ptr<plant::SimulatedDevice> pointContextAt(TestAppContext& context, plant::Plant& plant,
                                                              const QString& id) {
    std::shared_ptr<plant::SimulatedDevice> device = plant.device(id);
    if (!device) return device;
    const bool ff = device->protocol() == plant::Protocol::FF;
    context.setDeviceID(plant::Plant::deviceMoniker(id));
    context.setProtocol(ff ? PROTOCOL_FF : PROTOCOL_HART);
    context.setITKMode(ff && device->config().deviceRevision >= 7);
    return device;
}

// What a device of the plant reports about itself, as the launch reads it to identify the transmitter model.
inline quazle::ZltTransmitter::Identity transmitterIdentity(const plant::DeviceConfig& config) {
    quazle::ZltTransmitter::Identity identity;
    identity.deviceType = config.deviceType;
    identity.softwareRevision = config.swRev;
    identity.boardType = config.optionBoard;
    identity.cpSoftwareRevision = config.cpSwRev;
    identity.cpType = config.cpType;
    identity.gsvEnabled = config.gsvEnabled;
    return identity;
}

// Identifies the transmitter model from what the device reports, as the launch does, keeps it in transmitter and
// connects it to the context (none for a device type without a model).
inline void connectTransmitter(TestAppContext& context, const plant::DeviceConfig& config,
                               std::unique_ptr<quazle::ZltTransmitter>& transmitter) {
    const quazle::ZltTransmitter::Identity identity = transmitterIdentity(config);
    context.setConnectedTransmitter(nullptr);
    transmitter.reset();
    if (quazle::ZltTransmitter::CreateModel(identity, &transmitter) != S_OK) transmitter.reset();
    context.setConnectedTransmitter(transmitter.get());
}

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

// The request thread that delivers the server's data to the groups' windows, made known to the context.
class RequestThreadRunner {
public:
    template <typename Thread = quazle::DoServerRequestsThread>
    void start(TestAppContext& context) {
        thread = std::make_unique<Thread>(queue);
        thread->start();
        context.setRequestQueue(&queue);
        context.setRequestThread(thread.get());
    }

    // Asks the thread to quit as the application does at exit, answering its messages until it has ended.
    void stop(TestAppContext& context) {
        std::unique_ptr<quazle::DoServerRequestsThread> ending = std::move(thread);
        if (!ending) return;
        context.setRequestThread(nullptr);
        PostThreadMessage(ending.get(), quazle::WM_QUIT_SERVER_THREAD);
        const bool ended = ending->joinAnswering(QDeadlineTimer(std::chrono::seconds(60)));
        context.setRequestQueue(nullptr);
        if (!ended) {
            ADD_FAILURE() << "the request thread did not end";
            (void)ending.release();
        }
    }

    quazle::ServerRequestQueue queue;
    std::unique_ptr<quazle::DoServerRequestsThread> thread;
};

}  // namespace zlt::test
