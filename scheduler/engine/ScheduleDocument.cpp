#include "scheduler/engine/ScheduleDocument.h"

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/engine/XmlStoreFile.h"

namespace qzsched {

namespace {

const QString kRoot = QStringLiteral("ScheduledInformation");
const QString kGroups = QStringLiteral("Groups");
const QString kDevices = QStringLiteral("Devices");
const QString kGeneral = QStringLiteral("GeneralInformation");
const QString kDevice = QStringLiteral("Device");
const QString kGroup = QStringLiteral("Group");
const QString kTag = QStringLiteral("KRVTag");
const QString kName = QStringLiteral("Name");

constexpr unsigned kIdsScheduleFileName = 120;

}  // namespace

ScheduleDocument::ScheduleDocument(QString path) : m_path(std::move(path)) {}

QString ScheduleDocument::DefaultFilePath() {
    QString name = zlt::LoadString(zlt::StringTableId::Scheduler, kIdsScheduleFileName);
    if (name.isEmpty()) name = QStringLiteral("ScheduleDeviceTaskInformation.xml");
    return zlt::Folders::dataFile(name);
}

bool ScheduleDocument::Load() {
    XmlStoreLoad load;
    {
        std::lock_guard lock(m_documentLock);
        load = loadXmlStore(m_path, m_document);
        m_indexDirty = true;
        if (load.outcome == XmlStoreLoad::Outcome::Loaded) return true;
        createNewLocked();
    }
    if (load.outcome == XmlStoreLoad::Outcome::Damaged)
        zlt::ZltMessageBox(0, damagedStoreMessage(m_path, load), QString(), zlt::MB_OK | zlt::MB_ICONEXCLAMATION);
    return false;
}

void ScheduleDocument::CreateNewDocument() {
    std::lock_guard lock(m_documentLock);
    createNewLocked();
}

void ScheduleDocument::createNewLocked() {
    m_document = QDomDocument();
    appendXmlDeclaration(m_document);
    QDomElement root = m_document.createElement(kRoot);
    root.appendChild(m_document.createElement(kGroups));
    root.appendChild(m_document.createElement(kDevices));
    root.appendChild(m_document.createElement(kGeneral));
    m_document.appendChild(root);
    m_indexDirty = true;
}

bool ScheduleDocument::Save() {
    std::lock_guard lock(m_documentLock);
    return saveLocked();
}

bool ScheduleDocument::saveLocked() {
    QString error;
    if (saveXmlStore(m_document, m_path, {}, &error)) {
        m_lastSaveError.clear();
        return true;
    }
    m_lastSaveError = error;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The schedule could not be saved to %s: %s", m_path, error);
    return false;
}

QString ScheduleDocument::LastSaveError() const {
    std::lock_guard lock(m_documentLock);
    return m_lastSaveError;
}

void ScheduleDocument::SetHostNodeLookup(HostNodeLookup lookup) {
    std::lock_guard lock(m_documentLock);
    m_hostLookup = std::move(lookup);
}

void ScheduleDocument::SetTaskListener(TaskListener listener) {
    std::lock_guard lock(m_documentLock);
    m_taskListener = std::move(listener);
}

void ScheduleDocument::SetSettingsStores(CEmailAccountInfo* email, CCustomerInfo* customer) {
    std::lock_guard lock(m_documentLock);
    m_emailStore = email;
    m_customerStore = customer;
}

QByteArray ScheduleDocument::ToXml() const {
    std::lock_guard lock(m_documentLock);
    return xmlStoreBytes(m_document);
}

void ScheduleDocument::rebuildIndexLocked() {
    m_devicesByTag.clear();
    m_groupsByName.clear();
    const QDomNodeList devices = m_document.elementsByTagName(kDevice);
    for (int i = 0; i < devices.size(); ++i) {
        const QDomElement e = devices.item(i).toElement();
        // A device without a tag cannot be looked up; the look-ups pass over it.
        if (e.hasAttribute(kTag)) m_devicesByTag[e.attribute(kTag)].append(e);
    }
    const QDomNodeList groups = m_document.elementsByTagName(kGroup);
    for (int i = 0; i < groups.size(); ++i) {
        const QDomElement e = groups.item(i).toElement();
        m_groupsByName[e.attribute(kName)].append(e);
    }
    m_groupsContainer = m_document.elementsByTagName(kGroups).item(0).toElement();
    m_devicesContainer = m_document.elementsByTagName(kDevices).item(0).toElement();
    m_indexDirty = false;
}

void ScheduleDocument::ensureIndexLocked() {
    if (m_document.documentElement().isNull()) createNewLocked();
    if (m_indexDirty) rebuildIndexLocked();
}

QDomElement ScheduleDocument::containerLocked(const QString& name) {
    ensureIndexLocked();
    QDomElement& cached = name == kGroups ? m_groupsContainer : m_devicesContainer;
    if (cached.isNull()) {
        // A loaded file without the container gets it as the root's last child.
        cached = m_document.createElement(name);
        m_document.documentElement().appendChild(cached);
    }
    return cached;
}

const QList<QDomElement>& ScheduleDocument::devicesLocked(const QString& tag) {
    static const QList<QDomElement> none;
    ensureIndexLocked();
    const auto it = m_devicesByTag.constFind(tag);
    return it == m_devicesByTag.cend() ? none : *it;
}

const QList<QDomElement>& ScheduleDocument::groupsLocked(const QString& name) {
    static const QList<QDomElement> none;
    ensureIndexLocked();
    const auto it = m_groupsByName.constFind(name);
    return it == m_groupsByName.cend() ? none : *it;
}

void ScheduleDocument::noteAppendedDeviceLocked(const QDomElement& device) {
    if (m_indexDirty) return;
    QList<QDomElement>& list = m_devicesByTag[device.attribute(kTag)];
    // A second element of a tag: its place in document order is not known here.
    if (!list.isEmpty())
        m_indexDirty = true;
    else
        list.append(device);
}

}  // namespace qzsched
