// The text encoders the mail code and the e-mail settings share: UTF-8, Base64 and the stored form of a secret
// text, and the encoded words that carry non-ASCII text in a mail header.
#pragma once

#include <QByteArray>
#include <QString>

namespace qzsched {

// UTF-8 of a text; false, out untouched, for an empty text.
bool ToUtf8(const QString& wide, QByteArray& out);
// The text of UTF-8 bytes; false, out untouched, for empty bytes.
bool FromUtf8(const QByteArray& narrow, QString& out);

// Appends the Base64 form of input to out (alphabet A-Z a-z 0-9 + /). With lineBreaks, CR LF follows every 72
// characters and the last line; with padding, a last group of one or two bytes is completed with "==" or "=".
void Base64Encode(const QByteArray& input, QByteArray& out, bool lineBreaks, bool padding);
// The padded Base64 form of bytes; empty for empty bytes.
QByteArray Base64EncodeBytes(const QByteArray& bytes, bool lineBreaks = false);
// 0-63 for a character of the alphabet, 0 for "=", 255 for anything else.
quint8 Base64CharValue(char c);
// Decodes text into out up to its end or its first "=", passing over CR and LF; a character outside the alphabet
// ends the decoding. Returns the number of bytes written.
int Base64Decode(const QByteArray& text, QByteArray& out);

// Longest secret the stored form holds (other stations read it into buffers of that size).
inline constexpr int kMaxStoredSecretBytes = 1497;
// The stored form of a secret (the e-mail password): Base64 of its UTF-8, which hides it from a glance and
// nothing more. False, out untouched, when the text is longer than kMaxStoredSecretBytes in UTF-8.
bool EncodeBase64Text(const QString& plain, QString& out);
// The secret of a stored form; an empty stored text leaves out as it was. False, out untouched, when the stored
// text is longer than such a form can be.
bool DecodeBase64Text(const QString& stored, QString& out);

// A header value as it goes into a mail: ASCII text unchanged; other text as UTF-8 encoded words
// ("=?UTF-8?B?...?="), each at most 75 characters, folded onto continuation lines.
QByteArray EncodeHeaderText(const QString& text);
bool IsAscii(const QByteArray& bytes);

}  // namespace qzsched
