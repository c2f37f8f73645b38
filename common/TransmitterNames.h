// The display name of a transmitter model, as the test program shows it once connected: by HART device type and,
// for one type, the option board. The host's window and its device export take their model names from here too,
// so every window names a device's model alike.
#pragma once

#include <QString>

namespace zlt {

// A device type without a model of its own.
inline constexpr unsigned kUnknownTransmitterNameId = 64105;

// String-table id of the display name of a device type (board type 5 makes type 0x24 the other model).
unsigned transmitterNameStringId(int deviceType, int boardType);
// The English text of a display name's string id; empty for an id that names no model.
QString transmitterDefaultName(unsigned stringId);
// The display name: the test program's string table, else the English text.
QString transmitterName(int deviceType, int boardType);

}  // namespace zlt
