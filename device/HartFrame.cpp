/*
 * Builds HART command texts from fixed prefixes and argument bytes, packs such text into frame
 * bytes after checking its digits, and turns reply bytes back into text.
 */
#include "device/HartFrame.h"

#include <QByteArray>

#include "common/ZltUtility.h"
#include "device/HexStringReader.h"

namespace zlt {

namespace {
// Keeps the low eight bits, so an argument takes two digits whatever its value: 10 gives 0A, 256
// gives 00 and -1 gives FF.
QString hexByte(int value) { return QString::asprintf("%02X", static_cast<unsigned>(value) & 0xFFu); }
}  // namespace

QString HartCommand166Text(int dataSet) { return QStringLiteral("A601") + hexByte(dataSet); }

QString HartCommand245Text(int enable, int outputState) {
    // 0.04 as a big-endian IEEE single.
    return QStringLiteral("F506") + hexByte(enable) + hexByte(outputState) + QStringLiteral("3D23D70A");
}

QString HartCommand252T7Text(int logIndex) { return QStringLiteral("FC0207") + hexByte(logIndex); }

QString HartCommand252T8Text() { return QStringLiteral("FC010800"); }

bool HartCommandBytes(const QString& commandText, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    if (commandText.isEmpty()) return false;
    QByteArray narrow;
    if (!ConvertToMultiByte(commandText.toUpper(), &narrow, kMaxHartTextBytes)) return false;
    // A different size means some character did not become exactly one byte, so the text cannot be
    // plain digits.
    if (narrow.size() != commandText.size() || !HexStringReader::IsHexText(narrow)) return false;
    const std::size_t count = static_cast<std::size_t>(narrow.size()) / 2;
    // A single digit gets this far but makes no whole byte, while A60 gives the one byte A6.
    if (count == 0) return false;
    HexStringReader reader(narrow.constData(), static_cast<std::size_t>(narrow.size()));
    bytes->assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) reader.ReadByte(&(*bytes)[i]);
    return true;
}

QString HartResponseText(const std::vector<std::uint8_t>& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() * 2));
    for (std::uint8_t b : bytes) text += QString::asprintf("%02x", b);
    return text;
}

}  // namespace zlt
