#include "core/messages/dispatcher.h"

#include <cstdint>
#include <string>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/random_source.h"
#include "core/common/utf8_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {

namespace {

constexpr std::int64_t kMysteryGuestUid = 1200131198;
constexpr std::int64_t kSystemAccountA = 243274997;
constexpr std::int64_t kSystemAccountB = 861917877;

// ---- settings ----------------------------------------------------------------------------------

// config[map][key]; KeyError when either is missing.
Json setting(const char* map, std::string_view key) {
    return config().with_lock([&](Json& record) -> Json {
        auto m = record.find(map);
        if (m == record.end())
            raise_failure(failure_kind::kKeyError, std::string("'") + map + "'");
        if (!m->is_object()) {
            raise_failure(failure_kind::kTypeError, std::string("'") + map + "' is not a map");
        }
        auto it = m->find(key);
        if (it == m->end()) {
            raise_failure(failure_kind::kKeyError, "'" + std::string(key) + "'");
        }
        return *it;
    });
}

Json sw(std::string_view key) {
    return setting("switch", key);
}
bool sw_on(std::string_view key) {
    return py_truthy(sw(key));
}

// ---- outputs -----------------------------------------------------------------------------------

void put_message(RoomContext& ctx, std::int64_t kind, std::int64_t uid, std::string text,
                 Weight weight) {
    if (!ctx.queue.put(BotMessage{kind, uid, std::move(text), weight})) {
        raise_failure(kQueueFull, "");
    }
    ctx.send_queue_full.succeeded();
}

// A weight from a number as the frame carries it, fraction kept and any 64-bit integer exact; a
// text fails like adding a text to a number.
Weight weight_of(const PyValue& v) {
    switch (v.type) {
        case PyValue::Type::Bool:
            return v.b ? 1 : 0;
        case PyValue::Type::Int:
            return static_cast<Weight>(v.i);
        case PyValue::Type::UInt:
            return static_cast<Weight>(v.u);
        case PyValue::Type::Float:
            return static_cast<Weight>(v.f);
        default:
            raise_failure(
                failure_kind::kTypeError,
                std::string("unsupported operand type for weight: '") + py_type_name(v) + "'");
    }
}

// a * b as a frame number: exact while it fits 64 bits, otherwise the nearest fraction (which
// orders as the exact product would against any setting).
Json product(std::int64_t a, std::int64_t b) {
    std::int64_t exact = 0;
    if (!__builtin_mul_overflow(a, b, &exact))
        return exact;
    const __int128 wide = static_cast<__int128>(a) * b;
    if (wide > 0 && wide <= static_cast<__int128>(UINT64_MAX))
        return static_cast<std::uint64_t>(wide);
    return static_cast<double>(wide);
}

// str(value + 1) for an integer value, without the 64-bit limit.
std::string plus_one_text(const PyValue& v) {
    if (v.type == PyValue::Type::UInt) {
        return v.u == UINT64_MAX ? std::string("18446744073709551616") : std::to_string(v.u + 1);
    }
    const std::int64_t i = py_int(v);
    if (i >= 0)
        return std::to_string(static_cast<std::uint64_t>(i) + 1);
    return std::to_string(i + 1);
}

void announce(RoomContext& ctx, const std::string& text) {
    Json request = Json::object();
    request["text"] = text;
    ctx.play_tts_sound(json_text(request, JsonSeparators::Spaced, true));
}

void notice(RoomContext& ctx, std::int64_t code, const std::string& msg) {
    Json data = Json::object();
    data["code"] = code;
    data["msg"] = msg;
    ctx.notify_page(1, data);
}

void log_error(const std::string& text) {
    RC_LOG_ERROR(enc_log(text));
}
void log_error_forced(const std::string& text) {
    RC_LOG_ERROR(enc_log(text, "enc"));
}
void log_warning(const std::string& text) {
    RC_LOG_WARNING(enc_log(text));
}

// ---- values ------------------------------------------------------------------------------------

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

// a >= b
bool at_least(const PyValue& a, const PyValue& b) {
    return py_less_equal(b, a);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// A phrase of a phrase list as text (a list item that is not a text is written as str() would).
std::string phrase_from(const Json& list) {
    const auto index = random::uniform_int(0, static_cast<std::int64_t>(list.size()) - 1);
    return py_str(list.at(static_cast<std::size_t>(index)));
}

// `value in container` for a setting list (or text).
bool member_of(const PyValue& value, const Json& container) {
    if (container.is_array()) {
        for (const auto& item : container) {
            if (py_equal(value, py_of(item)))
                return true;
        }
        return false;
    }
    if (container.is_object()) {
        if (value.type != PyValue::Type::Text)
            return false;
        return container.contains(std::string(value.s));
    }
    if (container.is_string()) {
        if (value.type != PyValue::Type::Text) {
            raise_failure(failure_kind::kTypeError,
                          std::string("'in <string>' requires string as left operand, not ") +
                              py_type_name(value));
        }
        return container.get_ref<const std::string&>().find(value.s) != std::string::npos;
    }
    raise_failure(
        failure_kind::kTypeError,
        std::string("argument of type '") + py_type_name(py_of(container)) + "' is not iterable");
}

FrameView empty_body() {
    thread_local simdjson::dom::parser parser;
    thread_local FrameView empty = parse_frame(parser, "{}");
    return empty;
}

// ---- ext decoding ------------------------------------------------------------------------------

// The ext value decoded: an object stays as it is, a text is percent-decoded and parsed. Throws
// on a text that is not JSON.
FrameView decode_ext(const FrameView& ext) {
    if (!ext.is_text()) {
        if (ext.present() && !ext.is_object()) {
            raise_failure(
                failure_kind::kTypeError,
                std::string("quote_from_bytes() expected bytes, not ") + py_type_name(ext.py()));
        }
        return ext;
    }
    thread_local simdjson::dom::parser parser;
    thread_local std::string decoded;
    decoded = percent_decode(ext.text());
    return parse_frame(parser, decoded);
}

// ---- handlers ----------------------------------------------------------------------------------

void on_entry(RoomContext& ctx, const FrameView& frame, const FrameView& envelope,
              const FrameView& body) {
    const FrameView userid = body.at("userid");
    if (userid.equals(ctx.uid) || userid.equals(ctx.aid))
        return;

    std::optional<ExtInfo> ext;
    const bool mystery = userid.equals(kMysteryGuestUid);
    if (sw_on("tts") && !mystery) {
        ext = get_ext_info(envelope.get("ext"));
        const FrameView richlevel = body.at("richlevel");
        const Json tts_level = sw("tts_level");
        const bool by_level = at_least(richlevel.py(), py_of(tts_level));
        bool announced = by_level;
        if (!announced && !ext->role.empty()) {
            announced = (sw_on("tts_guard") && !ext->ug.empty()) ||
                        (sw_on("tts_admin") && !ext->admin.empty()) ||
                        (sw_on("tts_bean") && !ext->lg.empty());
        }
        if (announced) {
            std::string role;
            if (by_level) {
                role = ext->role;
            } else {
                if (sw_on("tts_bean") && !ext->lg.empty())
                    role = ext->lg;
                if (sw_on("tts_admin") && !ext->admin.empty())
                    role = ext->admin;
                if (sw_on("tts_guard") && !ext->ug.empty())
                    role = ext->ug;
            }
            announce(ctx, "欢迎" + role + " " + body.at("nickname").str() + " 进入直播间");
            if (!sw_on("tts_both"))
                return;
        }
    }

    if (!sw_on("welcome"))
        return;
    const FrameView richlevel = body.at("richlevel");
    if (py_less(richlevel.py(), py_of(sw("welcome_level"))))
        return;

    if (mystery) {
        const auto pieces = get_mystery_info_list(ctx, frame);
        if (pieces.empty())
            return;
        std::string rest;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (i > 1)
                rest += "-";
            rest += pieces[i];
        }
        put_message(ctx, kMysteryGuestKind, py_int(ctx.aid),
                    "神秘嘉宾从" + pieces.front() + "偷偷进入：" + rest, 1000000);
        return;
    }

    if (!ext)
        ext = get_ext_info(envelope.get("ext"));

    std::string referer(body.at("wellcomes").text());
    replace_all(referer, "欢迎", "");
    replace_all(referer, "%nick", "");
    replace_all(referer, "《%songName》", ctx.cur_play_song);
    replace_all(referer, "~", "");
    replace_all(referer, "，", "");
    replace_all(referer, ",", "");

    std::string random_text = "[/鼓掌]";
    if (sw_on("welcome_random")) {
        const Json speech = sw("speech_list");
        if (py_truthy(speech))
            random_text = "，" + phrase_from(speech);
    }

    std::string text = referer + "，欢迎" + ext->role + "『 " + body.at("nickname").str() +
                       ext->charm + " 』" + ext->mode + random_text;
    put_message(ctx, kWelcomeKind, userid.to_int(), std::move(text),
                weight_of(py_of(ext->st)) + 10000);
}

void on_gift(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    const FrameView action = body.get("actionId");
    if (action.present() && !(action.equals(std::int64_t{0}) || action.equals("anchorAlbum") ||
                              action.equals("digitAlbum"))) {
        return;
    }
    const FrameView giftid = body.at("giftid");
    if (giftid.equals("582") || giftid.equals("583"))
        return;

    // The gift record.
    envelope.at("time");
    const FrameView pvalue = envelope.get("pvalue");
    const FrameView giver = envelope.at("senderid");
    const FrameView nickname = body.at("sendername");
    const std::int64_t num = body.at("num").to_int();
    const FrameView gift_name = body.at("giftname");
    const FrameView to_uid = body.at("receiverid");
    const FrameView album = body.get("isAlbum");
    body.at("roomid").to_int();
    body.at("receiverkgid");
    body.at("receivername");

    Json coin = pvalue.to_json();
    if (!py_truthy(coin)) {
        const FrameView price = body.get("price");
        if (price.present()) {
            const std::int64_t unit = price.to_int();
            coin =
                album.present() && album.equals(std::int64_t{2}) ? Json(unit) : product(unit, num);
        } else if (!pvalue.present()) {
            coin = 0;
        }
    }
    if (giftid.equals(std::int64_t{2336}))
        coin = product(num, 10);

    if (member_of(giftid.py(), sw("no_thanks_gid_list")))
        return;

    const PyValue coin_v = py_of(coin);
    const bool to_host = to_uid.equals(ctx.aid);
    const bool by_bot_or_host = giver.equals(ctx.uid) || giver.equals(ctx.aid);

    if (sw_on("auto_jp")) {
        const Json jp_min = setting("general", "auto_jp_min");
        const Json jp_coin = sw("auto_jp_coin");
        const Json& threshold = py_less(py_of(jp_min), py_of(jp_coin)) ? jp_coin : jp_min;
        if (at_least(coin_v, py_of(threshold)) && to_host) {
            ctx.automatic_screen_capture(py_str(coin_v) + "-" + gift_name.str());
        }
    }

    if (sw_on("tts") && at_least(coin_v, py_of(sw("tts_coin"))) && to_host && !by_bot_or_host) {
        announce(ctx,
                 "感谢 " + nickname.str() + " 送的" + std::to_string(num) + "个" + gift_name.str());
        if (!sw_on("tts_both"))
            return;
    }

    if (!(sw_on("thanks") && sw_on("thanks_gift")))
        return;
    if (!py_less_equal(py_of(sw("thanks_level")), body.at("senderrichlevel").py()))
        return;
    if (!py_less_equal(py_of(sw("thanks_coin")), coin_v))
        return;
    if (!(to_host && !by_bot_or_host))
        return;

    std::string head_text;
    std::string tail_text;
    if (sw_on("thanks_random")) {
        const Json list = sw("thanks_list");
        if (py_truthy(list)) {
            const std::string random_text = phrase_from(list);
            if (random::uniform_int(0, 1) == 1) {
                head_text = random_text + "，";
            } else {
                tail_text = "，" + random_text;
            }
        }
    }
    std::string text = head_text + "感谢『 " + nickname.str() + " 』送的" + std::to_string(num) +
                       "个" + gift_name.str() + tail_text + "[/亲亲]";
    put_message(ctx, kGiftKind, giver.to_int(), std::move(text), weight_of(coin_v));
}

void on_chat(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    const FrameView receiver = body.at("receiverid");
    const bool to_bot = receiver.equals(ctx.uid);
    const FrameView sender = body.at("senderid");
    if (to_bot && (sender.equals(kSystemAccountA) || sender.equals(kSystemAccountB))) {
        log_error("系统消息：" + body.at("chatmsg").str());
        return;
    }

    if (ctx.history_open.load(std::memory_order_acquire)) {
        ChatRecord record{envelope.at("time").to_json(),
                          envelope.at("roomid").to_json(),
                          sender.to_json(),
                          body.at("sendername").to_json(),
                          receiver.to_json(),
                          body.at("receivername").to_json(),
                          body.at("chatmsg").to_json()};
        if (ctx.chat_queue.put(std::move(record))) {
            ctx.chat_queue_full.succeeded();
        } else {
            // The record is lost; the notice and the answer below still happen.
            ctx.chat_queue_full.failed([&] {
                return "弹幕保存失败(" + py_repr(body.at("chatmsg").to_json()) + ")：Full('')";
            });
        }
    }

    if (to_bot && body.at("issecrect").equals(std::int64_t{1})) {
        const std::string hint = "收到来自 " + body.at("sendername").str() + "(" + sender.str() +
                                 ") 的私聊消息：" + body.at("chatmsg").str() + ")";
        notice(ctx, 0, hint);
        log_warning(hint);
        return;
    }

    if (sw_on("ai_chat") && to_bot && body.at("issecrect").equals(std::int64_t{0})) {
        const auto reply = ctx.ai_chat(body.at("chatmsg").str());
        if (reply && !reply->empty()) {
            put_message(ctx, kChatKind, sender.to_int(), utf8_prefix(*reply, 50), 500000);
        }
    }
}

bool gate(std::string_view own) {
    return sw_on("thanks") && sw_on(own);
}

void on_seat(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    if (!gate("seat"))
        return;
    std::string text = "恭喜『 " + body.at("nickname").str() + " 』落座贵宾席[/鼓掌][/鼓掌][/鼓掌]";
    const std::int64_t uid = envelope.at("senderid").to_int();
    put_message(ctx, kSeatKind, uid, std::move(text), weight_of(body.at("cost").py()) - 100);
}

void on_song(RoomContext& ctx, const FrameView& body) {
    const FrameView name = body.at("songName");
    if (!name.truthy())
        return;
    std::string song = name.str();
    if (utf8_length(song) > 15)
        song = utf8_prefix(song, 12) + "...";
    ctx.cur_play_song = "《" + song + "》";
}

void on_follow(RoomContext& ctx, const FrameView& body) {
    if (!gate("follow"))
        return;
    if (!body.at("actionType").equals(std::int64_t{1}))
        return;
    const FrameView user = body.at("userId");
    if (user.equals(ctx.uid))
        return;
    put_message(ctx, kFollowKind, user.to_int(),
                "感谢『 " + body.at("nickName").str() + " 』的关注，记得常来哦[/抱抱]", 10100);
}

void on_song_score(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    if (!gate("auto_like"))
        return;
    if (!envelope.at("actionId").equals(std::int64_t{1805}))
        return;
    const FrameView level = body.at("level");
    const bool liked =
        level.equals("SSS") || level.equals("SS") || level.equals("S") || level.equals("A");
    if (!liked && !level.equals("B"))
        return;
    put_message(ctx, 1901, 0,
                "主播倾情演唱的『" + body.at("songName").str() + "-" + body.at("singerName").str() +
                    "』获得『" + level.str() + "』评分，大家快来点赞支持一下吧[/害羞]",
                5000);
    if (liked)
        ctx.like_song(body.at("kugouId").to_json(), body.at("songName").to_json());
}

void on_guard(RoomContext& ctx, const FrameView& body) {
    if (!gate("guard"))
        return;
    put_message(ctx, 334, 0,
                "感谢『 " + body.at("sendername").str() + " 』成为主播" + body.at("days").str() +
                    "天的" + (body.at("type").truthy() ? "守护" : "豆粉") + "[/亲亲][/亲亲][/亲亲]",
                100000);
}

void on_pk(RoomContext& ctx, const FrameView& body) {
    if (!gate("pk"))
        return;
    const FrameView action = body.at("actionId");
    if (action.equals("PK_START")) {
        put_message(ctx, 613, 0, "主播已开始PK，走过路过的宝宝动动你们的小手支持一下吧！", 1000);
        return;
    }
    if (!action.equals("PK_END"))
        return;
    const bool master = body.at("isMaster").truthy();
    const FrameView result = body.at("result");
    const bool won = master ? result.equals(std::int64_t{101}) : result.equals(std::int64_t{102});
    if (!won)
        return;
    put_message(ctx, 613, 0,
                "恭喜主播赢的本场PK胜利，感谢首席粉丝『" + body.at("chiefFansNickName").str() +
                    "』的大力支持，么么哒~",
                1000);
}

void on_song_grab(RoomContext& ctx, const FrameView& body) {
    if (!gate("reward"))
        return;
    const FrameView song = body.get("songName");
    const FrameView user = body.get("userNickName");
    const std::string song_tip = song.truthy() ? "《" + song.str() + "》" : "";
    const std::string user_tip = user.truthy() ? "『" + user.str() + "』" : "";
    put_message(ctx, 300705, 0,
                "恭喜主播抢歌成功" + song_tip + "，点歌老板" + user_tip + "正狂奔而来~", 90000);
}

void on_star_task(RoomContext& ctx, const FrameView& body) {
    if (!gate("star_task"))
        return;
    if (!body.at("actionId").equals("day_awards"))
        return;
    put_message(ctx, 300312, 0,
                body.at("title").str() + "，" + body.at("content").str() + "[/鼓掌][/鼓掌][/鼓掌]",
                20000);
}

void on_level(RoomContext& ctx, std::int64_t cmd, const FrameView& body) {
    switch (cmd) {
        case 321:
            if (!gate("admin"))
                return;
            put_message(ctx, 321, body.at("userid").to_int(),
                        "恭喜『 " + body.at("nickname").str() +
                            " 』荣升管理，愿余生都有你[/鼓掌][/鼓掌][/鼓掌]",
                        9700);
            return;
        case 331:
            if (!gate("upgrade_star"))
                return;
            put_message(ctx, 331, body.at("userid").to_int(),
                        "恭喜可爱的『 " + body.at("nickname").str() + " 』升级〖" +
                            body.at("starName").str() + "〗[/鼓掌][/鼓掌][/鼓掌]",
                        9800);
            return;
        case 332:
            if (!gate("upgrade_rich"))
                return;
            put_message(ctx, 332, body.at("userid").to_int(),
                        "恭喜『 " + body.at("nickname").str() + " 』升级〖" +
                            body.at("richName").str() + "〗[/鼓掌][/鼓掌][/鼓掌]",
                        51000);
            return;
        default:
            return;
    }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void on_medal(RoomContext& ctx, const FrameView& body) {
    if (!gate("medal"))
        return;
    if (!body.at("userid").equals(ctx.aid))
        return;
    const std::int64_t days = floor_div(floor_div(body.at("affectTime").to_int(), 3600), 24);
    put_message(ctx, 333, 0,
                "恭喜主播点亮" + std::to_string(days) + "天〖" + body.at("medalName").str() +
                    "〗勋章[/鼓掌][/鼓掌]",
                900);
}

void on_audience(RoomContext& ctx, const FrameView& body) {
    if (!body.at("actionId").equals("roomAuNumber"))
        return;
    Json data = Json::object();
    data["code"] = 0;
    data["msg"] = "";
    data["data"] = body.at("data").to_json();
    ctx.notify_page(6, data);
}

bool is_bot(const RoomContext& ctx, const FrameView& userid) {
    return py_equal(PyValue::integer(userid.to_int()), py_of(ctx.uid));
}

void on_kicked(RoomContext& ctx, const FrameView& frame, const FrameView& body) {
    if (!is_bot(ctx, body.at("userid")))
        return;
    const FrameView expire = body.at("expiretime");
    const auto who = [&] {
        return body.at("fromnickname").str() + "(" + body.at("fromuserid").str() + ")";
    };
    std::string message;
    bool known = true;
    if (expire.equals(std::int64_t{3600})) {
        message = "已被 " + who() + " 踢出直播间 1 小时！";
    } else if (expire.equals(std::int64_t{2592000})) {
        message = "已被 " + who() + " 踢出直播间 30 天！";
    } else if (expire.equals(std::int64_t{0})) {
        message = "已被 " + who() + " 加入进房黑名单！";
    } else {
        known = false;
        message = "其它未知801消息：" + json_text(frame.to_json(), JsonSeparators::Spaced, false);
    }
    if (known)
        notice(ctx, 100000 + 801, message);
    config().set("/status", 2);
    log_error(message);
}

void on_muted(RoomContext& ctx, const FrameView& body) {
    if (!is_bot(ctx, body.at("userid")))
        return;
    const std::string message = "已被 " + body.at("fromnickname").str() + "(" +
                                body.at("fromuserid").str() + ") 禁言 " + body.at("bantime").str() +
                                " 秒";
    log_error(message);
    notice(ctx, 100000 + 802, message);
}

void on_unmuted(RoomContext& ctx, const FrameView& envelope) {
    const FrameView body = envelope.at("content");
    if (!is_bot(ctx, body.at("userid")))
        return;
    const std::string message = "用户(" + envelope.at("senderid").str() + ")取消了禁言";
    log_error(message);
    notice(ctx, 100000 + 803, message);
}

struct Refusal {
    std::int64_t errorno;
    const char* message;
};
constexpr Refusal kRefusals[] = {
    {605, "发言频率太高"},
    {607, "双方相互关注或亲密度>=100才可以发送私聊消息"},
    {617, "财富等级不够3级没有私聊权限"},
    {611, "当前处于被禁言状态"},
    {631, "当前账号已被系统限制发言"},
    {632, "账号未绑定手机号不能发言"},
};

void on_status(RoomContext& ctx, const FrameView& frame, const FrameView& envelope) {
    for (const auto& refusal : kRefusals) {
        if (envelope.at("errorno").equals(refusal.errorno) &&
            envelope.at("type").equals(std::int64_t{2})) {
            notice(ctx, 100000 + 901, refusal.message);
            log_error_forced(refusal.message);
            return;
        }
    }
    log_error_forced("其它状态消息：" + json_text(frame.to_json(), JsonSeparators::Spaced, false));
}

}  // namespace

ExtInfo get_ext_info(const FrameView& ext_data) {
    ExtInfo info;
    if (!ext_data.truthy())
        return info;
    FrameView ext;
    try {
        ext = decode_ext(ext_data);
    } catch (const std::exception& error) {
        log_error("ext信息提取失败(" + describe_failure(error) + ")：" + ext_data.str());
        return info;
    }
    const FrameView android = ext.get("isAndroid");
    info.mode =
        std::string("从") + (android.equals(std::int64_t{1}) ? "手机" : "电脑") + "进入直播间";
    const FrameView stli = ext.get("stli");
    FrameView is_admin;
    if (stli.present())
        is_admin = stli.get("isAdmin");
    if (is_admin.truthy())
        info.admin = "管理大大";
    if (ext.get("userGuard").truthy())
        info.ug = "高级粉丝团守护";
    if (ext.get("littleGuard").truthy())
        info.lg = "豆粉";
    info.role = !info.ug.empty() ? info.ug : (!info.admin.empty() ? info.admin : info.lg);
    if (stli.present()) {
        const FrameView st = stli.get("st");
        info.st = st.present() ? st.to_json() : Json(0);
        const FrameView sl = stli.get("sl");
        if (sl.truthy())
            info.charm = "(" + sl.str() + ")";
    }
    return info;
}

ExtInfo get_ext_info(const Json& ext) {
    if (ext.is_null())
        return get_ext_info(FrameView());
    thread_local simdjson::dom::parser parser;
    thread_local std::string text;
    text = json_text(ext, JsonSeparators::Compact, false);
    return get_ext_info(parse_frame(parser, text));
}

std::vector<std::string> get_mystery_info_list(const RoomContext& ctx, const FrameView& frame) {
    std::vector<std::string> pieces;
    FrameView envelope;
    FrameView ext;
    try {
        envelope = frame.at("content");
        ext = decode_ext(envelope.at("ext"));
    } catch (const std::exception& error) {
        log_error("神秘嘉宾ext信息提取失败(" + describe_failure(error) + ")：" +
                  json_text(frame.to_json(), JsonSeparators::Spaced, false));
        return pieces;
    }
    if (!ext.truthy())
        return pieces;

    const FrameView body =
        envelope.get("content").present() ? envelope.get("content") : empty_body();
    pieces.push_back(ext.at("isAndroid").truthy() ? "手机" : "电脑");

    const PyValue level = body.at("richlevel").py();
    std::string level_name = "未知等级";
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

    const FrameView stli = ext.at("stli");
    if (stli.get("isAdmin").truthy())
        pieces.push_back("管理");

    const FrameView guard = ext.get("userGuard");
    if (guard.truthy() && guard.at("i").truthy()) {
        pieces.push_back(std::string(guard.at("i").to_int() != 0 ? "年" : "月") + "守" +
                         plus_one_text(guard.at("g").py()) + "级");
    }
    const FrameView little = ext.get("littleGuard");
    if (little.truthy() && little.at("g").truthy())
        pieces.push_back("豆粉");

    const FrameView sinfo = envelope.at("sinfo");
    if (sinfo.at("svip").truthy()) {
        const FrameView svipl = sinfo.at("svipl");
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

std::vector<std::string> get_mystery_info_list(const RoomContext& ctx, const Json& frame) {
    thread_local simdjson::dom::parser parser;
    thread_local std::string text;
    text = json_text(frame, JsonSeparators::Compact, false);
    return get_mystery_info_list(ctx, parse_frame(parser, text));
}

std::string gift_ack_text(const RoomContext& ctx, const FrameView& frame) {
    Json ack = Json::object();
    ack["cmd"] = 211;
    ack["roomId"] = ctx.rid;
    ack["kugouId"] = ctx.kid;
    ack["offset"] = frame.at("offset").to_json();
    ack["msgId"] = frame.at("msgId").to_json();
    ack["rpt"] = frame.at("rpt").to_json();
    return json_text(ack, JsonSeparators::Compact, true);
}

void handler_data(RoomContext& ctx, std::string_view raw_data) {
    if (raw_data == "H")
        return;
    thread_local simdjson::dom::parser parser;
    const FrameView frame = parse_frame(parser, raw_data);
    const std::optional<std::int64_t> cmd = cmd_number(frame.at("cmd"));

    if (!ctx.auth_success.load(std::memory_order_acquire)) {
        if (cmd == 901)
            ctx.login_auth(frame.to_json());
        return;
    }
    if (cmd == 602 || cmd == 1300)
        return;
    if (cmd == 601)
        ctx.send_text_frame(gift_ack_text(ctx, frame));

    const FrameView envelope = frame.at("content");
    FrameView body = envelope.get("content");
    if (!body.present())
        body = empty_body();

    if (!cmd)
        return;
    switch (*cmd) {
        case 201:
            return on_entry(ctx, frame, envelope, body);
        case 501:
            return on_chat(ctx, envelope, body);
        case 601:
            return on_gift(ctx, envelope, body);
        case 606:
            return on_seat(ctx, envelope, body);
        case 616:
            return on_song(ctx, body);
        case 618:
            return on_follow(ctx, body);
        case 1901:
            return on_song_score(ctx, envelope, body);
        case 334:
            return on_guard(ctx, body);
        case 613:
            return on_pk(ctx, body);
        case 300705:
            return on_song_grab(ctx, body);
        case 300312:
            return on_star_task(ctx, body);
        case 321:
        case 331:
        case 332:
            return on_level(ctx, *cmd, body);
        case 333:
            return on_medal(ctx, body);
        case 301005:
            return on_audience(ctx, body);
        case 801:
            return on_kicked(ctx, frame, body);
        case 802:
            return on_muted(ctx, body);
        case 803:
            return on_unmuted(ctx, envelope);
        case 901:
            return on_status(ctx, frame, envelope);
        default:
            return;
    }
}

}  // namespace roomcore
