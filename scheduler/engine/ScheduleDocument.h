// The process's one schedule document: "ScheduleDeviceTaskInformation.xml" in the data folder, held in memory,
// indexed by device tag and group name, and written back after every change. The dialogs change it on the GUI
// thread while worker threads read it, so every access goes through CScheduleDeviceTaskInfo under this object's
// lock. A change hands a copy of the tree to a saver thread (StoreSaver) and goes on: the file is written there,
// the latest copy first, and everything handed over is on disk before the document is gone.
#pragma once

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "scheduler/engine/TaskInfo.h"
#include "scheduler/engine/XmlTree.h"

namespace qzsched {

class CEmailAccountInfo;
class HostDeviceListCache;
class StoreSaver;
class CCustomerInfo;

class ScheduleDocument {
public:
    // A copy of the host device list's "Device" node of a tag; null when the host no longer lists the tag. Called
    // with the document locked, so it must not use the store.
    using HostNodeLookup = std::function<std::unique_ptr<XmlNode>(const QString& tag)>;
    // Receives every task the store adds, changes or loads (the application's task list). Called after the change
    // is made and saved, without the document's lock, so it may read the store.
    using TaskListener = std::function<void(const TaskInfo&)>;

    // A document for path (by default the store file in the data folder), empty until Load or CreateNewDocument.
    explicit ScheduleDocument(QString path = DefaultFilePath());

    ScheduleDocument(const ScheduleDocument&) = delete;
    ScheduleDocument& operator=(const ScheduleDocument&) = delete;

    static QString DefaultFilePath();
    QString FilePath() const { return m_path; }

    // Reads the file. False when there is none or it is damaged or unreadable, and the document is then a new,
    // empty one; a damaged file is moved aside under a dated name, logged and reported to the user. One that cannot
    // be read (or not moved aside) is logged, reported and left as it is, and every save refuses to write over it.
    bool Load();
    // Replaces the document in memory by a new, empty store (nothing is written).
    void CreateNewDocument();
    // Writes everything handed over.
    ~ScheduleDocument();

    // Hands the whole document to the saver and waits until it is written. False, logged, with LastSaveError
    // set, when the file cannot be written.
    bool Save();
    // Waits until every change made so far is on disk; false, with LastSaveError set, when the last write failed.
    bool Flush();
    // Why the last write failed; empty while the file is written.
    QString LastSaveError() const;

    // The host lookup that copies a device's node when it is first stored (by default the host device list file,
    // CKrvDeviceList, read again only when the file changes).
    static HostNodeLookup HostDeviceListLookup();
    void SetHostNodeLookup(HostNodeLookup lookup);
    void SetTaskListener(TaskListener listener);
    // The settings stores whose entries a task delete removes too (either may be null).
    void SetSettingsStores(CEmailAccountInfo* email, CCustomerInfo* customer);

    // The document as the file holds it.
    QByteArray ToXml() const;
    // Whether the lookups by tag and group name, kept up to date through every change, are those a fresh walk over
    // the tree gives (for checks).
    bool LookupsMatchTree() const;

private:
    friend class CScheduleDeviceTaskInfo;

    // Everything below is called with m_documentLock held.
    void createNewLocked();
    // The lookups one walk over a tree gives.
    struct Lookups {
        QHash<QString, XmlNode*> deviceByTag;
        QHash<QString, std::vector<XmlNode*>> laterDevicesByTag;
        QHash<QString, std::vector<XmlNode*>> groupsByName;
        XmlNode* groupsContainer = nullptr;
        XmlNode* devicesContainer = nullptr;
    };
    static Lookups lookupsOf(XmlNode* root);
    void rebuildIndexLocked();
    void ensureIndexLocked();
    XmlNode* containerLocked(const QString& name);
    // The stored elements of a tag or group name, in document order (a copy: changes may follow).
    std::vector<XmlNode*> devicesLocked(const QString& tag);
    std::vector<XmlNode*> groupsLocked(const QString& name);
    XmlNode* firstDeviceLocked(const QString& tag);
    void noteAppendedDeviceLocked(XmlNode* device);
    // A group element appended (its name set) or renamed from oldName: the lookups follow it.
    void noteAppendedGroupLocked(XmlNode* group);
    void noteRenamedGroupsLocked(const QString& oldName, const QString& newName);
    // The element and everything below it are about to leave the tree: taken out of the lookups, so that a removal
    // costs what it removes, not a walk over the whole store.
    void forgetSubtreeLocked(const XmlNode* node);
    // A change has taken what it needed from the host's list: the default lookup lets the list go.
    void hostLookupDoneLocked();
    // Hands a copy of the tree to the saver. False, with LastSaveError set, when the file is known not to take it
    // (the last write failed, or the file is kept in place); the change then applies until the program ends.
    // userChange: a failed write is shown to the user, not only logged.
    bool saveLocked(bool userChange = true);
    // The saver's report of a write.
    void saveFinished(bool ok, const QString& error, bool userChange);

    const QString m_path;
    mutable std::mutex m_documentLock;  // guards everything below
    std::unique_ptr<XmlNode> m_root;
    // Indexes and containers point into m_root; a change that removes or renames elements marks them dirty.
    // A tag's first device element, and the later ones of a tag stored more than once (rare: one hash entry and
    // no list of its own for each of many thousand tags keeps the load quick).
    QHash<QString, XmlNode*> m_deviceByTag;
    QHash<QString, std::vector<XmlNode*>> m_laterDevicesByTag;
    QHash<QString, std::vector<XmlNode*>> m_groupsByName;
    XmlNode* m_groupsContainer = nullptr;
    XmlNode* m_devicesContainer = nullptr;
    bool m_indexDirty = true;
    bool m_keepFileInPlace = false;  // the file could not be read at Load: never written over
    HostNodeLookup m_hostLookup;
    std::shared_ptr<HostDeviceListCache> m_hostCache;  // the default lookup's list; none when another was set
    TaskListener m_taskListener;
    CEmailAccountInfo* m_emailStore = nullptr;
    CCustomerInfo* m_customerStore = nullptr;

    mutable std::mutex m_saveStateLock;  // guards the three below; taken inside m_documentLock, or alone
    QString m_lastSaveError;
    bool m_saveFailing = false;
    bool m_failureShown = false;  // the user was told of the writes failing since the last that worked
    // Started at the first save; ended (after its last write) first of all in the destructor, as it reports here.
    std::unique_ptr<StoreSaver> m_saver;
};

}  // namespace qzsched
