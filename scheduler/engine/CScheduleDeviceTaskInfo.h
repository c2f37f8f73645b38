// The schedule store: look-ups, task adds and changes, group changes, the date update after a run, deletes, and
// the start-up fill of the task list, on the process's one schedule document. Every user builds a short-lived
// object on the shared document; the object's working fields hold one task as its operations read and write it.
// Every change is saved at once.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/engine/TaskInfo.h"

namespace qzsched {

// The optional "CustomerInformation" element of a store.
struct StoredCustomerInformation {
    QString company;
    QString contactName;
    QString telephoneNo;
    QString instrumentOwner;
};

class CScheduleDeviceTaskInfo {
public:
    // An object with a document of its own on the store file in the data folder (the application's, at start-up).
    CScheduleDeviceTaskInfo();
    // An object on the shared document.
    explicit CScheduleDeviceTaskInfo(std::shared_ptr<ScheduleDocument> document);

    void Initialize() {}
    QString GetFilePath() const;
    // Reads the file into the document; false (a new document, a damaged file moved aside) as ScheduleDocument.
    bool Load();
    void CreateNewDocument();
    std::shared_ptr<ScheduleDocument> GetDocument() const { return m_document; }
    // Writes the document now (every change already does).
    bool Save();

    // ---- Working fields -------------------------------------------------------------------------------------
    void SetTaskType(int value) { m_taskType = QString::number(value); }
    int GetTaskType() const { return m_taskType.toInt(); }
    void SetFrequency(int value) { m_frequency = QString::number(value); }
    int GetFrequency() const { return m_frequency.toInt(); }
    void SetGroup(const QString& value) { m_group = value; }
    QString GetGroup() const { return m_group; }
    void SetDeviceOutput(int value) { m_deviceOutput = QString::number(value); }
    int GetDeviceOutput() const { return m_deviceOutput.toInt(); }
    void SetTag(const QString& value) { m_tag = value; }
    QString GetTag() const { return m_tag; }
    void SetScheduledTime(const QString& value) { m_scheduledTime = value; }
    QString GetScheduledTime() const { return m_scheduledTime; }
    void SetNote(const QString& value) { m_note = value; }
    QString GetNote() const { return m_note; }
    void SetTestName(const QString& value) { m_testName = value; }
    QString GetTestName() const { return m_testName; }
    void SetAutoGenerateReport(int value) { m_autoGenerateReport = QString::number(value); }
    int GetAutoGenerateReport() const { return m_autoGenerateReport.toInt(); }
    void SetDeviceTagList(std::optional<QStringList> tags) { m_deviceTags = std::move(tags); }

    // ---- Look-ups (any "Device" element, group member or single task; a "Device" without "KRVTag" is skipped) ---
    QString GetDeviceProtocol(const QString& tag) const;
    QString GetDeviceXml(const QString& tag) const;
    QString GetDeviceTag(const QString& tag) const;
    bool IsNewDevice(const QString& tag) const;
    bool IsNewGroup(const QString& name) const;
    int GetDeviceTaskCount() const;
    int GetGroupCount() const;
    int GetGroupDeviceCount(int groupIndex) const;
    QString GetDeviceTaskTag(int index) const;
    QString GetGroupName(int index) const;
    QString GetGroupDeviceTag(int groupIndex, int deviceIndex) const;
    // The group a stored device belongs to; empty for a single-device task or an unknown tag.
    QString GetDeviceGroup(const QString& tag) const;
    // The stored tasks' devices as the indexed getters above give them (each group's members, then the single-device
    // tasks, in the store's order; a protocol as GetDeviceProtocol finds it), read in one pass: a store of a hundred
    // thousand tasks is not searched again for each index.
    struct ScheduledDevice {
        QString tag;
        QString protocol;
    };
    struct ScheduledGroup {
        QString name;
        std::vector<ScheduledDevice> members;
    };
    struct ScheduledDevices {
        std::vector<ScheduledGroup> groups;
        std::vector<ScheduledDevice> singles;
    };
    ScheduledDevices GetScheduledDevices() const;

    // ---- Readers into the working fields --------------------------------------------------------------------
    void ReadDeviceTask(const QString& tag);
    void ReadGroupTask(const QString& name);
    void ReadGroupDeviceTask(const QString& group, const QString& tag);
    std::optional<StoredCustomerInformation> ReadCustomerInformation() const;

    TaskInfo GetDeviceTaskInfo(const QString& tag);
    TaskInfo GetGroupDeviceTaskInfo(const QString& group, const QString& tag);
    GroupTaskInfo GetGroupTaskInfo(const QString& name);

    // ---- Writers (each saves the file; a failed save is logged, shown and left in GetLastError) ---------------
    // What a write does with a task the tag already has: asks whether to overwrite it, or (the caller edits that
    // very task) overwrites it without asking.
    enum class IfStored { Ask, Overwrite };
    // 1 when stored, 0 when the overwrite question was declined or the task was refused.
    int AddDeviceTask(const TaskInfo& task, IfStored ifStored = IfStored::Ask);
    // Stores the device as a member of task.groupName. 1 when it joined an existing group or was overwritten, 0
    // when a new group was created for it, the question was declined or the task was refused.
    int AddGroupDeviceTask(const TaskInfo& task, IfStored ifStored = IfStored::Ask);
    // 1 when stored, 0 when declined or refused.
    int AddOrUpdateGroupTask(const GroupTaskInfo& task);
    // Renames the group (keeping its members) and writes the working fields onto it; false when there is no
    // group of the old name, or the save failed.
    bool RenameGroup(const QString& newName, const QString& oldName);
    // After a run fell due: the date field of the element holding the tag's "ScheduledTime" becomes nextRun's.
    // Runs unattended, so a failed save is only logged (and left in GetLastError).
    bool UpdateScheduledTime(const QString& tag, const QDateTime& nextRun);
    // The same for many tags (the runs one pass of the timer found due or missed), saved once. True when something
    // changed and was saved.
    bool UpdateScheduledDates(const std::vector<std::pair<QString, QDate>>& nextRuns);
    // Marks the stored tasks of the tags (every element holding the tag) with their handled run, as
    // TaskInfo::handledRun; saved once, unattended. True when something changed and was saved.
    bool MarkRunsHandled(const std::vector<std::pair<QString, QString>>& marks);
    // Remove the task (and its entries in the settings stores). False only when the save failed.
    bool DeleteDeviceTask(const QString& tag);
    bool DeleteGroupTask(const QString& name);
    bool DeleteGroupDevice(const QString& group, const QString& tag);
    // One device's task to remove: a member of `group`, or a single-device task when the group is empty.
    struct TaskToDelete {
        QString group;
        QString tag;
    };
    // Removes many tasks as DeleteGroupDevice and DeleteDeviceTask do one, in one pass over the store and the
    // settings stores and with one save. False only when the save failed.
    bool DeleteTasks(const std::vector<TaskToDelete>& tasks);
    // Sets the Fieldbus device tag of a stored device; false when the tag is not stored or the save failed.
    bool SetDeviceTag(const QString& tag, const QString& deviceTag);

    // Hands the working fields to the task listener as one task.
    void ScheduleTask();
    // Hands every stored task to the task listener, groups first (one task per member), then single devices;
    // returns how many.
    int LoadAllTasks();
    // The tasks LoadAllTasks hands on.
    std::vector<TaskInfo> CollectAllTasks() const;

    // Why the last writer failed or refused; empty when it did not.
    QString GetLastError() const { return m_lastError; }

private:
    struct Pending;
    // Runs f on the document under its lock, with its index up to date.
    template <typename F>
    auto locked(F&& f) const {
        std::lock_guard lock(m_document->m_documentLock);
        m_document->ensureIndexLocked();
        return f(*m_document);
    }
    QString firstDeviceAttribute(const QString& tag, const QString& name) const;
    TaskInfo workingTask() const;
    // The working fields every task record carries; frequency and time only withSchedule.
    TaskInfo settingsTask(bool withSchedule) const;
    void readSettings(const XmlNode* e, bool schedule);
    // Writes the working fields named by names onto e; empty fields leave the attribute as it is.
    void setAttributes(XmlNode* e, std::initializer_list<const char*> names) const;
    // A copy of the host's node of a tag; null, with *refusal set, when the host does not list it.
    std::unique_ptr<XmlNode> importHostNode(const QString& tag, QString* refusal);
    // Appends the host node of the tag field to parent with the named working fields; null when refused.
    XmlNode* appendHostNode(XmlNode* parent, std::initializer_list<const char*> names, Pending& pending);
    bool checkScheduledTime(QString* refusal) const;
    // Refuses (with a message) a task without the tag or group it needs, or with a bad frequency or time.
    bool validate(bool needTag, bool needGroup);
    void takeTask(const TaskInfo& task);
    void appendDeviceTask(Pending& pending);
    void rewriteDeviceTask(Pending& pending);
    void addListedMembers(XmlNode* group, QStringList* handed, Pending& pending);
    void appendGroupElement(Pending& pending);
    bool appendGroupDevice(const QString& group, Pending& pending);
    void rewriteGroupDevice(Pending& pending);
    void rewriteGroup(const QString& oldName, Pending& pending);
    void deleteSettings(const QString& tag, const QString& group);
    void deleteSettings(const std::vector<std::pair<QString, QString>>& tasks);
    // Runs edit on the document under its lock, saves when it changed something, then (unlocked) hands the
    // changed tasks on and reports what was refused or could not be saved.
    Pending apply(const std::function<void(Pending&)>& edit, bool tellUser = true);
    bool askOverwrite() const;
    // Logs the message and keeps it for GetLastError; shows it too when tellUser.
    void refuse(const QString& message, bool tellUser = true);

    std::shared_ptr<ScheduleDocument> m_document;
    QString m_taskType;
    QString m_frequency = QStringLiteral("4");
    QString m_group;
    QString m_deviceOutput = QStringLiteral("0");
    QString m_tag;
    QString m_scheduledTime;
    QString m_note;
    QString m_testName;
    QString m_autoGenerateReport;
    std::optional<QStringList> m_deviceTags;
    QString m_lastError;
};

}  // namespace qzsched
