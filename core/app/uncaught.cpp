/*
 * Keeps one process-wide handler of uncaught errors behind a mutex and routes errors to it; with
 * none installed, the error's text goes to stderr and the process ends at once with status 1.
 */
#include "core/app/uncaught.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace roomcore {
namespace {

std::mutex& handler_mutex() {
    static std::mutex m;
    return m;
}

UncaughtHandler& installed_handler() {
    static UncaughtHandler h;
    return h;
}

// Rethrows to read what(); a null pointer or a non-standard exception gives "unknown error".
std::string describe(std::exception_ptr error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

void set_uncaught_handler(UncaughtHandler handler) {
    std::lock_guard lock(handler_mutex());
    installed_handler() = std::move(handler);
}

void handle_uncaught(std::exception_ptr error, const std::string& where) {
    UncaughtHandler handler;
    {
        std::lock_guard lock(handler_mutex());
        // Copied under the lock and called outside it, so the handler may itself install a new
        // handler without deadlocking on the mutex.
        handler = installed_handler();
    }
    if (handler) {
        handler(error, where);
        return;
    }
    std::fprintf(stderr, "uncaught error in %s: %s\n", where.c_str(), describe(error).c_str());
    // _Exit skips atexit handlers and static destructors.
    std::_Exit(1);
}

}  // namespace roomcore
