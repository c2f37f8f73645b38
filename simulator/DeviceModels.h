// The transmitter models the simulated plant can hold: every HART device type the programs know, the Fieldbus
// model, and what each can do. Unknown device types are allowed in a plant; they answer like an earlier model.
#pragma once

#include <QString>

namespace plant {

enum class Protocol { HART = 1, FF = 2 };

struct TransmitterModel {
    int deviceType;
    Protocol protocol;
};

// The known model of a device type, or null.
const TransmitterModel* findModel(int deviceType);

// The model's name as the test program shows it once connected (the option board tells two models of one type
// apart); "unknown (0x..)" for a device type no program has a name for.
QString modelName(int deviceType, int optionBoard);

// Whether a transmitter runs the later test generation (result log, paired data sets, progress by command 252),
// by the same revision rules the programs apply. swRev is the value the device reports (Fieldbus: ×100).
bool runsLaterGeneration(int deviceType, float swRev, int cpType, float cpSwRev);

// Whether the transmitter can run the test at all: the core processor must be the enhanced one (type 50); the
// two analog models without a core processor (0x33, 0x34) run it on their own electronics.
bool canRunTest(int deviceType, int cpType);

}  // namespace plant
