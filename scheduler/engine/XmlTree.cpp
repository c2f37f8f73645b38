#include "scheduler/engine/XmlTree.h"

#include <QDomNamedNodeMap>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <array>
#include <cstdint>

#include "scheduler/engine/ScheduleStoreNames.h"

namespace qzsched {

std::unique_ptr<XmlNode> XmlNode::element(const QString& name) {
    return std::unique_ptr<XmlNode>(new XmlNode(Kind::Element, name));
}

std::unique_ptr<XmlNode> XmlNode::text(const QString& text) {
    return std::unique_ptr<XmlNode>(new XmlNode(Kind::Text, text));
}

std::unique_ptr<XmlNode> XmlNode::comment(const QString& text) {
    return std::unique_ptr<XmlNode>(new XmlNode(Kind::Comment, text));
}

namespace {

// The attribute of a name: names read from a file share the store's own name constants (see NameTable), so the
// quick pass by identity finds nearly every look-up; the full comparison is the fallback.
template <typename Attributes>
auto findAttribute(Attributes& attributes, const QString& name) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it->first.constData() == name.constData() && it->first.size() == name.size()) return it;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it->first == name) return it;
    return attributes.end();
}

}  // namespace

bool XmlNode::hasAttribute(const QString& name) const {
    return findAttribute(m_attributes, name) != m_attributes.cend();
}

QString XmlNode::attribute(const QString& name) const {
    const auto it = findAttribute(m_attributes, name);
    return it == m_attributes.cend() ? QString() : it->second;
}

void XmlNode::setAttribute(const QString& name, const QString& value) {
    for (auto& [key, old] : m_attributes)
        if (key == name) {
            old = value;
            return;
        }
    m_attributes.append({name, value});
}

void XmlNode::addText(const QString& text) {
    if (!m_children.empty() && m_children.back()->m_kind == Kind::Text)
        m_children.back()->m_name += text;
    else
        appendChild(XmlNode::text(text));
}

XmlNode* XmlNode::appendChild(std::unique_ptr<XmlNode> child) {
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

std::unique_ptr<XmlNode> XmlNode::removeChild(const XmlNode* child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        if (it->get() == child) {
            std::unique_ptr<XmlNode> taken = std::move(*it);
            m_children.erase(it);
            taken->m_parent = nullptr;
            return taken;
        }
    return nullptr;
}

std::vector<XmlNode*> XmlNode::childElements(const QString& name) const {
    std::vector<XmlNode*> elements;
    for (const auto& child : m_children)
        if (child->isElement() && (name.isEmpty() || child->m_name == name)) elements.push_back(child.get());
    return elements;
}

XmlNode* XmlNode::firstChildElement(const QString& name) const {
    for (const auto& child : m_children)
        if (child->isElement() && child->m_name == name) return child.get();
    return nullptr;
}

void XmlNode::collectElements(const QString& name, std::vector<XmlNode*>& out) {
    if (!isElement()) return;
    if (m_name == name) out.push_back(this);
    for (const auto& child : m_children) child->collectElements(name, out);
}

namespace {

// Escapes text for an attribute value (quote) or element content; line breaks and tabs in attributes are written
// as character references so that reading them back keeps them.
void escape(const QString& text, bool attribute, QString& out) {
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '"':
                out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
                break;
            case '\n':
                out += attribute ? QLatin1String("&#10;") : QLatin1String("\n");
                break;
            case '\t':
                out += attribute ? QLatin1String("&#9;") : QLatin1String("\t");
                break;
            case '\r':
                out += QLatin1String("&#13;");
                break;
            default:
                // Characters XML 1.0 cannot hold are left out rather than making the file unreadable.
                if (c.unicode() >= 0x20 || c.isSurrogate()) out += c;
        }
    }
}

}  // namespace

void XmlNode::write(QString& out) const {
    switch (m_kind) {
        case Kind::Text:
            escape(m_name, false, out);
            return;
        case Kind::Comment:
            out += QLatin1String("<!--") + m_name + QLatin1String("-->");
            return;
        case Kind::Element:
            break;
    }
    out += u'<';
    out += m_name;
    for (const auto& [key, value] : m_attributes) {
        out += u' ';
        out += key;
        out += QLatin1String("=\"");
        escape(value, true, out);
        out += u'"';
    }
    if (m_children.empty()) {
        out += QLatin1String("/>");
        return;
    }
    out += u'>';
    for (const auto& child : m_children) child->write(out);
    out += QLatin1String("</");
    out += m_name;
    out += u'>';
}

std::unique_ptr<XmlNode> XmlNode::clone() const {
    std::unique_ptr<XmlNode> copy(new XmlNode(m_kind, m_name));
    copy->m_attributes = m_attributes;
    copy->m_children.reserve(m_children.size());
    for (const auto& child : m_children) {
        std::unique_ptr<XmlNode> c = child->clone();
        c->m_parent = copy.get();
        copy->m_children.push_back(std::move(c));
    }
    return copy;
}

QString XmlNode::toXml() const {
    QString out;
    write(out);
    return out;
}

namespace {

// Element and attribute names repeat thousands of times; one shared copy of each saves most allocations. The
// store's own names are the copies shared, so a look-up by them matches by identity. A name is found by a cheap key
// (its length and three of its characters) and a comparison: a general string hash costs more than the few names.
class NameTable {
public:
    NameTable() {
        using namespace storenames;
        for (const QString* name :
             {&kRoot, &kGroups, &kDevices, &kGeneral, &kDevice, &kGroup, &kTag, &kName, &kProtocol, &kDeviceTag,
              &kTaskType, &kDeviceOutput, &kFrequency, &kScheduledTime, &kNote, &kTestName, &kAutoReport})
            m_buckets[bucket(*name)].push_back(*name);
    }

    QString shared(QStringView name) {
        std::vector<QString>& names = m_buckets[bucket(name)];
        for (const QString& known : names)
            if (QStringView(known) == name) return known;
        names.push_back(name.toString());
        return names.back();
    }

private:
    static std::size_t bucket(QStringView name) {
        if (name.isEmpty()) return 0;
        const std::size_t n = std::size_t(name.size());
        return (n * 131 + name[0].unicode() * 31 + name[n / 2].unicode() * 7 + name[n - 1].unicode()) % kBuckets;
    }
    static constexpr std::size_t kBuckets = 256;
    std::array<std::vector<QString>, kBuckets> m_buckets;
};

// Short attribute values repeat across a store's devices (protocol, status, flags, test names): equal ones share
// one copy, which saves an allocation and the memory of each. A slot taken by another value is not replaced.
class ValueTable {
public:
    QString shared(QStringView value) {
        if (value.isEmpty()) return QString();
        if (value.size() > kLongest) return value.toString();
        std::uint32_t h = 2166136261u;
        for (const QChar c : value) h = (h ^ c.unicode()) * 16777619u;
        QString& slot = m_slots[h % kSlots];
        if (QStringView(slot) == value) return slot;
        if (slot.isNull()) {
            slot = value.toString();
            return slot;
        }
        return value.toString();
    }

private:
    static constexpr qsizetype kLongest = 24;
    static constexpr std::size_t kSlots = 4096;
    std::vector<QString> m_slots = std::vector<QString>(kSlots);
};

// A reader for the plain UTF-8 the stores are: elements, attributes, text, the five predefined entities and
// character references, CDATA, comments and processing instructions. Anything else, and anything not
// well-formed, makes it give up (null); the full reader then decides and says what is wrong.
class PlainXmlReader {
public:
    explicit PlainXmlReader(const QString& text) : m_p(text.constData()), m_end(text.constData() + text.size()) {}

    std::unique_ptr<XmlNode> read() {
        if (m_p < m_end && *m_p == QChar(0xFEFF)) ++m_p;
        if (!prolog()) return nullptr;
        if (m_p >= m_end || *m_p != u'<') return nullptr;
        std::unique_ptr<XmlNode> root = element();
        if (!root) return nullptr;
        // After the root only blanks, comments and processing instructions.
        while (true) {
            skipBlanks();
            if (m_p >= m_end) return root;
            if (startsWith(u"<!--")) {
                if (!comment(nullptr)) return nullptr;
            } else if (startsWith(u"<?")) {
                if (!processingInstruction()) return nullptr;
            } else {
                return nullptr;
            }
        }
    }

private:
    bool startsWith(QStringView s) const { return m_end - m_p >= s.size() && QStringView(m_p, s.size()) == s; }
    static bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
    void skipBlanks() {
        while (m_p < m_end && isBlank(*m_p)) ++m_p;
    }
    // Characters an XML document may hold.
    static bool isXmlChar(QChar c) { return c.unicode() >= 0x20 ? c.unicode() < 0xFFFE : isBlank(c); }
    static bool isNameStart(QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' || c.unicode() >= 0xC0;
    }
    static bool isNameChar(QChar c) {
        return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c.unicode() == 0xB7;
    }

    QStringView name() {
        const QChar* begin = m_p;
        if (m_p >= m_end || !isNameStart(*m_p)) return {};
        while (m_p < m_end && isNameChar(*m_p)) ++m_p;
        return QStringView(begin, m_p);
    }
    // Element and attribute names as the stream reader takes them: at most one colon, inside the name, and a
    // name's first character after it ("a:b", not "a:1").
    static bool isQualifiedName(QStringView name) {
        const qsizetype colon = name.indexOf(u':');
        return colon < 0 || (colon > 0 && colon + 1 < name.size() && isNameStart(name[colon + 1]) &&
                             name.indexOf(u':', colon + 1) < 0);
    }

    // One pseudo-attribute of the declaration: blanks, the name, "=", a quoted value.
    bool pseudoAttribute(QStringView expected, QString* value) {
        const QChar* start = m_p;
        skipBlanks();
        if (m_p == start || name() != expected) return false;
        skipBlanks();
        if (m_p >= m_end || *m_p != u'=') return false;
        ++m_p;
        skipBlanks();
        if (m_p >= m_end || (*m_p != u'"' && *m_p != u'\'')) return false;
        const QChar quote = *m_p++;
        const QChar* begin = m_p;
        while (m_p < m_end && *m_p != quote) ++m_p;
        if (m_p >= m_end) return false;
        *value = QStringView(begin, m_p).toString();
        ++m_p;
        return true;
    }

    // The declaration "<?xml version='1.0' [encoding='UTF-8'] [standalone='yes|no'] ?>", exactly so.
    bool declaration() {
        m_p += 5;
        QString value;
        if (!pseudoAttribute(u"version", &value) || value != u"1.0") return false;
        const QChar* mark = m_p;
        if (pseudoAttribute(u"encoding", &value)) {
            if (value.compare(u"UTF-8", Qt::CaseInsensitive) != 0) return false;
            mark = m_p;
        } else {
            m_p = mark;
        }
        if (pseudoAttribute(u"standalone", &value)) {
            if (value != u"yes" && value != u"no") return false;
        } else {
            m_p = mark;
        }
        skipBlanks();
        if (!startsWith(u"?>")) return false;
        m_p += 2;
        return true;
    }

    // The declaration (UTF-8 only), then blanks, comments and processing instructions; no document type.
    bool prolog() {
        if (startsWith(u"<?xml") && m_end - m_p > 5 && isBlank(m_p[5]) && !declaration()) return false;
        while (true) {
            skipBlanks();
            if (startsWith(u"<!--")) {
                if (!comment(nullptr)) return false;
            } else if (startsWith(u"<?")) {
                if (!processingInstruction()) return false;
            } else {
                return !startsWith(u"<!");
            }
        }
    }

    bool comment(XmlNode* parent) {
        const QChar* begin = m_p + 4;
        for (const QChar* q = begin; q + 2 < m_end; ++q) {
            if (q[0] != u'-' || q[1] != u'-') {
                if (!isXmlChar(*q)) return false;
                continue;
            }
            if (q[2] != u'>') return false;
            if (parent) parent->appendChild(XmlNode::comment(QStringView(begin, q).toString()));
            m_p = q + 3;
            return true;
        }
        return false;
    }

    bool processingInstruction() {
        m_p += 2;
        const QStringView target = name();
        // The stream reader takes no colon in a target.
        if (target.isEmpty() || target.contains(u':') || target.compare(u"xml", Qt::CaseInsensitive) == 0) return false;
        // The target ends the instruction or a blank follows it.
        if (!startsWith(u"?>") && (m_p >= m_end || !isBlank(*m_p))) return false;
        for (; m_p + 1 < m_end; ++m_p) {
            if (!isXmlChar(*m_p)) return false;
            if (m_p[0] == u'?' && m_p[1] == u'>') {
                m_p += 2;
                return true;
            }
        }
        return false;
    }

    // "&...;" at m_p appended to out.
    bool reference(QString& out) {
        const QChar* begin = ++m_p;
        while (m_p < m_end && *m_p != u';' && m_p - begin < 12) ++m_p;
        if (m_p >= m_end || *m_p != u';') return false;
        const QStringView ref(begin, m_p);
        ++m_p;
        if (ref == u"amp")
            out += u'&';
        else if (ref == u"lt")
            out += u'<';
        else if (ref == u"gt")
            out += u'>';
        else if (ref == u"quot")
            out += u'"';
        else if (ref == u"apos")
            out += u'\'';
        else if (ref.startsWith(u'#')) {
            bool ok = false;
            const uint code = ref.startsWith(u"#x") ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            const bool valid = ok && ((code >= 0x20 && code <= 0xD7FF) || code == 0x9 || code == 0xA || code == 0xD ||
                                      (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF));
            if (!valid) return false;
            const char32_t c = code;
            out += QString::fromUcs4(&c, 1);
        } else {
            return false;
        }
        return true;
    }

    // An attribute value after its opening quote; line breaks and tabs read as blanks, as XML has them.
    bool attributeValue(QChar quote, QString& out) {
        // Most values hold nothing to replace: they are taken as they stand.
        const QChar* q = m_p;
        while (q < m_end && *q != quote && *q != u'&' && *q != u'<' && (*q == u' ' || !isBlank(*q)) && isXmlChar(*q))
            ++q;
        if (q < m_end && *q == quote) {
            out = m_values.shared(QStringView(m_p, q));
            m_p = q + 1;
            return true;
        }
        const QChar* run = m_p;
        while (m_p < m_end) {
            const QChar c = *m_p;
            if (c == quote) {
                out += QStringView(run, m_p);
                ++m_p;
                return true;
            }
            if (c == u'<' || !isXmlChar(c)) return false;
            if (c == u'&' || (c != u' ' && isBlank(c))) {
                out += QStringView(run, m_p);
                if (c == u'&') {
                    if (!reference(out)) return false;
                } else {
                    out += u' ';
                    // A CR LF pair is one line break.
                    if (c == u'\r' && m_p + 1 < m_end && m_p[1] == u'\n') ++m_p;
                    ++m_p;
                }
                run = m_p;
                continue;
            }
            ++m_p;
        }
        return false;
    }

    // Character data up to the next "<"; line breaks become LF.
    bool text(XmlNode* parent) {
        QString out;
        const QChar* run = m_p;
        while (m_p < m_end && *m_p != u'<') {
            const QChar c = *m_p;
            if (c == u'&' || c == u'\r') {
                out += QStringView(run, m_p);
                if (c == u'&') {
                    if (!reference(out)) return false;
                } else {
                    out += u'\n';
                    if (++m_p < m_end && *m_p == u'\n') ++m_p;
                }
                run = m_p;
                continue;
            }
            if (!isXmlChar(c) || (c == u'>' && m_p - 2 >= run && m_p[-1] == u']' && m_p[-2] == u']')) return false;
            ++m_p;
        }
        out += QStringView(run, m_p);
        parent->addText(out);
        return true;
    }

    // An element at "<", with everything inside it.
    std::unique_ptr<XmlNode> element() {
        ++m_p;
        const QStringView tag = name();
        if (tag.isEmpty() || !isQualifiedName(tag)) return nullptr;
        auto node = XmlNode::element(m_names.shared(tag));
        // Elements of a store look alike: room for as many attributes as the element before had.
        if (m_lastAttributeCount > 0) node->reserveAttributes(m_lastAttributeCount);
        while (true) {
            const bool blank = m_p < m_end && isBlank(*m_p);
            skipBlanks();
            if (m_p >= m_end) return nullptr;
            if (*m_p == u'/') {
                if (m_p + 1 >= m_end || m_p[1] != u'>') return nullptr;
                m_p += 2;
                m_lastAttributeCount = node->attributes().size();
                return node;
            }
            if (*m_p == u'>') {
                ++m_p;
                m_lastAttributeCount = node->attributes().size();
                break;
            }
            if (!blank) return nullptr;
            const QStringView key = name();
            if (key.isEmpty() || !isQualifiedName(key)) return nullptr;
            skipBlanks();
            if (m_p >= m_end || *m_p != u'=') return nullptr;
            ++m_p;
            skipBlanks();
            if (m_p >= m_end || (*m_p != u'"' && *m_p != u'\'')) return nullptr;
            const QChar quote = *m_p++;
            QString value;
            if (!attributeValue(quote, value)) return nullptr;
            // Equal names share one copy: a repeated attribute is found by identity.
            QString shared = m_names.shared(key);
            for (const auto& attribute : node->attributes())
                if (attribute.first.constData() == shared.constData()) return nullptr;
            node->appendAttribute(std::move(shared), std::move(value));
        }
        // Content up to the matching end tag.
        while (m_p < m_end) {
            if (*m_p != u'<') {
                if (!text(node.get())) return nullptr;
            } else if (startsWith(u"</")) {
                m_p += 2;
                if (name() != QStringView(node->name())) return nullptr;
                skipBlanks();
                if (m_p >= m_end || *m_p != u'>') return nullptr;
                ++m_p;
                return node;
            } else if (startsWith(u"<!--")) {
                if (!comment(node.get())) return nullptr;
            } else if (startsWith(u"<![CDATA[")) {
                const QChar* begin = m_p + 9;
                const QChar* q = begin;
                while (q + 2 < m_end && !(q[0] == u']' && q[1] == u']' && q[2] == u'>')) ++q;
                if (q + 2 >= m_end) return nullptr;
                for (const QChar* c = begin; c < q; ++c)
                    if (!isXmlChar(*c)) return nullptr;
                node->addText(QStringView(begin, q).toString());
                m_p = q + 3;
            } else if (startsWith(u"<?")) {
                if (!processingInstruction()) return nullptr;
            } else if (startsWith(u"<!")) {
                return nullptr;
            } else {
                std::unique_ptr<XmlNode> child = element();
                if (!child) return nullptr;
                node->appendChild(std::move(child));
            }
        }
        return nullptr;
    }

    const QChar* m_p;
    const QChar* m_end;
    NameTable m_names;
    ValueTable m_values;
    qsizetype m_lastAttributeCount = 0;
};

std::unique_ptr<XmlNode> readWithStreamReader(const QByteArray& bytes, QString* error) {
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);
    std::unique_ptr<XmlNode> root;
    XmlNode* current = nullptr;
    NameTable names;
    // A broken sequence of a declared encoding (UTF-7, say) can decode to half a surrogate pair, which no save can
    // write back: the file is refused as damaged rather than its text changed at the next save.
    bool validText = true;
    const auto check = [&](QStringView text) {
        validText = validText && text.isValidUtf16();
        return validText;
    };
    while (!reader.atEnd() && validText) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                if (!check(reader.qualifiedName())) break;
                auto element = XmlNode::element(names.shared(reader.qualifiedName()));
                for (const QXmlStreamAttribute& a : reader.attributes()) {
                    check(a.qualifiedName());
                    check(a.value());
                    element->appendAttribute(names.shared(a.qualifiedName()), a.value().toString());
                }
                if (current)
                    current = current->appendChild(std::move(element));
                else if (!root)
                    current = (root = std::move(element)).get();
                break;
            }
            case QXmlStreamReader::EndElement:
                current = current ? current->parent() : nullptr;
                break;
            case QXmlStreamReader::Characters:
                if (current && check(reader.text())) current->addText(reader.text().toString());
                break;
            case QXmlStreamReader::Comment:
                if (current && check(reader.text())) current->appendChild(XmlNode::comment(reader.text().toString()));
                break;
            default:
                break;
        }
    }
    if (!validText) {
        if (error)
            *error = QStringLiteral("text that is not valid Unicode at line %1, column %2")
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber());
        return nullptr;
    }
    if (reader.hasError()) {
        if (error)
            *error = QStringLiteral("%1 at line %2, column %3")
                         .arg(reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber());
        return nullptr;
    }
    if (!root && error) *error = QStringLiteral("no root element");
    return root;
}

}  // namespace

std::unique_ptr<XmlNode> parsePlainXmlTree(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? nullptr : PlainXmlReader(text).read();
}

std::unique_ptr<XmlNode> parseXmlTree(const QByteArray& bytes, QString* error) {
    if (std::unique_ptr<XmlNode> root = parsePlainXmlTree(bytes)) return root;
    return readWithStreamReader(bytes, error);
}

std::unique_ptr<XmlNode> parseXmlTreeWithStreamReader(const QByteArray& bytes, QString* error) {
    return readWithStreamReader(bytes, error);
}

std::unique_ptr<XmlNode> xmlTreeFromDom(const QDomElement& element) {
    auto node = XmlNode::element(element.tagName());
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        node->setAttribute(a.name(), a.value());
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            node->appendChild(xmlTreeFromDom(child.toElement()));
        else if (child.isText() || child.isCDATASection())
            node->appendChild(XmlNode::text(child.nodeValue()));
        else if (child.isComment())
            node->appendChild(XmlNode::comment(child.nodeValue()));
    }
    return node;
}

QByteArray xmlTreeFileBytes(const XmlNode& root) {
    QString out = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>");
    root.write(out);
    return out.toUtf8();
}

}  // namespace qzsched
