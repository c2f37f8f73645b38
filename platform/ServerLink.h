// Whether the server process this program reaches (the host's, over the bus) is there. The link to it reports when
// it goes away and when a server serves again; the programs' silent-device waits ask at once instead of waiting
// for their long prompt, and a test run compares the losses at its start and at its end, so nothing half-seen is
// stored as a result.
#pragma once

#include <cstdint>

namespace zlt::serverlink {

// How many times the server went away since the program started.
std::uint64_t losses();
// True from the moment the server went away until one serves again.
bool isLost();

// --- for the links: each reportLost is followed by one reportBack, when a server serves again or the link goes ---
void reportLost();
void reportBack();

}  // namespace zlt::serverlink
