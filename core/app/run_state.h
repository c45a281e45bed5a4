#pragma once
// The bot's run state. The settings record keeps it under "status" as the integer the page and the
// error reports see; these read and write that same integer.

#include "core/app/config.h"

namespace roomcore {

enum class RunState : int { Running = 0, Connecting = 1, Stopped = 2 };

// The record's run state; Stopped when the record has none.
inline RunState run_state() {
    return static_cast<RunState>(
        config().value<int>("/status", static_cast<int>(RunState::Stopped)));
}
inline void set_run_state(RunState state) {
    config().set("/status", static_cast<int>(state));
}

}  // namespace roomcore
