#include "core/startup/stop_signals.h"

#include <QCoreApplication>

#include "core/windows/main_window.h"

#ifndef _WIN32
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace roomcore {

#ifndef _WIN32
namespace {

// The handler only writes one byte to this pipe; the event loop reads it.
int g_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace
#endif

void quit_on_stop_signal() {
    static bool quitting = false;
    if (quitting)
        return;  // a second signal while the first one's end is under way
    quitting = true;
    if (win != nullptr) {
        win->end_without_asking();
        // Back here only when the process end was replaced (tests).
        quitting = false;
        return;
    }
    QCoreApplication::quit();
}

void install_stop_signals() {
#ifndef _WIN32
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        quit_on_stop_signal();
    });
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
#endif
}

}  // namespace roomcore
