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
    ShapeScan(const Unit* begin, const Unit* end) : m_begin(begin), m_p(begin), m_end(end) {}

    QString problem() {
        int depth = 0;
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
                int attributes = 0;
                Unit quote = 0;
                for (++m_p; m_p != m_end; ++m_p) {
                    const Unit c = *m_p;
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
};

}  // namespace

QString xmlShapeProblem(QStringView text) {
    return ShapeScan<char16_t>(text.utf16(), text.utf16() + text.size()).problem();
}

QString xmlShapeProblem(QByteArrayView bytes) {
    // UTF-16 and UTF-32, which show by their byte order mark or by the zero bytes around the first "<", are read as
    // text; every other encoding a reader takes keeps the ASCII of the markup as it is.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes, u'<');
    if (encoding && *encoding != QStringConverter::Utf8 && *encoding != QStringConverter::Latin1) {
        QStringDecoder decoder(*encoding);
        const QString text = decoder.decode(bytes);
        return xmlShapeProblem(QStringView(text));
    }
    return ShapeScan<char>(bytes.data(), bytes.data() + bytes.size()).problem();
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
