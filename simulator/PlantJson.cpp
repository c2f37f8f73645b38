/*
 * Turns the text of a plant file into a tree of JsonNode values, each with the line it starts on,
 * by recursive descent over one byte position. The first failure stores its message, and false
 * passes up through the calls to document(), which puts the current line in front of it. Long
 * lists directly under the root are first tried on several threads; when that does not work out,
 * the same text is read again in order, so the result and the messages are those of the plain
 * reading. White space is skipped by the callers of value(), not by value() itself.
 */
#include "simulator/PlantJson.h"

#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <thread>

namespace plant {

// Searches in file order and gives a pointer into this node, which holds as long as the node's
// members are not changed. Null when the field is absent, and also when the node is no object, as
// its member list is empty then.
const JsonNode* JsonNode::member(const QString& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

const JsonNode* JsonNode::member(QLatin1StringView key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

// The words carry their article so that they fit into a sentence such as "expected a number".
const char* JsonNode::typeName(Type t) {
    switch (t) {
        case Null:
            return "null";
        case Bool:
            return "a boolean";
        case Number:
            return "a number";
        case String:
            return "a text";
        case Array:
            return "a list";
        case Object:
            return "an object";
    }
    return "";
}

namespace {

// Nesting deeper than this is no plant file; the limit keeps hostile input from exhausting the stack.
constexpr int kMaxDepth = 64;

// A reader is used for one reading only and keeps a reference to the text, which must outlive it.
// It holds its own position, line, field lists and names, so several readers can work on the same
// text in different threads without a lock.
class Reader {
public:
    // One field list for each depth that value() admits, 0 to 64, hence the one added. The outer
    // vector is not resized later, which object() relies on while it holds a reference into it.
    explicit Reader(const QByteArray& text, int pos = 0, int line = 1)
        : m_text(text), m_pos(pos), m_line(line), m_fields(std::size_t(kMaxDepth) + 1) {}

    // One value from where the reader stands; true when it ends exactly at `end`.
    bool valueUpTo(JsonNode* node, int depth, int end) { return value(node, depth) && m_pos == end; }

    // The root is depth 0. One value with nothing but white space around it makes a document; an
    // empty text fails in value() with "unexpected end of the document". The error is written on
    // failure only and may be null.
    std::optional<JsonNode> document(QString* error) {
        JsonNode root;
        skipSpace();
        if (!value(&root, 0)) {
            if (error) *error = QStringLiteral("line %1: %2").arg(m_line).arg(m_error);
            return std::nullopt;
        }
        skipSpace();
        if (m_pos < m_text.size()) {
            if (error) *error = QStringLiteral("line %1: text after the end of the document").arg(m_line);
            return std::nullopt;
        }
        return root;
    }

private:
    bool fail(const QString& what) {
        m_error = what;
        return false;
    }
    // The end of the text reads as a zero byte, so callers can compare the next character without
    // a bounds check of their own.
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool atEnd() const { return m_pos >= m_text.size(); }

    // The one place where the ordinary reading counts lines. That is enough because string()
    // refuses a line break inside a text and the other tokens contain none.
    void skipSpace() {
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (c == '\n') {
                ++m_line;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                break;
            }
            ++m_pos;
        }
    }

    // At the end of the text mid() gives fewer bytes, so a cut-off word such as "tru" fails the
    // comparison. What follows the word is left to the caller: in "truex" the x is refused where a
    // comma or a bracket is due.
    bool literal(const char* word) {
        const QByteArray w(word);
        if (m_text.mid(m_pos, w.size()) != w) return fail(QStringLiteral("unexpected text"));
        m_pos += w.size();
        return true;
    }

    // The first character decides the type, and whatever has no case of its own goes to number(),
    // which refuses it as unexpected text. The line is noted before the value is read, so a list
    // or object carries the line of its opening bracket.
    bool value(JsonNode* node, int depth) {
        if (depth > kMaxDepth) return fail(QStringLiteral("nested too deeply"));
        node->line = m_line;
        switch (peek()) {
            case '{':
                return object(node, depth);
            case '[':
                return array(node, depth);
            case '"':
                node->type = JsonNode::String;
                return string(&node->text);
            case 't':
                node->type = JsonNode::Bool;
                node->boolean = true;
                return literal("true");
            case 'f':
                node->type = JsonNode::Bool;
                node->boolean = false;
                return literal("false");
            case 'n':
                node->type = JsonNode::Null;
                return literal("null");
            case '\0':
                return fail(QStringLiteral("unexpected end of the document"));
            default:
                return number(node);
        }
    }

    bool object(JsonNode* node, int depth) {
        node->type = JsonNode::Object;
        ++m_pos;
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        // The fields are gathered in a list kept for this depth and moved into the node in one allocation: a plant
        // of a hundred thousand devices has a million fields.
        std::vector<JsonMember>& members = m_fields[std::size_t(depth)];
        // The child objects read below use the lists of greater depths, so this one stays
        // untouched while a field's value is read.
        members.clear();
        for (;;) {
            skipSpace();
            if (peek() != '"') return fail(QStringLiteral("expected a field name in quotes"));
            QString key;
            if (!string(&key, true)) return false;
            // A linear search, suited to objects with few fields. A repeated name is an error
            // here, rather than one value silently replacing the other.
            for (const auto& m : members)
                if (m.first == key) return fail(QStringLiteral("field \"%1\" given twice").arg(key));
            skipSpace();
            if (peek() != ':') return fail(QStringLiteral("expected ':' after \"%1\"").arg(key));
            ++m_pos;
            skipSpace();
            JsonNode child;
            if (!value(&child, depth + 1)) return false;
            members.push_back({key, std::move(child)});
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                // After a comma the loop insists on another field name, so a comma before the
                // closing brace is refused.
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                node->members.reserve(members.size());
                std::move(members.begin(), members.end(), std::back_inserter(node->members));
                // Only the moved-out members go; the list keeps its capacity for the next object
                // at this depth.
                members.clear();
                return true;
            }
            return fail(QStringLiteral("expected ',' or '}'"));
        }
    }

    bool array(JsonNode* node, int depth) {
        node->type = JsonNode::Array;
        ++m_pos;
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        // Depth 1 is a list that is directly a field of the root object. A false return has left
        // the node, the position and the line as they were, so the loop below can start over from
        // the same place.
        if (depth == 1 && arrayOnThreads(node, depth)) return true;
        for (;;) {
            skipSpace();
            JsonNode child;
            if (!value(&child, depth + 1)) return false;
            node->items.push_back(std::move(child));
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail(QStringLiteral("expected ',' or ']'"));
        }
    }

    // A long list of objects at the top (a plant's devices) is read an element at a time on several threads: the
    // elements are found by their braces, and each is read from its own line on. Whatever does not read cleanly so
    // (a damaged element, braces that do not pair) is read again in order below, for the message it gives.
    bool arrayOnThreads(JsonNode* node, int depth) {
        constexpr int kManyBytes = 1024 * 1024;
        const int start = m_pos;
        const int size = int(m_text.size());
        // The measure is the rest of the document from here, not the length of this list, which is
        // not known before the scan.
        if (size - start < kManyBytes) return false;
        const char* p = m_text.constData();
        struct Element {
            int from, to, line;
        };
        std::vector<Element> elements;
        int i = start;
        int line = m_line;
        const auto space = [&] {
            for (; i < size && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'); ++i)
                if (p[i] == '\n') ++line;
        };
        for (;;) {
            space();
            // The scan handles lists of objects only. A number, a text or a comma before the
            // closing bracket ends it, and the ordinary loop takes over.
            if (i >= size || p[i] != '{') return false;
            const Element found{i, 0, line};
            int nesting = 0;
            for (; i < size; ++i) {
                const char c = p[i];
                if (c == '"') {
                    // Brackets inside a text must not count. The character after a backslash is
                    // skipped so that an escaped quote does not end the text early; on leaving,
                    // the position is on the closing quote and the outer loop steps past it.
                    for (++i; i < size && p[i] != '"'; ++i)
                        if (p[i] == '\\') ++i;
                } else if (c == '\n') {
                    ++line;
                } else if (c == '{' || c == '[') {
                    // Braces and square brackets share one count, so a mismatched pair passes
                    // here. The reader that takes the element then refuses it.
                    ++nesting;
                } else if ((c == '}' || c == ']') && --nesting == 0) {
                    break;
                }
            }
            if (i >= size) return false;
            // The end is one past the closing brace, which is where valueUpTo() must come out.
            elements.push_back(Element{found.from, ++i, found.line});
            space();
            if (i < size && p[i] == ',') {
                ++i;
                continue;
            }
            if (i < size && p[i] == ']') break;
            return false;
        }
        std::vector<JsonNode> items(elements.size());
        std::atomic<bool> clean{true};
        const auto readRange = [&](std::size_t from, std::size_t to) {
            // Each worker writes only the slots of its own range, so the items need no lock. Once
            // one element has failed the others stop at their next element, since the whole result
            // is dropped.
            for (std::size_t k = from; k < to && clean; ++k) {
                Reader part(m_text, elements[k].from, elements[k].line);
                if (!part.valueUpTo(&items[k], depth + 1, elements[k].to)) clean = false;
            }
        };
        // hardware_concurrency() may give 0 when the number is unknown, hence the lower bound of
        // 1.
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::thread> workers;
        // Rounded up so that no element is left over: 10 elements on 8 threads give a share of (10
        // + 7) / 8 = 2 and so 5 workers. The list has at least one element here, so the share is
        // not 0 and the loop advances.
        const std::size_t share = (elements.size() + threads - 1) / threads;
        for (std::size_t from = 0; from < elements.size(); from += share)
            workers.emplace_back(readRange, from, std::min(elements.size(), from + share));
        // The workers refer to locals of this method, so they must have ended before it returns on
        // either path.
        for (std::thread& worker : workers) worker.join();
        if (!clean) return false;
        node->items = std::move(items);
        // Only now does this reader move: past the closing bracket, with the line the scan has
        // counted.
        m_pos = i + 1;
        m_line = line;
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A field name (intern) is shared with the earlier fields of that name: a plant of a hundred thousand devices
    // names the same few fields a million times.
    bool string(QString* out, bool intern = false) {
        ++m_pos;  // opening quote
        out->clear();
        // Most texts are plain ASCII without escapes: taken as they are.
        for (qsizetype end = m_pos; end < m_text.size(); ++end) {
            const char c = m_text[end];
            if (c == '"') {
                const QLatin1StringView text(m_text.constData() + m_pos, end - m_pos);
                m_pos = int(end) + 1;
                if (intern) {
                    // Copying a known QString shares its characters instead of allocating them
                    // again.
                    for (const QString& known : m_names)
                        if (known.size() == text.size() && known == text) {
                            *out = known;
                            return true;
                        }
                }
                *out = QString(text);
                // The limit bounds the search above. Names met once the list is full are read
                // correctly but not shared.
                if (intern && m_names.size() < kMaxNames) m_names.push_back(*out);
                return true;
            }
            // The position has not moved yet, so the slower loop below starts again right after
            // the opening quote. A text without a closing quote also ends up there and gets its
            // message.
            if (c == '\\' || c == '\n' || (c & 0x80) != 0) break;
        }
        QByteArray run;  // raw bytes since the last escape
        // A text is UTF-8: other bytes would turn into replacement characters without a word, so they are refused.
        const auto flush = [&] {
            // Each run is decoded on its own. Cutting at a backslash cannot split a character, as
            // the bytes of a multi-byte UTF-8 character all have the high bit set. The error is
            // asked for after the append because the append carries out the decoding.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            *out += utf8.decode(run);
            run.clear();
            return !utf8.hasError() || fail(QStringLiteral("text that is not UTF-8"));
        };
        for (;;) {
            if (atEnd()) return fail(QStringLiteral("text without its closing quote"));
            const char c = m_text[m_pos++];
            if (c == '"') break;
            if (c == '\n') return fail(QStringLiteral("line break inside a text"));
            if (c != '\\') {
                run.append(c);
                continue;
            }
            if (!flush()) return false;
            if (atEnd()) return fail(QStringLiteral("text without its closing quote"));
            const char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    *out += u'"';
                    break;
                case '\\':
                    *out += u'\\';
                    break;
                case '/':
                    *out += u'/';
                    break;
                case 'b':
                    *out += u'\b';
                    break;
                case 'f':
                    *out += u'\f';
                    break;
                case 'n':
                    *out += u'\n';
                    break;
                case 'r':
                    *out += u'\r';
                    break;
                case 't':
                    *out += u'\t';
                    break;
                case 'u': {
                    if (m_pos + 4 > m_text.size()) return fail(QStringLiteral("short \\u escape"));
                    int code = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int d = hexDigit(m_text[m_pos + k]);
                        if (d < 0) return fail(QStringLiteral("bad \\u escape"));
                        // For the digits 0041 the code goes 0, 0, 4, 65, which is the letter A.
                        code = code * 16 + d;
                    }
                    m_pos += 4;
                    // UTF-16 code units: a pair of escapes makes one character beyond the first plane.
                    *out += QChar(char16_t(code));
                    break;
                }
                default:
                    return fail(QStringLiteral("unknown escape \\%1").arg(QChar(e)));
            }
        }
        if (!flush()) return false;
        // A half of a surrogate pair on its own is no character.
        for (qsizetype i = 0; i < out->size(); ++i) {
            // The escapes D83D and DE00 in a row pass as one character, and the loop steps over
            // both. Either of them alone, or the two in reverse order, is refused.
            const QChar ch = out->at(i);
            if (ch.isHighSurrogate() && i + 1 < out->size() && out->at(i + 1).isLowSurrogate())
                ++i;
            else if (ch.isSurrogate())
                return fail(QStringLiteral("\\u escape of half a character"));
        }
        return true;
    }

    bool number(JsonNode* node) {
        const int start = m_pos;
        if (peek() == '-') ++m_pos;
        auto digits = [&] {
            const int from = m_pos;
            while (!atEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            return m_pos > from;
        };
        // Taken after the sign, so -082 is refused like 082, while 0, -0 and 0.5 have a single
        // digit before the point and pass.
        const int integerStart = m_pos;
        if (!digits()) return fail(QStringLiteral("unexpected text"));
        // "082" is no JSON number: read as 82 it might not be what the writer meant (an octal 0x42, say).
        if (m_text[integerStart] == '0' && m_pos - integerStart > 1)
            return fail(QStringLiteral("number with a leading zero"));
        if (peek() == '.') {
            ++m_pos;
            if (!digits()) return fail(QStringLiteral("bad number"));
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-') ++m_pos;
            if (!digits()) return fail(QStringLiteral("bad number"));
        }
        bool ok = false;
        node->type = JsonNode::Number;
        // The number is kept as a double, which holds whole numbers exactly up to 2 to the power
        // of 53.
        node->number = QByteArrayView(m_text).sliced(start, m_pos - start).toDouble(&ok);
        return ok || fail(QStringLiteral("bad number"));
    }

    const QByteArray& m_text;
    int m_pos = 0;
    int m_line = 1;
    QString m_error;
    std::vector<std::vector<JsonMember>> m_fields;  // by depth, see object()
    static constexpr std::size_t kMaxNames = 64;
    std::vector<QString> m_names;  // field names met, see string()
};

}  // namespace

std::optional<JsonNode> parseJson(const QByteArray& text, QString* error) { return Reader(text).document(error); }

}  // namespace plant
