// A small JSON reader for plant files that remembers the line of every value, so that a plant file with a wrong
// field is rejected with a message naming the line and the field.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace plant {

struct JsonMember;

struct JsonNode {
    enum Type { Null, Bool, Number, String, Array, Object };
    Type type = Null;
    int line = 0;
    bool boolean = false;
    double number = 0;
    QString text;
    std::vector<JsonNode> items;      // Array
    std::vector<JsonMember> members;  // Object, in file order

    const JsonNode* member(const QString& key) const;
    const JsonNode* member(QLatin1StringView key) const;
    static const char* typeName(Type t);
};

// One field of an object (a struct rather than a pair: a pair of the node inside the node is not a complete type
// for every compiler).
struct JsonMember {
    QString first;
    JsonNode second;
};

// Parses a whole document. On failure returns nothing and sets error to "line N: what".
std::optional<JsonNode> parseJson(const QByteArray& text, QString* error);

}  // namespace plant
