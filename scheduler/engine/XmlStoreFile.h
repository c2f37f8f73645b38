// Reading and writing the scheduler's XML store files (the schedule and the two settings files). A file that
// exists but cannot be read or parsed is never overwritten: it is moved aside under a dated name first, so a
// damaged store can still be repaired by hand.
#pragma once

#include <QDomDocument>
#include <QFileDevice>
#include <QString>

namespace qzsched {

struct XmlStoreLoad {
    enum class Outcome {
        Loaded,   // the document holds the file
        Missing,  // there was no file
        Damaged,  // the file could not be read or parsed; it was moved to backupPath (when that worked)
    };
    Outcome outcome = Outcome::Missing;
    // What was wrong with a damaged file, with line and column when the parser gave them.
    QString error;
    // Where a damaged file now lies; empty when it could not be moved (it then stays where it was).
    QString backupPath;
};

// Loads path into doc. A damaged file is moved aside as "<name>.damaged-YYYYMMDD-HHMMSS" (time of the clock) and
// logged; doc is then left empty.
XmlStoreLoad loadXmlStore(const QString& path, QDomDocument& doc);

// The message a user reads when a store file was damaged: what happened and where the old file is.
QString damagedStoreMessage(const QString& path, const XmlStoreLoad& load);

// Writes doc without indentation or line breaks to path through a temporary file and a rename. permissions, when
// not 0, are given to the new file (the e-mail settings hold a password). False with *error set when the folder
// or file cannot be written.
bool saveXmlStore(const QDomDocument& doc, const QString& path, QFileDevice::Permissions permissions, QString* error);

// The bytes saveXmlStore writes.
QByteArray xmlStoreBytes(const QDomDocument& doc);

// The processing instruction every new store begins with.
void appendXmlDeclaration(QDomDocument& doc);

}  // namespace qzsched
