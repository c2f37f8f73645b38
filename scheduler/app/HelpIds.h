// Help: each window of the scheduler names its help context in a property, and Help opens the page of the window
// that has the focus.
#pragma once

namespace qzsched {

inline constexpr const char* kHelpIdProperty = "zltHelpContextId";
inline constexpr unsigned kHelpIdOffset = 0x20000;
inline constexpr unsigned IDH_DEFAULT = 100;
inline constexpr int IDOK_BUTTON = 1;

// Opens the scheduler's help page of a context id (with the offset added), else its contents. False when nothing
// could be opened.
bool OpenSchedulerHelp(unsigned contextId);

}  // namespace qzsched
