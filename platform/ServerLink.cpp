#include "platform/ServerLink.h"

#include <atomic>

namespace zlt::serverlink {

namespace {
std::atomic<std::uint64_t> g_losses{0};
std::atomic<int> g_lostLinks{0};  // links whose server is away now
}  // namespace

std::uint64_t losses() { return g_losses.load(); }
bool isLost() { return g_lostLinks.load() > 0; }

void reportLost() {
    ++g_losses;
    ++g_lostLinks;
}

void reportBack() { --g_lostLinks; }

}  // namespace zlt::serverlink
