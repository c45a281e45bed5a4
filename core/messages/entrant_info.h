#pragma once
// What an entry frame tells about the entrant: the description made from the envelope's "ext"
// (percent-encoded JSON text or object) and the description pieces of a mystery guest.

#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore {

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

}  // namespace roomcore
