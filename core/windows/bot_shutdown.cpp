#include "core/windows/bot_shutdown.h"

#include "core/app/config.h"
#include "core/app/run_state.h"
#include "core/messages/frame_lines.h"
#include "core/room/bot_control.h"
#include "core/room/room_threads.h"

namespace roomcore {

bool stop_bot_before_exit(std::chrono::milliseconds bound) {
    if (run_state() != RunState::Stopped || config().ws())
        active_close_ws();
    // The client thread ends after the close; the history thread writes what is queued up to the
    // end marker that the close puts on its queue.
    const bool ended = wait_room_threads_ended(bound);
    // What the bot's lines still count is written before the process ends.
    end_bot_frame_lines();
    return ended;
}

}  // namespace roomcore
