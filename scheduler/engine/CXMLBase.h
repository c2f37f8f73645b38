// The e-mail and customer settings stores: one small XML file each, holding per scheduled task a "Task" entry
// keyed by attributes ("KRVTag", "GroupName", or the default entry's "Guid") with one child element per value.
// The dialogs change them on the GUI thread while the worker and e-mail threads read them, so every operation
// takes the store's lock and sees the document whole; every change is saved before it returns.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QFileDevice>
#include <QMap>
#include <QString>
#include <mutex>
#include <utility>
#include <vector>

namespace qzsched {

using TextMap = QMap<QString, QString>;

class CXMLBase {
public:
    // The key of the entry that serves every task without an entry of its own.
    static const QString kDefaultGuid;

    CXMLBase() = default;
    virtual ~CXMLBase() = default;
    CXMLBase(const CXMLBase&) = delete;
    CXMLBase& operator=(const CXMLBase&) = delete;

    // Keeps the path and loads the file. A missing file is created at once with the empty root; a damaged one is
    // moved aside under a dated name (logged and shown) and replaced the same way. One that cannot be read (or not
    // moved aside) is logged, shown and left as it is: the store is empty and refuses to save over it. False when
    // the store is not the file's (a file left in place) or a new file could not be written.
    bool Open(const QString& path);
    // Replaces the document in memory by one with the declaration and the empty root.
    bool CreateNewDocument();
    // False, logged, with GetLastError set, when the file could not be written.
    bool Save();
    virtual QString GetRootElementName() const { return {}; }
    QString GetFilePath() const;
    QString GetLastError() const;

    // Appends a new entry with these key attributes and values, and saves. False when the keys are empty, the
    // store has no root or the save failed.
    bool AddTaskElement(const TextMap& keys, const TextMap& values);
    // Replaces the entry of the tag and group with one holding values (both empty: the default entry).
    bool SetTaskInfo(const TextMap& values, const QString& tag, const QString& group);
    // The values of the entry that serves the tag and group: the entry of both, the group's, the tag's, the
    // default; false when not even the default entry exists.
    bool GetTaskInfo(TextMap& values, const QString& tag, const QString& group) const;
    bool GetDefaultInfo(TextMap& values) const;
    // Removes the entries of the tag and group (a group's own entry and its devices' entries; every entry of a
    // tag) and saves; returns how many were removed.
    int DeleteTaskInfo(const QString& tag, const QString& group);
    // The same for many tasks (tag, group), saved once.
    int DeleteTasksInfo(const std::vector<std::pair<QString, QString>>& tasks);
    // Renames the group in every entry that names it (compared without regard to case) and saves; returns how
    // many entries changed.
    int RenameGroup(const QString& oldName, const QString& newName);

    // The document as the file holds it.
    QByteArray ToXml() const;

protected:
    // Permissions a saved file gets; none: the system default.
    virtual QFileDevice::Permissions FilePermissions() const { return {}; }

private:
    // Called with m_documentLock held.
    bool createNewLocked();
    bool saveLocked();
    QDomElement buildTaskElementLocked(const TextMap& keys, const TextMap& values);
    bool readTaskElementLocked(const TextMap& keys, TextMap& values) const;
    int deleteTaskElementLocked(const TextMap& keys);
    int replaceAttributeValueLocked(const QString& attribute, const QString& oldValue, const QString& newValue);
    QList<QDomElement> entriesLocked() const;

    mutable std::mutex m_documentLock;  // guards everything below
    QString m_path;
    QDomDocument m_document;
    QString m_lastError;
    bool m_keepFileInPlace = false;  // the file could not be read at Open: never written over
};

// "emailinformation.xml": Server, Port, AccountName, Email, To, Cc, NotificationType and Password (the Base64
// text of the password, which is not protection: the file is therefore readable by its owner only).
class CEmailAccountInfo : public CXMLBase {
public:
    static QString DefaultFilePath();
    QString GetRootElementName() const override { return QStringLiteral("MailSettings"); }

protected:
    QFileDevice::Permissions FilePermissions() const override {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    }
};

// "customerinformation.xml": CompanyName, InstrumentOwner, ContactName and TelephoneNo.
class CCustomerInfo : public CXMLBase {
public:
    static QString DefaultFilePath();
    QString GetRootElementName() const override { return QStringLiteral("CustomerInformation"); }
};

// Text as an XML 1.0 document can hold it: control characters other than tab, line feed and carriage return
// are dropped (they would make the saved file unreadable).
QString xmlSafeText(const QString& text);

}  // namespace qzsched
