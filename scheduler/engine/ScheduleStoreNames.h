// Element and attribute names of the schedule store file.
#pragma once

#include <QString>

namespace qzsched::storenames {

inline const QString kRoot = QStringLiteral("ScheduledInformation");
inline const QString kGroups = QStringLiteral("Groups");
inline const QString kDevices = QStringLiteral("Devices");
inline const QString kGeneral = QStringLiteral("GeneralInformation");
inline const QString kDevice = QStringLiteral("Device");
inline const QString kGroup = QStringLiteral("Group");
inline const QString kTag = QStringLiteral("KRVTag");
inline const QString kName = QStringLiteral("Name");
inline const QString kProtocol = QStringLiteral("Protocol");
inline const QString kDeviceTag = QStringLiteral("DeviceTag");
inline const QString kTaskType = QStringLiteral("TaskType");
inline const QString kDeviceOutput = QStringLiteral("DeviceOutput");
inline const QString kFrequency = QStringLiteral("FrequencyValue");
inline const QString kScheduledTime = QStringLiteral("ScheduledTime");
inline const QString kNote = QStringLiteral("Note");
inline const QString kTestName = QStringLiteral("TestName");
inline const QString kAutoReport = QStringLiteral("AutoGenerateReportStatus");
// On a device element: the one run of a Run Once task that was handled ("<yyyy-MM-ddTHH:mm>;ran", ";ended;<status>",
// ";missed" or ";notstarted;<why>").
inline const QString kHandledRun = QStringLiteral("HandledRun");

}  // namespace qzsched::storenames
