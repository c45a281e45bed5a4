/*
 * Builds an entrant's description from an entry frame's "ext" value, which arrives as
 * percent-encoded JSON text or as an object. get_ext_info first tries the direct text reader and
 * falls back to percent-decoding and parsing, then picks members out in one walk with members_of
 * and turns them into an ExtInfo with describe. get_mystery_info_list instead builds ordered
 * description pieces from the whole frame. Decoded text and parser state live in thread-local
 * buffers, so a view from a decode stays usable only until the next decode on the same thread.
 */
#include "core/messages/entrant_info.h"

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/text_head.h"
#include "core/common/utf8_text.h"
#include "core/messages/dispatch_reactions.h"
#include "core/messages/ext_text_reader.h"

namespace roomcore {
namespace {

using dispatch::empty_body;

// The ext value decoded: an object stays as it is, a text is percent-decoded and parsed. Throws
// on a text that is not JSON.
FrameView decode_ext(const FrameView& ext) {
    // An absent value or an object passes through unchanged; any other non-text value fails with
    // the TypeError the percent decoder would raise.
    if (!ext.is_text()) {
        if (ext.present() && !ext.is_object()) {
            raise_failure(
                failure_kind::kTypeError,
                std::string("quote_from_bytes() expected bytes, not ") + py_type_name(ext.py()));
        }
        return ext;
    }
    thread_local FrameParser parser;
    thread_local std::string decoded;
    percent_decode_into(ext.text(), decoded);
    return parse_frame_in_place(parser, decoded);
}

// One wanted member: the name to look up and where to store its value.
struct Wanted {
    std::string_view key;
    FrameView* value;
};

// value.get(key) for each wanted key, in one walk over the map's members (the first member of a
// name wins, as with get). Fails like get when `value` is not a map.
void members_of(const FrameView& value, std::initializer_list<Wanted> wanted) {
    simdjson::dom::object members;
    if (!value.fast() || value.element().get_object().get(members) != simdjson::SUCCESS) {
        // A value of the exact reader (or not a map: get throws the TypeError).
        for (const Wanted& w : wanted)
            *w.value = value.get(w.key);
        return;
    }
    // Each destination must start absent: a present one is skipped, so for a duplicated name the
    // first member wins and later ones are ignored.
    std::size_t missing = wanted.size();
    for (const auto member : members) {
        for (const Wanted& w : wanted) {
            if (!w.value->present() && member.key == w.key) {
                *w.value = FrameView(member.value);
                --missing;
                break;
            }
        }
        // Stops walking once every wanted key is found; keys never found stay absent.
        if (missing == 0)
            return;
    }
}

// The description from the members (FrameView or ExtValue) of the decoded ext.
template <class Member>
ExtInfo describe(const Member& android, const Member& stli, const Member& user_guard,
                 const Member& little_guard, const Member& is_admin, const Member& st,
                 const Member& sl) {
    ExtInfo info;
    // Only a value equal to 1 counts as phone; any other value, or none, gives the computer text.
    info.mode = android.equals(std::int64_t{1}) ? "从手机进入直播间" : "从电脑进入直播间";
    if (is_admin.truthy())
        info.admin = "管理大大";
    if (user_guard.truthy())
        info.ug = "高级粉丝团守护";
    if (little_guard.truthy())
        info.lg = "豆粉";
    // The role prefers the fan-guard text, then the admin text, then the bean-fan text; with
    // userGuard and isAdmin both truthy it is the fan-guard text.
    info.role = !info.ug.empty() ? info.ug : (!info.admin.empty() ? info.admin : info.lg);
    // st and charm are set only when "stli" exists; a missing "st" then becomes 0.
    if (stli.present()) {
        info.st = st.present() ? st.to_json() : Json(0);
        if (sl.truthy()) {
            info.charm = sl.str();
            // The charm is str(sl) in parentheses, e.g. sl 3 gives "(3)".
            info.charm.insert(info.charm.begin(), '(');
            info.charm += ')';
        }
    }
    return info;
}

}  // namespace

ExtInfo get_ext_info_by_parsing(const FrameView& ext_data, FailureKinds& failures) {
    // A falsy ext, such as an empty text or null, returns the defaults without logging.
    if (!ext_data.truthy())
        return ExtInfo();
    FrameView ext;
    try {
        ext = decode_ext(ext_data);
    } catch (const std::exception& error) {
        // Only decode failures are caught here; the message is built only if `failures` asks for
        // it, quoting the ext text cut to kQuotedFrameBytes. A decoded value that is not a map
        // throws later, from members_of.
        failures.failed(describe_failure(error), [&](std::string_view failure_head) {
            return "ext信息提取失败(" + std::string(failure_head) + ")：" +
                   text_head(ext_data.str(), kQuotedFrameBytes);
        });
        return ExtInfo();
    }
    FrameView android;
    FrameView stli;
    FrameView user_guard;
    FrameView little_guard;
    members_of(ext, {{"isAndroid", &android},
                     {"stli", &stli},
                     {"userGuard", &user_guard},
                     {"littleGuard", &little_guard}});
    FrameView is_admin;
    FrameView st;
    FrameView sl;
    // The admin flag, st and sl exist only inside "stli", so without it they stay absent.
    if (stli.present())
        members_of(stli, {{"isAdmin", &is_admin}, {"st", &st}, {"sl", &sl}});
    return describe(android, stli, user_guard, little_guard, is_admin, st, sl);
}

ExtInfo get_ext_info(const FrameView& ext_data, FailureKinds& failures) {
    if (ext_data.is_text()) {
        ExtMembers m;
        // read_ext_text returns false on text it does not take and when st or sl is a non-empty
        // list or map, whose contents ExtValue does not keep. Both cases go through the parser.
        if (read_ext_text(ext_data.text(), m))
            return describe(m.is_android, m.stli, m.user_guard, m.little_guard, m.is_admin, m.st,
                            m.sl);
    }
    return get_ext_info_by_parsing(ext_data, failures);
}

ExtInfo get_ext_info(const Json& ext, FailureKinds& failures) {
    // null stands for a missing ext, giving the defaults.
    if (ext.is_null())
        return get_ext_info(FrameView(), failures);
    thread_local FrameParser parser;
    thread_local std::string text;
    // The object is written as compact text and parsed again, reusing this thread's parser and
    // buffer.
    text = json_text(ext, JsonSeparators::Compact, false);
    return get_ext_info(parse_frame(parser, text), failures);
}

std::vector<std::string> get_mystery_info_list(RoomContext& ctx, const FrameView& frame) {
    std::vector<std::string> pieces;
    FrameView envelope;
    FrameView ext;
    try {
        envelope = frame.at("content");
        ext = decode_ext(envelope.at("ext"));
    } catch (const std::exception& error) {
        // Only a missing "content" or "ext", or an ext that cannot be decoded, is logged and
        // yields no pieces; later lookups with at() throw KeyError.
        ctx.frame_lines.write(FrameLine::MysteryExt, describe_failure(error),
                              [&](std::string_view failure_head) {
                                  return "神秘嘉宾ext信息提取失败(" + std::string(failure_head) +
                                         ")：" + dispatch::quoted_frame(frame);
                              });
        return pieces;
    }
    if (!ext.truthy())
        return pieces;

    const FrameView body =
        envelope.get("content").present() ? envelope.get("content") : empty_body();
    pieces.push_back(ext.at("isAndroid").truthy() ? "手机" : "电脑");

    const PyValue level = body.at("richlevel").py();
    std::string level_name = "未知等级";
    // A fraction counts only when it is whole, e.g. 12.0 looks up 12 and 12.5 gives the
    // unknown-level text; an unsigned value above INT64_MAX also finds no entry.
    if (level.is_number()) {
        const double as_double = level.type == PyValue::Type::Float ? level.f : 0.0;
        std::optional<std::int64_t> key;
        if (level.type == PyValue::Type::Float) {
            if (as_double == static_cast<double>(static_cast<std::int64_t>(as_double))) {
                key = static_cast<std::int64_t>(as_double);
            }
        } else if (level.type != PyValue::Type::UInt || level.u <= INT64_MAX) {
            key = py_int(level);
        }
        if (key) {
            auto it = ctx.rich_level_info.find(*key);
            if (it != ctx.rich_level_info.end())
                level_name = it->second;
        }
    }
    pieces.push_back(level_name);

    // A truthy ext without "stli" throws KeyError here.
    const FrameView stli = ext.at("stli");
    if (stli.get("isAdmin").truthy())
        pieces.push_back("管理");

    const FrameView guard = ext.get("userGuard");
    if (guard.truthy() && guard.at("i").truthy()) {
        // i decides year or month, and the level is g plus one, e.g. i 1 and g 2 give year-guard
        // level 3; plus_one_text handles values beyond 64 bits.
        pieces.push_back(std::string(guard.at("i").to_int() != 0 ? "年" : "月") + "守" +
                         dispatch::plus_one_text(guard.at("g").py()) + "级");
    }
    const FrameView little = ext.get("littleGuard");
    if (little.truthy() && little.at("g").truthy())
        pieces.push_back("豆粉");

    const FrameView sinfo = envelope.at("sinfo");
    if (sinfo.at("svip").truthy()) {
        const FrameView svipl = sinfo.at("svipl");
        // svipl 99 is written as the king title; any other value is its str(), e.g. 5.
        pieces.push_back("星钻" +
                         (svipl.equals(std::int64_t{99}) ? std::string("王者") : svipl.str()));
    }
    const FrameView sl = stli.at("sl");
    if (sl.truthy())
        pieces.push_back("魅力" + sl.str() + "星");
    const FrameView mount = ext.get("usingMount");
    if (mount.truthy())
        pieces.push_back("座驾:" + mount.at("n").str());
    return pieces;
}

// Reparses the frame from its compact text in this thread's buffer, as the Json overload of
// get_ext_info does.
std::vector<std::string> get_mystery_info_list(RoomContext& ctx, const Json& frame) {
    thread_local FrameParser parser;
    thread_local std::string text;
    text = json_text(frame, JsonSeparators::Compact, false);
    return get_mystery_info_list(ctx, parse_frame(parser, text));
}

}  // namespace roomcore
