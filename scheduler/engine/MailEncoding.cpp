/*
 * Converts between QString text, UTF-8 bytes and Base64, and builds mail header values. Text is
 * turned into UTF-8 before it is encoded, so the size limits here count bytes, not characters. The
 * stored form of a secret runs through Base64EncodeBytes one way and Base64Decode the other, while
 * header words use Qt's own Base64. The functions share no state, so they can be called in any
 * order.
 */
#include "scheduler/engine/MailEncoding.h"

namespace qzsched {

namespace {

constexpr int kBase64LineLength = 72;
// 1497 bytes give 499 groups of 4 characters, 1996 in all, so whatever EncodeBase64Text produces
// passes this limit.
constexpr qsizetype kMaxStoredForm = 1999;
// "=?UTF-8?B?" + "?=" around the Base64 of at most 45 bytes (60 characters) keeps a word within 75.
constexpr qsizetype kEncodedWordBytes = 45;

}  // namespace

bool ToUtf8(const QString& wide, QByteArray& out) {
    if (wide.isEmpty()) return false;
    out = wide.toUtf8();
    return true;
}

bool FromUtf8(const QByteArray& narrow, QString& out) {
    if (narrow.isEmpty()) return false;
    out = QString::fromUtf8(narrow);
    return true;
}

void Base64Encode(const QByteArray& input, QByteArray& out, bool lineBreaks, bool padding) {
    const QByteArray encoded = input.toBase64(padding ? QByteArray::Base64Encoding
                                                      : QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    if (!lineBreaks) {
        out += encoded;
        return;
    }
    // Room for one CR LF per line: 100 characters make lines of 72 and 28, so 104 bytes are added.
    out.reserve(out.size() + encoded.size() + 2 * (encoded.size() / kBase64LineLength + 1));
    for (qsizetype at = 0; at < encoded.size(); at += kBase64LineLength) {
        out += encoded.mid(at, kBase64LineLength);
        out += "\r\n";
    }
}

QByteArray Base64EncodeBytes(const QByteArray& bytes, bool lineBreaks) {
    QByteArray out;
    Base64Encode(bytes, out, lineBreaks, true);
    return out;
}

quint8 Base64CharValue(char c) {
    if (c >= 'A' && c <= 'Z') return quint8(c - 'A');
    if (c >= 'a' && c <= 'z') return quint8(c - 'a' + 26);
    if (c >= '0' && c <= '9') return quint8(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return 255;
}

int Base64Decode(const QByteArray& text, QByteArray& out) {
    out.clear();
    quint32 bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        if (c == '\r' || c == '\n') continue;
        const quint8 value = Base64CharValue(c);
        // A damaged text ends here; the bits of an unfinished byte are not a byte that was encoded.
        if (value == 255) break;
        bits = (bits << 6) | value;
        // Four 6-bit values fill 24 bits, and each cast keeps the low 8: "TWFu" gives 0x4D616E,
        // "Man".
        if (++count == 4) {
            out += char(bits >> 16);
            out += char(bits >> 8);
            out += char(bits);
            bits = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low 4 are filler: "TQ" gives 1232, and 1232 >> 4
    // is 77, "M". A single leftover character has too few bits for a byte and is dropped.
    if (count == 2) out += char(bits >> 4);
    if (count == 3) {
        out += char(bits >> 10);
        out += char(bits >> 2);
    }
    return int(out.size());
}

bool EncodeBase64Text(const QString& plain, QString& out) {
    const QByteArray utf8 = plain.toUtf8();
    // 500 euro signs take 1500 bytes and are refused.
    if (utf8.size() > kMaxStoredSecretBytes) return false;
    out = QString::fromLatin1(Base64EncodeBytes(utf8));
    return true;
}

bool DecodeBase64Text(const QString& stored, QString& out) {
    if (stored.size() > kMaxStoredForm) return false;
    if (stored.isEmpty()) return true;
    QByteArray bytes;
    Base64Decode(stored.toUtf8(), bytes);
    out = QString::fromUtf8(bytes);
    return true;
}

bool IsAscii(const QByteArray& bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

QByteArray EncodeHeaderText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (IsAscii(utf8)) return utf8;
    QByteArray out;
    qsizetype at = 0;
    while (at < utf8.size()) {
        // With 44 ASCII bytes before a two-byte character, the cut at 45 moves back to 44.
        qsizetype end = std::min(at + kEncodedWordBytes, utf8.size());
        // A word holds whole characters: never end inside a UTF-8 sequence.
        while (end < utf8.size() && end > at && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.mid(at, end - at).toBase64() + "?=";
        at = end;
    }
    return out;
}

}  // namespace qzsched
