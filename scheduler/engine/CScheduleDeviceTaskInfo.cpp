/*
 * Keeps device and group tasks in a shared XML document and moves them between its elements,
 * TaskInfo values and a set of working fields held as text. An add copies a task into the fields,
 * validates them and runs an edit through apply, which holds the document lock, saves if something
 * changed, and calls the task listener only after the lock is released. Readers go the other way,
 * from element to fields to TaskInfo. Because the fields persist between calls, what one call
 * leaves there can feed the next. A group's settings are merged into a member when its task is
 * built, not when it is stored.
 */
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Clock.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/ScheduleStoreNames.h"
#include "scheduler/engine/ScheduledTime.h"

namespace qzsched {

namespace {

using namespace storenames;

constexpr unsigned kIdsOverwriteTask = 228;

// Accepts null because groupOf passes an element's parent, which a topmost element does not have.
bool isGroup(const XmlNode* node) { return node && node->isElement() && node->name() == kGroup; }

// The group a device element is a member of; null for a single-device task.
const XmlNode* groupOf(const XmlNode* device) { return isGroup(device->parent()) ? device->parent() : nullptr; }

// The group dialog lists devices as "HART--FT-101"; the store keys them by the tag alone.
QString memberTag(const QString& item) {
    // The match is case-sensitive and one prefix at most is cut: "FF--PT-7" gives "PT-7", while
    // "PT-7" comes back unchanged.
    for (const char* protocol : {"HART--", "FF--"})
        if (item.startsWith(QLatin1String(protocol))) return item.mid(qsizetype(std::strlen(protocol)));
    return item;
}

// What a member takes from its group when it has none of its own.
const std::array<const QString*, 7> kInherited = {&kTaskType, &kDeviceOutput, &kFrequency, &kScheduledTime,
                                                  &kNote,     &kTestName,     &kAutoReport};

// A group's name and values of kInherited, read once for all of its members; empty for a single-device task.
struct GroupValues {
    // values[i] belongs to the attribute (*kInherited)[i]; an attribute the group lacks is kept as
    // an empty string.
    explicit GroupValues(const XmlNode* group, XmlValueCache* cache = nullptr) {
        // With no group, the name and all values stay empty, so storedTask ends up with empty
        // texts, and with 0 for numbers, wherever the device has nothing of its own.
        if (!group) return;
        name = group->attribute(kName);
        for (std::size_t i = 0; i < kInherited.size(); ++i)
            values[i] = group->findAttribute(*kInherited[i], cache).value_or(QString());
    }
    QString name;
    std::array<QString, kInherited.size()> values;
};

// The task a stored device element stands for: a member takes what it lacks from its group, so a member that
// was given its own frequency and time keeps them.
// now: the clock's local time, when the caller read it once for many tasks.
// cache: shares equal values among the tasks of one load.
TaskInfo storedTask(const XmlNode* device, const GroupValues& group, const QDateTime& now = QDateTime(),
                    XmlValueCache* cache = nullptr) {
    // The fallback is decided for each attribute separately: a member with its own ScheduledTime
    // but no FrequencyValue runs at its own time with the group's frequency.
    const auto value = [&](std::size_t i) {
        return device->findAttribute(*kInherited[i], cache).value_or(group.values[i]);
    };
    TaskInfo task;
    task.tag = device->attribute(kTag);
    task.groupName = group.name;
    // The indices 0 to 6 follow the order of kInherited, so reordering that array without changing
    // these lines would swap fields silently. Text that is not a number becomes 0 through toInt.
    task.taskType = value(0).toInt();
    task.deviceOutput = value(1).toInt();
    task.frequency = value(2).toInt();
    task.scheduledTime = value(3);
    task.note = value(4);
    task.testName = value(5);
    task.autoGenerateReport = value(6).toInt();
    // Each member runs on its own, so the mark is the member's, never its group's.
    task.handledRun = device->attribute(kHandledRun);
    QString problem;
    // A default-constructed now is invalid and selects the call without it, so single look-ups
    // need not read the clock first.
    task.scheduleValid = now.isValid() ? ParseScheduledTime(task.scheduledTime, &task.nextRunTime, &problem, now)
                                       : ParseScheduledTime(task.scheduledTime, &task.nextRunTime, &problem);
    // Tested only once the time has parsed, so a bad time is the problem reported when both are
    // wrong. The parser has already been given nextRunTime by then, so readers must go by
    // scheduleValid and not by that field.
    if (task.scheduleValid && !IsKnownFrequency(task.frequency)) {
        task.scheduleValid = false;
        problem = QStringLiteral("frequency %1 is unknown").arg(task.frequency);
    }
    // A refused task is still returned, with the reason in its status, so that it can be listed
    // instead of vanishing.
    if (!task.scheduleValid) {
        task.status = QStringLiteral("Invalid schedule (%1)").arg(problem);
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Task of %s: schedule \"%s\" refused: %s; it will not run",
                      task.tag, task.scheduledTime, problem);
    }
    return task;
}

// For single elements: the group is read again on each call, whereas CollectAllTasks reads it once
// and reuses it for all the members.
TaskInfo storedTask(const XmlNode* device) { return storedTask(device, GroupValues(groupOf(device))); }

}  // namespace

// What one change did: the tasks to hand on, whether the document changed, what was refused.
struct CScheduleDeviceTaskInfo::Pending {
    // Values, not nodes, so apply can pass them to the listener after the lock is gone and the
    // tree may have changed.
    std::vector<TaskInfo> tasks;
    // An edit must set this for its change to reach the disk; left false, apply skips the save.
    bool changed = false;
    // Starts as true so that an edit with nothing to write counts as a success: deleting a tag
    // that is not stored returns true.
    bool saved = true;
    // Gathered during the edit and joined into one message, so a group with three unknown devices
    // brings up one box with three lines, not three boxes.
    QStringList refusals;
};

// Each object built this way has a document of its own; use the other constructor to work on a
// shared one.
CScheduleDeviceTaskInfo::CScheduleDeviceTaskInfo() : m_document(std::make_shared<ScheduleDocument>()) {}

// The pointer must not be null, since the methods use it without a check. Objects given the same
// document share its lock, tree and listener.
CScheduleDeviceTaskInfo::CScheduleDeviceTaskInfo(std::shared_ptr<ScheduleDocument> document)
    : m_document(std::move(document)) {}

QString CScheduleDeviceTaskInfo::GetFilePath() const { return m_document->FilePath(); }

bool CScheduleDeviceTaskInfo::Load() { return m_document->Load(); }

void CScheduleDeviceTaskInfo::CreateNewDocument() { m_document->CreateNewDocument(); }

bool CScheduleDeviceTaskInfo::Save() { return m_document->Save(); }

// ---- Look-ups -------------------------------------------------------------------------------------------------

QString CScheduleDeviceTaskInfo::firstDeviceAttribute(const QString& tag, const QString& name) const {
    // The text is returned rather than the node, so no pointer into the tree leaves the lambda. An
    // unknown tag gives an empty string.
    return locked([&](ScheduleDocument& doc) {
        const XmlNode* device = doc.firstDeviceLocked(tag);
        return device ? device->attribute(name) : QString();
    });
}

QString CScheduleDeviceTaskInfo::GetDeviceProtocol(const QString& tag) const {
    return firstDeviceAttribute(tag, kProtocol);
}

QString CScheduleDeviceTaskInfo::GetDeviceTag(const QString& tag) const {
    return firstDeviceAttribute(tag, kDeviceTag);
}

QString CScheduleDeviceTaskInfo::GetDeviceXml(const QString& tag) const {
    return locked([&](ScheduleDocument& doc) {
        const XmlNode* device = doc.firstDeviceLocked(tag);
        return device ? device->toXml() : QString();
    });
}

// Empty both for an unknown tag and for a single-device task; IsNewDevice tells the two apart.
QString CScheduleDeviceTaskInfo::GetDeviceGroup(const QString& tag) const {
    return locked([&](ScheduleDocument& doc) {
        const XmlNode* device = doc.firstDeviceLocked(tag);
        const XmlNode* group = device ? groupOf(device) : nullptr;
        return group ? group->attribute(kName) : QString();
    });
}

// A tag held as a group member counts as known too. The answer can be out of date by the time the
// caller acts on it, which is why AddDeviceTask looks again inside its edit.
bool CScheduleDeviceTaskInfo::IsNewDevice(const QString& tag) const {
    return locked([&](ScheduleDocument& doc) { return doc.firstDeviceLocked(tag) == nullptr; });
}

bool CScheduleDeviceTaskInfo::IsNewGroup(const QString& name) const {
    return locked([&](ScheduleDocument& doc) { return doc.groupsLocked(name).empty(); });
}

namespace {

// Null for a null parent, a negative index or one past the end: with two children, index 2 fails
// the test 2 < 2. Taking null as input lets the calls be nested, as GetGroupDeviceTag does.
const XmlNode* childElementAt(const XmlNode* parent, int index) {
    if (!parent || index < 0) return nullptr;
    const std::vector<XmlNode*> children = parent->childElements();
    return std::size_t(index) < children.size() ? children[std::size_t(index)] : nullptr;
}

int childElementCount(const XmlNode* parent) { return parent ? int(parent->childElements().size()) : 0; }

QString attributeOf(const XmlNode* e, const QString& name) { return e ? e->attribute(name) : QString(); }

}  // namespace

// Counts child elements whatever their name, matching what the index-based getters address.
// CollectAllTasks is stricter and takes only device elements with a tag, so it can find fewer.
int CScheduleDeviceTaskInfo::GetDeviceTaskCount() const {
    return locked([](ScheduleDocument& doc) { return childElementCount(doc.m_devicesContainer); });
}

int CScheduleDeviceTaskInfo::GetGroupCount() const {
    return locked([](ScheduleDocument& doc) { return childElementCount(doc.m_groupsContainer); });
}

// An index out of range gives 0, the same answer as an existing group without members.
int CScheduleDeviceTaskInfo::GetGroupDeviceCount(int groupIndex) const {
    return locked(
        [&](ScheduleDocument& doc) { return childElementCount(childElementAt(doc.m_groupsContainer, groupIndex)); });
}

QString CScheduleDeviceTaskInfo::GetDeviceTaskTag(int index) const {
    return locked(
        [&](ScheduleDocument& doc) { return attributeOf(childElementAt(doc.m_devicesContainer, index), kTag); });
}

QString CScheduleDeviceTaskInfo::GetGroupName(int index) const {
    return locked(
        [&](ScheduleDocument& doc) { return attributeOf(childElementAt(doc.m_groupsContainer, index), kName); });
}

QString CScheduleDeviceTaskInfo::GetGroupDeviceTag(int groupIndex, int deviceIndex) const {
    return locked([&](ScheduleDocument& doc) {
        // A bad group index makes the inner call return null, which the outer call and attributeOf
        // pass on, so the result is an empty string.
        return attributeOf(childElementAt(childElementAt(doc.m_groupsContainer, groupIndex), deviceIndex), kTag);
    });
}

// Builds the whole picture in one locked call, so groups and members belong to the same moment; a
// loop over the index-based getters could see an edit in between.
CScheduleDeviceTaskInfo::ScheduledDevices CScheduleDeviceTaskInfo::GetScheduledDevices() const {
    return locked([&](ScheduleDocument& doc) {
        // The protocol comes from the first element stored under the tag, not from the element at
        // hand, so it agrees with GetDeviceProtocol when a tag occurs twice.
        const auto deviceOf = [&](const XmlNode* e) {
            const QString tag = attributeOf(e, kTag);
            const XmlNode* first = doc.firstDeviceLocked(tag);
            return ScheduledDevice{tag, first ? first->attribute(kProtocol) : QString()};
        };
        ScheduledDevices devices;
        if (doc.m_groupsContainer)
            for (const XmlNode* group : doc.m_groupsContainer->childElements()) {
                // The reference stays valid while members are added because groups grows only at
                // the next turn of the outer loop.
                ScheduledGroup& g = devices.groups.emplace_back(ScheduledGroup{attributeOf(group, kName), {}});
                for (const XmlNode* member : group->childElements()) g.members.push_back(deviceOf(member));
            }
        if (doc.m_devicesContainer)
            for (const XmlNode* device : doc.m_devicesContainer->childElements())
                devices.singles.push_back(deviceOf(device));
        return devices;
    });
}

// ---- Readers --------------------------------------------------------------------------------------------------

void CScheduleDeviceTaskInfo::readSettings(const XmlNode* e, bool schedule) {
    // Each of these fields is replaced even when the element lacks the attribute, so nothing from
    // an earlier read survives here.
    m_taskType = e->attribute(kTaskType);
    m_deviceOutput = e->attribute(kDeviceOutput);
    m_testName = e->attribute(kTestName);
    m_note = e->attribute(kNote);
    m_autoGenerateReport = e->attribute(kAutoReport);
    // Without schedule, the frequency and time keep what an earlier read put there;
    // ReadGroupDeviceTask relies on this to leave the group's schedule in place.
    if (schedule) {
        m_frequency = e->attribute(kFrequency);
        m_scheduledTime = e->attribute(kScheduledTime);
    }
}

// An unknown tag leaves the fields as they were, and GetDeviceTaskInfo then returns those older
// values; ask IsNewDevice first where that matters.
void CScheduleDeviceTaskInfo::ReadDeviceTask(const QString& tag) {
    std::lock_guard lock(m_document->m_documentLock);
    if (const XmlNode* e = m_document->firstDeviceLocked(tag)) {
        m_tag = e->attribute(kTag);
        readSettings(e, true);
    }
}

// Of several groups with the same name the first one is read. An unknown name changes no field.
void CScheduleDeviceTaskInfo::ReadGroupTask(const QString& name) {
    std::lock_guard lock(m_document->m_documentLock);
    const std::vector<XmlNode*> groups = m_document->groupsLocked(name);
    if (groups.empty()) return;
    m_group = groups.front()->attribute(kName);
    readSettings(groups.front(), true);
}

// Expects ReadGroupTask to have been called for the group just before: what a member does not have
// of its own is kept from the fields as they stand on entry.
void CScheduleDeviceTaskInfo::ReadGroupDeviceTask(const QString& group, const QString& tag) {
    std::lock_guard lock(m_document->m_documentLock);
    if (m_document->groupsLocked(group).empty()) return;
    const XmlNode* e = m_document->firstDeviceLocked(tag);
    if (!e) return;
    // A member has no task type or schedule of its own unless a device task overwrote it; then its own apply.
    const QString groupTaskType = m_taskType;
    const bool ownSchedule = e->hasAttribute(kFrequency) || e->hasAttribute(kScheduledTime);
    m_tag = e->attribute(kTag);
    readSettings(e, ownSchedule);
    // readSettings has just overwritten m_taskType, so the value saved before that call is put
    // back for a member without its own.
    if (!e->hasAttribute(kTaskType)) m_taskType = groupTaskType;
}

// No value means that no such element was found; an element that merely lacks some attributes
// still gives a result.
std::optional<StoredCustomerInformation> CScheduleDeviceTaskInfo::ReadCustomerInformation() const {
    std::lock_guard lock(m_document->m_documentLock);
    m_document->ensureIndexLocked();
    std::vector<XmlNode*> found;
    m_document->m_root->collectElements(QStringLiteral("CustomerInformation"), found);
    if (found.empty()) return std::nullopt;
    const XmlNode* e = found.front();
    return StoredCustomerInformation{
        e->attribute(QStringLiteral("Company")), e->attribute(QStringLiteral("ContactName")),
        e->attribute(QStringLiteral("TelephoneNo")), e->attribute(QStringLiteral("InstrumentOwner"))};
}

// Turns the text fields into typed values and leaves the tag, group and next run to the caller.
// Without the schedule, frequency and scheduledTime keep the defaults of TaskInfo.
TaskInfo CScheduleDeviceTaskInfo::settingsTask(bool withSchedule) const {
    TaskInfo task;
    task.taskType = GetTaskType();
    task.deviceOutput = GetDeviceOutput();
    task.note = m_note;
    task.testName = m_testName;
    task.autoGenerateReport = GetAutoGenerateReport();
    if (withSchedule) {
        task.frequency = GetFrequency();
        task.scheduledTime = m_scheduledTime;
    }
    return task;
}

// Not a pure getter: the working fields now hold this device's settings, and a ScheduleTask call
// right after would hand those on. The returned task carries no tag.
TaskInfo CScheduleDeviceTaskInfo::GetDeviceTaskInfo(const QString& tag) {
    ReadDeviceTask(tag);
    return settingsTask(true);
}

// The schedule is left out of the result even for a member that has its own; it is then found in
// the working fields.
TaskInfo CScheduleDeviceTaskInfo::GetGroupDeviceTaskInfo(const QString& group, const QString& tag) {
    ReadGroupDeviceTask(group, tag);
    return settingsTask(false);
}

// Gives the settings and the name but not the members; deviceTags keeps its default.
GroupTaskInfo CScheduleDeviceTaskInfo::GetGroupTaskInfo(const QString& name) {
    ReadGroupTask(name);
    const TaskInfo settings = settingsTask(true);
    GroupTaskInfo task;
    task.taskType = settings.taskType;
    task.deviceOutput = settings.deviceOutput;
    task.frequency = settings.frequency;
    task.scheduledTime = settings.scheduledTime;
    task.groupName = m_group;
    task.note = settings.note;
    task.testName = settings.testName;
    task.autoGenerateReport = settings.autoGenerateReport;
    return task;
}

// ---- Writers --------------------------------------------------------------------------------------------------

TaskInfo CScheduleDeviceTaskInfo::workingTask() const {
    // Built from the fields alone, without a look into the store, so nothing is inherited from a
    // group here. A time that does not parse still yields a task, with scheduleValid false.
    TaskInfo task = settingsTask(true);
    task.tag = m_tag;
    task.groupName = m_group;
    task.scheduleValid = ParseScheduledTime(m_scheduledTime, &task.nextRunTime);
    return task;
}

// Const because it changes the element and not this object. The list chooses which fields are
// written, and that is how group, member and single-device elements get different sets.
void CScheduleDeviceTaskInfo::setAttributes(XmlNode* e, std::initializer_list<const char*> names) const {
    for (const char* name : names) {
        const QString attribute = QString::fromLatin1(name);
        // Stays null for a name that has no branch below, and such a name is skipped silently. A
        // new attribute needs a branch here as well as an entry in the lists.
        const QString* value = nullptr;
        if (attribute == kName)
            value = &m_group;
        else if (attribute == kTaskType)
            value = &m_taskType;
        else if (attribute == kDeviceOutput)
            value = &m_deviceOutput;
        else if (attribute == kFrequency)
            value = &m_frequency;
        else if (attribute == kScheduledTime)
            value = &m_scheduledTime;
        else if (attribute == kNote)
            value = &m_note;
        else if (attribute == kTestName)
            value = &m_testName;
        else if (attribute == kAutoReport)
            value = &m_autoGenerateReport;
        // A value once written can be changed but not cleared: an empty field leaves the attribute as it is.
        if (value && !value->isEmpty()) e->setAttribute(attribute, *value);
    }
}

namespace {
// The spellings must equal the constants in storenames, because setAttributes compares them.
// "Name" is missing on purpose: setMemberName derives it from the parent.
constexpr std::initializer_list<const char*> kTaskAttributes = {
    "TaskType", "DeviceOutput", "FrequencyValue", "ScheduledTime", "Note", "TestName", "AutoGenerateReportStatus"};
constexpr std::initializer_list<const char*> kGroupAttributes = {
    "Name",          "TaskType", "DeviceOutput", "FrequencyValue",
    "ScheduledTime", "Note",     "TestName",     "AutoGenerateReportStatus"};
// Task type, frequency and time are left out so that a member goes on taking them from its group.
// Written here, they would tie the member to today's values and a later change of the group's
// schedule would pass it by.
constexpr std::initializer_list<const char*> kMemberAttributes = {"DeviceOutput", "Note", "TestName",
                                                                  "AutoGenerateReportStatus"};

// A member's "Name" follows the group it really is in; a single-device task has none.
void setMemberName(XmlNode* device) {
    if (const XmlNode* group = groupOf(device)) device->setAttribute(kName, group->attribute(kName));
}
}  // namespace

std::unique_ptr<XmlNode> CScheduleDeviceTaskInfo::importHostNode(const QString& tag, QString* refusal) {
    const ScheduleDocument::HostNodeLookup& lookup = m_document->m_hostLookup;
    // Runs with the document lock held, since the callers are inside an edit. With no lookup set,
    // the device is refused just like one the host does not know. The copy belongs to the caller
    // until it is appended.
    std::unique_ptr<XmlNode> copy = lookup ? lookup(tag) : nullptr;
    if (!copy) {
        *refusal = QStringLiteral("The device %1 is not in the host's device list; its task was not stored.").arg(tag);
        return nullptr;
    }
    // The store keys devices by this tag, whatever the host's node spells.
    copy->setAttribute(kTag, tag);
    return copy;
}

bool CScheduleDeviceTaskInfo::checkScheduledTime(QString* refusal) const {
    // An empty time is accepted because setAttributes does not write empty fields: the stored time
    // then stays as it is.
    if (m_scheduledTime.isEmpty()) return true;
    QString problem;
    SYSTEMTIME unused;
    if (ParseScheduledTime(m_scheduledTime, &unused, &problem)) return true;
    *refusal = QStringLiteral("The scheduled time \"%1\" is not valid: %2.").arg(m_scheduledTime, problem);
    return false;
}

// Returns null when the host does not know m_tag, with the reason added to pending and the tree
// untouched. Callers use the pointer as their sign of success.
XmlNode* CScheduleDeviceTaskInfo::appendHostNode(XmlNode* parent, std::initializer_list<const char*> names,
                                                 Pending& pending) {
    QString refusal;
    std::unique_ptr<XmlNode> node = importHostNode(m_tag, &refusal);
    if (!node) {
        pending.refusals << refusal;
        return nullptr;
    }
    // The fields are laid over the host's own attributes, so where a field is empty the host's
    // value remains.
    setAttributes(node.get(), names);
    // The tree owns the node from here on; added only refers to it.
    XmlNode* added = parent->appendChild(std::move(node));
    // Possible only after the append, because the name is taken from the parent.
    setMemberName(added);
    m_document->noteAppendedDeviceLocked(added);
    pending.changed = true;
    // Comes last, since storedTask reads the finished attributes and finds the group through the
    // parent. Built before the append, the task of a member would lack the group's schedule.
    pending.tasks.push_back(storedTask(added));
    return added;
}

void CScheduleDeviceTaskInfo::appendDeviceTask(Pending& pending) {
    appendHostNode(m_document->containerLocked(kDevices), kTaskAttributes, pending);
}

void CScheduleDeviceTaskInfo::rewriteDeviceTask(Pending& pending) {
    const std::vector<XmlNode*> devices = m_document->devicesLocked(m_tag);
    // Every element stored under the tag gets the same settings, yet one task is handed on, so the
    // listener hears of the device once. A group member rewritten this way gains a task type,
    // frequency and time of its own and stops following its group in these.
    for (XmlNode* e : devices) setAttributes(e, kTaskAttributes);
    if (devices.empty()) return;
    pending.changed = true;
    pending.tasks.push_back(storedTask(devices.front()));
}

void CScheduleDeviceTaskInfo::addListedMembers(XmlNode* group, QStringList* handed, Pending& pending) {
    // Without a list the group's members are left alone; it does not mean that they are to be
    // removed.
    if (!m_deviceTags) return;
    for (const QString& item : *m_deviceTags) {
        // The helpers below take their tag from m_tag, so each item passes through it and the last
        // one remains there. A caller that still needs its own tag must put it back, as
        // AddGroupDeviceTask does.
        m_tag = memberTag(item);
        if (m_document->firstDeviceLocked(m_tag)) {
            // Already stored elsewhere: changed where it is, never held twice.
            rewriteGroupDevice(pending);
            // Recorded even if the device sits in another group: its task is already in pending,
            // and rewriteGroup must not queue it a second time.
            handed->append(m_tag);
        } else if (appendHostNode(group, kMemberAttributes, pending)) {
            handed->append(m_tag);
        }
    }
}

void CScheduleDeviceTaskInfo::appendGroupElement(Pending& pending) {
    XmlNode* group = m_document->containerLocked(kGroups)->appendChild(XmlNode::element(kGroup));
    // The group gets its attributes before any member is added, because each new member copies its
    // name and takes its schedule from it.
    setAttributes(group, kGroupAttributes);
    m_document->noteAppendedGroupLocked(group);
    pending.changed = true;
    QStringList handed;
    // A new group has no members besides the listed ones, so the list of those handed on is not
    // needed afterwards.
    addListedMembers(group, &handed, pending);
}

bool CScheduleDeviceTaskInfo::appendGroupDevice(const QString& groupName, Pending& pending) {
    const std::vector<XmlNode*> groups = m_document->groupsLocked(groupName);
    // The first group of that name takes the device. A missing group gives false without recording
    // a refusal.
    return !groups.empty() && appendHostNode(groups.front(), kMemberAttributes, pending);
}

void CScheduleDeviceTaskInfo::rewriteGroupDevice(Pending& pending) {
    const std::vector<XmlNode*> devices = m_document->devicesLocked(m_tag);
    for (XmlNode* e : devices) {
        // Only a member's own settings are written, so a single-device task reached through a
        // group's list keeps its schedule, and setMemberName leaves it without a group name.
        setAttributes(e, kMemberAttributes);
        setMemberName(e);
    }
    if (devices.empty()) return;
    pending.changed = true;
    pending.tasks.push_back(storedTask(devices.front()));
}

void CScheduleDeviceTaskInfo::rewriteGroup(const QString& oldName, Pending& pending) {
    const std::vector<XmlNode*> groups = m_document->groupsLocked(oldName);
    if (groups.empty()) return;
    for (XmlNode* group : groups) {
        setAttributes(group, kGroupAttributes);
        // Must follow setAttributes, which may have given the group the name that is copied here.
        for (XmlNode* e : group->childElements(kDevice)) setMemberName(e);
    }
    // The name written is the one the groups were found by (or none): the lookups stand.
    if (!m_group.isEmpty() && m_group != oldName) m_document->noteRenamedGroupsLocked(oldName, m_group);
    pending.changed = true;

    QStringList handed;
    // Members the list names are queued here, the others below. With A, B and C stored and a list
    // of B and D, B is rewritten and D appended, so handed holds B and D; the loop then adds A and
    // C, and each task goes out once.
    addListedMembers(groups.front(), &handed, pending);
    // The group's schedule and name apply to the members the list did not name too (a group of thousands is not
    // searched through for each of them).
    const QSet<QString> named(handed.begin(), handed.end());
    for (const XmlNode* group : groups)
        for (const XmlNode* e : group->childElements(kDevice))
            if (e->hasAttribute(kTag) && !named.contains(e->attribute(kTag))) pending.tasks.push_back(storedTask(e));
}

// The frame for adding, renaming, updating and deleting: edit under the lock, save, then notify
// and report without it. The edit runs once and should use the calls ending in Locked, as the lock
// is already held. Refusals do not undo what the edit has done so far.
CScheduleDeviceTaskInfo::Pending CScheduleDeviceTaskInfo::apply(const std::function<void(Pending&)>& edit,
                                                                bool tellUser) {
    m_lastError.clear();
    Pending pending;
    ScheduleDocument::TaskListener listener;
    {
        std::lock_guard lock(m_document->m_documentLock);
        m_document->ensureIndexLocked();
        edit(pending);
        // Before the store is copied for its save, which then takes the memory the list's nodes leave.
        m_document->hostLookupDoneLocked();
        if (pending.changed) {
            // Saved under the same lock as the edit, so no other change gets in between. If saving
            // fails the tree is not rolled back, and the tasks are still handed to the listener.
            pending.saved = m_document->saveLocked(tellUser);
            if (!pending.saved)
                pending.refusals << QStringLiteral(
                                        "The schedule could not be saved to %1 (%2). The change applies until the "
                                        "scheduler ends; make the file writable so that it is kept.")
                                        .arg(m_document->m_path, m_document->LastSaveError());
        }
        // Copied while locked and called after the release, so the listener may come back to this
        // document without blocking on the lock. One replaced in the meantime can still receive
        // this batch.
        listener = m_document->m_taskListener;
    }
    if (listener)
        for (const TaskInfo& task : pending.tasks) listener(task);
    // Reported after the lock is released; otherwise an open message box would hold up everyone
    // else using the document.
    if (!pending.refusals.isEmpty()) refuse(pending.refusals.join(u'\n'), tellUser);
    return pending;
}

// Callers ask before they enter apply, so the lock is not held while the user decides. Anything
// but Yes counts as a refusal to overwrite.
bool CScheduleDeviceTaskInfo::askOverwrite() const {
    QString text = zlt::LoadString(zlt::StringTableId::Scheduler, kIdsOverwriteTask);
    if (text.isEmpty()) text = QStringLiteral("Do you want to overwrite the existing task?");
    return zlt::ZltMessageBox(0, text, QString(), zlt::MB_YESNO | zlt::MB_ICONQUESTION) == zlt::IDYES;
}

void CScheduleDeviceTaskInfo::refuse(const QString& message, bool tellUser) {
    // Adds to the earlier text instead of replacing it, so a new operation has to clear
    // m_lastError first.
    if (!m_lastError.isEmpty()) m_lastError += u'\n';
    m_lastError += message;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "%s", message);
    if (tellUser) zlt::ZltMessageBox(0, message, QString(), zlt::MB_OK | zlt::MB_ICONEXCLAMATION);
}

// Checks the working fields, so they must be filled before the call. The first failed check
// supplies the message and the later ones are not reached.
bool CScheduleDeviceTaskInfo::validate(bool needTag, bool needGroup) {
    QString refusal;
    if (needTag && m_tag.isEmpty())
        refusal = QStringLiteral("No device tag was given; the task was not stored.");
    else if (needGroup && m_group.isEmpty())
        refusal = QStringLiteral("No group name was given; the task was not stored.");
    else if (!IsKnownFrequency(GetFrequency()))
        refusal = QStringLiteral("The frequency %1 is unknown; the task was not stored.").arg(m_frequency);
    else
        checkScheduledTime(&refusal);
    // The text alone decides the outcome: a check fails by filling refusal, which is also how
    // checkScheduledTime takes part although its result is not read.
    if (refusal.isEmpty()) return true;
    m_lastError.clear();
    refuse(refusal);
    return false;
}

void CScheduleDeviceTaskInfo::takeTask(const TaskInfo& task) {
    // Numbers become text, so a task type of 0 is stored as "0". An empty note or test name stays
    // empty, and setAttributes then keeps what the element had. The group name is not taken;
    // AddGroupDeviceTask sets it itself.
    m_tag = task.tag;
    m_taskType = QString::number(task.taskType);
    m_frequency = QString::number(task.frequency);
    m_scheduledTime = task.scheduledTime;
    m_deviceOutput = QString::number(task.deviceOutput);
    m_testName = task.testName;
    m_note = task.note;
    m_autoGenerateReport = QString::number(task.autoGenerateReport);
}

// Returns 1 when the task was applied to the document, and 0 when validation, the host or the user
// turned it down. A failed save does not change the 1; it shows in the last error.
int CScheduleDeviceTaskInfo::AddDeviceTask(const TaskInfo& task, IfStored ifStored) {
    takeTask(task);
    if (!validate(true, false)) return 0;
    if (IsNewDevice(m_tag)) {
        const Pending done = apply([this](Pending& p) {
            // Another thread may have stored the device between IsNewDevice and this lock. Without
            // the second look the tag could end up in the store twice.
            if (!m_document->firstDeviceLocked(m_tag))
                appendDeviceTask(p);
            else
                rewriteDeviceTask(p);
        });
        return done.changed ? 1 : 0;
    }
    if (ifStored == IfStored::Ask && !askOverwrite()) return 0;
    apply([this](Pending& p) { rewriteDeviceTask(p); });
    return 1;
}

int CScheduleDeviceTaskInfo::AddGroupDeviceTask(const TaskInfo& task, IfStored ifStored) {
    takeTask(task);
    m_group = task.groupName;
    if (!validate(true, true)) return 0;
    // Kept aside because adding the listed members of a new group overwrites m_tag.
    const QString tag = m_tag;
    if (IsNewGroup(m_group)) {
        apply([this, &tag](Pending& p) {
            // A device the host no longer lists must not leave an empty group behind.
            QString refusal;
            // The node is only a test and is thrown away; appendHostNode fetches a fresh one when
            // the device is really added.
            if (!importHostNode(tag, &refusal)) {
                p.refusals << refusal;
                return;
            }
            appendGroupElement(p);
            m_tag = tag;
            // The device may be stored by now, for instance as one of the listed members just
            // added; a second element for it must not be appended.
            if (!m_document->firstDeviceLocked(tag)) appendGroupDevice(m_group, p);
        });
        m_tag = tag;
        return 0;
    }
    if (IsNewDevice(m_tag)) {
        const Pending done = apply([this](Pending& p) { appendGroupDevice(m_group, p); });
        // changed stays false when the host does not know the device, which makes the result 0.
        return done.changed ? 1 : 0;
    }
    if (ifStored == IfStored::Ask && !askOverwrite()) return 0;
    apply([this](Pending& p) { rewriteGroupDevice(p); });
    return 1;
}

int CScheduleDeviceTaskInfo::AddOrUpdateGroupTask(const GroupTaskInfo& task) {
    m_taskType = QString::number(task.taskType);
    m_frequency = QString::number(task.frequency);
    m_scheduledTime = task.scheduledTime;
    m_deviceOutput = QString::number(task.deviceOutput);
    m_group = task.groupName;
    // Kept in a field for addListedMembers, which takes the devices from there one by one through
    // m_tag; for that reason no tag is set or required here.
    m_deviceTags = task.deviceTags;
    m_testName = task.testName;
    m_note = task.note;
    m_autoGenerateReport = QString::number(task.autoGenerateReport);
    if (!validate(false, true)) return 0;
    if (IsNewGroup(m_group)) {
        apply([this](Pending& p) { appendGroupElement(p); });
        return 1;
    }
    if (task.askBeforeOverwrite != 0 && !askOverwrite()) return 0;
    // The group's own name is passed as the old one, so this path rewrites settings and members
    // but renames nothing.
    apply([this](Pending& p) { rewriteGroup(m_group, p); });
    return 1;
}

// An unknown old name returns false without a message, and an unchanged name returns true without
// a save. A new name that is empty or taken is refused with a message, so two groups are not
// merged by renaming.
bool CScheduleDeviceTaskInfo::RenameGroup(const QString& newName, const QString& oldName) {
    if (IsNewGroup(oldName)) return false;
    if (newName == oldName) return true;
    if (newName.isEmpty() || !IsNewGroup(newName)) {
        m_lastError.clear();
        refuse(newName.isEmpty()
                   ? QStringLiteral("A group needs a name; %1 was not renamed.").arg(oldName)
                   : QStringLiteral("A group named %1 exists already; %2 was not renamed.").arg(newName, oldName));
        return false;
    }
    m_group = newName;
    // Only the name changes here; the group dialog writes the settings with AddOrUpdateGroupTask afterwards.
    const Pending done = apply([&](Pending& p) {
        for (XmlNode* group : m_document->groupsLocked(oldName)) {
            group->setAttribute(kName, newName);
            for (XmlNode* e : group->childElements(kDevice)) {
                setMemberName(e);
                // Queued although only the name changed, because the listener's tasks carry the
                // group name too.
                if (e->hasAttribute(kTag)) p.tasks.push_back(storedTask(e));
            }
        }
        // After the loop, which still finds the groups under their old name.
        m_document->noteRenamedGroupsLocked(oldName, newName);
        p.changed = true;
    });
    // False here means that the save failed; the new name is in force in memory all the same.
    return done.saved;
}

bool CScheduleDeviceTaskInfo::UpdateScheduledTime(const QString& tag, const QDateTime& nextRun) {
    if (!nextRun.isValid()) return false;
    // Only the date is passed on, so the time of day in nextRun has no influence on the stored
    // text.
    return UpdateScheduledDates({{tag, nextRun.date()}});
}

bool CScheduleDeviceTaskInfo::UpdateScheduledDates(const std::vector<std::pair<QString, QDate>>& nextRuns) {
    const Pending done = apply(
        [&](Pending& p) {
            // All dates go into one edit and therefore one save. No task is queued, so the
            // listener is not called for a date moved here.
            for (const auto& [tag, date] : nextRuns) {
                if (!date.isValid()) continue;
                for (XmlNode* device : m_document->devicesLocked(tag)) {
                    // The element holding the schedule: the device's own, else its group's.
                    XmlNode* holder = device->hasAttribute(kScheduledTime) ? device : device->parent();
                    if (!holder || !holder->hasAttribute(kScheduledTime)) continue;
                    // When the holder is the group, the new date applies to each member without a
                    // time of its own, not just to the tag named in the list.
                    m_scheduledTime = RescheduledTimeText(holder->attribute(kScheduledTime), date);
                    holder->setAttribute(kScheduledTime, m_scheduledTime);
                    p.changed = true;
                }
            }
        },
        // Comes with every run, unattended: a failed save is logged, not shown.
        false);
    // False also when nothing was written, for example when no tag was known or no holder had a
    // time.
    return done.changed && done.saved;
}

bool CScheduleDeviceTaskInfo::MarkRunsHandled(const std::vector<std::pair<QString, QString>>& marks) {
    const Pending done = apply(
        [&](Pending& p) {
            for (const auto& [tag, mark] : marks) {
                for (XmlNode* device : m_document->devicesLocked(tag)) {
                    // An equal mark is skipped, so repeating a call causes no save; it then
                    // returns false because nothing changed. The mark goes on the device even
                    // where the schedule is the group's.
                    if (device->attribute(kHandledRun) == mark) continue;
                    device->setAttribute(kHandledRun, mark);
                    p.changed = true;
                }
            }
        },
        false);
    return done.changed && done.saved;
}

void CScheduleDeviceTaskInfo::deleteSettings(const QString& tag, const QString& group) {
    // The store pointers are copied under the lock and used after it is released, so the document
    // is not blocked while settings are deleted. Either may be null. An empty group stands for a
    // single-device task, and an empty tag for a whole group.
    CEmailAccountInfo* email = nullptr;
    CCustomerInfo* customer = nullptr;
    {
        std::lock_guard lock(m_document->m_documentLock);
        email = m_document->m_emailStore;
        customer = m_document->m_customerStore;
    }
    if (email) email->DeleteTaskInfo(tag, group);
    if (customer) customer->DeleteTaskInfo(tag, group);
}

void CScheduleDeviceTaskInfo::deleteSettings(const std::vector<std::pair<QString, QString>>& tasks) {
    CEmailAccountInfo* email = nullptr;
    CCustomerInfo* customer = nullptr;
    {
        std::lock_guard lock(m_document->m_documentLock);
        email = m_document->m_emailStore;
        customer = m_document->m_customerStore;
    }
    // One call for each store with the complete list, in place of a call for every task.
    if (email) email->DeleteTasksInfo(tasks);
    if (customer) customer->DeleteTasksInfo(tasks);
}

bool CScheduleDeviceTaskInfo::DeleteTasks(const std::vector<TaskToDelete>& tasks) {
    std::vector<std::pair<QString, QString>> settings;
    settings.reserve(tasks.size());
    for (const TaskToDelete& task : tasks)
        if (!task.tag.isEmpty()) settings.emplace_back(task.tag, task.group);
    // Entries without a tag are ignored; if no others remain, nothing is deleted or saved and the
    // result is true.
    if (settings.empty()) return true;
    deleteSettings(settings);
    const Pending done = apply([&](Pending& p) {
        // A set, so a task listed twice or matched by two entries is removed once.
        std::unordered_set<const XmlNode*> doomed;
        for (const TaskToDelete& task : tasks) {
            if (task.tag.isEmpty()) continue;
            for (XmlNode* e : m_document->devicesLocked(task.tag)) {
                XmlNode* parent = e->parent();
                // Without a group, every element under the tag goes, wherever it sits. With one,
                // only members of the group with that name go, and the same tag elsewhere stays.
                if (task.group.isEmpty()) {
                    if (parent != m_document->m_devicesContainer)
                        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_WARNING,
                                      "Task of %s deleted from %s %s, not from the single-device tasks", task.tag,
                                      parent->name(), parent->attribute(kName));
                    doomed.insert(e);
                } else if (isGroup(parent) && parent->attribute(kName) == task.group) {
                    doomed.insert(e);
                }
            }
        }
        // changed is still false here, so there is no save and DeleteTasks returns true.
        if (doomed.empty()) return;
        // Each parent loses its doomed children in one pass; the deepest parents first, so that an element nested
        // in another doomed one is taken out before its container goes.
        std::vector<std::pair<int, XmlNode*>> parents;
        std::unordered_set<const XmlNode*> seen;
        for (const XmlNode* e : doomed)
            if (seen.insert(e->parent()).second) {
                // Counts the parent and everything above it, so a container always has a smaller
                // depth than an element inside it.
                int depth = 0;
                for (const XmlNode* n = e->parent(); n; n = n->parent()) ++depth;
                parents.emplace_back(depth, e->parent());
            }
        std::sort(parents.begin(), parents.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Out of the lookups while they are still in the tree (one nested in another is met twice: no harm).
        for (const XmlNode* e : doomed) m_document->forgetSubtreeLocked(e);
        // Suppose B is nested in A and both are doomed: A, as B's parent, comes first and is
        // skipped because it is doomed itself, then A's container removes A with B inside. A
        // parent can only be taken out by a shallower entry, which comes later, so the walk
        // upwards meets nodes that still exist.
        for (const auto& [depth, parent] : parents) {
            // A parent that went with its own container is gone already; its children went with it.
            const XmlNode* up = parent;
            while (up && !doomed.contains(up)) up = up->parent();
            if (up) continue;
            parent->removeChildren(doomed);
        }
        p.changed = true;
    });
    return done.saved;
}

bool CScheduleDeviceTaskInfo::DeleteDeviceTask(const QString& tag) {
    if (tag.isEmpty()) return true;
    // Done before the tree is touched, and also when no element with this tag is stored.
    deleteSettings(tag, QString());
    const Pending done = apply([&](Pending& p) {
        // Last first, so that an element nested in another is taken out before its container.
        const std::vector<XmlNode*> devices = m_document->devicesLocked(tag);
        for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
            XmlNode* e = *it;
            XmlNode* parent = e->parent();
            if (parent != m_document->m_devicesContainer)
                zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_WARNING,
                              "Task of %s deleted from %s %s, not from the single-device tasks", tag, parent->name(),
                              parent->attribute(kName));
            // Must come before removeChild: the lookups hold plain pointers, which would be left
            // pointing at a node the tree has given up.
            m_document->forgetSubtreeLocked(e);
            parent->removeChild(e);
            p.changed = true;
        }
    });
    return done.saved;
}

bool CScheduleDeviceTaskInfo::DeleteGroupTask(const QString& name) {
    if (name.isEmpty()) return true;
    deleteSettings(QString(), name);
    // No task is queued by this or the other deletions, so the listener is not told; callers that
    // run tasks must drop the deleted ones themselves.
    const Pending done = apply([&](Pending& p) {
        const std::vector<XmlNode*> groups = m_document->groupsLocked(name);
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            // Takes the whole subtree out of the lookups, so the members vanish from them along
            // with their group.
            m_document->forgetSubtreeLocked(*it);
            (*it)->parent()->removeChild(*it);
            p.changed = true;
        }
    });
    return done.saved;
}

bool CScheduleDeviceTaskInfo::DeleteGroupDevice(const QString& group, const QString& tag) {
    if (group.isEmpty() || tag.isEmpty()) return true;
    deleteSettings(tag, group);
    const Pending done = apply([&](Pending& p) {
        for (XmlNode* g : m_document->groupsLocked(group))
            for (XmlNode* e : g->childElements(kDevice))
                if (e->hasAttribute(kTag) && e->attribute(kTag) == tag) {
                    m_document->forgetSubtreeLocked(e);
                    // The group loses children while the loop runs, which relies on childElements
                    // having handed out a separate list.
                    g->removeChild(e);
                    p.changed = true;
                }
    });
    return done.saved;
}

// Changes a separate attribute and not the tag that devices are found by, so the lookups need no
// update. Returns false for an unknown tag as well as for a failed save.
bool CScheduleDeviceTaskInfo::SetDeviceTag(const QString& tag, const QString& deviceTag) {
    const Pending done = apply([&](Pending& p) {
        for (XmlNode* e : m_document->devicesLocked(tag)) {
            e->setAttribute(kDeviceTag, deviceTag);
            p.changed = true;
        }
    });
    return done.changed && done.saved;
}

// Hands the working fields to the listener as one task, without reading or saving the document, so
// the fields must have been filled by an earlier call.
void CScheduleDeviceTaskInfo::ScheduleTask() {
    ScheduleDocument::TaskListener listener;
    {
        std::lock_guard lock(m_document->m_documentLock);
        listener = m_document->m_taskListener;
    }
    if (listener) listener(workingTask());
}

std::vector<TaskInfo> CScheduleDeviceTaskInfo::CollectAllTasks() const {
    std::vector<TaskInfo> tasks;
    // Read once, so that all next runs are worked out from the same moment however long the loop
    // takes.
    const QDateTime now = zlt::Clock::instance().currentDateTimeLocal();
    std::lock_guard lock(m_document->m_documentLock);
    m_document->ensureIndexLocked();
    // Only an estimate, as it counts tags and a tag can have more than one element; the vector
    // grows if needed.
    tasks.reserve(std::size_t(m_document->m_deviceByTag.size()));
    // Lives for this one call and is shared by groups and devices, so texts repeated across many
    // tasks can be shared.
    XmlValueCache cache;
    if (const XmlNode* groups = m_document->m_groupsContainer)
        for (const XmlNode* g : groups->childElements(kGroup)) {
            // Built once for each group, so its attributes are not looked up again for every
            // member.
            const GroupValues group(g, &cache);
            for (const XmlNode* e : g->childElements(kDevice))
                if (e->hasAttribute(kTag)) tasks.push_back(storedTask(e, group, now, &cache));
        }
    // One empty set of values serves all the single-device tasks. They follow the group members in
    // the result.
    const GroupValues single(nullptr);
    if (const XmlNode* devices = m_document->m_devicesContainer)
        for (const XmlNode* e : devices->childElements(kDevice))
            if (e->hasAttribute(kTag)) tasks.push_back(storedTask(e, single, now, &cache));
    return tasks;
}

int CScheduleDeviceTaskInfo::LoadAllTasks() {
    // Takes and releases the lock itself, so the listener below runs on a finished copy and may
    // change the document.
    const std::vector<TaskInfo> tasks = CollectAllTasks();
    ScheduleDocument::TaskListener listener;
    {
        std::lock_guard lock(m_document->m_documentLock);
        listener = m_document->m_taskListener;
    }
    if (listener)
        for (const TaskInfo& task : tasks) listener(task);
    // The number of tasks collected, including those with an invalid schedule, and it is the same
    // when no listener is set.
    return int(tasks.size());
}

}  // namespace qzsched
