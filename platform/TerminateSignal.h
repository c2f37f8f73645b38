// SIGTERM and SIGINT turned into a call on the GUI thread, so a program asked to end can close its windows and shut
// down in its usual order instead of dying where it stands.
#pragma once

#include <functional>

namespace zlt {

// Installs the handlers once; handler runs on the application's thread, at most once. Needs a QCoreApplication.
void onTerminateSignal(std::function<void()> handler);

}  // namespace zlt
