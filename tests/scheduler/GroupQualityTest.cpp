// The scheduler's group judges runs only by values of good quality: an uncertain value, which the test program's
// group keeps as a reading, is a failed read here and leaves the item without a value.
#include <gtest/gtest.h>

#include "SchedulerPlant.h"
#include "scheduler/device/ZltGroup.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

class SerialGroup : public qzsched::ZltGroup {
public:
    explicit SerialGroup(IDataItemLookup* database) : ZltGroup(1, QStringLiteral("TEST_GROUP"), false, -1) {
        SetDevice(PROTOCOL_HART, QStringLiteral("HART-101"), database, 0, false);
        CreateItem(QStringLiteral("SERIAL_NUMBER"));
    }
};

using GroupQuality = SchedulerPlant;

}  // namespace

TEST_F(GroupQuality, AnUncertainValueIsNoReading) {
    SerialGroup group(&lookup);
    ASSERT_EQ(group.Init(0, 0, false, opcServer()), 0);
    ASSERT_EQ(group.SyncReadItem(QStringLiteral("SERIAL_NUMBER")), 0);

    plant::FaultSpec uncertain;
    uncertain.kind = plant::FaultKind::BadQuality;
    uncertain.device = QStringLiteral("HART-101");
    uncertain.item = QStringLiteral("SERIAL_NUMBER");
    uncertain.code = OPC_QUALITY_UNCERTAIN;
    plant->injectFault(uncertain);

    EXPECT_EQ(group.SyncReadItem(QStringLiteral("SERIAL_NUMBER")), ZLTPRO_S_COMM_FAILURE);
    qzsched::ClientSideItem* item = group.FindUsingItemVarName(QStringLiteral("SERIAL_NUMBER"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->GetReadError());
    EXPECT_TRUE(item->GetValue().isEmpty());
    int serial = 0;
    EXPECT_EQ(group.GetIntValue(QStringLiteral("SERIAL_NUMBER"), &serial, -1, false), ZLTPRO_E_EMPTY_VALUE);
    EXPECT_EQ(serial, -1);
}
