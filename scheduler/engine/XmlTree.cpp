#include "scheduler/engine/XmlTree.h"

#include <QDomNamedNodeMap>
#include <QHash>
#include <QUtf8StringView>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/XmlShape.h"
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

// Where an attribute of an element read from a file lies in its source: eight bytes, as a large store holds
// well over a million of them.
struct XmlSourcedAttribute {
    static constexpr std::uint16_t kAscii = 0x4000;    // the value's bytes are ASCII
    static constexpr std::uint16_t kDecoded = 0x8000;  // the value is XmlSource::decoded[offset]
    static constexpr std::uint16_t kNameMask = 0x3FFF;
    static constexpr std::size_t kLongest = 0xFFFF;  // a longer value is kept decoded
    std::uint32_t offset;                            // of the value's UTF-8 in XmlSource::bytes
    std::uint16_t size;
    std::uint16_t nameAndFlags;  // XmlSource::names[name()], and the flags above
    std::uint16_t name() const { return nameAndFlags & kNameMask; }
    std::uint16_t flags() const { return nameAndFlags & ~kNameMask; }
};
static_assert(sizeof(XmlSourcedAttribute) == 8);

namespace {

// Valid UTF-8 as a string. QString::fromUtf8 drops a byte order mark at the start, but one inside a file's text,
// value or name is a character of it.
QString utf8String(const char* utf8, qsizetype size) {
    constexpr char kMark[] = "\xEF\xBB\xBF";
    qsizetype marks = 0;
    while (size - 3 * marks >= 3 && std::memcmp(utf8 + 3 * marks, kMark, 3) == 0) ++marks;
    if (marks == 0) return QString::fromUtf8(utf8, size);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(utf8 + 3 * marks, size - 3 * marks);
}

}  // namespace

// The bytes of a file, with the names and the decoded values (those that held a reference or a line break) of
// its elements' attributes. Never changed once read, so copies of a tree on other threads may share it.
struct XmlSource {
    QByteArray bytes;
    std::vector<QString> names;
    std::vector<QString> decoded;
    // The attributes of the elements, each element's in one piece.
    std::vector<std::unique_ptr<XmlSourcedAttribute[]>> blocks;

    QString value(const XmlSourcedAttribute& a) const {
        if (a.flags() & XmlSourcedAttribute::kDecoded) return decoded[a.offset];
        const char* p = bytes.constData() + a.offset;
        const qsizetype size = qsizetype(a.size);
        return (a.flags() & XmlSourcedAttribute::kAscii) ? QString::fromLatin1(p, size) : utf8String(p, size);
    }
};

namespace {

// The attribute of a name: names read from a file share the store's own name constants (see NameTable), so the
// quick pass by identity finds nearly every look-up; the full comparison is the fallback.
template <typename Attributes>
auto findIn(Attributes& attributes, const QString& name) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it->first.constData() == name.constData() && it->first.size() == name.size()) return it;
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (it->first == name) return it;
    return attributes.end();
}

}  // namespace

const XmlSourcedAttribute* XmlNode::sourcedAttribute(const QString& name) const {
    const std::vector<QString>& names = m_source->names;
    const XmlSourcedAttribute* end = m_sourced + m_sourcedCount;
    for (const XmlSourcedAttribute* a = m_sourced; a != end; ++a) {
        const QString& known = names[a->name()];
        if (known.constData() == name.constData() && known.size() == name.size()) return a;
    }
    for (const XmlSourcedAttribute* a = m_sourced; a != end; ++a)
        if (names[a->name()] == name) return a;
    return nullptr;
}

void XmlNode::takeOwnAttributes() {
    if (!m_source) return;
    QList<std::pair<QString, QString>> own;
    own.reserve(m_sourcedCount);
    for (const XmlSourcedAttribute* a = m_sourced; a != m_sourced + m_sourcedCount; ++a)
        own.append({m_source->names[a->name()], m_source->value(*a)});
    m_attributes = std::move(own);
    m_source.reset();
    m_sourced = nullptr;
    m_sourcedCount = 0;
}

void XmlNode::detachFromSource() {
    takeOwnAttributes();
    for (const std::unique_ptr<XmlNode>& child : m_children) child->detachFromSource();
}

bool XmlNode::hasAttribute(const QString& name) const {
    if (m_source) return sourcedAttribute(name) != nullptr;
    return findIn(m_attributes, name) != m_attributes.cend();
}

struct XmlValueCache::Slot {
    static constexpr qsizetype kLongest = 24;
    qsizetype size = 0;
    char bytes[kLongest];
    QString value;
};

XmlValueCache::XmlValueCache() : m_slots(4096) {}

XmlValueCache::~XmlValueCache() = default;

QString XmlValueCache::value(const char* utf8, qsizetype size, bool ascii) {
    const auto make = [&] { return ascii ? QString::fromLatin1(utf8, size) : utf8String(utf8, size); };
    if (size == 0 || size > Slot::kLongest) return make();
    std::uint32_t h = 2166136261u;
    for (qsizetype i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(utf8[i])) * 16777619u;
    Slot& slot = m_slots[h % m_slots.size()];
    if (slot.size == size && std::memcmp(slot.bytes, utf8, std::size_t(size)) == 0) return slot.value;
    if (slot.size != 0) return make();
    std::memcpy(slot.bytes, utf8, std::size_t(size));
    slot.size = size;
    slot.value = make();
    return slot.value;
}

std::optional<QString> XmlNode::findAttribute(const QString& name, XmlValueCache* cache) const {
    if (m_source) {
        const XmlSourcedAttribute* a = sourcedAttribute(name);
        if (!a) return std::nullopt;
        if (!cache || (a->flags() & XmlSourcedAttribute::kDecoded)) return m_source->value(*a);
        return cache->value(m_source->bytes.constData() + a->offset, qsizetype(a->size),
                            a->flags() & XmlSourcedAttribute::kAscii);
    }
    const auto it = findIn(m_attributes, name);
    return it == m_attributes.cend() ? std::nullopt : std::optional<QString>(it->second);
}

QString XmlNode::attribute(const QString& name) const { return findAttribute(name).value_or(QString()); }

QList<std::pair<QString, QString>> XmlNode::attributes() const {
    if (!m_source) return m_attributes;
    QList<std::pair<QString, QString>> all;
    all.reserve(m_sourcedCount);
    for (const XmlSourcedAttribute* a = m_sourced; a != m_sourced + m_sourcedCount; ++a)
        all.append({m_source->names[a->name()], m_source->value(*a)});
    return all;
}

void XmlNode::setAttribute(const QString& name, const QString& value) {
    takeOwnAttributes();
    for (auto& [key, old] : m_attributes)
        if (key == name) {
            old = value;
            return;
        }
    m_attributes.append({name, value});
}

void XmlNode::appendAttribute(QString name, QString value) {
    takeOwnAttributes();
    m_attributes.append({std::move(name), std::move(value)});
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

std::size_t XmlNode::removeChildren(const std::unordered_set<const XmlNode*>& children) {
    return std::erase_if(m_children,
                         [&](const std::unique_ptr<XmlNode>& child) { return children.contains(child.get()); });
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

// Where the writer puts the text: a QString, or the UTF-8 bytes of a file. Runs of ASCII go straight in; a run of
// other characters is converted whole, so a surrogate pair is never split.
struct Utf16Out {
    QString& s;
    void ascii(const char* p, qsizetype n) { s += QLatin1String(p, n); }
    void ascii(char c) { s += QLatin1Char(c); }
    void nonAscii(QStringView run) { s += run; }
    void text(QStringView t) { s += t; }
};

struct Utf8Out {
    QByteArray& b;
    void ascii(const char* p, qsizetype n) { b.append(p, n); }
    void ascii(char c) { b.append(c); }
    void nonAscii(QStringView run) { b += run.toUtf8(); }
    void text(QStringView t) {
        for (qsizetype i = 0; i < t.size();) {
            if (t[i].unicode() < 0x80) {
                b.append(static_cast<char>(t[i].unicode()));
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < t.size() && t[end].unicode() >= 0x80) ++end;
            nonAscii(t.sliced(i, end - i));
            i = end;
        }
    }
};

// Escapes text for an attribute value (quote) or element content; line breaks and tabs in attributes are written
// as character references so that reading them back keeps them.
template <typename Out>
void escape(QStringView text, bool attribute, Out& out) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            qsizetype end = i + 1;
            while (end < text.size() && text[end].unicode() >= 0x80) ++end;
            out.nonAscii(text.sliced(i, end - i));
            i = end - 1;
            continue;
        }
        switch (c) {
            case '&':
                out.ascii("&amp;", 5);
                break;
            case '<':
                out.ascii("&lt;", 4);
                break;
            case '>':
                out.ascii("&gt;", 4);
                break;
            case '"':
                attribute ? out.ascii("&quot;", 6) : out.ascii('"');
                break;
            case '\n':
                attribute ? out.ascii("&#10;", 5) : out.ascii('\n');
                break;
            case '\t':
                attribute ? out.ascii("&#9;", 4) : out.ascii('\t');
                break;
            case '\r':
                out.ascii("&#13;", 5);
                break;
            default:
                // Characters XML 1.0 cannot hold are left out rather than making the file unreadable.
                if (c >= 0x20) out.ascii(static_cast<char>(c));
        }
    }
}

}  // namespace

template <typename Out>
void XmlNode::writeTo(Out& out) const {
    switch (m_kind) {
        case Kind::Text:
            escape(m_name, false, out);
            return;
        case Kind::Comment:
            out.ascii("<!--", 4);
            out.text(m_name);
            out.ascii("-->", 3);
            return;
        case Kind::Element:
            break;
    }
    out.ascii('<');
    out.text(m_name);
    for (const XmlSourcedAttribute* a = m_sourced; a != m_sourced + m_sourcedCount; ++a) {
        out.ascii(' ');
        out.text(m_source->names[a->name()]);
        out.ascii("=\"", 2);
        // A value read as it stood holds no "&", "<", line break or control character; ASCII without ">" or a
        // double quote goes out unchanged.
        const char* p = m_source->bytes.constData() + a->offset;
        if ((a->flags() & XmlSourcedAttribute::kAscii) && !(a->flags() & XmlSourcedAttribute::kDecoded) &&
            !std::memchr(p, '>', a->size) && !std::memchr(p, '"', a->size))
            out.ascii(p, qsizetype(a->size));
        else
            escape(m_source->value(*a), true, out);
        out.ascii('"');
    }
    for (const auto& [key, value] : m_attributes) {
        out.ascii(' ');
        out.text(key);
        out.ascii("=\"", 2);
        escape(value, true, out);
        out.ascii('"');
    }
    if (m_children.empty()) {
        out.ascii("/>", 2);
        return;
    }
    out.ascii('>');
    for (const auto& child : m_children) child->writeTo(out);
    out.ascii("</", 2);
    out.text(m_name);
    out.ascii('>');
}

void XmlNode::write(QString& out) const {
    Utf16Out sink{out};
    writeTo(sink);
}

void XmlNode::writeUtf8(QByteArray& out) const {
    Utf8Out sink{out};
    writeTo(sink);
}

std::unique_ptr<XmlNode> XmlNode::clone() const {
    std::unique_ptr<XmlNode> copy(new XmlNode(m_kind, m_name));
    copy->m_source = m_source;
    copy->m_sourced = m_sourced;
    copy->m_sourcedCount = m_sourcedCount;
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
        for (const QString* name : storeNames()) m_buckets[bucket(*name)].push_back(*name);
    }

    static std::array<const QString*, 18> storeNames() {
        using namespace storenames;
        return {&kRoot,      &kGroups,        &kDevices,  &kGeneral,   &kDevice,     &kGroup,
                &kTag,       &kName,          &kProtocol, &kDeviceTag, &kTaskType,   &kDeviceOutput,
                &kFrequency, &kScheduledTime, &kNote,     &kTestName,  &kAutoReport, &kHandledRun};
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

// The names of a source by their UTF-8, as NameTable keeps them: each name is one entry of XmlSource::names.
class SourceNames {
public:
    explicit SourceNames(std::vector<QString>& names) : m_names(names) {
        for (const QString* name : NameTable::storeNames()) index(QByteArrayView(name->toUtf8()), name);
    }

    // The entry of the name, added when it is new.
    std::uint32_t index(QByteArrayView utf8, const QString* known = nullptr) {
        std::vector<std::pair<QByteArray, std::uint32_t>>& bucket = m_buckets[bucketOf(utf8)];
        for (const auto& [bytes, at] : bucket)
            if (QByteArrayView(bytes) == utf8) return at;
        const auto at = std::uint32_t(m_names.size());
        m_names.push_back(known ? *known : utf8String(utf8.data(), utf8.size()));
        bucket.push_back({utf8.toByteArray(), at});
        return at;
    }

private:
    static std::size_t bucketOf(QByteArrayView name) {
        if (name.isEmpty()) return 0;
        const std::size_t n = std::size_t(name.size());
        const auto at = [&](std::size_t i) { return std::size_t(static_cast<unsigned char>(name[qsizetype(i)])); };
        return (n * 131 + at(0) * 31 + at(n / 2) * 7 + at(n - 1)) % kBuckets;
    }
    static constexpr std::size_t kBuckets = 256;
    std::vector<QString>& m_names;
    std::array<std::vector<std::pair<QByteArray, std::uint32_t>>, kBuckets> m_buckets;
};

// Whether the bytes are valid UTF-8. A store is nearly all ASCII: eight bytes are passed at a time, and only the
// stretches between ASCII bytes go to the full check (a character never holds an ASCII byte, so the cuts are safe).
bool isValidUtf8(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (p < end) {
        std::uint64_t word = 0;
        if (end - p >= 8) {
            std::memcpy(&word, p, 8);
            if ((word & kHighBits) == 0) {
                p += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const char* stretch = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x80) ++p;
        if (!QUtf8StringView(stretch, p - stretch).isValidUtf8()) return false;
    }
    return true;
}

// A string of valid UTF-8; ASCII, which nearly all of a store is, takes the quicker conversion.
QString fromUtf8(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return utf8String(begin, end - begin);
    return QString::fromLatin1(begin, end - begin);
}

}  // namespace

// A reader for the plain UTF-8 the stores are: elements, attributes, text, the five predefined entities and
// character references, CDATA, comments and processing instructions. Anything else, and anything not
// well-formed, makes it give up (null); the full reader then decides and says what is wrong. It reads the file's
// bytes as they are: turning the whole file into UTF-16 first would cost twice its size in memory and a pass.
// The bytes are valid UTF-8 (checked before), so a byte of 0x80 or more is part of a character beyond ASCII.
class PlainXmlReader {
public:
    // bytes: valid UTF-8, under 4 GiB.
    explicit PlainXmlReader(const QByteArray& bytes)
        : m_source(std::make_shared<XmlSource>()), m_names(m_source->names) {
        m_source->bytes = bytes;
        // The tree keeps the bytes: a view of someone else's memory becomes a copy of its own.
        if (!m_source->bytes.data_ptr().isMutable()) m_source->bytes = QByteArray(bytes.constData(), bytes.size());
        m_p = m_source->bytes.constData();
        m_end = m_p + m_source->bytes.size();
    }

    std::unique_ptr<XmlNode> read() {
        if (startsWith("\xEF\xBB\xBF")) m_p += 3;
        if (!prolog()) return nullptr;
        if (m_p >= m_end || *m_p != '<') return nullptr;
        std::unique_ptr<XmlNode> root = element();
        if (!root) return nullptr;
        // After the root only blanks, comments and processing instructions.
        while (true) {
            skipBlanks();
            if (m_p >= m_end) return root;
            if (startsWith("<!--")) {
                if (!comment(nullptr)) return nullptr;
            } else if (startsWith("<?")) {
                if (!processingInstruction()) return nullptr;
            } else {
                return nullptr;
            }
        }
    }

private:
    static unsigned char byte(char c) { return static_cast<unsigned char>(c); }
    bool startsWith(std::string_view s) const {
        return std::size_t(m_end - m_p) >= s.size() && std::memcmp(m_p, s.data(), s.size()) == 0;
    }
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skipBlanks() {
        while (m_p < m_end && isBlank(*m_p)) ++m_p;
    }
    // Whether the character at p (before end) is one an XML document may hold: no control character but the
    // blanks, and not U+FFFE or U+FFFF.
    static bool isXmlChar(const char* p, const char* end) {
        const unsigned char c = byte(*p);
        if (c < 0x20) return isBlank(*p);
        return c != 0xEF || end - p < 3 || byte(p[1]) != 0xBF || byte(p[2]) < 0xBE;
    }
    static bool isAsciiNameStart(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }
    // The length of the name start character at p, 0 when there is none: an ASCII letter, "_", ":" or a letter of
    // U+00C0 to U+017F as XML has them. Names of other characters are the full reader's: what XML counts as a
    // letter there takes tables this reader does without.
    static int nameStart(const char* p, const char* end) {
        const unsigned char c = byte(*p);
        if (c < 0x80) return isAsciiNameStart(*p) ? 1 : 0;
        if (c < 0xC3 || c > 0xC5 || end - p < 2) return 0;
        const char16_t code = char16_t(((c & 0x1F) << 6) | (byte(p[1]) & 0x3F));
        const bool letter = (code >= 0xC0 && code <= 0xFF && code != 0xD7 && code != 0xF7) ||
                            (code >= 0x100 && code <= 0x131) || (code >= 0x134 && code <= 0x13E) ||
                            (code >= 0x141 && code <= 0x148) || (code >= 0x14A && code <= 0x17E);
        return letter ? 2 : 0;
    }
    // The same for a character inside a name: also digits, "-", "." and U+00B7.
    static int nameChar(const char* p, const char* end) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') return 1;
        if (byte(c) == 0xC2 && end - p > 1 && byte(p[1]) == 0xB7) return 2;
        return nameStart(p, end);
    }

    std::string_view name() {
        const char* begin = m_p;
        if (m_p >= m_end) return {};
        int n = nameStart(m_p, m_end);
        if (n == 0) return {};
        do m_p += n;
        while (m_p < m_end && (n = nameChar(m_p, m_end)) > 0);
        return std::string_view(begin, std::size_t(m_p - begin));
    }
    // Element and attribute names as the stream reader takes them: at most one colon, inside the name, and a
    // name's first character after it ("a:b", not "a:1").
    static bool isQualifiedName(std::string_view name) {
        const std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) return true;
        return colon > 0 && colon + 1 < name.size() &&
               nameStart(name.data() + colon + 1, name.data() + name.size()) > 0 &&
               name.find(':', colon + 1) == std::string_view::npos;
    }

    // One pseudo-attribute of the declaration: blanks, the name, "=", a quoted value.
    bool pseudoAttribute(std::string_view expected, std::string_view* value) {
        const char* start = m_p;
        skipBlanks();
        if (m_p == start || name() != expected) return false;
        skipBlanks();
        if (m_p >= m_end || *m_p != '=') return false;
        ++m_p;
        skipBlanks();
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\'')) return false;
        const char quote = *m_p++;
        const char* begin = m_p;
        while (m_p < m_end && *m_p != quote) ++m_p;
        if (m_p >= m_end) return false;
        *value = std::string_view(begin, std::size_t(m_p - begin));
        ++m_p;
        return true;
    }

    // The declaration "<?xml version='1.0' [encoding='UTF-8'] [standalone='yes|no'] ?>", exactly so.
    bool declaration() {
        m_p += 5;
        std::string_view value;
        if (!pseudoAttribute("version", &value) || value != "1.0") return false;
        const char* mark = m_p;
        if (pseudoAttribute("encoding", &value)) {
            if (value.size() != 5 || qstrnicmp(value.data(), "UTF-8", 5) != 0) return false;
            mark = m_p;
        } else {
            m_p = mark;
        }
        if (pseudoAttribute("standalone", &value)) {
            if (value != "yes" && value != "no") return false;
        } else {
            m_p = mark;
        }
        skipBlanks();
        if (!startsWith("?>")) return false;
        m_p += 2;
        return true;
    }

    // The declaration (UTF-8 only), then blanks, comments and processing instructions; no document type.
    bool prolog() {
        if (startsWith("<?xml") && m_end - m_p > 5 && isBlank(m_p[5]) && !declaration()) return false;
        while (true) {
            skipBlanks();
            if (startsWith("<!--")) {
                if (!comment(nullptr)) return false;
            } else if (startsWith("<?")) {
                if (!processingInstruction()) return false;
            } else {
                return !startsWith("<!");
            }
        }
    }

    bool comment(XmlNode* parent) {
        const char* begin = m_p + 4;
        for (const char* q = begin; q + 2 < m_end; ++q) {
            if (q[0] != '-' || q[1] != '-') {
                if (!isXmlChar(q, m_end)) return false;
                continue;
            }
            if (q[2] != '>') return false;
            if (parent) parent->appendChild(XmlNode::comment(fromUtf8(begin, q)));
            m_p = q + 3;
            return true;
        }
        return false;
    }

    bool processingInstruction() {
        m_p += 2;
        const std::string_view target = name();
        // The stream reader takes no colon in a target.
        if (target.empty() || target.find(':') != std::string_view::npos ||
            QString::fromUtf8(target.data(), qsizetype(target.size())).compare(u"xml", Qt::CaseInsensitive) == 0)
            return false;
        // The target ends the instruction or a blank follows it.
        if (!startsWith("?>") && (m_p >= m_end || !isBlank(*m_p))) return false;
        for (; m_p + 1 < m_end; ++m_p) {
            if (!isXmlChar(m_p, m_end)) return false;
            if (m_p[0] == '?' && m_p[1] == '>') {
                m_p += 2;
                return true;
            }
        }
        return false;
    }

    // The code point of a character reference's digits (after "&#" or "&#x"); 0 when they are not all digits.
    static char32_t codePoint(std::string_view digits, int base) {
        if (digits.empty() || digits.size() > 10) return 0;
        std::uint64_t code = 0;
        for (const char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) return 0;
            code = code * std::uint64_t(base) + std::uint64_t(d);
        }
        return code > 0x10FFFF ? 0 : char32_t(code);
    }

    // "&...;" at m_p appended to out.
    bool reference(QString& out) {
        const char* begin = ++m_p;
        while (m_p < m_end && *m_p != ';' && m_p - begin < 12) ++m_p;
        if (m_p >= m_end || *m_p != ';') return false;
        const std::string_view ref(begin, std::size_t(m_p - begin));
        ++m_p;
        if (ref == "amp")
            out += u'&';
        else if (ref == "lt")
            out += u'<';
        else if (ref == "gt")
            out += u'>';
        else if (ref == "quot")
            out += u'"';
        else if (ref == "apos")
            out += u'\'';
        else if (ref.starts_with('#')) {
            const char32_t code = ref.starts_with("#x") ? codePoint(ref.substr(2), 16) : codePoint(ref.substr(1), 10);
            const bool valid = (code >= 0x20 && code <= 0xD7FF) || code == 0x9 || code == 0xA || code == 0xD ||
                               (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
            if (!valid) return false;
            out += QString::fromUcs4(&code, 1);
        } else {
            return false;
        }
        return true;
    }

    // An attribute value after its opening quote; line breaks and tabs read as blanks, as XML has them.
    bool attributeValue(char quote, XmlSourcedAttribute& out) {
        // Most values hold nothing to replace: they stay where they stand.
        const char* q = m_p;
        unsigned char bits = 0;
        while (q < m_end && *q != quote && *q != '&' && *q != '<' && byte(*q) >= 0x20 &&
               (byte(*q) != 0xEF || isXmlChar(q, m_end)))
            bits |= byte(*q++);
        QString value;
        if (q < m_end && *q == quote) {
            if (std::size_t(q - m_p) <= XmlSourcedAttribute::kLongest) {
                out.offset = std::uint32_t(m_p - m_source->bytes.constData());
                out.size = std::uint16_t(q - m_p);
                if (bits < 0x80) out.nameAndFlags |= XmlSourcedAttribute::kAscii;
                m_p = q + 1;
                return true;
            }
            value = fromUtf8(m_p, q);
            m_p = q + 1;
        } else if (!decodedValue(quote, value)) {
            return false;
        }
        out.offset = std::uint32_t(m_source->decoded.size());
        out.size = 0;
        out.nameAndFlags |= XmlSourcedAttribute::kDecoded;
        m_source->decoded.push_back(std::move(value));
        return true;
    }

    bool decodedValue(char quote, QString& out) {
        const char* run = m_p;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == quote) {
                out += fromUtf8(run, m_p);
                ++m_p;
                return true;
            }
            if (c == '<' || !isXmlChar(m_p, m_end)) return false;
            if (c == '&' || (c != ' ' && isBlank(c))) {
                out += fromUtf8(run, m_p);
                if (c == '&') {
                    if (!reference(out)) return false;
                } else {
                    out += u' ';
                    // A CR LF pair is one line break.
                    if (c == '\r' && m_p + 1 < m_end && m_p[1] == '\n') ++m_p;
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
        const char* run = m_p;
        while (m_p < m_end && *m_p != '<') {
            const char c = *m_p;
            if (c == '&' || c == '\r') {
                out += fromUtf8(run, m_p);
                if (c == '&') {
                    if (!reference(out)) return false;
                } else {
                    out += u'\n';
                    if (++m_p < m_end && *m_p == '\n') ++m_p;
                }
                run = m_p;
                continue;
            }
            if (!isXmlChar(m_p, m_end) || (c == '>' && m_p - 2 >= run && m_p[-1] == ']' && m_p[-2] == ']'))
                return false;
            ++m_p;
        }
        out += fromUtf8(run, m_p);
        parent->addText(out);
        return true;
    }

    // An element at "<", with everything inside it. depth: of the element, the root's 1.
    std::unique_ptr<XmlNode> element(int depth = 1) {
        if (depth > zlt::kMaxXmlDepth) return nullptr;
        ++m_p;
        // Each element gets a mark of its own, so that finding a name given twice costs one look.
        const std::uint32_t mark = ++m_elementMark;
        const std::string_view tag = name();
        // A name far longer than any store's is beyond a store's shape (zlt::xmlShapeProblem), as the full reader
        // refuses it.
        if (tag.empty() || tag.size() > std::size_t(zlt::kMaxXmlNameLength) || !isQualifiedName(tag)) return nullptr;
        auto node = XmlNode::element(m_source->names[m_names.index(QByteArrayView(tag.data(), qsizetype(tag.size())))]);
        m_attributes.clear();
        while (true) {
            const bool blank = m_p < m_end && isBlank(*m_p);
            skipBlanks();
            if (m_p >= m_end) return nullptr;
            if (*m_p == '/') {
                if (m_p + 1 >= m_end || m_p[1] != '>') return nullptr;
                m_p += 2;
                keepAttributes(*node);
                return node;
            }
            if (*m_p == '>') {
                ++m_p;
                keepAttributes(*node);
                break;
            }
            if (!blank) return nullptr;
            const std::string_view key = name();
            if (key.empty() || key.size() > std::size_t(zlt::kMaxXmlNameLength) || !isQualifiedName(key))
                return nullptr;
            skipBlanks();
            if (m_p >= m_end || *m_p != '=') return nullptr;
            ++m_p;
            skipBlanks();
            if (m_p >= m_end || (*m_p != '"' && *m_p != '\'')) return nullptr;
            const char quote = *m_p++;
            XmlSourcedAttribute attribute{};
            const std::uint32_t name = m_names.index(QByteArrayView(key.data(), qsizetype(key.size())));
            // A file of that many different names is the full reader's.
            if (name > XmlSourcedAttribute::kNameMask) return nullptr;
            attribute.nameAndFlags = std::uint16_t(name);
            if (m_attributes.size() >= std::size_t(zlt::kMaxXmlAttributes)) return nullptr;
            if (m_nameMarks.size() <= name) m_nameMarks.resize(std::size_t(name) + 1, 0);
            if (m_nameMarks[name] == mark) return nullptr;
            m_nameMarks[name] = mark;
            if (!attributeValue(quote, attribute)) return nullptr;
            m_attributes.push_back(attribute);
        }
        // Content up to the matching end tag.
        while (m_p < m_end) {
            if (*m_p != '<') {
                if (!text(node.get())) return nullptr;
            } else if (startsWith("</")) {
                m_p += 2;
                if (name() != tag) return nullptr;
                skipBlanks();
                if (m_p >= m_end || *m_p != '>') return nullptr;
                ++m_p;
                return node;
            } else if (startsWith("<!--")) {
                if (!comment(node.get())) return nullptr;
            } else if (startsWith("<![CDATA[")) {
                const char* begin = m_p + 9;
                const char* q = begin;
                while (q + 2 < m_end && !(q[0] == ']' && q[1] == ']' && q[2] == '>')) ++q;
                if (q + 2 >= m_end) return nullptr;
                for (const char* c = begin; c < q; ++c)
                    if (!isXmlChar(c, q)) return nullptr;
                node->addText(fromUtf8(begin, q));
                m_p = q + 3;
            } else if (startsWith("<?")) {
                if (!processingInstruction()) return nullptr;
            } else if (startsWith("<!")) {
                return nullptr;
            } else {
                std::unique_ptr<XmlNode> child = element(depth + 1);
                if (!child) return nullptr;
                node->appendChild(std::move(child));
            }
        }
        return nullptr;
    }

    // The attributes just read go into the source's blocks, each element's in one piece, and the element
    // refers to them there.
    void keepAttributes(XmlNode& node) {
        const std::size_t count = m_attributes.size();
        if (count == 0) return;
        if (m_blockFree < count) {
            const std::size_t size = std::max(count, kBlock);
            m_source->blocks.push_back(std::make_unique_for_overwrite<XmlSourcedAttribute[]>(size));
            m_block = m_source->blocks.back().get();
            m_blockFree = size;
        }
        std::copy(m_attributes.begin(), m_attributes.end(), m_block);
        node.m_source = m_source;
        node.m_sourced = m_block;
        node.m_sourcedCount = std::uint32_t(count);
        m_block += count;
        m_blockFree -= count;
    }

    static constexpr std::size_t kBlock = 8192;
    std::shared_ptr<XmlSource> m_source;
    SourceNames m_names;
    const char* m_p = nullptr;
    const char* m_end = nullptr;
    std::vector<XmlSourcedAttribute> m_attributes;  // of the element being read
    // By name entry: the mark of the last element that had an attribute of the name.
    std::vector<std::uint32_t> m_nameMarks;
    std::uint32_t m_elementMark = 0;
    XmlSourcedAttribute* m_block = nullptr;
    std::size_t m_blockFree = 0;
};

namespace {

std::unique_ptr<XmlNode> readWithStreamReader(const QByteArray& bytes, QString* error) {
    // Qt's reader compares each attribute of an element with every one before it, and a tree nested too deep
    // cannot be walked: such a file is judged by its shape before it is read.
    if (QString problem = zlt::xmlShapeProblem(bytes); !problem.isEmpty()) {
        if (error) *error = problem;
        return nullptr;
    }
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
    // Entities of a document type can nest elements the shape's pass does not see.
    int depth = 0;
    bool tooDeep = false;
    while (!reader.atEnd() && validText && !tooDeep) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                if (++depth > zlt::kMaxXmlDepth || reader.attributes().size() > zlt::kMaxXmlAttributes) {
                    tooDeep = true;
                    break;
                }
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
                --depth;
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
    if (tooDeep) {
        if (error)
            *error = QStringLiteral(
                         "elements nested more than %1 deep, or one with more than %2 attributes, at line "
                         "%3, column %4")
                         .arg(zlt::kMaxXmlDepth)
                         .arg(zlt::kMaxXmlAttributes)
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber());
        return nullptr;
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
    // Positions in the file are kept in 32 bits; a larger file is the full reader's.
    if (bytes.size() > qsizetype(UINT32_MAX) || !isValidUtf8(bytes)) return nullptr;
    return PlainXmlReader(bytes).read();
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
    QByteArray out = QByteArrayLiteral("<?xml version='1.0' encoding='UTF-8'?>");
    // About the size of the file it was read from: grown once or twice at most, not doubled from nothing.
    if (root.m_source) out.reserve(root.m_source->bytes.size() + root.m_source->bytes.size() / 16 + 64);
    root.writeUtf8(out);
    return out;
}

}  // namespace qzsched
