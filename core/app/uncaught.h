#pragma once
// The one route by which an error that escapes a thread body, a slot or the start-up sequence
// reaches the handler of uncaught errors. Start-up installs the real handler; until then an error
// is written to stderr and the process ends with status 1.

#include <exception>
#include <functional>
#include <string>

namespace roomcore {

// `where` names the thread or entry point; the handler decides what happens next (on a worker it
// reports there and hands the warning and the exit to the user-interface thread).
using UncaughtHandler = std::function<void(std::exception_ptr error, const std::string& where)>;

void set_uncaught_handler(UncaughtHandler handler);
void handle_uncaught(std::exception_ptr error, const std::string& where);

// Runs body; an escaping exception goes to handle_uncaught. For QThread::run bodies and slots.
template <class F>
void run_guarded(const std::string& where, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        handle_uncaught(std::current_exception(), where);
    }
}

}  // namespace roomcore
