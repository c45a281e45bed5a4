#include "core/startup/stop_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/windows/bot_shutdown.h"
#include "core/windows/main_window.h"
#include "core/windows/process_end.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#endif

namespace roomcore {
namespace {

// The stops asked for and the ones whose end has begun (on either side), numbered in turn, and
// whether an end is under way.
std::mutex ending_mutex;
std::condition_variable ending_changed;
std::uint64_t stops_asked = 0;  // guarded by ending_mutex
std::uint64_t stops_taken = 0;  // guarded by ending_mutex
bool ending = false;            // guarded by ending_mutex

#ifndef _WIN32
// The user-interface thread takes the end when it is free within this time; otherwise the watch
// ends the process itself.
constexpr std::chrono::milliseconds kTakeOverAfter{2000};
// How long the user-interface thread's end may take (the bot's bounded stop, the windows'
// closing) before the watch ends the process all the same.
constexpr std::chrono::milliseconds kEndingBound = kBotShutdownBound + std::chrono::seconds(2);

// The handler only notes the signal and writes one byte to this pipe; the watch reads it.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};

void on_stop_signal(int number) {
    // The interrupted thread may be about to read errno; the write (a full pipe answers EAGAIN)
    // must leave it as it was.
    const int saved_errno = errno;
    g_signal.store(number);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
    errno = saved_errno;
}

// Waits for the next stop signal's byte (and takes any others that came with it).
void wait_for_stop_signal() {
    pollfd item{g_pipe[0], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&item, 1, -1);
        if (ready > 0)
            break;
        // A failed wait is no stop: wait again (after a pause, should it fail for good).
        if (ready < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

// What a stop signal does, on the user-interface thread: the main window's quit without the
// question, or the end of the event loop when there is no main window yet.
void quit_on_stop_signal() {
    {
        std::lock_guard lock(ending_mutex);
        // A second signal while the first one's end is under way, or a stop the watch took.
        if (ending || stops_taken >= stops_asked)
            return;
        stops_taken = stops_asked;
        ending = true;
    }
    ending_changed.notify_all();
    if (win != nullptr) {
        win->end_without_asking();
    } else {
        QCoreApplication::quit();
        return;  // the end of the event loop ends the process (the watch keeps its bound)
    }
    // Back here only when the process end was replaced (tests).
    {
        std::lock_guard lock(ending_mutex);
        ending = false;
    }
    ending_changed.notify_all();
}

// One stop, on a thread of its own, since the user-interface thread may be held (a request whose
// peer sends a byte now and then, a box that waits for an answer): it hands each stop to the
// user-interface thread and makes sure the process ends within a few seconds whatever that thread
// is doing.
void watch_one_stop() {
    wait_for_stop_signal();
    std::uint64_t stop = 0;
    {
        std::lock_guard lock(ending_mutex);
        stop = ++stops_asked;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { quit_on_stop_signal(); }, Qt::QueuedConnection);
    std::unique_lock lock(ending_mutex);
    if (!ending_changed.wait_for(lock, kTakeOverAfter, [stop] { return stops_taken >= stop; })) {
        if (ending)
            return;  // an earlier stop's end is under way, and watched
        // The user-interface thread is held: the bot is stopped and its history written from
        // here, within the same bound, and the process ends.
        stops_taken = stop;
        ending = true;
        lock.unlock();
        end_process(0);
        // Back here only when the process end was replaced (tests).
        lock.lock();
        ending = false;
        return;
    }
    if (ending_changed.wait_for(lock, kEndingBound, [] { return !ending; }))
        return;  // the end came back (its process end was replaced: tests)
    // The user-interface thread's end is stuck: the process ends without it.
    std::fflush(nullptr);
    std::_Exit(128 + g_signal.load());
}

void watch_stop_signals() {
    pthread_setname_np(pthread_self(), "stop signals");
    for (;;) {
        try {
            watch_one_stop();
        } catch (...) {
            // Nothing leaves this thread; the next signal is watched for all the same.
        }
    }
}
#endif

}  // namespace

void install_stop_signals() {
#ifndef _WIN32
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    // The handler must never block on a full pipe.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    std::thread(&watch_stop_signals).detach();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
#endif
}

}  // namespace roomcore
