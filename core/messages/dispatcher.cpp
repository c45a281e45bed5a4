#include "core/messages/dispatcher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/messages/dispatch_handlers.h"
#include "core/messages/dispatch_reactions.h"

namespace roomcore {
namespace {

// The frame's "cmd" as a whole number when it is an integer; a text or a fraction never matches.
std::optional<std::int64_t> cmd_number(const FrameView& cmd) {
    const PyValue v = cmd.py();
    switch (v.type) {
        case PyValue::Type::Int:
            return v.i;
        case PyValue::Type::UInt:
            if (v.u <= static_cast<std::uint64_t>(INT64_MAX))
                return static_cast<std::int64_t>(v.u);
            return std::nullopt;
        case PyValue::Type::Bool:
            return v.b ? 1 : 0;
        default:
            return std::nullopt;
    }
}

}  // namespace

namespace {

// Whether `b` is written as `a` is: the same kind and value. Only for whole numbers and texts;
// anything else never counts as the same.
bool written_alike(const Json& a, const Json& b) {
    const bool plain = a.is_number_integer() || a.is_string();
    return plain && a.type() == b.type() && a == b;
}

// The compact ASCII text of {"cmd": 211, "roomId": rid, "kugouId": kid, "offset": …, "msgId": …,
// "rpt": …}, written member by member onto `out`. The part up to the frame's own values is kept
// for the room ids it was written for.
void append_gift_ack_text(std::string& out, const RoomContext& ctx, const FrameView& frame) {
    thread_local Json head_rid;
    thread_local Json head_kid;
    thread_local std::string head;
    if (head.empty() || !written_alike(head_rid, ctx.rid) || !written_alike(head_kid, ctx.kid)) {
        std::string text = R"({"cmd":211,"roomId":)";
        append_json_text(text, ctx.rid, JsonSeparators::Compact, true);
        text += R"(,"kugouId":)";
        append_json_text(text, ctx.kid, JsonSeparators::Compact, true);
        text += R"(,"offset":)";
        head_rid = ctx.rid;
        head_kid = ctx.kid;
        head = std::move(text);
    }
    out += head;
    append_compact_text(out, frame.at("offset"));
    out += R"(,"msgId":)";
    append_compact_text(out, frame.at("msgId"));
    out += R"(,"rpt":)";
    append_compact_text(out, frame.at("rpt"));
    out += '}';
}

// Sends the gift acknowledgement, written into this thread's buffer (a frame handled while it is
// being sent writes into one of its own).
void send_gift_ack(RoomContext& ctx, const FrameView& frame) {
    thread_local std::string buffer;
    std::string text = std::exchange(buffer, std::string());
    text.clear();
    append_gift_ack_text(text, ctx, frame);
    ctx.send_text_frame(text);
    buffer = std::move(text);
}

}  // namespace

std::string gift_ack_text(const RoomContext& ctx, const FrameView& frame) {
    std::string text;
    text.reserve(128);
    append_gift_ack_text(text, ctx, frame);
    return text;
}

namespace {

FrameParser& frame_parser() {
    thread_local FrameParser parser;
    return parser;
}

// Lets go of the settings copies a frame's reads kept alive, however the frame ends.
struct FrameEnd {
    FrameEnd() = default;
    FrameEnd(const FrameEnd&) = delete;
    FrameEnd& operator=(const FrameEnd&) = delete;
    ~FrameEnd() { dispatch::end_frame_settings(); }
};

void handle_frame(RoomContext& ctx, const FrameView& frame) {
    const std::optional<std::int64_t> cmd = cmd_number(frame.at("cmd"));

    if (!ctx.auth_success.load(std::memory_order_acquire)) {
        if (cmd == 901)
            ctx.login_auth(frame.to_json());
        return;
    }
    if (cmd == 602 || cmd == 1300)
        return;
    if (cmd == 601)
        send_gift_ack(ctx, frame);

    const FrameView envelope = frame.at("content");
    FrameView body = envelope.get("content");
    if (!body.present())
        body = dispatch::empty_body();

    if (!cmd)
        return;
    switch (*cmd) {
        case 201:
            return dispatch::on_entry(ctx, frame, envelope, body);
        case 501:
            return dispatch::on_chat(ctx, envelope, body);
        case 601:
            return dispatch::on_gift(ctx, envelope, body);
        case 606:
            return dispatch::on_seat(ctx, envelope, body);
        case 616:
            return dispatch::on_song(ctx, body);
        case 618:
            return dispatch::on_follow(ctx, body);
        case 1901:
            return dispatch::on_song_score(ctx, envelope, body);
        case 334:
            return dispatch::on_guard(ctx, body);
        case 613:
            return dispatch::on_pk(ctx, body);
        case 300705:
            return dispatch::on_song_grab(ctx, body);
        case 300312:
            return dispatch::on_star_task(ctx, body);
        case 321:
        case 331:
        case 332:
            return dispatch::on_level(ctx, *cmd, body);
        case 333:
            return dispatch::on_medal(ctx, body);
        case 301005:
            return dispatch::on_audience(ctx, body);
        case 801:
            return dispatch::on_kicked(ctx, frame, body);
        case 802:
            return dispatch::on_muted(ctx, body);
        case 803:
            return dispatch::on_unmuted(ctx, envelope);
        case 901:
            return dispatch::on_status(ctx, frame, envelope);
        default:
            return;
    }
}

// One frame's handling; `parse` gives the frame's view.
template <class Parse>
FrameResult dispatch_parsed(RoomContext& ctx, std::string_view raw_data, Parse&& parse) {
    if (raw_data == "H")
        return FrameResult::Handled;
    const FrameEnd frame_end;
    dispatch::take_send_refusal();  // a refusal of an earlier frame that failed afterwards
    handle_frame(ctx, parse());
    return dispatch::take_send_refusal() ? FrameResult::SendQueueFull : FrameResult::Handled;
}

void raise_when_refused(FrameResult result) {
    if (result == FrameResult::SendQueueFull)
        raise_failure(kQueueFull, "");
}

}  // namespace

FrameResult dispatch_frame(RoomContext& ctx, std::string_view raw_data) {
    return dispatch_parsed(ctx, raw_data, [&] { return parse_frame(frame_parser(), raw_data); });
}

void handler_data(RoomContext& ctx, std::string_view raw_data) {
    raise_when_refused(dispatch_frame(ctx, raw_data));
}

void handler_data(RoomContext& ctx, const std::string& raw_data) {
    raise_when_refused(dispatch_parsed(
        ctx, raw_data, [&] { return parse_frame_in_place(frame_parser(), raw_data); }));
}

}  // namespace roomcore
