#include "scheduler/engine/ScheduleDocument.h"

#include <QFile>
#include <QHash>
#include <unordered_set>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/FileStamp.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/Strings.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "scheduler/engine/ScheduleStoreNames.h"
#include "scheduler/engine/StoreSaver.h"
#include "scheduler/engine/XmlStoreFile.h"

namespace qzsched {

namespace {

using namespace storenames;

constexpr unsigned kIdsScheduleFileName = 120;

}  // namespace

// The host's device list as last read, read again only when the file is another (the export replaces it by a
// rename) or changed: a group of hundreds of members copies hundreds of nodes from it in one step, and a read of a
// large list for each would take seconds. The list is held as the store's own light tree (its attributes stay in
// the file's bytes), not as a DOM: a plant of a hundred thousand devices would hold half a gigabyte that way. It is
// let go once a change to the store is made (some 40 MB for such a plant), before the store is copied for its
// save. Called under the document's lock.
class HostDeviceListCache {
public:
    void release() {
        m_root.reset();
        m_byTag = {};
        m_loaded = false;
    }

    std::unique_ptr<XmlNode> find(const QString& tag) {
        refresh();
        const auto it = m_byTag.constFind(tag);
        return it == m_byTag.cend() ? nullptr : copyOf(**it);
    }

private:
    void refresh() {
        const QString path = CKrvDeviceList::GetDeviceListPath();
        const zlt::FileStamp now = zlt::FileStamp::of(path);
        // A missing file is looked at again each time: it may be exported meanwhile.
        if (m_loaded && now.exists && now.sameFileState(m_stamp)) return;
        m_byTag.clear();
        m_root.reset();
        m_stamp = now;
        m_loaded = true;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        QString error;
        // Read at its size: readAll's growing buffer would hold half as much again for a large list.
        m_root = parseXmlTree(file.read(file.size()), &error);
        if (!m_root) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "CKrvDeviceList: %s is not a readable device list (%s)",
                          path, error);
            return;
        }
        // The first "Device" of each tag at any depth, in document order, as the host's list is looked up elsewhere.
        std::vector<XmlNode*> devices;
        m_root->collectElements(kDevice, devices);
        m_byTag.reserve(qsizetype(devices.size()));
        for (const XmlNode* e : devices)
            if (const std::optional<QString> tag = e->findAttribute(kTag); tag && !m_byTag.contains(*tag))
                m_byTag.insert(*tag, e);
    }

    // A copy of a device's node as a DOM reading would give it: texts of blanks alone between elements are no part
    // of it.
    static std::unique_ptr<XmlNode> copyOf(const XmlNode& node) {
        std::unique_ptr<XmlNode> copy = node.clone();
        dropBlankTexts(*copy);
        // The store keeps the copy: it must not keep the whole list's file with it.
        copy->detachFromSource();
        return copy;
    }
    static void dropBlankTexts(XmlNode& node) {
        std::unordered_set<const XmlNode*> blanks;
        for (const std::unique_ptr<XmlNode>& child : node.children()) {
            if (child->kind() == XmlNode::Kind::Text && child->name().trimmed().isEmpty()) blanks.insert(child.get());
            if (child->isElement()) dropBlankTexts(*child);
        }
        if (!blanks.empty()) node.removeChildren(blanks);
    }

    std::unique_ptr<XmlNode> m_root;  // owns the nodes below
    QHash<QString, const XmlNode*> m_byTag;
    zlt::FileStamp m_stamp;
    bool m_loaded = false;
};

namespace {

ScheduleDocument::HostNodeLookup lookupThrough(std::shared_ptr<HostDeviceListCache> cache) {
    return [cache = std::move(cache)](const QString& tag) { return cache->find(tag); };
}

}  // namespace

ScheduleDocument::ScheduleDocument(QString path)
    : m_path(std::move(path)), m_hostCache(std::make_shared<HostDeviceListCache>()) {
    m_hostLookup = lookupThrough(m_hostCache);
}

ScheduleDocument::HostNodeLookup ScheduleDocument::HostDeviceListLookup() {
    return lookupThrough(std::make_shared<HostDeviceListCache>());
}

void ScheduleDocument::hostLookupDoneLocked() {
    if (m_hostCache) m_hostCache->release();
}

QString ScheduleDocument::DefaultFilePath() {
    QString name = zlt::LoadString(zlt::StringTableId::Scheduler, kIdsScheduleFileName);
    if (name.isEmpty()) name = QStringLiteral("ScheduleDeviceTaskInformation.xml");
    return zlt::Folders::dataFile(name);
}

bool ScheduleDocument::Load() {
    XmlStoreLoad load;
    {
        std::lock_guard lock(m_documentLock);
        load = loadXmlStore(m_path, [this](const QByteArray& bytes, QString* error) {
            m_root = parseXmlTree(bytes, error);
            return m_root != nullptr;
        });
        m_indexDirty = true;
        // A file that could not be read, or not moved aside, is still the user's: an empty store never replaces it.
        m_keepFileInPlace = load.keepsFileInPlace();
        if (load.outcome == XmlStoreLoad::Outcome::Loaded) return true;
        createNewLocked();
    }
    if (load.outcome != XmlStoreLoad::Outcome::Missing)
        zlt::ZltMessageBox(0, damagedStoreMessage(m_path, load), QString(), zlt::MB_OK | zlt::MB_ICONEXCLAMATION);
    return false;
}

void ScheduleDocument::CreateNewDocument() {
    std::lock_guard lock(m_documentLock);
    createNewLocked();
}

void ScheduleDocument::createNewLocked() {
    m_root = XmlNode::element(kRoot);
    m_root->appendChild(XmlNode::element(kGroups));
    m_root->appendChild(XmlNode::element(kDevices));
    m_root->appendChild(XmlNode::element(kGeneral));
    m_indexDirty = true;
}

ScheduleDocument::~ScheduleDocument() { m_saver.reset(); }

bool ScheduleDocument::Save() {
    {
        std::lock_guard lock(m_documentLock);
        saveLocked(false);
    }
    // The write's own outcome, whatever the ones before it were.
    return Flush();
}

bool ScheduleDocument::Flush() {
    StoreSaver* saver = nullptr;
    {
        std::lock_guard lock(m_documentLock);
        saver = m_saver.get();
    }
    // The saver lives as long as the document once started.
    if (saver) saver->flush();
    std::lock_guard lock(m_saveStateLock);
    return !m_saveFailing;
}

bool ScheduleDocument::saveLocked(bool userChange) {
    if (!m_root) createNewLocked();
    if (m_keepFileInPlace) {
        const QString error = keptFileSaveRefusal(m_path);
        {
            std::lock_guard lock(m_saveStateLock);
            m_lastSaveError = error;
            m_saveFailing = true;
        }
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The schedule could not be saved to %s: %s", m_path, error);
        return false;
    }
    if (!m_saver)
        m_saver = std::make_unique<StoreSaver>(
            m_path, [this](bool ok, const QString& error, bool user) { saveFinished(ok, error, user); });
    // The copy is quick (texts are shared); turning it into the file's bytes and writing them is the saver's.
    // The verdict is the one from before this hand-over, read under the lock its write's outcome takes: a caller
    // told "failing" tells the user itself, so this write's own failure must not tell them a second time.
    std::lock_guard lock(m_saveStateLock);
    m_saver->hand(m_root->clone(), userChange);
    if (m_saveFailing && userChange) m_failureShown = true;
    return !m_saveFailing;
}

void ScheduleDocument::saveFinished(bool ok, const QString& error, bool userChange) {
    bool tell = false;
    {
        std::lock_guard lock(m_saveStateLock);
        if (ok) {
            if (m_saveFailing)
                zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "The schedule is saved to %s again", m_path);
            m_lastSaveError.clear();
            m_saveFailing = false;
            m_failureShown = false;
            return;
        }
        m_lastSaveError = error;
        m_saveFailing = true;
        tell = userChange && !m_failureShown;
        m_failureShown = m_failureShown || tell;
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The schedule could not be saved to %s: %s", m_path, error);
    // Told on the GUI thread when it gets there: this thread must not wait for a box.
    if (tell)
        zlt::postPrompt(QStringLiteral("The schedule could not be saved to %1 (%2). The changes apply until the "
                                       "scheduler ends; make the file writable so that they are kept.")
                            .arg(m_path, error),
                        QString(), zlt::MB_OK | zlt::MB_ICONEXCLAMATION);
}

QString ScheduleDocument::LastSaveError() const {
    std::lock_guard lock(m_saveStateLock);
    return m_lastSaveError;
}

void ScheduleDocument::SetHostNodeLookup(HostNodeLookup lookup) {
    std::lock_guard lock(m_documentLock);
    m_hostCache.reset();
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
    return m_root ? xmlTreeFileBytes(*m_root) : QByteArray();
}

ScheduleDocument::Lookups ScheduleDocument::lookupsOf(XmlNode* root) {
    Lookups l;
    if (!root) return l;
    // One walk over the document, in document order.
    std::vector<XmlNode*> pending{root};
    std::vector<XmlNode*> devices, groups;
    while (!pending.empty()) {
        XmlNode* e = pending.back();
        pending.pop_back();
        const QString& name = e->name();
        if (name == kDevice)
            devices.push_back(e);
        else if (name == kGroup)
            groups.push_back(e);
        else if (name == kGroups && !l.groupsContainer)
            l.groupsContainer = e;
        else if (name == kDevices && !l.devicesContainer)
            l.devicesContainer = e;
        const auto& children = e->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if ((*it)->isElement()) pending.push_back(it->get());
    }
    l.deviceByTag.reserve(qsizetype(devices.size()));
    for (XmlNode* e : devices) {
        // A device without a tag cannot be looked up; the look-ups pass over it.
        if (!e->hasAttribute(kTag)) continue;
        const QString tag = e->attribute(kTag);
        XmlNode*& first = l.deviceByTag[tag];
        if (first)
            l.laterDevicesByTag[tag].push_back(e);
        else
            first = e;
    }
    for (XmlNode* e : groups) l.groupsByName[e->attribute(kName)].push_back(e);
    return l;
}

void ScheduleDocument::rebuildIndexLocked() {
    Lookups l = lookupsOf(m_root.get());
    m_deviceByTag = std::move(l.deviceByTag);
    m_laterDevicesByTag = std::move(l.laterDevicesByTag);
    m_groupsByName = std::move(l.groupsByName);
    m_groupsContainer = l.groupsContainer;
    m_devicesContainer = l.devicesContainer;
    m_indexDirty = false;
}

bool ScheduleDocument::LookupsMatchTree() const {
    std::lock_guard lock(m_documentLock);
    if (m_indexDirty) return true;  // built afresh at the next look-up
    const Lookups l = lookupsOf(m_root.get());
    return l.deviceByTag == m_deviceByTag && l.laterDevicesByTag == m_laterDevicesByTag &&
           l.groupsByName == m_groupsByName && l.groupsContainer == m_groupsContainer &&
           l.devicesContainer == m_devicesContainer;
}

void ScheduleDocument::ensureIndexLocked() {
    if (!m_root) createNewLocked();
    if (m_indexDirty) rebuildIndexLocked();
}

XmlNode* ScheduleDocument::containerLocked(const QString& name) {
    ensureIndexLocked();
    XmlNode*& cached = name == kGroups ? m_groupsContainer : m_devicesContainer;
    // A loaded file without the container gets it as the root's last child.
    if (!cached) cached = m_root->appendChild(XmlNode::element(name));
    return cached;
}

std::vector<XmlNode*> ScheduleDocument::devicesLocked(const QString& tag) {
    ensureIndexLocked();
    std::vector<XmlNode*> devices;
    if (XmlNode* first = m_deviceByTag.value(tag)) devices.push_back(first);
    if (const auto later = m_laterDevicesByTag.constFind(tag); later != m_laterDevicesByTag.cend())
        devices.insert(devices.end(), later->begin(), later->end());
    return devices;
}

XmlNode* ScheduleDocument::firstDeviceLocked(const QString& tag) {
    ensureIndexLocked();
    return m_deviceByTag.value(tag);
}

std::vector<XmlNode*> ScheduleDocument::groupsLocked(const QString& name) {
    ensureIndexLocked();
    const auto it = m_groupsByName.constFind(name);
    return it == m_groupsByName.cend() ? std::vector<XmlNode*>() : *it;
}

void ScheduleDocument::noteAppendedGroupLocked(XmlNode* group) {
    if (m_indexDirty) return;
    std::vector<XmlNode*>& named = m_groupsByName[group->attribute(kName)];
    // A second group of a name: its place in document order is not known here.
    if (named.empty())
        named.push_back(group);
    else
        m_indexDirty = true;
}

void ScheduleDocument::noteRenamedGroupsLocked(const QString& oldName, const QString& newName) {
    if (m_indexDirty || oldName == newName) return;
    const auto old = m_groupsByName.find(oldName);
    if (old == m_groupsByName.end()) return;
    std::vector<XmlNode*> renamed = std::move(*old);
    m_groupsByName.erase(old);
    std::vector<XmlNode*>& named = m_groupsByName[newName];
    if (named.empty())
        named = std::move(renamed);
    else
        m_indexDirty = true;  // joined with groups of that name: their order is not known here
}

void ScheduleDocument::forgetSubtreeLocked(const XmlNode* node) {
    if (m_indexDirty) return;
    std::vector<const XmlNode*> pending{node};
    while (!pending.empty()) {
        const XmlNode* e = pending.back();
        pending.pop_back();
        // A container taken out: the next one in document order is not known here.
        if (e == m_groupsContainer || e == m_devicesContainer) {
            m_indexDirty = true;
            return;
        }
        if (e->name() == kDevice) {
            const std::optional<QString> tag = e->findAttribute(kTag);
            const auto first = tag ? m_deviceByTag.find(*tag) : m_deviceByTag.end();
            if (first != m_deviceByTag.end()) {
                const auto later = m_laterDevicesByTag.find(*tag);
                if (*first == e) {
                    // The tag's next element in document order becomes its first.
                    if (later == m_laterDevicesByTag.end()) {
                        m_deviceByTag.erase(first);
                    } else {
                        *first = later->front();
                        later->erase(later->begin());
                    }
                } else if (later != m_laterDevicesByTag.end()) {
                    std::erase(*later, e);
                }
                if (later != m_laterDevicesByTag.end() && later->empty()) m_laterDevicesByTag.erase(later);
            }
        } else if (e->name() == kGroup) {
            if (const auto named = m_groupsByName.find(e->attribute(kName)); named != m_groupsByName.end()) {
                std::erase(*named, e);
                if (named->empty()) m_groupsByName.erase(named);
            }
        }
        for (const std::unique_ptr<XmlNode>& child : e->children())
            if (child->isElement()) pending.push_back(child.get());
    }
}

void ScheduleDocument::noteAppendedDeviceLocked(XmlNode* device) {
    if (m_indexDirty) return;
    XmlNode*& first = m_deviceByTag[device->attribute(kTag)];
    // A second element of a tag: its place in document order is not known here.
    if (first)
        m_indexDirty = true;
    else
        first = device;
}

}  // namespace qzsched
