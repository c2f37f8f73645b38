// Identification of the connected transmitter through the pre-connect group, against every device of the default
// simulated plant: the asynchronous first read, its 20 s fall-back to a synchronous read, and the failures.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <string>
#include <utility>
#include <thread>

#include "device/ZltTransmitter.h"
#include "procedure/ZltGroupPreConnect.h"
#include "tests/device/LogCapture.h"
#include "tests/device/RequestThreadPlant.h"

using namespace quazle;
using namespace quazle::test;
using zlt::HRESULT;

namespace {

class Identification : public RequestThreadPlant {
protected:
    void SetUp() override {
        RequestThreadPlant::SetUp();
        // Time runs, ten times faster than real time: a first read that comes at all comes well within its 20 s.
        clock.clock.setRate(kNormalRate);
    }
    static constexpr double kNormalRate = 10;

    HRESULT identify(const QString& deviceId, std::unique_ptr<ZltTransmitter>& owner) {
        useDevice(deviceId);
        return ZltTransmitter::CreateZltTransmitter(owner);
    }
    plant::FaultSpec fault(plant::FaultKind kind, const QString& deviceId) {
        plant::FaultSpec f;
        f.kind = kind;
        f.device = deviceId;
        return f;
    }
    // Identifies with the clock stopped but for one-second steps from another thread, each made once this thread
    // waits on the clock again: the 20 s wait for a first read then runs out while a callback held back a minute is
    // still 40 s away, however long a loaded machine keeps either thread. (With time at a fast rate of real time, a
    // thread kept from a processor for 20 ms let the whole minute pass first.)
    HRESULT identifyInSteps(const QString& deviceId, std::unique_ptr<ZltTransmitter>& owner) {
        clock.clock.setRate(0);
        const std::thread::id self = std::this_thread::get_id();
        std::atomic<bool> done{false};
        std::thread driver([&] {
            QElapsedTimer held;
            held.start();
            while (!done) {
                // Only a wait for something else holds the clock this long; it then moves on as before.
                if ((clock.clock.waitsAhead(self) && clock.clock.overdueWaiters() == 0) || held.elapsed() > 2000) {
                    clock.clock.advance(std::chrono::seconds(1));
                    held.restart();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        const HRESULT result = identify(deviceId, owner);
        done = true;
        driver.join();
        clock.clock.setRate(kNormalRate);
        return result;
    }
    // Callbacks of the device come a minute late, so the 20 s wait runs out first.
    void delayCallbacks(const QString& deviceId) {
        plant::FaultSpec slow = fault(plant::FaultKind::SlowCallbacks, deviceId);
        slow.seconds = 60;
        plant->injectFault(slow);
    }
};

struct Expected {
    const char* id;
    HRESULT result;
    int deviceType;
    const char* name;
    bool supported;
    float swRev;
    int cpType;
    float cpRev;
    int board;
    bool gsv;
};

}  // namespace

TEST_F(Identification, EveryDeviceOfTheDefaultPlant) {
    const Expected cases[] = {
        {"HART-101", 0, 0x24, "TernikConfig IO", true, 6.0f, 50, 4.0f, 0, false},
        {"HART-102", 0, 0x2A, "TernikAnalog", true, 5.3f, 50, 3.6f, 0, false},  // core revision as a float
        {"HART-103", 0, 0x26, "TernikI", false, 5.0f, 50, 3.2f, 0, false},      // core revision as text
        {"HART-104", 0, 0x41, "Series Kelto", true, 7.2f, 50, 3.8f, 0, true},
        {"HART-105", 0, 0x34, "SwivoS Analog", true, 3.8f, 0, 0.0f, 0, false},
        {"HART-106", 0, 0x33, "Ospex Analog", false, 2.0f, 0, 0.0f, 0, false},
        {"HART-107", 0, 0x24, "Dravo", false, 5.3f, 50, 3.5f, 5, false},
        {"HART-108", 0, 0x25, "Plova", true, 5.5f, 50, 4.2f, 0, false},
        {"HART-109", 0, 0x27, "RokkoI", true, 5.4f, 50, 3.9f, 0, false},
        {"HART-110", 0, 0x29, "RokkoAnalog", true, 5.3f, 50, 3.6f, 0, false},
        {"HART-190", ZLTPRO_E_UNSUPPORTED_DEVICE_TYPE, 0x30, "", false, 0, 0, 0, 0, false},
        {"HART-191", ZLT_E_DEVICE_NOT_SUPPORTED, 0x24, "", false, 0, 0, 0, 0, false},
        {"FF-201", 0, 0x2B, "TernikFieldbus", true, 570.0f, 0, 0.0f, 0, false},
        {"FF-202", 0, 0x2B, "TernikFieldbus", true, 580.0f, 0, 0.0f, 0, false},  // interoperability-test layout
        {"FF-203", 0, 0x2B, "TernikFieldbus", false, 560.0f, 0, 0.0f, 0, false},
        {"FF-291", ZLT_E_DEVICE_NOT_SUPPORTED, 0x2B, "", false, 0, 0, 0, 0, false},
    };
    zlt::test::LogCapture log;
    for (const Expected& c : cases) {
        const std::string what = c.id;
        std::unique_ptr<ZltTransmitter> owner;
        ASSERT_EQ(identify(QString::fromLatin1(c.id), owner), c.result) << what;
        if (c.result != 0) {
            EXPECT_FALSE(owner) << what;
            continue;
        }
        ASSERT_TRUE(owner) << what;
        EXPECT_EQ(owner->GetDeviceType(), c.deviceType) << what;
        EXPECT_EQ(owner->GetName(), QString::fromLatin1(c.name)) << what;
        EXPECT_EQ(owner->IsQuazleSupported(), c.supported) << what;
        EXPECT_FLOAT_EQ(owner->GetSoftwareRevision(), c.swRev) << what;
        EXPECT_EQ(owner->GetCoreProcessorType(), c.cpType) << what;
        EXPECT_FLOAT_EQ(owner->GetCoreProcessorSoftwareRevision(), c.cpRev) << what;
        EXPECT_EQ(owner->GetBoardType(), c.board) << what;
        EXPECT_EQ(owner->IsGSVEnabled(), c.gsv) << what;
    }
    EXPECT_FALSE(log.contains(QStringLiteral("pPreConnectGroup->SyncReadOldItems"))) << "every first read came";
    EXPECT_TRUE(log.contains(QStringLiteral("DevType = 48 SWRev = 1.000000")));
}

// The core-processor revision is tried as an integer, a float and a text in turn: a device that gives it as a
// float or a text is identified without an error in the log; a read that fails is still an error.
TEST_F(Identification, TheRevisionsTypeProbeLogsNoError) {
    // The misses before the type that fits are still told, at DEBUG.
    const std::pair<const char*, int> cases[] = {{"HART-101", 0}, {"HART-102", 1}, {"HART-103", 2}};
    for (const auto& [id, misses] : cases) {
        zlt::test::LogCapture log;
        std::unique_ptr<ZltTransmitter> owner;
        ASSERT_EQ(identify(QString::fromLatin1(id), owner), 0) << id;
        EXPECT_EQ(log.count(QStringLiteral("[ERROR]")), 0) << id << "\n" << log.text().toStdString();
        EXPECT_EQ(log.count(QStringLiteral("CP_SW_REV read failed")), misses) << id;
    }

    plant::FaultSpec broken = fault(plant::FaultKind::ItemError, QStringLiteral("HART-102"));
    broken.item = QStringLiteral("CP_SW_REV");
    plant->injectFault(broken);
    zlt::test::LogCapture log;
    std::unique_ptr<ZltTransmitter> owner;
    identify(QStringLiteral("HART-102"), owner);
    EXPECT_GT(log.count(QStringLiteral("[ERROR]")), 0);
}

TEST_F(Identification, ReadsSynchronouslyWhenTheFirstReadTakesOver20Seconds) {
    for (const char* id : {"HART-101", "FF-201"}) {
        zlt::test::LogCapture log;
        delayCallbacks(QString::fromLatin1(id));
        const auto start = zlt::Clock::instance().now();
        std::unique_ptr<ZltTransmitter> owner;
        EXPECT_EQ(identifyInSteps(QString::fromLatin1(id), owner), 0) << id;
        const auto waited = zlt::Clock::instance().now() - start;
        EXPECT_GE(waited, std::chrono::seconds(20)) << id;
        EXPECT_TRUE(log.contains(QStringLiteral("pPreConnectGroup->SyncReadOldItems"))) << id;
        ASSERT_TRUE(owner) << id;
        EXPECT_TRUE(owner->IsQuazleSupported()) << id;
        plant->clearFaults();
    }
}

TEST_F(Identification, ADeviceThatAnswersNothingIsNotIdentified) {
    zlt::test::LogCapture log;
    std::unique_ptr<ZltTransmitter> owner;
    plant->silenceDevice(QStringLiteral("HART-101"), 0);
    // The first read completes, empty: the device type cannot be read.
    EXPECT_EQ(identify(QStringLiteral("HART-101"), owner), zlt::ZLTPRO_E_EMPTY_VALUE);
    EXPECT_TRUE(log.contains(QStringLiteral("GetDeviceType failed")));

    // No first read at all, and the synchronous read meets the silence.
    delayCallbacks(QStringLiteral("HART-101"));
    EXPECT_EQ(identifyInSteps(QStringLiteral("HART-101"), owner), zlt::ZLTPRO_S_NO_RESPONSE);
    EXPECT_FALSE(owner);

    // The server refuses the group.
    plant->clearFaults();
    plant->injectFault(fault(plant::FaultKind::AddGroupFails, QString()));
    EXPECT_EQ(identify(QStringLiteral("HART-101"), owner), zlt::E_OUTOFMEMORY);
    EXPECT_FALSE(owner);
}

TEST_F(Identification, ModelsWithoutCoreProcessorAndMissingRows) {
    // A core-processor type on an analog model is never asked for.
    plant->device(QStringLiteral("HART-105"))->setValue(QStringLiteral("CP_TYPE"), zlt::Variant::fromI2(50));
    std::unique_ptr<ZltTransmitter> owner;
    ASSERT_EQ(identify(QStringLiteral("HART-105"), owner), 0);
    EXPECT_EQ(owner->GetCoreProcessorType(), 0);

    // Without a DataItems row for ENABLE_GSV the device counts as without gas standard volume.
    zlt::test::LogCapture log;
    lookup.removeItem(QStringLiteral("ENABLE_GSV"));
    ASSERT_EQ(identify(QStringLiteral("HART-104"), owner), 0);
    EXPECT_FALSE(owner->IsGSVEnabled());
    EXPECT_TRUE(log.contains(QStringLiteral("Item NULL : Setting ENABLE_GSV ")));
}

TEST(PreConnectInterface, DefaultAnswers) {
    struct Bare : IPreConnect {};
    Bare bare;
    IPreConnect& i = bare;
    std::uint32_t u = 7;
    float f = 7.0f;
    int n = 7;
    EXPECT_EQ(i.GetDeviceType(u), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(i.GetSwRev(f), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(i.GetCEQ(n), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(i.SyncReadOldItems(), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_FALSE(i.GetEnableGSV());
    EXPECT_EQ(i.GetOptionBoard(u), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(i.GetCPSwRev(f), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(i.GetCPType(n), zlt::ZLTPRO_E_UNEXPECTED);
    EXPECT_EQ(u, 7u);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(n, 7);
}
