#include "platform/XmlShape.h"

#include <QStringConverter>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <optional>

namespace zlt {

namespace {

// The markup of a text in units of Unit (a byte of an ASCII-compatible encoding, or UTF-16), passed once: comments,
// CDATA, processing instructions and declarations are skipped, end tags close, start tags open and their "="
// outside quotes count the attributes. Exact for a well-formed text; what is not well-formed is the readers'.
template <typename Unit>
class ShapeScan {
public:
    ShapeScan(const Unit* begin, const Unit* end, qsizetype maxElements)
        : m_begin(begin), m_p(begin), m_end(end), m_maxElements(maxElements) {}

    QString problem() {
        int depth = 0;
        qsizetype elements = 0;
        while ((m_p = std::find(m_p, m_end, Unit('<'))) != m_end) {
            if (at("<!--")) {
                skipPast(4, "-->");
            } else if (at("<![CDATA[")) {
                skipPast(9, "]]>");
            } else if (at("<?")) {
                skipPast(2, "?>");
            } else if (at("<!")) {
                skipDeclaration();
            } else if (at("</")) {
                if (depth > 0) --depth;
                skipPast(2, ">");
            } else {
                const qsizetype start = m_p - m_begin;
                if (m_maxElements >= 0 && ++elements > m_maxElements)
                    return QStringLiteral("more than %1 elements (the next at offset %2)")
                        .arg(m_maxElements)
                        .arg(start);
                int attributes = 0;
                Unit quote = 0;
                // The length of the name (of the element or an attribute) the scan stands in.
                qsizetype name = 0;
                for (++m_p; m_p != m_end; ++m_p) {
                    const Unit c = *m_p;
                    const bool nameUnit = !quote && c != Unit('=') && c != Unit('"') && c != Unit('\'') &&
                                          c != Unit('/') && c != Unit('>') && c != Unit('<') && c != Unit(' ') &&
                                          c != Unit('\t') && c != Unit('\n') && c != Unit('\r');
                    name = nameUnit ? name + 1 : 0;
                    if (name > kMaxXmlNameLength)
                        return QStringLiteral("a name longer than %1 characters at offset %2")
                            .arg(kMaxXmlNameLength)
                            .arg(start);
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == Unit('"') || c == Unit('\'')) {
                        quote = c;
                    } else if (c == Unit('=')) {
                        if (++attributes > kMaxXmlAttributes)
                            return QStringLiteral("an element with more than %1 attributes at offset %2")
                                .arg(kMaxXmlAttributes)
                                .arg(start);
                    } else if (c == Unit('>') || c == Unit('<')) {
                        break;
                    }
                }
                if (m_p == m_end || *m_p != Unit('>')) continue;
                if (m_p[-1] != Unit('/') && ++depth > kMaxXmlDepth)
                    return QStringLiteral("elements nested more than %1 deep at offset %2")
                        .arg(kMaxXmlDepth)
                        .arg(start);
                ++m_p;
            }
        }
        return {};
    }

private:
    bool at(const char* ascii) const {
        const Unit* q = m_p;
        for (; *ascii; ++ascii, ++q)
            if (q == m_end || *q != Unit(*ascii)) return false;
        return true;
    }
    // Past the first ascii after skip units (to the end when there is none).
    void skipPast(qsizetype skip, const char* ascii) {
        for (m_p += skip; m_p != m_end; ++m_p)
            if (at(ascii)) {
                m_p += qsizetype(std::strlen(ascii));
                return;
            }
    }
    // "<!DOCTYPE ...>" with its internal subset, whose declarations, comments and quoted values may hold ">".
    void skipDeclaration() {
        int brackets = 0;
        Unit quote = 0;
        for (m_p += 2; m_p != m_end; ++m_p) {
            const Unit c = *m_p;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == Unit('"') || c == Unit('\'')) {
                quote = c;
            } else if (at("<!--")) {
                skipPast(4, "-->");
                if (m_p == m_end) return;
                --m_p;
            } else if (c == Unit('[')) {
                ++brackets;
            } else if (c == Unit(']')) {
                if (brackets > 0) --brackets;
            } else if (c == Unit('>') && brackets == 0) {
                ++m_p;
                return;
            }
        }
    }

    const Unit* m_begin;
    const Unit* m_p;
    const Unit* m_end;
    qsizetype m_maxElements;
};

}  // namespace

QString xmlShapeProblem(QStringView text, qsizetype maxElements) {
    return ShapeScan<char16_t>(text.utf16(), text.utf16() + text.size(), maxElements).problem();
}

QString xmlShapeProblem(QByteArrayView bytes, qsizetype maxElements) {
    // UTF-16 and UTF-32, which show by their byte order mark or by the zero bytes around the first "<", are read as
    // text; every other encoding a reader takes keeps the ASCII of the markup as it is.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'<');
    if (encoding && *encoding != QStringConverter::Utf8 && *encoding != QStringConverter::Latin1) {
        QStringDecoder decoder(*encoding);
        const QString text = decoder.decode(bytes);
        return xmlShapeProblem(QStringView(text), maxElements);
    }
    return ShapeScan<char>(bytes.data(), bytes.data() + bytes.size(), maxElements).problem();
}

namespace {

const char* encodingName(QStringConverter::Encoding encoding) {
    switch (encoding) {
        case QStringConverter::Utf16LE:
            return "UTF-16LE";
        case QStringConverter::Utf16BE:
            return "UTF-16BE";
        case QStringConverter::Utf32LE:
            return "UTF-32LE";
        case QStringConverter::Utf32BE:
            return "UTF-32BE";
        default:
            return "UTF-8";
    }
}

// The declaration of a text now in UTF-8 says so: one naming the encoding it was read in would make a reader take
// the UTF-8 bytes for that encoding.
void declareUtf8(QByteArray& utf8) {
    if (!utf8.startsWith("<?xml")) return;
    const qsizetype end = utf8.indexOf("?>");
    if (end < 0) return;
    const qsizetype at = utf8.indexOf("encoding", 5);
    if (at < 0 || at > end) return;
    qsizetype open = at + 8;
    while (open < end && utf8[open] != '"' && utf8[open] != '\'') ++open;
    if (open >= end) return;
    const qsizetype close = utf8.indexOf(utf8[open], open + 1);
    if (close < 0 || close > end) return;
    utf8.replace(open + 1, close - open - 1, "UTF-8");
}

}  // namespace

bool xmlFileText(const QByteArray& bytes, QByteArray* utf8, QString* error, qsizetype maxElements, bool judgeShape) {
    auto fail = [&](const QString& why) {
        utf8->clear();
        if (error) *error = why;
        return false;
    };
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'<');
    if (encoding && *encoding != QStringConverter::Utf8 && *encoding != QStringConverter::Latin1) {
        // Another station may write its stores in UTF-16 or UTF-32: read as the same text in UTF-8, so every reader
        // takes it alike and a save writes it back as the stores are written here.
        QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError() || !QStringView(text).isValidUtf16())
            return fail(QStringLiteral("text that is not valid %1").arg(QLatin1String(encodingName(*encoding))));
        if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
        *utf8 = text.toUtf8();
        declareUtf8(*utf8);
    } else {
        // Shared, not copied: a store of a million tasks is read once.
        *utf8 = bytes;
        if (utf8->startsWith("\xEF\xBB\xBF")) utf8->remove(0, 3);
    }
    // Qt's readers let a NUL through in places (right after a processing instruction's target); the file written
    // back would then no longer read.
    if (const qsizetype nul = utf8->indexOf('\0'); nul >= 0)
        return fail(QStringLiteral("a NUL byte at offset %1").arg(nul));
    constexpr qsizetype kHeadBytes = 64 * 1024;
    if (QString problem = xmlHeadProblem(QByteArrayView(*utf8).first(std::min(utf8->size(), kHeadBytes)));
        !problem.isEmpty())
        return fail(problem);
    if (!judgeShape && maxElements < 0) return true;
    if (QString problem = xmlShapeProblem(QByteArrayView(*utf8), maxElements); !problem.isEmpty()) return fail(problem);
    return true;
}

QString xmlHeadProblem(QByteArrayView head) {
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(head, u'<');
    // UTF-16 and UTF-32 are the readers' to judge.
    if (encoding && *encoding != QStringConverter::Utf8 && *encoding != QStringConverter::Latin1) return {};
    qsizetype at = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // No encoding an XML reader takes has a control byte other than the blanks in any of its characters.
    for (qsizetype i = at; i < head.size(); ++i) {
        const auto c = static_cast<unsigned char>(head[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return QStringLiteral("it is not XML: a control byte 0x%1 at offset %2")
                .arg(c, 2, 16, QLatin1Char('0'))
                .arg(i);
    }
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r')) ++at;
    if (at < head.size() && head[at] != '<')
        return QStringLiteral("it is not XML: it begins with the byte 0x%1 at offset %2, not with \"<\"")
            .arg(static_cast<unsigned char>(head[at]), 2, 16, QLatin1Char('0'))
            .arg(at);
    return {};
}

}  // namespace zlt
