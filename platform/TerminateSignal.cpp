#include "platform/TerminateSignal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace zlt {

namespace {

// The only things a signal handler may do here: write one byte the event loop will read, or, before the program
// has started, end it as the system would.
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_handlerReady = 0;

void onSignal(int signal) {
    if (!g_handlerReady) {
        // Still starting: the system's own ending, as if no handler were installed.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

void onTerminateSignal(std::function<void()> handler) {
    if (g_signalPipe[0] >= 0 || !QCoreApplication::instance()) return;
    // A write to a closed socket or pipe fails with EPIPE where it is made, and is told there.
    ::signal(SIGPIPE, SIG_IGN);
    // Not handed to started programs: they have ending signals of their own.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        notifier->setEnabled(false);
        handler();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) {
        // Started under nohup, the program outlives its terminal as asked: an ignored hang-up stays ignored.
        struct sigaction current {};
        if (signal == SIGHUP && sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

void markTerminateHandlerReady() { g_handlerReady = 1; }

}  // namespace zlt
