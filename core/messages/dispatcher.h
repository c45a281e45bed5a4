#pragma once
// The room message dispatcher: turns one received room frame into the bot's reactions (chat
// messages on the send queue, chat records on the history queue, voice announcements, capture
// bursts, page notices, gift acknowledgements).

#include <string>
#include <string_view>

#include <vector>

#include "core/common/json.h"
#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore {

// Handles one frame's text on the connection's client thread. Catches nothing: a frame that
// cannot be handled throws (Failure or a JSON error) and the caller logs it and goes on; what the
// frame produced before the failure stays.
void handler_data(RoomContext& ctx, std::string_view raw_data);

// An entrant's description made from the envelope's "ext" (percent-encoded JSON text or object).
struct ExtInfo {
    std::string mode = "手机";
    std::string admin;
    std::string ug;
    std::string lg;
    std::string role;
    Json st = 0;  // as the frame carries it
    std::string charm;
};

// `ext` is the envelope's "ext" value (text or object). Never fails on an empty or undecodable
// text (logs and returns the defaults); a decoded value of the wrong shape throws.
ExtInfo get_ext_info(const FrameView& ext);
ExtInfo get_ext_info(const Json& ext);
// Description pieces of a mystery guest from the whole entry frame; empty when the ext is missing
// or undecodable. Malformed badge data throws.
std::vector<std::string> get_mystery_info_list(const RoomContext& ctx, const FrameView& frame);
std::vector<std::string> get_mystery_info_list(const RoomContext& ctx, const Json& frame);

// The gift acknowledgement (cmd 211) for a gift frame, as compact JSON text. Throws KeyError when
// "offset", "msgId" or "rpt" is missing at the frame's top level.
std::string gift_ack_text(const RoomContext& ctx, const FrameView& frame);

}  // namespace roomcore
