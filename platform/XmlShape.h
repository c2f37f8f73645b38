// Judging an XML file by its shape and its first bytes, before a reader takes it: the programs' XML files (the
// scheduler's stores, the host's device list) are small in depth and width, and junk shows at once.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace zlt {

// The bounds of such a file's shape. It nests a few levels and its elements carry a dozen attributes; a file far
// beyond either is damaged. They keep every walk of a tree (reading, copying, writing, freeing) within a thread's
// stack, and Qt's readers, which compare each attribute of an element with every one before it, quick.
inline constexpr int kMaxXmlDepth = 256;
inline constexpr int kMaxXmlAttributes = 256;
// No name of such a file (an element's, an attribute's) comes near this many characters.
inline constexpr int kMaxXmlNameLength = 1024;

// Why the text cannot be such a file by its shape: elements nested deeper than kMaxXmlDepth, one with more than
// kMaxXmlAttributes attributes, a name longer than kMaxXmlNameLength, or (when maxElements is not negative) more
// elements than that; empty when none. One quick pass over the markup that judges nothing else (a text that is not
// well-formed is the readers' to refuse). The bytes are read in the encoding their start shows.
QString xmlShapeProblem(QByteArrayView bytes, qsizetype maxElements = -1);
QString xmlShapeProblem(QStringView text, qsizetype maxElements = -1);

// Why a file whose first bytes are head cannot be XML at all (a control byte, or something other than markup at its
// start); empty when it may be. Lets a reader refuse junk before reading a file whole.
QString xmlHeadProblem(QByteArrayView head);

// The one way the programs judge and read the bytes of such a file (the scheduler's stores, the device export): the
// text in UTF-8 for any reader to take. UTF-16 and UTF-32 (another station may write them; known by their byte order
// mark, or by the zero bytes around the first "<") are decoded and given in UTF-8, their declaration saying so; a
// UTF-8 byte order mark is dropped; other encodings a declaration names stay as they are, for the reader. False with
// error when the bytes are not such a file: a sequence their encoding does not allow, a NUL character, junk at the
// start (xmlHeadProblem), or a shape beyond the bounds (xmlShapeProblem, with maxElements). judgeShape false leaves
// the shape to a reader that judges it itself as it reads (the schedule store's), unless maxElements asks for a count.
bool xmlFileText(const QByteArray& bytes, QByteArray* utf8, QString* error, qsizetype maxElements = -1,
                 bool judgeShape = true);

}  // namespace zlt
