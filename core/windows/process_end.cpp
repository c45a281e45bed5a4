/*
 * Ends the process through a replaceable function held under a mutex, or else stops the bot,
 * flushes every C stream and calls _Exit, which skips atexit handlers and static destructors.
 */
#include "core/windows/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/windows/bot_shutdown.h"

namespace roomcore {
namespace {

std::mutex& process_end_mutex() {
    static std::mutex m;
    return m;
}

ProcessEnd& installed_process_end() {
    static ProcessEnd end;
    return end;
}

void default_process_end(int code) {
    stop_bot_before_exit();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

void set_process_end(ProcessEnd end) {
    std::lock_guard lock(process_end_mutex());
    installed_process_end() = std::move(end);
}

void end_process(int code) {
    ProcessEnd end;
    {
        std::lock_guard lock(process_end_mutex());
        end = installed_process_end();
    }
    if (end) {
        end(code);
        return;
    }
    default_process_end(code);
}

}  // namespace roomcore
