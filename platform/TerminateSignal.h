// The signals that ask a program to end (SIGTERM, SIGINT, SIGQUIT from a terminal's Ctrl+\, SIGHUP from a closed
// terminal or a dropped remote session, and SIGUSR1, SIGUSR2 and SIGALRM, which the programs do not use and whose
// default is to end) turned into a call on the GUI thread, so a program asked to end can close its windows and shut
// down in its usual order, the device's test aborted, instead of dying where it stands. SIGPIPE is ignored: a write
// to a closed peer fails and is told where it happened; it never ends a program.
#pragma once

#include <csignal>
#include <functional>

namespace zlt {

// The signals that ask a program to end; each is taken as the others are.
inline constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// Installs the handlers once; handler runs on the application's thread, at most once. Needs a QCoreApplication.
// Until markTerminateHandlerReady() the signals end the process at once, as they would without a handler: a program
// still starting may not reach its event loop for long (a huge file being judged, a box at start), and has nothing
// yet that must be closed in order.
void onTerminateSignal(std::function<void()> handler);
// The program has started: from now on the signals go to the handler. Call it just before the main event loop runs.
void markTerminateHandlerReady();

}  // namespace zlt
