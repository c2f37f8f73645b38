// The connection to the host's OPC server, made through the class registry as a client makes it.
#include <gtest/gtest.h>

#include "DevicePlant.h"
#include "LogCapture.h"

using namespace zlt;
using namespace zlt::test;

using ProxyServerPlant = DevicePlant;

TEST_F(ProxyServerPlant, ConnectsReportsStatusAndLetsGo) {
    ASSERT_NE(proxy.GetOPCServer(), nullptr);
    EXPECT_EQ(proxy.GetStatus(), long(OPC_STATUS_RUNNING));
    // The capture notes the log's size when it is built, so it has to stand before StopServer;
    // lines from the earlier calls are not counted.
    test::LogCapture log;
    EXPECT_EQ(proxy.StopServer(), 0);
    EXPECT_EQ(proxy.GetOPCServer(), nullptr);
    EXPECT_TRUE(log.contains(" inside StopServer "));
    EXPECT_TRUE(log.contains("StopServer returning = "));
    EXPECT_EQ(proxy.StopServer(), 1) << "nothing held any more";
    EXPECT_EQ(proxy.GetStatus(), -1);
}

TEST_F(ProxyServerPlant, FailuresGiveOneAndTheirLogLines) {
    {
        test::LogCapture log;
        ProxyServer unknown;
        // The meter's own proxy stays connected; a second one takes the failing start. The absent
        // "CLSIDFromProgID Success" line shows that the start ended at the ProgId lookup, before
        // any server was asked for.
        EXPECT_EQ(unknown.StartServer(QStringLiteral("PLANT7"), QStringLiteral("No.Such.Server")), 1);
        EXPECT_EQ(unknown.GetOPCServer(), nullptr);
        EXPECT_TRUE(log.contains("StartServer PlantServName = PLANT7"));
        EXPECT_TRUE(log.contains("StartServer ProgId = No.Such.Server"));
        EXPECT_TRUE(log.contains("StartServer returning = 1 "));
        EXPECT_FALSE(log.contains("CLSIDFromProgID Success"));
        EXPECT_EQ(unknown.StopServer(), 1) << "never connected";
    }
    {
        plant::FaultSpec fault;
        fault.kind = plant::FaultKind::StartFailure;
        plant->injectFault(fault);
        test::LogCapture log;
        ProxyServer refused;
        // Here the ProgId is the plant's own, so the failure comes from the injected fault:
        // 80080005 is COM's CO_E_SERVER_EXEC_FAILURE.
        EXPECT_EQ(refused.StartServer(QString(), plant::kServerProgId), 1);
        EXPECT_TRUE(log.contains("CoGetClassObject returns hr = 80080005")) << log.text().toStdString();
        // Cleared so that the next block meets only its own fault.
        plant->clearFaults();
    }
    {
        plant::FaultSpec fault;
        fault.kind = plant::FaultKind::StatusFails;
        plant->injectFault(fault);
        test::LogCapture log;
        // A proxy without a server also gives -1; the logged 80004005 (E_FAIL) shows that the call
        // was made and failed.
        EXPECT_EQ(proxy.GetStatus(), -1);
        EXPECT_TRUE(log.contains("ProxyServer GetStatus FAILED hr = 80004005 "));
    }
}
