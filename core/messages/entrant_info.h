#pragma once
// What an entry frame tells about the entrant: the description made from the envelope's "ext"
// (percent-encoded JSON text or object) and the description pieces of a mystery guest.

#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore {

// The fixed texts are views of constant texts; only the charm is made per entrant.
struct ExtInfo {
    std::string_view mode = "手机";
    std::string_view admin;
    std::string_view ug;
    std::string_view lg;
    std::string_view role;
    Json st = 0;  // as the frame carries it
    std::string charm;
};

// `ext` is the envelope's "ext" value (text or object). Never fails on an empty or undecodable
// text (returns the defaults and logs through `failures`, by the kind of the failure); a decoded
// value of the wrong shape throws.
ExtInfo get_ext_info(const FrameView& ext, FailureKinds& failures);
ExtInfo get_ext_info(const Json& ext, FailureKinds& failures);
// get_ext_info always through the percent decoder and the JSON parser, without the direct reading
// of the usual ext texts (the two agree on every ext).
ExtInfo get_ext_info_by_parsing(const FrameView& ext, FailureKinds& failures);
// Description pieces of a mystery guest from the whole entry frame; empty when the ext is missing
// or undecodable (logged through ctx.frame_lines). Malformed badge data throws.
std::vector<std::string> get_mystery_info_list(RoomContext& ctx, const FrameView& frame);
std::vector<std::string> get_mystery_info_list(RoomContext& ctx, const Json& frame);

}  // namespace roomcore
