/*
 * Holds the one installed lookup; the release store pairs with the acquire load, so readers see a
 * fully built object.
 */
#include "device/IDataItemLookup.h"

#include <atomic>

namespace zlt {

namespace {
std::atomic<IDataItemLookup*> g_installedLookup{nullptr};
}

IDataItemLookup* IDataItemLookup::instance() { return g_installedLookup.load(std::memory_order_acquire); }

void IDataItemLookup::install(IDataItemLookup* lookup) { g_installedLookup.store(lookup, std::memory_order_release); }

}  // namespace zlt
