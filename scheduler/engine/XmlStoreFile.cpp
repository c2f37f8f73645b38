#include "scheduler/engine/XmlStoreFile.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include "common/AppLog.h"
#include "platform/Clock.h"
#include "platform/SafeFile.h"
#include "platform/XmlShape.h"
#include "scheduler/engine/XmlTree.h"

namespace qzsched {

namespace {

// The document as a store file holds it, before its encoding as UTF-8.
QString storeText(const QDomDocument& doc) {
    // QDomDocument would put a line break after the declaration; the stores hold none of their own.
    QString text;
    QTextStream stream(&text);
    for (QDomNode node = doc.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isProcessingInstruction()) {
            const QDomProcessingInstruction pi = node.toProcessingInstruction();
            // The bytes are UTF-8 whatever a file read in another encoding declared: keeping its declaration would
            // make the next load read every non-ASCII character wrongly.
            if (pi.target() == QLatin1String("xml"))
                stream << "<?xml version='1.0' encoding='UTF-8'?>";
            else
                stream << "<?" << pi.target() << ' ' << pi.data() << "?>";
        } else {
            node.save(stream, -1);
        }
    }
    stream.flush();
    return text;
}

// Whether the tree below root nests deeper than a store may, or an element of it has more attributes: walked
// without recursion.
bool beyondShape(const QDomElement& root) {
    int depth = 1;
    QDomElement e = root;
    while (true) {
        if (depth > zlt::kMaxXmlDepth || e.attributes().count() > zlt::kMaxXmlAttributes) return true;
        if (const QDomElement child = e.firstChildElement(); !child.isNull()) {
            e = child;
            ++depth;
            continue;
        }
        while (e != root && e.nextSiblingElement().isNull()) {
            e = e.parentNode().toElement();
            --depth;
        }
        if (e == root) return false;
        e = e.nextSiblingElement();
    }
}

}  // namespace

bool parseXmlStore(const QByteArray& raw, QDomDocument& doc, QString* error) {
    // Every store's bytes are judged and read one way (a NUL, junk, a shape far beyond a store's, UTF-16 and UTF-32
    // as another station writes them): the DOM's reader compares each attribute with every one before it, and its
    // tree is freed and written by calls as deep as its elements nest.
    QByteArray bytes;
    if (!zlt::xmlFileText(raw, &bytes, error)) {
        doc = QDomDocument();
        return false;
    }
    QString message;
    int line = 0;
    int column = 0;
    if (doc.setContent(bytes, &message, &line, &column) && !doc.documentElement().isNull()) {
        // Entities of a document type can nest elements the shape's pass does not see.
        if (beyondShape(doc.documentElement())) {
            if (error)
                *error = QStringLiteral("elements nested more than %1 deep, or one with more than %2 attributes")
                             .arg(zlt::kMaxXmlDepth)
                             .arg(zlt::kMaxXmlAttributes);
            doc = QDomDocument();
            return false;
        }
        // A broken sequence of a declared encoding (UTF-7, say) can decode to half a surrogate pair, which no save
        // can write back: the file is damaged, as the schedule store's is, rather than its text changed at a save.
        if (QStringView(storeText(doc)).isValidUtf16()) return true;
        if (error) {
            // The schedule store's reader names the line and column when the place is an element's.
            QString where;
            if (parseXmlTreeWithStreamReader(bytes, &where) || !where.startsWith(QLatin1String("text that is not")))
                where = QStringLiteral("text that is not valid Unicode outside the root element");
            *error = where;
        }
        doc = QDomDocument();
        return false;
    }
    if (error)
        *error = message.isEmpty() ? QStringLiteral("no root element")
                                   : QStringLiteral("%1 at line %2, column %3").arg(message).arg(line).arg(column);
    doc = QDomDocument();
    return false;
}

XmlStoreLoad loadXmlStore(const QString& path, QDomDocument& doc, const XmlStoreBounds& bounds) {
    doc = QDomDocument();
    XmlStoreLoad result = loadXmlStore(
        path, [&doc](const QByteArray& bytes, QString* error) { return parseXmlStore(bytes, doc, error); }, bounds);
    if (result.outcome != XmlStoreLoad::Outcome::Loaded) doc = QDomDocument();
    return result;
}

XmlStoreLoad loadXmlStore(const QString& path, const XmlStoreParser& parse, const XmlStoreBounds& bounds) {
    XmlStoreLoad result;
    QByteArray bytes;
    // Junk is known by its first bytes: a file of zeros or random bytes as large as the bound allows is damaged
    // without reading the rest and taking its size in memory. A named pipe or a device is never opened to wait.
    const zlt::LimitedRead read = zlt::readFileLimited(path, bounds.maxBytes, &bytes, &result.error,
                                                       zlt::SpecialFiles::Refuse, zlt::xmlHeadProblem);
    if (read == zlt::LimitedRead::Missing) return result;

    // A file that cannot be read is not known to be damaged: moving it aside and writing an empty store in its
    // place would lose every task the moment the cause (permissions, an I/O error, no descriptor left, a pipe or
    // folder put in its place) went away.
    if (read == zlt::LimitedRead::Unreadable) {
        result.outcome = XmlStoreLoad::Outcome::Unreadable;
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Store file %s cannot be read (%s); it is left as it is", path,
                      result.error);
        return result;
    }
    // One far beyond any store is damaged without being read: parsing it would take the memory of several times
    // its size before a window could show.
    if (read == zlt::LimitedRead::Read) {
        QByteArray text;
        // Each store's reader judges the shape as it reads (the schedule store's quick reader, a million tasks, is
        // not held up by a pass of its own); a count of elements is judged here.
        if (zlt::xmlFileText(bytes, &text, &result.error, bounds.maxElements, false)) {
            bytes.clear();
            if (parse(text, &result.error)) {
                result.outcome = XmlStoreLoad::Outcome::Loaded;
                return result;
            }
        }
    }

    result.outcome = XmlStoreLoad::Outcome::Damaged;
    const QString backup = zlt::damagedCopyName(path, zlt::Clock::instance().currentDateTimeLocal());
    if (QFile::rename(path, backup)) result.backupPath = backup;
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "Store file %s is damaged (%s); %s", path, result.error,
                  result.backupPath.isEmpty() ? QStringLiteral("it could not be moved aside and stays in place")
                                              : QStringLiteral("kept as ") + result.backupPath);
    return result;
}

QString damagedStoreMessage(const QString& path, const XmlStoreLoad& load) {
    QString text =
        QStringLiteral("The file %1 could not be read (%2).").arg(QDir::toNativeSeparators(path), load.error);
    if (load.outcome == XmlStoreLoad::Outcome::Unreadable)
        text += QStringLiteral(
            " It is left as it is and not written over; changes made now are not kept. Make the "
            "file readable and start the program again.");
    else if (!load.backupPath.isEmpty())
        text += QStringLiteral(" It was kept as %1 and an empty one is used in its place.")
                    .arg(QDir::toNativeSeparators(load.backupPath));
    else
        text += QStringLiteral(
            " It could not be moved aside and is not written over; an empty one is used and "
            "changes made now are not kept until it is repaired or moved.");
    return text;
}

QString keptFileSaveRefusal(const QString& path) {
    return QStringLiteral("%1 could not be read at start and is kept as it was; it is not written over")
        .arg(QDir::toNativeSeparators(path));
}

bool saveXmlStore(const QByteArray& bytes, const QString& path, QFileDevice::Permissions permissions, QString* error) {
    return zlt::writeFileAtomically(path, bytes, error, permissions);
}

QByteArray xmlStoreBytes(const QDomDocument& doc) { return storeText(doc).toUtf8(); }

void appendXmlDeclaration(QDomDocument& doc) {
    doc.appendChild(
        doc.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version='1.0' encoding='UTF-8'")));
}

}  // namespace qzsched
