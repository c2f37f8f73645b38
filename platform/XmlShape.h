// Judging an XML file by its shape and its first bytes, before a reader takes it: the programs' XML files (the
// scheduler's stores, the host's device list) are small in depth and width, and junk shows at once.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace zlt {

// The bounds of such a file's shape. It nests a few levels and its elements carry a dozen attributes; a file far
// beyond either is damaged. They keep every walk of a tree (reading, copying, writing, freeing) within a thread's
// stack, and Qt's readers, which compare each attribute of an element with every one before it, quick.
inline constexpr int kMaxXmlDepth = 256;
inline constexpr int kMaxXmlAttributes = 256;

// Why the text cannot be such a file by its shape: elements nested deeper than kMaxXmlDepth, or one with more than
// kMaxXmlAttributes attributes; empty when neither. One quick pass over the markup that judges nothing else (a text
// that is not well-formed is the readers' to refuse). The bytes are read in the encoding their start shows.
QString xmlShapeProblem(QByteArrayView bytes);
QString xmlShapeProblem(QStringView text);

// Why a file whose first bytes are head cannot be XML at all (a control byte, or something other than markup at its
// start); empty when it may be. Lets a reader refuse junk before reading a file whole.
QString xmlHeadProblem(QByteArrayView head);

}  // namespace zlt
