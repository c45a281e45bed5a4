#pragma once
// How the process ends when it must end at once: the bot is stopped and the queued chat history
// written within a short bound, then the process ends with the given code. Tests replace it.

#include <functional>

namespace roomcore {

using ProcessEnd = std::function<void(int code)>;
// Replaces how the process ends; an empty function brings back the real end.
void set_process_end(ProcessEnd end);
void end_process(int code);

}  // namespace roomcore
