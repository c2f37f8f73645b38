// Reads back what our PDF files hold: the number of pages, and each page's text (glyphs mapped to characters through
// the fonts' ToUnicode tables; each text block on a line of its own). Enough for the files Qt's PDF writer makes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtEndian>

namespace pdftest {

// Recovers plain text from a PDF's bytes by pattern matching, without a full parser. readObjects
// splits the file into objects keyed by number, pageContents follows the page tree to the pages'
// drawing streams, and pageTexts decodes the glyph codes in those streams with tables from
// glyphMap. The functions share that one hash, and a reference that does not resolve gives an
// empty PdfObject instead of an error.
struct PdfObject {
    QString dict;
    QByteArray stream;  // decompressed
};

inline QByteArray inflate(const QByteArray& data) {
    QByteArray withSize(4, '\0');
    // qUncompress expects the unpacked size as four big-endian bytes ahead of the zlib data. PDF
    // streams carry no such prefix, so an estimate is put there: 1000 packed bytes give 75536.
    qToBigEndian<quint32>(static_cast<quint32>(data.size() * 10 + 65536), withSize.data());
    return qUncompress(withSize + data);
}

inline QHash<int, PdfObject> readObjects(const QByteArray& file) {
    QHash<int, PdfObject> objects;
    // Latin-1 turns one byte into one character, so offsets found in the text are valid in the
    // file's bytes too. A UTF-8 conversion would shift them after binary data.
    const QString text = QString::fromLatin1(file);
    static const QRegularExpression start(QStringLiteral("(\\d+) 0 obj\\s*"));
    auto it = start.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const int from = static_cast<int>(m.capturedEnd());
        const int end = static_cast<int>(text.indexOf(QLatin1String("endobj"), from));
        if (end < 0) break;
        const QString body = text.mid(from, end - from);
        PdfObject object;
        const int streamAt = static_cast<int>(body.indexOf(QLatin1String("stream")));
        object.dict = streamAt >= 0 ? body.left(streamAt) : body;
        if (streamAt >= 0) {
            // The 6 skips the word "stream"; the CR LF or lone LF after it is not part of the data
            // and would spoil the inflating.
            int dataStart = from + streamAt + 6;
            if (file[dataStart] == '\r') ++dataStart;
            if (file[dataStart] == '\n') ++dataStart;
            const int dataEnd = static_cast<int>(file.indexOf("endstream", dataStart));
            QByteArray data = file.mid(dataStart, dataEnd - dataStart);
            object.stream = object.dict.contains(QLatin1String("FlateDecode")) ? inflate(data) : data;
        }
        objects.insert(m.captured(1).toInt(), object);
    }
    return objects;
}

inline QStringList pageContents(const QHash<int, PdfObject>& objects) {
    // Pages in the order of the page tree's kids.
    QStringList pages;
    static const QRegularExpression kids(QStringLiteral("/Kids\\s*\\[([^\\]]*)\\]"));
    static const QRegularExpression ref(QStringLiteral("(\\d+) 0 R"));
    static const QRegularExpression contents(QStringLiteral("/Contents (\\d+) 0 R"));
    // The hash iterates in no useful order, so the page order comes from the references inside the
    // Kids array.
    for (const PdfObject& object : objects) {
        if (!object.dict.contains(QLatin1String("/Type /Pages"))) continue;
        auto refs = ref.globalMatch(kids.match(object.dict).captured(1));
        while (refs.hasNext()) {
            const PdfObject page = objects.value(refs.next().captured(1).toInt());
            // A page without a contents reference looks up object 0 and adds an empty string, so
            // it still counts as a page.
            pages << QString::fromLatin1(objects.value(contents.match(page.dict).captured(1).toInt()).stream);
        }
    }
    return pages;
}

inline int pageCount(const QString& path) {
    QFile file(path);
    // -1 means the file could not be opened, while 0 means that no pages were found in it.
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return static_cast<int>(pageContents(readObjects(file.readAll())).size());
}

// Glyph to character of a font object, from its ToUnicode table.
inline QHash<int, QChar> glyphMap(const QHash<int, PdfObject>& objects, int fontObject) {
    QHash<int, QChar> map;
    static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
    const QString cmap =
        QString::fromLatin1(objects.value(toUnicode.match(objects.value(fontObject).dict).captured(1).toInt()).stream);
    static const QRegularExpression range(QStringLiteral("<([0-9A-Fa-f]+)> <([0-9A-Fa-f]+)> \\[([^\\]]*)\\]"));
    static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]+)>"));
    auto ranges = range.globalMatch(cmap);
    while (ranges.hasNext()) {
        const auto m = ranges.next();
        int glyph = m.captured(1).toInt(nullptr, 16);
        auto values = hex.globalMatch(m.captured(3));
        while (values.hasNext()) {
            const int code = values.next().captured(1).toInt(nullptr, 16);
            // Values belong to consecutive glyphs from the start of the range: <0003> <0004>
            // [<0041> <0009>] maps glyph 3 to "A" and glyph 4 to a space, since a tab is read as a
            // space.
            map.insert(glyph++, code == 9 ? QChar(' ') : QChar(code));
        }
    }
    return map;
}

// The text of every page.
inline QStringList pageTexts(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QHash<int, PdfObject> objects = readObjects(file.readAll());
    QStringList texts;
    // Matches a font choice, a shown glyph string or the end of a text block. The number in the
    // font's name is used as its object number, so /F12 leads to object 12.
    static const QRegularExpression token(QStringLiteral("/F(\\d+) [0-9.]+ Tf|<([0-9A-Fa-f]+)> Tj|\\bET\\b"));
    for (const QString& content : pageContents(objects)) {
        QString text;
        QHash<int, QChar> glyphs;
        auto tokens = token.globalMatch(content);
        while (tokens.hasNext()) {
            const auto m = tokens.next();
            if (!m.captured(1).isEmpty()) {
                glyphs = glyphMap(objects, m.captured(1).toInt());
            } else if (!m.captured(2).isEmpty()) {
                const QString codes = m.captured(2);
                // Four hex digits make one glyph: <00030004> is glyphs 3 and 4. A glyph missing
                // from the table adds a null character, and leftover digits are ignored.
                for (int i = 0; i + 4 <= codes.size(); i += 4) text += glyphs.value(codes.mid(i, 4).toInt(nullptr, 16));
            } else {
                text += QLatin1Char('\n');
            }
        }
        texts << text;
    }
    return texts;
}

}  // namespace pdftest
