/*
 * Keeps a settings document in memory and writes the whole of it back to its file after a change.
 * Open comes first: it sets the path and gives the document a root, without which entries can't be
 * added. The public operations take the store's lock and then work through the helpers ending in
 * Locked, which share the document, the path and the last error. Writers turn a tag and group into
 * key attributes, edit the matching entries and save; readers search the tree in memory and don't
 * go back to the file.
 */
#include "scheduler/engine/CXMLBase.h"

#include <QFile>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "scheduler/engine/XmlStoreFile.h"

namespace qzsched {

namespace {

// These names are part of the file format: with one changed, entries in existing files would no
// longer be found.
const QString kTaskElement = QStringLiteral("Task");
const QString kTagKey = QStringLiteral("KRVTag");
const QString kGroupKey = QStringLiteral("GroupName");
const QString kGuidKey = QStringLiteral("Guid");

// Every key must be present with an equal value, while further attributes of the entry don't
// count: KRVTag "FT-1" alone also matches an entry that has a GroupName. Empty keys match nothing,
// so a delete can't clear the store by accident.
bool matches(const QDomElement& e, const TextMap& keys) {
    if (keys.isEmpty()) return false;
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (!e.hasAttribute(it.key())) return false;
        if (e.attribute(it.key()).compare(it.value(), Qt::CaseInsensitive) != 0) return false;
    }
    return true;
}

}  // namespace

const QString CXMLBase::kDefaultGuid = QStringLiteral("C5F4BB51-BCF8-478f-A72A-FD46B1F725F7");

// Goes by UTF-16 unit; both halves of a surrogate pair lie above 0x20, so such characters stay
// whole.
QString xmlSafeText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text)
        if (c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') safe.append(c);
    return safe;
}

// A settings store keeps an entry for each task given settings of its own, a few values each: ten thousand such
// entries stay far below these. A file beyond them is damaged; its tree alone would take gigabytes.
constexpr XmlStoreBounds kSettingsStoreBounds{qint64(8) * 1024 * 1024, 100'000};

bool CXMLBase::Open(const QString& path) {
    XmlStoreLoad load;
    bool ok = true;
    {
        std::lock_guard lock(m_documentLock);
        m_path = path;
        m_lastError.clear();
        // Cleared on each Open, so a refusal to save from an earlier file doesn't carry over to
        // this one.
        m_keepFileInPlace = false;
        load = loadXmlStore(path, m_document, kSettingsStoreBounds);
        if (load.outcome == XmlStoreLoad::Outcome::Loaded) {
            // An empty set means no restriction is wanted. A failure to set the permissions is
            // logged only; the loaded settings are still used.
            const QFileDevice::Permissions wanted = FilePermissions();
            if (wanted && QFile::permissions(path) != wanted && !QFile::setPermissions(path, wanted))
                zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Cannot restrict the permissions of %s", path);
            return true;
        }
        // From here the load has failed or found no file, so the store starts from an empty root
        // in either case.
        createNewLocked();
        // A file that could not be read, or not moved aside, is still the user's: an empty store never replaces it.
        m_keepFileInPlace = load.keepsFileInPlace();
        if (m_keepFileInPlace) {
            m_lastError = damagedStoreMessage(path, load);
            ok = false;
        } else {
            ok = saveLocked();
        }
    }
    // Shown after the lock is released, so other threads can use the store while the message is
    // open. A missing file is normal and gives no message.
    if (load.outcome != XmlStoreLoad::Outcome::Missing)
        zlt::ZltMessageBox(0, damagedStoreMessage(path, load), QString(), zlt::MB_OK | zlt::MB_ICONEXCLAMATION);
    return ok;
}

bool CXMLBase::CreateNewDocument() {
    std::lock_guard lock(m_documentLock);
    return createNewLocked();
}

bool CXMLBase::createNewLocked() {
    m_document = QDomDocument();
    appendXmlDeclaration(m_document);
    m_document.appendChild(m_document.createElement(GetRootElementName()));
    return true;
}

bool CXMLBase::Save() {
    std::lock_guard lock(m_documentLock);
    return saveLocked();
}

// The mutex isn't recursive, so methods already holding it must call this and not Save.
bool CXMLBase::saveLocked() {
    m_lastError.clear();
    QString error;
    if (m_keepFileInPlace)
        error = keptFileSaveRefusal(m_path);
    else if (saveXmlStore(xmlStoreBytes(m_document), m_path, FilePermissions(), &error))
        return true;
    m_lastError = QStringLiteral("%1 could not be saved: %2").arg(m_path, error);
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "%s", m_lastError);
    return false;
}

QString CXMLBase::GetFilePath() const {
    std::lock_guard lock(m_documentLock);
    return m_path;
}

QString CXMLBase::GetLastError() const {
    std::lock_guard lock(m_documentLock);
    return m_lastError;
}

QByteArray CXMLBase::ToXml() const {
    std::lock_guard lock(m_documentLock);
    return xmlStoreBytes(m_document);
}

// The new element belongs to the document but isn't in its tree until the caller appends it. Value
// names become element names, so they must be valid XML names: Port with "25" becomes a child
// element Port with the text 25.
QDomElement CXMLBase::buildTaskElementLocked(const TextMap& keys, const TextMap& values) {
    QDomElement task = m_document.createElement(kTaskElement);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) task.setAttribute(it.key(), xmlSafeText(it.value()));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QDomElement value = m_document.createElement(it.key());
        value.appendChild(m_document.createTextNode(xmlSafeText(it.value())));
        task.appendChild(value);
    }
    return task;
}

// A list taken before any change lets callers remove entries while looping; following siblings
// from a removed node would end the walk early. The elements are handles to the document's nodes,
// so edits through them change the document.
QList<QDomElement> CXMLBase::entriesLocked() const {
    QList<QDomElement> entries;
    for (QDomElement e = m_document.documentElement().firstChildElement(kTaskElement); !e.isNull();
         e = e.nextSiblingElement(kTaskElement))
        entries.append(e);
    return entries;
}

// The first match in document order wins. Its values overwrite those of the same name in the map
// and leave others there; without a match the map is untouched.
bool CXMLBase::readTaskElementLocked(const TextMap& keys, TextMap& values) const {
    for (const QDomElement& e : entriesLocked()) {
        if (!matches(e, keys)) continue;
        for (QDomElement child = e.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
            values.insert(child.tagName(), child.text());
        return true;
    }
    return false;
}

int CXMLBase::deleteTaskElementLocked(const TextMap& keys) {
    int removed = 0;
    for (QDomElement& e : entriesLocked()) {
        if (!matches(e, keys)) continue;
        e.parentNode().removeChild(e);
        ++removed;
    }
    return removed;
}

int CXMLBase::replaceAttributeValueLocked(const QString& attribute, const QString& oldValue, const QString& newValue) {
    if (attribute.isEmpty()) return 0;
    int changed = 0;
    for (QDomElement& e : entriesLocked()) {
        // A missing attribute reads as empty text, so without the presence check an empty old
        // value would match entries that lack it.
        if (!e.hasAttribute(attribute) || e.attribute(attribute).compare(oldValue, Qt::CaseInsensitive) != 0) continue;
        e.setAttribute(attribute, xmlSafeText(newValue));
        ++changed;
    }
    return changed;
}

namespace {

// The key under which SetTaskInfo stores (withGroupTag) and DeleteTaskInfo removes the entries of a task.
TextMap taskKey(const QString& tag, const QString& group, bool withGroupTag) {
    TextMap key;
    if (!tag.isEmpty()) key.insert(kTagKey, tag);
    if (!group.isEmpty()) {
        key.insert(kGroupKey, group);
        // The empty tag marks the group's own entry. Storing for group "North" thus replaces only
        // that entry, while the delete key, GroupName alone, also matches the entries of devices
        // in "North".
        if (tag.isEmpty() && withGroupTag) key.insert(kTagKey, QString());
    }
    // With neither tag nor group the key is the default entry's, for deletes too.
    if (key.isEmpty()) key.insert(kGuidKey, CXMLBase::kDefaultGuid);
    return key;
}

}  // namespace

bool CXMLBase::AddTaskElement(const TextMap& keys, const TextMap& values) {
    std::lock_guard lock(m_documentLock);
    QDomElement root = m_document.documentElement();
    if (keys.isEmpty() || root.isNull()) return false;
    root.appendChild(buildTaskElementLocked(keys, values));
    return saveLocked();
}

// Removal and insertion happen under one lock, so a reader never finds the entry missing in
// between. If the save fails, the new values stay in memory.
bool CXMLBase::SetTaskInfo(const TextMap& values, const QString& tag, const QString& group) {
    const TextMap key = taskKey(tag, group, true);
    std::lock_guard lock(m_documentLock);
    QDomElement root = m_document.documentElement();
    if (root.isNull()) return false;
    deleteTaskElementLocked(key);
    root.appendChild(buildTaskElementLocked(key, values));
    return saveLocked();
}

// The first entry found supplies all values; levels aren't merged. For tag "FT-1" in "North", a
// value missing from their joint entry isn't looked up in the group's or the default one.
bool CXMLBase::GetTaskInfo(TextMap& values, const QString& tag, const QString& group) const {
    std::lock_guard lock(m_documentLock);
    if (!tag.isEmpty() && !group.isEmpty() && readTaskElementLocked({{kTagKey, tag}, {kGroupKey, group}}, values))
        return true;
    if (!group.isEmpty() && readTaskElementLocked({{kGroupKey, group}, {kTagKey, QString()}}, values)) return true;
    if (!tag.isEmpty() && readTaskElementLocked({{kTagKey, tag}}, values)) return true;
    return readTaskElementLocked({{kGuidKey, kDefaultGuid}}, values);
}

bool CXMLBase::GetDefaultInfo(TextMap& values) const {
    std::lock_guard lock(m_documentLock);
    return readTaskElementLocked({{kGuidKey, kDefaultGuid}}, values);
}

// The count describes the document in memory; a failed save shows only in the log and
// GetLastError.
int CXMLBase::DeleteTaskInfo(const QString& tag, const QString& group) {
    std::lock_guard lock(m_documentLock);
    const int removed = deleteTaskElementLocked(taskKey(tag, group, false));
    if (removed > 0) saveLocked();
    return removed;
}

int CXMLBase::DeleteTasksInfo(const std::vector<std::pair<QString, QString>>& tasks) {
    std::lock_guard lock(m_documentLock);
    int removed = 0;
    // Most sites keep a few entries: a task without one costs a look at them, not a save.
    if (entriesLocked().isEmpty()) return 0;
    // A task listed twice adds nothing the second time, as its entries are already gone.
    for (const auto& [tag, group] : tasks) removed += deleteTaskElementLocked(taskKey(tag, group, false));
    if (removed > 0) saveLocked();
    return removed;
}

int CXMLBase::RenameGroup(const QString& oldName, const QString& newName) {
    std::lock_guard lock(m_documentLock);
    const int changed = replaceAttributeValueLocked(kGroupKey, oldName, newName);
    if (changed > 0) saveLocked();
    return changed;
}

QString CEmailAccountInfo::DefaultFilePath() { return zlt::Folders::dataFile(QStringLiteral("emailinformation.xml")); }

QString CCustomerInfo::DefaultFilePath() { return zlt::Folders::dataFile(QStringLiteral("customerinformation.xml")); }

}  // namespace qzsched
