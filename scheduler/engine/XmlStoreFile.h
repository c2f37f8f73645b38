// Reading and writing the scheduler's XML store files (the schedule and the two settings files). A file that
// cannot be parsed is never overwritten: it is moved aside under a dated name first, so a damaged store can still
// be repaired by hand. A file that cannot be read at all (no permission, an I/O error, no descriptor left) is not
// taken for damaged: it stays where it is, and the store refuses to write over it.
#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QFileDevice>
#include <QString>
#include <functional>

namespace qzsched {

struct XmlStoreLoad {
    enum class Outcome {
        Loaded,      // the document holds the file
        Missing,     // there was no file
        Damaged,     // the file could not be parsed; it was moved to backupPath (when that worked)
        Unreadable,  // the file could not be opened or read; it was left as it is
    };
    // Whether the file still lies at the store's path and must not be written over: it could not be read, or it is
    // damaged and could not be moved aside.
    bool keepsFileInPlace() const {
        return outcome == Outcome::Unreadable || (outcome == Outcome::Damaged && backupPath.isEmpty());
    }
    Outcome outcome = Outcome::Missing;
    // What was wrong with a damaged file, with line and column when the parser gave them.
    QString error;
    // Where a damaged file now lies; empty when it could not be moved (it then stays where it was).
    QString backupPath;
};

// Parses a file's bytes; false with *error set when they are not a store.
using XmlStoreParser = std::function<bool(const QByteArray& bytes, QString* error)>;

// Larger than any store a site keeps (the schedule of a million tasks is about 200 MB).
inline constexpr qint64 kMaxXmlStoreFileBytes = qint64(512) * 1024 * 1024;

// What a store may hold before it is taken for damaged, unread or unparsed.
struct XmlStoreBounds {
    qint64 maxBytes = kMaxXmlStoreFileBytes;
    qsizetype maxElements = -1;  // none when negative
};

// Reads path and hands its bytes to parse, in UTF-8 whatever encoding the file was written in (zlt::xmlFileText).
// A file that cannot be parsed, is larger than the bound, has more elements, or whose first bytes are not XML
// (xmlHeadProblem; it is then not read whole), is moved aside as "<name>.damaged-YYYYMMDD-HHMMSS" (time of the clock)
// and logged; one that cannot be read, or is no regular file (a named pipe, a device, a folder: never opened to
// wait), is logged and left.
XmlStoreLoad loadXmlStore(const QString& path, const XmlStoreParser& parse, const XmlStoreBounds& bounds = {});
// A settings store's bytes into a DOM document; false with *error set (and doc empty) when they are not a store.
bool parseXmlStore(const QByteArray& bytes, QDomDocument& doc, QString* error);
// The same into a DOM document (left empty unless loaded).
XmlStoreLoad loadXmlStore(const QString& path, QDomDocument& doc, const XmlStoreBounds& bounds = {});

// The message a user reads when a store file was damaged or unreadable: what happened and where the old file is.
QString damagedStoreMessage(const QString& path, const XmlStoreLoad& load);
// Why a store whose load kept its file in place (XmlStoreLoad::keepsFileInPlace) refuses to save.
QString keptFileSaveRefusal(const QString& path);

// Writes bytes to path through a temporary file, every write checked and synced, and a rename
// (zlt::writeFileAtomically): a failed save, a full disk included, leaves the previous file whole. permissions, when
// not 0, are given to the new file (the e-mail settings hold a password). False with *error set when the folder or
// file cannot be written.
bool saveXmlStore(const QByteArray& bytes, const QString& path, QFileDevice::Permissions permissions, QString* error);

// A DOM document as a store file holds it: without indentation or line breaks.
QByteArray xmlStoreBytes(const QDomDocument& doc);

// The processing instruction every new store begins with.
void appendXmlDeclaration(QDomDocument& doc);

}  // namespace qzsched
