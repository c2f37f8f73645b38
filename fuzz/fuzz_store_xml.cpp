// The scheduler's XML stores, differentially. The schedule store reads with its own quick reader and falls back to
// Qt's stream reader; the settings stores read with the DOM. Each input goes to all three:
// - the quick reader may give up on anything, but what it takes the stream reader must take, with the same tree;
// - the DOM and the stream reader both refuse the input or both give the same tree (elements, attributes, text);
//   text that decodes to half a surrogate pair is damage to both, as the stores read it;
// - what each store writes back reads again as the same tree (nothing lost or changed by a save and a load);
// - a text beyond the stores' shape (nested too deep, an element of too many attributes) is refused by each.
#include <QDomDocument>
#include <QXmlStreamReader>
#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "platform/XmlShape.h"
#include "scheduler/engine/XmlStoreFile.h"
#include "scheduler/engine/XmlTree.h"

using qzsched::XmlNode;

namespace {

struct CanonOptions {
    bool sortAttributes = false;  // the DOM keeps no attribute order
    bool dropBlankText = false;   // nor text of blanks only
};

void quote(const QString& s, QString& out) {
    out += QString::number(s.size());
    out += u':';
    out += s;
}

// The tree as one text, with adjacent texts joined, for comparing and for the message.
void canon(const XmlNode& node, const CanonOptions& o, QString& out) {
    out += QLatin1String("<");
    quote(node.name(), out);
    auto attributes = node.attributes();
    if (o.sortAttributes) std::sort(attributes.begin(), attributes.end());
    for (const auto& [key, value] : attributes) {
        out += QLatin1String(" @");
        quote(key, out);
        out += u'=';
        quote(value, out);
    }
    out += QLatin1String(">");
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty() && !(o.dropBlankText && text.trimmed().isEmpty())) {
            out += QLatin1String(" T");
            quote(text, out);
        }
        text.clear();
    };
    for (const auto& child : node.children()) {
        if (child->kind() == XmlNode::Kind::Text) {
            text += child->name();
            continue;
        }
        flush();
        if (child->kind() == XmlNode::Kind::Comment) {
            out += QLatin1String(" C");
            quote(child->name(), out);
        } else {
            out += u' ';
            canon(*child, o, out);
        }
    }
    flush();
    out += QLatin1String(" </>");
}

QString canon(const XmlNode& node, CanonOptions o = {}) {
    QString out;
    canon(node, o, out);
    return out;
}

void sameTree(const XmlNode& a, const XmlNode& b, CanonOptions o, const char* what) {
    const QString ca = canon(a, o);
    const QString cb = canon(b, o);
    zltfuzz::check(ca == cb, what, ca + QStringLiteral("\n---\n") + cb);
}

// The tree as QXmlStreamReader gives it, with the one rule the DOM adds: a text token of blanks only is left out.
std::unique_ptr<XmlNode> readStreamAsDom(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(false);  // as the stores read
    std::unique_ptr<XmlNode> root;
    XmlNode* current = nullptr;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                auto element = XmlNode::element(reader.qualifiedName().toString());
                for (const QXmlStreamAttribute& a : reader.attributes())
                    element->appendAttribute(a.qualifiedName().toString(), a.value().toString());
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
                if (current && !(reader.isWhitespace() && !reader.isCDATA()))
                    current->appendChild(XmlNode::text(reader.text().toString()));
                break;
            case QXmlStreamReader::Comment:
                if (current) current->appendChild(XmlNode::comment(reader.text().toString()));
                break;
            default:
                break;
        }
    }
    return reader.hasError() ? nullptr : std::move(root);
}

// Qt's DOM writes a line break after every processing instruction, so one inside the root gains a line of text
// with each save: left out of the save-and-load check (the stores never write one).
bool holdsProcessingInstruction(const QDomNode& node) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        if (child.isProcessingInstruction() || (child.isElement() && holdsProcessingInstruction(child))) return true;
    return false;
}

// Whether the element's name, attributes, texts and comments, and those of every element in it, are whole UTF-16
// (no half of a surrogate pair, which a broken sequence of a declared encoding can give).
bool validText(const QDomElement& element) {
    if (!QStringView(element.tagName()).isValidUtf16()) return false;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        if (!QStringView(a.name()).isValidUtf16() || !QStringView(a.value()).isValidUtf16()) return false;
    }
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement() && !validText(child.toElement())) return false;
        if ((child.isText() || child.isComment()) && !QStringView(child.nodeValue()).isValidUtf16()) return false;
    }
    return true;
}

// The DOM's tree, refused as the schedule store's reader refuses it: text that is not whole UTF-16 is damage.
std::unique_ptr<XmlNode> readDom(const QByteArray& bytes, QDomDocument& doc, QString* error) {
    int line = 0, column = 0;
    if (!doc.setContent(bytes, error, &line, &column) || doc.documentElement().isNull()) return nullptr;
    if (!validText(doc.documentElement())) {
        *error = QStringLiteral("half a surrogate pair");
        return nullptr;
    }
    return qzsched::xmlTreeFromDom(doc.documentElement());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = zltfuzz::bytes(data, size);
    // A text beyond a store's shape is refused by every store reader, with the shape's reason; Qt's readers are
    // not asked on their own (the bounds keep the stores from their trees of it).
    if (const QString shape = zlt::xmlShapeProblem(bytes); !shape.isEmpty()) {
        QString error;
        zltfuzz::check(!qzsched::parsePlainXmlTree(bytes), "the quick reader took a text beyond the shape", shape);
        zltfuzz::check(!qzsched::parseXmlTree(bytes, &error) && error == shape,
                       "the schedule store took a text beyond the shape", shape + QLatin1Char('\n') + error);
        QDomDocument settings;
        zltfuzz::check(!qzsched::parseXmlStore(bytes, settings, nullptr),
                       "a settings store took a text beyond the shape", shape);
        return 0;
    }
    QString streamError;
    const std::unique_ptr<XmlNode> stream = qzsched::parseXmlTreeWithStreamReader(bytes, &streamError);
    const std::unique_ptr<XmlNode> quick = qzsched::parsePlainXmlTree(bytes);
    // Entities of a document type can nest deeper than the shape's pass sees: the readers refuse that themselves.
    if (!stream && streamError.startsWith(QLatin1String("elements nested more than"))) {
        zltfuzz::check(!quick, "the quick reader took what nests too deep", streamError);
        QDomDocument settings;
        zltfuzz::check(!qzsched::parseXmlStore(bytes, settings, nullptr), "a settings store took what nests too deep",
                       streamError);
        return 0;
    }

    // The schedule store's two readers.
    if (quick) {
        zltfuzz::check(stream != nullptr, "the quick reader took what the stream reader refuses", streamError);
        sameTree(*quick, *stream, {}, "quick reader and stream reader differ");
    }
    QString error;
    const std::unique_ptr<XmlNode> store = qzsched::parseXmlTree(bytes, &error);
    zltfuzz::check((store != nullptr) == (stream != nullptr), "the schedule store's acceptance");
    if (store) {
        // A save and a load give the same tree; what the quick reader took, it takes again once saved.
        const QByteArray saved = qzsched::xmlTreeFileBytes(*store);
        QString againError;
        const std::unique_ptr<XmlNode> again = qzsched::parseXmlTree(saved, &againError);
        zltfuzz::check(again != nullptr, "a saved schedule store does not read again",
                       againError + QLatin1Char('\n') + QString::fromUtf8(saved));
        sameTree(*store, *again, {}, "the schedule store changed in a save and a load");
        if (quick)
            zltfuzz::check(qzsched::parsePlainXmlTree(saved) != nullptr, "the quick reader refuses a saved store",
                           QString::fromUtf8(saved));
    }

    // The settings stores' DOM against the stream reader.
    QDomDocument doc;
    QString domError;
    const std::unique_ptr<XmlNode> dom = readDom(bytes, doc, &domError);
    zltfuzz::check((dom != nullptr) == (stream != nullptr), "DOM and stream reader differ in acceptance",
                   QStringLiteral("DOM: %1\nstream: %2")
                       .arg(dom ? QStringLiteral("taken") : domError, stream ? QStringLiteral("taken") : streamError));
    if (dom) {
        const std::unique_ptr<XmlNode> asDom = readStreamAsDom(bytes);
        zltfuzz::check(asDom != nullptr, "the stream reader refuses what it took before");
        sameTree(*dom, *asDom, {true, false}, "DOM and stream reader differ");
    }
    // A save and a load of a settings store, read as the store reads.
    QDomDocument settings;
    if (!qzsched::parseXmlStore(bytes, settings, nullptr) || holdsProcessingInstruction(settings.documentElement()))
        return 0;
    const QByteArray saved = qzsched::xmlStoreBytes(settings);
    QDomDocument again;
    QString againError;
    zltfuzz::check(qzsched::parseXmlStore(saved, again, &againError), "a saved settings store does not read again",
                   againError + QLatin1Char('\n') + QString::fromUtf8(saved));
    sameTree(*qzsched::xmlTreeFromDom(settings.documentElement()), *qzsched::xmlTreeFromDom(again.documentElement()),
             {true, true}, "the settings store changed in a save and a load");
    return 0;
}
