// The handful of Windows integer types the programs' interfaces are written in. A window handle is an integer key
// into our window table (platform/Messages.h), never a pointer.
#pragma once

#include <cstdint>

namespace zlt {

using HWND = std::intptr_t;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LANGID = std::uint16_t;
using LONG = std::int32_t;

}  // namespace zlt
