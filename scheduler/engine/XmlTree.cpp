#include "scheduler/engine/XmlTree.h"

#include <QDomNamedNodeMap>
#include <QHash>
#include <QXmlStreamReader>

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

bool XmlNode::hasAttribute(const QString& name) const {
    for (const auto& [key, value] : m_attributes)
        if (key == name) return true;
    return false;
}

QString XmlNode::attribute(const QString& name) const {
    for (const auto& [key, value] : m_attributes)
        if (key == name) return value;
    return {};
}

void XmlNode::setAttribute(const QString& name, const QString& value) {
    for (auto& [key, old] : m_attributes)
        if (key == name) {
            old = value;
            return;
        }
    m_attributes.append({name, value});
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

std::unique_ptr<XmlNode> XmlNode::clone() const {
    std::unique_ptr<XmlNode> copy(new XmlNode(m_kind, m_name));
    copy->m_attributes = m_attributes;
    for (const auto& child : m_children) copy->appendChild(child->clone());
    return copy;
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

QString XmlNode::toXml() const {
    QString out;
    write(out);
    return out;
}

std::unique_ptr<XmlNode> parseXmlTree(const QByteArray& bytes, QString* error) {
    QXmlStreamReader reader(bytes);
    std::unique_ptr<XmlNode> root;
    XmlNode* current = nullptr;
    // Element and attribute names repeat thousands of times; one shared copy of each saves most allocations.
    QHash<QStringView, QString> names;
    auto shared = [&names](QStringView name) -> QString {
        auto it = names.constFind(name);
        if (it != names.cend()) return *it;
        QString copy = name.toString();
        names.insert(QStringView(copy), copy);
        return copy;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                auto element = XmlNode::element(shared(reader.qualifiedName()));
                const QXmlStreamAttributes attributes = reader.attributes();
                element->m_attributes.reserve(attributes.size());
                for (const QXmlStreamAttribute& a : attributes)
                    element->m_attributes.append({shared(a.qualifiedName()), a.value().toString()});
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
                if (current) current->appendChild(XmlNode::text(reader.text().toString()));
                break;
            case QXmlStreamReader::Comment:
                if (current) current->appendChild(XmlNode::comment(reader.text().toString()));
                break;
            default:
                break;
        }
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
