// The test program's application object and hidden frame in this process, with the default simulated plant as the
// host's OPC server, a results file of the test's own, scripted message boxes and a sheet runner that records what
// the launch handed the wizard. A launch is delivered as the bus entry delivers it: posted to the frame.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "common/AppLog.h"
#include "database/CFcfvDBIF.h"
#include "device/ProxyServer.h"
#include "device/ZltTransmitter.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "simulator/Plant.h"
#include "tests/support/WorkerPump.h"
#include "wizard/MainFrame.h"
#include "wizard/SheetRunner.h"
#include "wizard/ZltQuazleApp.h"

namespace quazle::test {

// A launch text with the seven fields; an empty value leaves its element out.
inline QString launchText(const QString& deviceId, const QString& protocol = QStringLiteral("HART"),
                          const QString& revision = QStringLiteral("1"),
                          const QString& tag = QStringLiteral("FT-101")) {
    QString text = QStringLiteral("<KRVDATA>");
    const auto add = [&](const char* name, const QString& value) {
        if (!value.isNull()) text += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
    };
    add("OPCMONIKER", deviceId.isNull() ? QString() : plant::Plant::deviceMoniker(deviceId));
    add("PLANTSERVERNAME", QStringLiteral("PLANT-A"));
    add("KRVUSERNAME", QStringLiteral("operator"));
    add("PROTOCOL", protocol);
    add("KRVTAG", tag);
    add("DEVICE_TYPE_ID", QStringLiteral("36"));
    add("DEVICE_REVISION", revision);
    return text + QStringLiteral("</KRVDATA>");
}

class LaunchFixture : public ::testing::Test {
public:
    struct SheetRun {
        int count = 0;
        QString deviceId;
        QString transmitterName;
        int protocol = 0;
        bool itk = false;
        bool databaseOpen = false;
    };

    void SetUp() override {
        // The launch guard lives in the runtime folder: one of this test's own.
        m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toLocal8Bit());
        zlt::PromptService::install(&prompts);
        app = std::make_unique<CZltQuazleApp>();
        {
            CFcfvDBIF check;  // as start-up does: creates or upgrades the results file
            check.CheckDatabaseVersion();
        }
        app->CreateMainFrame();
        app->StartRequestThread();
        app->SetProxyServer(std::make_unique<zlt::ProxyServer>());
        SetSheetRunner([this](CZltQuazleApp& a) {
            ++sheet.count;
            const LaunchValues v = a.GetLaunchValues();
            sheet.deviceId = v.deviceId;
            sheet.protocol = a.getProtocol();
            sheet.itk = a.IsITKMode();
            sheet.transmitterName = a.GetConnectedTransmitter() ? a.GetConnectedTransmitter()->GetName() : QString();
            sheet.databaseOpen = a.GetDatabase()->IsOpen();
            if (duringSheet) duringSheet();
            return 1;
        });
    }

    void TearDown() override {
        SetSheetRunner({});
        app.reset();
        zlt::PromptService::install(nullptr);
        qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    }

    // Delivers a launch as the bus entry does and waits until the frame has run it.
    void launch(const QString& text) {
        const int before = app->GetMainFrame()->LaunchesHandled();
        ASSERT_TRUE(
            zlt::PostMessage(app->GetMainFrame()->hwnd(), WM_LAUNCH_PLIVON, 0, 0, zlt::makePayload<QString>(text)));
        ASSERT_TRUE(zlt::test::pumpUntil([&] { return app->GetMainFrame()->LaunchesHandled() > before; }, 20000));
    }

    // The texts of the boxes shown so far.
    QStringList promptTexts() const {
        QStringList texts;
        for (const auto& r : prompts.requests()) texts << r.text;
        return texts;
    }

    // Waits of the device layer (a device that never answers) pass at once on a clock that moves to each waiter's
    // deadline. Declared first: it outlives the plant.
    struct AutoAdvancingClock : zlt::ScopedVirtualClock {
        AutoAdvancingClock() { clock.setAutoAdvance(true); }
    } clock;
    QTemporaryDir m_runtime;
    QByteArray m_savedRuntime;
    zlt::ScriptedPromptService prompts;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    std::unique_ptr<CZltQuazleApp> app;
    SheetRun sheet;
    std::function<void()> duringSheet;
};

}  // namespace quazle::test
