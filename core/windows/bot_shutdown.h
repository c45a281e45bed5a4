#pragma once
// The end of the process: the bot is stopped and its worker threads (the chat-history writer
// among them) get a short, bounded time to finish before the process ends.

#include <chrono>

namespace roomcore {

// Upper bound of the wait at exit.
inline constexpr std::chrono::milliseconds kBotShutdownBound{3000};

// Stops a starting or running bot and waits, at most `bound`, until its threads have ended.
// True when they all ended in time. Runs on the user-interface thread, or on the stop-signal watch
// while that thread is held (it touches only the settings record under its lock and the
// connection's close).
bool stop_bot_before_exit(std::chrono::milliseconds bound = kBotShutdownBound);

}  // namespace roomcore
