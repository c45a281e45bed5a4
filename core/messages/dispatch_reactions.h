#pragma once
// What the dispatcher's handlers share (internal to core/messages): the settings switches, the
// reactions (messages on the send queue, voice announcements, page notices, the dispatcher's log
// lines) and the value rules the handlers apply to frame values and settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/common/py_value.h"
#include "core/messages/bot_message.h"
#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"

namespace roomcore::dispatch {

inline constexpr std::int64_t kMysteryGuestUid = 1200131198;
inline constexpr std::int64_t kSystemAccountA = 243274997;
inline constexpr std::int64_t kSystemAccountB = 861917877;

// ---- settings
// config[map][key] as the settings record holds it now; KeyError when either is missing. Read
// from the record's immutable copy without the lock; the reference stays valid until
// end_frame_settings() (a change of the record in between makes a new copy for later reads).
const Json& setting(std::string_view map, std::string_view key);
// Lets go of the copies replaced while the frame was handled.
void end_frame_settings();
// config["switch"][key] and whether it is on; KeyError when it is missing.
const Json& switch_value(std::string_view key);
bool switch_on(std::string_view key);
// The thanks switch and the event's own switch `own` are both on.
bool gate(std::string_view own);

// ---- reactions
// Puts a message on the connection's send queue without waiting. False when the full queue
// refused it: the handler then returns at once, doing nothing more for the frame, and the
// dispatcher reports the frame as refused (see dispatch_frame).
bool put_message(RoomContext& ctx, std::int64_t kind, std::int64_t uid, std::string text,
                 Weight weight);
// Whether the send queue refused a message since the last call (this thread's frames); clears it.
bool take_send_refusal();
// A weight from a number as the frame carries it, fraction kept and any 64-bit integer exact; a
// text fails like adding a text to a number.
Weight weight_of(const PyValue& v);
// A voice announcement of `text`.
void announce(RoomContext& ctx, const std::string& text);
// A notice to the page (status push kind 1) with `code` and `msg`.
void notice(RoomContext& ctx, std::int64_t code, const std::string& msg);
// The same for a notice that says why the bot stopped: never refused at the page backlog's bounds.
void stop_notice(RoomContext& ctx, std::int64_t code, const std::string& msg);
// A capture burst with `tag`; at most one a second starts, the others are counted.
void capture(RoomContext& ctx, const std::string& tag);
// A handler's log lines go through ctx.frame_lines (see FrameLines), never straight to the log.
// The frame as such a line quotes it: its spaced JSON text, cut to kQuotedFrameBytes.
std::string quoted_frame(const FrameView& frame);

// ---- values
// a * b as a frame number: exact while it fits 64 bits, otherwise the nearest fraction (which
// orders as the exact product would against any setting).
Json product(std::int64_t a, std::int64_t b);
// str(value + 1) for an integer value, without the 64-bit limit.
std::string plus_one_text(const PyValue& v);
// a >= b
bool at_least(const PyValue& a, const PyValue& b);
// v < setting, and setting <= v (failing as those comparisons fail, the setting's side the same);
// a whole number against a whole-number setting without a view of the setting.
bool below_setting(const PyValue& v, const Json& setting);
bool reaches_setting(const PyValue& v, const Json& setting);
void replace_all(std::string& s, std::string_view from, std::string_view to);
// out += text with every `piece` removed (the same as replace_all on the copy: matches are found
// left to right in `text` as it is, none across a removal).
void append_without(std::string& out, std::string_view text, std::string_view piece);
// out += str(value), a text without a copy of its own.
void append_str(std::string& out, const FrameView& value);
// out += str(value) for a whole number.
void append_int(std::string& out, std::int64_t value);
// A phrase of a phrase list as text (a list item that is not a text is written as str() would).
std::string phrase_from(const Json& list);
// value == json and value == other; a whole number or a text against one of its own kind is
// compared directly.
inline bool equals_json(const PyValue& value, const Json& json) {
    if (value.type == PyValue::Type::Int && json.type() == Json::value_t::number_integer)
        return value.i == *json.get_ptr<const Json::number_integer_t*>();
    if (value.type == PyValue::Type::Text && json.type() == Json::value_t::string)
        return value.s == *json.get_ptr<const Json::string_t*>();
    return py_equal(value, py_of(json));
}
bool equals_int(const PyValue& value, std::int64_t other);
// `value in container` for a setting list (or text).
bool member_of(const PyValue& value, const Json& container);
// An empty map, for frames without a body.
FrameView empty_body();

}  // namespace roomcore::dispatch
