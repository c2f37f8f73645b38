// A device makes its logged history and first measurement when it is first asked or changed, not with the plant:
// whatever reaches it first (a condition, a value, a run, a kept state taken back), it then holds what a device made
// and read at once would hold.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <functional>

#include "platform/Clock.h"
#include "simulator/Plant.h"

using namespace plant;

namespace {

struct FirstContact {
    const char* what;
    std::function<void(SimulatedDevice&)> act;
};

// A state taken from another plant's device after a run of its own: a whole state, and one without data sets.
QJsonObject keptAfterARun(const QString& id, bool withDataSets) {
    auto other = Plant::createDefault();
    auto d = other->device(id);
    d->startTest(1);
    d->abortTest(2);
    QJsonObject state = d->saveState();
    if (!withDataSets) state.remove(QStringLiteral("measurement"));
    return state;
}

const FirstContact kFirstContacts[] = {
    {"a sensor condition set", [](SimulatedDevice& d) { d.setCondition(SensorCondition::Damaged, 1.0); }},
    {"the density written", [](SimulatedDevice& d) { d.setValue("DENS_VALUE", zlt::Variant::fromR4(1.4f)); }},
    {"the stiffness limit written",
     [](SimulatedDevice& d) { d.setValue("STIFFNESS_LIMIT_SETPOINT", zlt::Variant::fromR4(0.001f)); }},
    {"a run started", [](SimulatedDevice& d) { d.startTest(1); }},
    {"a HART command",
     [](SimulatedDevice& d) {
         d.executeCommand({0xA6, 1, 0});
     }},
    {"a power cycle", [](SimulatedDevice& d) { d.powerCycle(); }},
    {"a logged run appended",
     [](SimulatedDevice& d) {
         d.appendLoggedRun(LoggedRun{200, 0x80, 100, 1.5f, -2.5f});
     }},
    {"a whole kept state taken back",
     [](SimulatedDevice& d) { EXPECT_TRUE(d.restoreState(keptAfterARun(d.id(), true), nullptr)); }},
    {"a kept state without data sets taken back",
     [](SimulatedDevice& d) { EXPECT_TRUE(d.restoreState(keptAfterARun(d.id(), false), nullptr)); }},
};

}  // namespace

TEST(FirstContact, TheDeviceHoldsWhatItWouldHaveHeldHadItBeenAskedFirst) {
    zlt::ScopedVirtualClock clock;
    // Every model of the default plant: both generations, both protocols, with and without logged runs.
    const auto ids = [] {
        QStringList list;
        for (const auto& d : Plant::createDefault()->devices()) list << d->id();
        return list;
    }();
    for (const FirstContact& contact : kFirstContacts) {
        SCOPED_TRACE(contact.what);
        auto askedFirst = Plant::createDefault();
        auto untouched = Plant::createDefault();
        for (const QString& id : ids) {
            SCOPED_TRACE(id.toStdString());
            auto asked = askedFirst->device(id);
            auto fresh = untouched->device(id);
            asked->log();
            contact.act(*asked);
            contact.act(*fresh);
            clock.clock.advance(std::chrono::seconds(200));
            EXPECT_EQ(fresh->saveState(), asked->saveState());
            EXPECT_EQ(fresh->value("LPO_STIFFNESS_MEAN").toDebugString(),
                      asked->value("LPO_STIFFNESS_MEAN").toDebugString());
            const TestStatus a = asked->status();
            const TestStatus f = fresh->status();
            EXPECT_EQ(f.counter, a.counter);
            EXPECT_EQ(f.abortState, a.abortState);
            EXPECT_EQ(f.mode, a.mode);
            EXPECT_EQ(f.lpoOutOfLimits, a.lpoOutOfLimits);
        }
    }
}

// The values a device's configuration gives (its identity, tag and calibration) read as the device was configured,
// and a parameter of the plant file goes over them.
TEST(FirstContact, ConfiguredValuesReadAsConfigured) {
    zlt::ScopedVirtualClock clock;
    QString error;
    auto p = Plant::fromJson(R"({"devices": [
        {"id": "A", "tag": "FT-1234567890", "protocol": "HART", "deviceType": 36, "swRev": 6.0, "cpType": 50,
         "cpSwRev": 4.0, "serialNumber": 77, "hartDeviceId": 88, "sensorModel": "KS-9", "flowCal": "12.3404.56"},
        {"id": "B", "protocol": "FF", "deviceType": 43, "swRev": 570, "serialNumber": 5, "flowCal": "12.3404.56",
         "params": {"SERIAL_NUMBER": 99}}]})",
                             &error);
    ASSERT_TRUE(p) << error.toStdString();
    const auto text = [&](const char* device, const char* item) {
        zlt::Variant t;
        p->device(QLatin1String(device))->value(QLatin1String(item)).changeType(zlt::VT_BSTR, &t);
        return t.bstrVal().toStdString();
    };
    EXPECT_EQ(text("A", "TAG"), "FT-12345");
    EXPECT_EQ(text("A", "SERIAL_NUMBER"), "77");
    EXPECT_EQ(text("A", "HART_DEVICE_ID"), "88");
    EXPECT_EQ(text("A", "SENSOR_MODEL"), "KS-9");
    EXPECT_EQ(text("A", "FLOCAL"), "12.3404.56");
    EXPECT_EQ(text("B", "FLOCAL"), "12.340");
    EXPECT_EQ(text("B", "FF_FLOCAL2"), "4.56");
    EXPECT_EQ(text("B", "SERIAL_NUMBER"), "99");
    EXPECT_EQ(text("B", "DEVICE_TYPE"), "43");
}
