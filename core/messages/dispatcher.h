#pragma once
// The room message dispatcher: turns one received room frame into the bot's reactions (chat
// messages on the send queue, chat records on the history queue, voice announcements, capture
// bursts, page notices, gift acknowledgements).

#include <string>
#include <string_view>

#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore {

// Handles one frame's text on the connection's client thread. Catches nothing: a frame that
// cannot be handled throws (Failure or a JSON error) and the caller logs it and goes on; what the
// frame produced before the failure stays. A message that the full send queue refuses ends the
// frame's handling with Failure "Full".
void handler_data(RoomContext& ctx, std::string_view raw_data);
// The same for a frame held in a string: parsed where it lies when the string has room for the
// parser's padding, without a copy.
void handler_data(RoomContext& ctx, const std::string& raw_data);
inline void handler_data(RoomContext& ctx, const char* raw_data) {
    handler_data(ctx, std::string_view(raw_data));
}

enum class FrameResult { Handled, SendQueueFull };
// handler_data without the exception for a full send queue: the frame's handling ends the same
// way, and the result says so. Every other failure is thrown as by handler_data. (The frame
// reception of a connection meets a full queue for most frames while the room is busy.)
FrameResult dispatch_frame(RoomContext& ctx, std::string_view raw_data);

// The gift acknowledgement (cmd 211) for a gift frame, as compact JSON text. Throws KeyError when
// "offset", "msgId" or "rpt" is missing at the frame's top level.
std::string gift_ack_text(const RoomContext& ctx, const FrameView& frame);

}  // namespace roomcore
