/*
 * Turns a HART device type, and for type 0x24 the option board, into a display name in two steps:
 * a switch picks a string id, then the id is looked up in the Quazle string table. When that
 * lookup gives an empty text, the built-in English table answers for the same id. Device types the
 * switch does not list get an id whose built-in text is UNKNOWN, so they still have a name.
 */
#include "common/TransmitterNames.h"

#include "platform/Strings.h"

namespace zlt {

namespace {

struct NameEntry {
    unsigned id;
    const char* text;
};

// English texts of the display names, used when the string table has no entry.
constexpr NameEntry kNames[] = {
    {213, "Dravo"},
    {214, "TernikConfig IO"},
    {215, "TernikAnalog"},
    {216, "TernikI"},
    {217, "RokkoAnalog"},
    {218, "RokkoI"},
    {219, "Plova"},
    {220, "Series Kelto"},
    {221, "Enhanced core processor"},
    {222, "SwivoS Analog"},
    {223, "Ospex Analog"},
    {224, "Swivo DeviceNet"},
    {231, "TernikFieldbus"},
    {kUnknownTransmitterNameId, "UNKNOWN"},
};

constexpr int kDravoBoardType = 5;

}  // namespace

unsigned transmitterNameStringId(int deviceType, int boardType) {
    switch (deviceType) {
        case 0x24:
            // Type 0x24 with board type 5 gives 213 (Dravo); with another board type it gives 214
            // (TernikConfig IO).
            return boardType == kDravoBoardType ? 213 : 214;
        case 0x25:
            return 219;
        case 0x26:
            return 216;
        case 0x27:
            return 218;
        case 0x29:
            return 217;
        case 0x2A:
            return 215;
        case 0x2B:
            return 231;
        case 0x32:
            return 221;
        case 0x33:
            return 223;
        case 0x34:
            return 222;
        case 0x36:
            return 224;
        case 0x41:
            return 220;
        default:
            return kUnknownTransmitterNameId;
    }
}

QString transmitterDefaultName(unsigned stringId) {
    for (const NameEntry& e : kNames) {
        if (e.id == stringId) return QString::fromLatin1(e.text);
    }
    // An id without a row gives an empty string, so an id added to the switch above needs a row in
    // kNames too.
    return {};
}

QString transmitterName(int deviceType, int boardType) {
    const unsigned id = transmitterNameStringId(deviceType, boardType);
    // The test program's table by name: the scheduler's own table uses the same ids for other texts.
    const QString name = LoadString(StringTableId::Quazle, id);
    return name.isEmpty() ? transmitterDefaultName(id) : name;
}

}  // namespace zlt
