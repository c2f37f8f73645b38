#include "platform/ServerLink.h"

#include <atomic>

namespace zlt::serverlink {

namespace {
std::atomic<std::uint64_t> g_losses{0};
std::atomic<bool> g_lost{false};
}  // namespace

std::uint64_t losses() { return g_losses.load(); }
bool isLost() { return g_lost.load(); }

void reportLost() {
    if (!g_lost.exchange(true)) ++g_losses;
}

void reportBack() { g_lost.store(false); }

}  // namespace zlt::serverlink
