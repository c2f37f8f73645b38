// One name for one thing: the scheduler's windows show a device's model, maker and plant server as the host's
// export gives them, and that is how the test program names the connected model and how the host launches it.
#include "SchedulerAppFixture.h"
#include "database/TestInfoSIRecord.h"
#include "device/ZltTransmitter.h"
#include "scheduler/app/TaskPropertiesDlg.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "tests/support/PlantSetup.h"

using namespace qzsched;
using namespace qzsched::test;

TEST_F(SchedulerAppTest, WindowsNameEachDeviceAsTheExportAndTheTestProgramDo) {
    const std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    const plant::DeviceExportRegistration host(plant);
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), zlt::S_OK);
    ASSERT_TRUE(app->Startup({}));

    const QString maker = QString::fromLatin1(zlt::kManufacturerName);
    int named = 0;
    for (const auto& device : plant->devices()) {
        const plant::DeviceConfig& c = device->config();
        std::unique_ptr<quazle::ZltTransmitter> transmitter;
        if (quazle::ZltTransmitter::CreateModel(zlt::test::transmitterIdentity(c), &transmitter) != zlt::S_OK) continue;
        // The model as the test program's first page shows it once connected.
        const QString model = transmitter->GetName();
        const std::string tag = c.tag.toStdString();
        ++named;

        const QDomElement exported = CKrvDeviceList().FindDeviceNode(c.tag);
        ASSERT_FALSE(exported.isNull()) << tag;
        EXPECT_EQ(exported.attribute(QStringLiteral("DevType")), model) << tag;
        EXPECT_EQ(exported.attribute(QStringLiteral("Manufacturer")), maker) << tag;
        EXPECT_EQ(exported.attribute(QStringLiteral("PlantServer")), plant::Plant::plantServerName(c)) << tag;
        EXPECT_FALSE(exported.attribute(QStringLiteral("PlantServer")).isEmpty()) << tag;

        CTagInfo info(c.tag);
        EXPECT_EQ(info.controlText(CTagInfo::IDC_DEVICE_TYPE), model) << tag;
        EXPECT_EQ(info.controlText(CTagInfo::IDC_MANUFACTURER), maker) << tag;
        EXPECT_EQ(info.controlText(CTagInfo::IDC_PLANT_SERVER), exported.attribute(QStringLiteral("PlantServer")))
            << tag;

        // A task stores the export's element; its properties show what was stored.
        TaskInfo task;
        task.tag = c.tag;
        task.frequency = Daily;
        task.scheduledTime = QStringLiteral("08:00,01/06/2030,");
        ASSERT_EQ(CScheduleDeviceTaskInfo(app->GetScheduleDocument()).AddDeviceTask(task), 1) << tag;
        CTaskProperties properties(*app, c.tag);
        properties.OnInitDialog();
        EXPECT_EQ(properties.controlText(CTaskProperties::IDC_DEVICE_TYPE), model) << tag;
        EXPECT_EQ(properties.controlText(CTaskProperties::IDC_MANUFACTURER), maker) << tag;
    }
    EXPECT_GT(named, 5);
    // The type the windows once named apart: its option board makes it the other model.
    CTagInfo optionBoard(QStringLiteral("FT-107"));
    EXPECT_EQ(optionBoard.controlText(CTagInfo::IDC_DEVICE_TYPE), QStringLiteral("Dravo"));
}
