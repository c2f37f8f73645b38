// A small XML element tree for the schedule store. A store of ten thousand devices is read and written far faster
// than a general DOM does it, and attributes keep their order, so a saved file changes only where the store
// changed it.
#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qzsched {

// The file a reader read, shared by the elements whose attributes still lie in it (see XmlNode).
struct XmlSource;
struct XmlSourcedAttribute;
class PlainXmlReader;

// Short attribute values read through one cache share one copy when equal (the devices of a store repeat their
// flags, protocols and test names), which saves an allocation and the memory of each. A slot holds the first value
// that falls into it.
class XmlValueCache {
public:
    XmlValueCache();
    ~XmlValueCache();
    // The value of the UTF-8 bytes, ASCII when ascii.
    QString value(const char* utf8, qsizetype size, bool ascii);

private:
    struct Slot;
    std::vector<Slot> m_slots;
};

class XmlNode {
public:
    enum class Kind { Element, Text, Comment };

    static std::unique_ptr<XmlNode> element(const QString& name);
    static std::unique_ptr<XmlNode> text(const QString& text);
    static std::unique_ptr<XmlNode> comment(const QString& text);

    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::Element; }
    // The element's name; the text of a text or comment node.
    const QString& name() const { return m_name; }
    XmlNode* parent() const { return m_parent; }

    bool hasAttribute(const QString& name) const;
    // Empty when there is no such attribute.
    QString attribute(const QString& name) const;
    // The value; none when there is no such attribute. Values read from a file go through cache when given.
    std::optional<QString> findAttribute(const QString& name, XmlValueCache* cache = nullptr) const;
    // Replaces the value of an attribute that exists (in its place); a new one goes last.
    void setAttribute(const QString& name, const QString& value);
    // Adds an attribute the node does not have yet (readers, which check that themselves).
    void appendAttribute(QString name, QString value);
    // Takes this node's and its descendants' attributes out of the file they were read from, so that a node kept
    // long does not keep that whole file in memory.
    void detachFromSource();
    // The attributes in order (a copy).
    QList<std::pair<QString, QString>> attributes() const;

    const std::vector<std::unique_ptr<XmlNode>>& children() const { return m_children; }
    XmlNode* appendChild(std::unique_ptr<XmlNode> child);
    // Appends text; text next to text (however a reader cut it) stays one text node.
    void addText(const QString& text);
    // Takes child out of this node; null when it is not a child of this node.
    std::unique_ptr<XmlNode> removeChild(const XmlNode* child);
    // Drops every child in `children` in one pass over this node's children (a removal of thousands of devices
    // does not search the list again for each); returns how many went.
    std::size_t removeChildren(const std::unordered_set<const XmlNode*>& children);
    // Element children, all or those of a name, in order.
    std::vector<XmlNode*> childElements(const QString& name = {}) const;
    XmlNode* firstChildElement(const QString& name) const;
    // This node and every element below it, in document order, that has the name.
    void collectElements(const QString& name, std::vector<XmlNode*>& out);

    // A deep copy with its own parent links. Names, attributes and texts are shared with this node's until either
    // changes (Qt's implicit sharing), so even a large store copies quickly, and the copy may be read on another
    // thread while this one changes.
    std::unique_ptr<XmlNode> clone() const;

    // The node as XML text, without line breaks or indentation of its own.
    QString toXml() const;
    void write(QString& out) const;
    // The same text appended as UTF-8: a store of a hundred thousand devices is written without a UTF-16 copy of
    // the whole file beside its bytes.
    void writeUtf8(QByteArray& out) const;

private:
    friend class PlainXmlReader;
    XmlNode(Kind kind, QString name) : m_kind(kind), m_name(std::move(name)) {}

    // Moves the attributes from the source into m_attributes: done at the first change.
    void takeOwnAttributes();
    template <typename Out>
    void writeTo(Out& out) const;
    friend QByteArray xmlTreeFileBytes(const XmlNode& root);
    // The attribute of the name among those in the source; null when there is none.
    const XmlSourcedAttribute* sourcedAttribute(const QString& name) const;

    Kind m_kind;
    QString m_name;
    XmlNode* m_parent = nullptr;
    // An element read from a file keeps its attributes where the reader found them (the file's bytes, names and
    // positions in m_source) until one changes: a store of many thousand devices loads with a fraction of the
    // memory and allocations a string for each value would take. Otherwise they are in m_attributes.
    std::shared_ptr<const XmlSource> m_source;
    const XmlSourcedAttribute* m_sourced = nullptr;
    std::uint32_t m_sourcedCount = 0;
    QList<std::pair<QString, QString>> m_attributes;
    std::vector<std::unique_ptr<XmlNode>> m_children;
};

// The root element of an XML text; null with *error (message, line and column) when the text is not well-formed
// or has no root element, or its shape is beyond a store's (zlt::xmlShapeProblem). The declaration, a document type and
// top-level comments are not kept.
std::unique_ptr<XmlNode> parseXmlTree(const QByteArray& bytes, QString* error);

// The two readers parseXmlTree uses: a quick one for the plain UTF-8 the stores are, which gives up (null) on
// anything else or anything not well-formed, and Qt's stream reader, which takes every well-formed document and
// says what is wrong with the others.
std::unique_ptr<XmlNode> parsePlainXmlTree(const QByteArray& bytes);
std::unique_ptr<XmlNode> parseXmlTreeWithStreamReader(const QByteArray& bytes, QString* error);

// A copy of a DOM element (attributes, child elements, texts and comments).
std::unique_ptr<XmlNode> xmlTreeFromDom(const QDomElement& element);

// A store file: the declaration "<?xml version='1.0' encoding='UTF-8'?>" followed by the root, in UTF-8.
QByteArray xmlTreeFileBytes(const XmlNode& root);

}  // namespace qzsched
