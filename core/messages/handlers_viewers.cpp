/*
 * Turns viewer frames (entries, gifts, chats, seats, follows and guard purchases) into actions on
 * a RoomContext: spoken announcements, capture bursts, history records, page notices and chat
 * messages queued by put_message with a kind, a target user and a weight. Each handler checks
 * settings switches and thresholds in turn and returns at the first one that fails, so the order
 * of those checks decides which actions happen. Entry greetings are cleaned once per template and
 * song and kept in a small per-thread ring. Chat frames become ChatRecord copies for the history
 * writer only while the history store is open.
 */
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/common/failure.h"
#include "core/common/py_value.h"
#include "core/common/random_source.h"
#include "core/common/text_head.h"
#include "core/common/utf8_text.h"
#include "core/messages/dispatch_handlers.h"
#include "core/messages/dispatch_reactions.h"
#include "core/messages/entrant_info.h"

namespace roomcore::dispatch {

namespace {

// The same as removing every "~", then every "，", then every "," (in that order, each over the
// whole text) but in one pass, for any bytes: a "，" is matched in the text as it is once the "~"
// are gone (so "\xEF\xBC~\x8C" goes), but not across a "," (which goes only after the "，").
void drop_marks(std::string& text) {
    // The write position never runs ahead of the read position, so the text is compacted in place
    // and then cut to what was kept.
    char* write = text.data();
    unsigned char last = 0;    // the last two bytes kept so far, not counting "~"
    unsigned char before = 0;  // (a removed "，" clears them: matches never overlap)
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '~')
            continue;
        // Each "，" byte was kept before this point, since neither 0xEF nor 0xBC is "~" or ",". So
        // its first two bytes are the last two written, and stepping back two drops them.
        if (b == 0x8C && last == 0xBC && before == 0xEF) {
            write -= 2;  // the "，" goes; its first two bytes were written last
            // Clearing these stops a second match from forming out of bytes left from before the
            // removal. For example, "\xEF\xBC\xEF\xBC\x8C\x8C" becomes "\xEF\xBC\x8C", as one pass
            // of replace-all would leave it.
            last = 0;
            before = 0;
            continue;
        }
        // A "," is still tracked here even though it is not written, so "\xEF\xBC,\x8C" does not
        // match. This gives the same result as removing "，" before ",".
        before = last;
        last = b;
        if (b != ',')
            *write++ = c;
    }
    text.resize(static_cast<std::size_t>(write - text.data()));
}

// Cleans a greeting template onto the empty `out`: the greeting word and the nickname mark go, the
// song goes in, then the marks go.
void clean_greeting(std::string& out, std::string_view greeting, std::string_view song) {
    // The order matters: "%nick" is removed before the song goes in, so a song title containing
    // "%nick" keeps it, while marks inside the song title are dropped by drop_marks with the rest.
    append_without(out, greeting, "欢迎");
    replace_all(out, "%nick", "");
    replace_all(out, "《%songName》", song);
    drop_marks(out);
}

// A room sends a handful of greeting templates, so the last few cleanings are kept by template
// and song.
class GreetingCleanings {
public:
    // The cleaned greeting, valid until the next call; null when the template is too long to keep.
    const std::string* find_or_clean(std::string_view greeting, std::string_view song) {
        // Templates over 512 bytes are not cached; for them the caller cleans straight into its
        // own text.
        if (greeting.size() > kLongest)
            return nullptr;
        // A hit needs both the template and the current song to match, so a song change leads to
        // fresh entries for the same template.
        for (const Entry& entry : entries_) {
            if (entry.kept && entry.greeting == greeting && entry.song == song)
                return &entry.cleaned;
        }
        Entry& entry = entries_[next_];
        // Slots are reused strictly in turn, and a hit does not move a slot back. The eighth miss
        // after a slot was filled overwrites it.
        next_ = (next_ + 1) % kEntries;
        // The slot stays not kept while it is refilled, so a cleaning that throws part-way leaves
        // no entry a later lookup could match.
        entry.kept = false;
        entry.greeting.assign(greeting);
        entry.song.assign(song);
        entry.cleaned.clear();
        clean_greeting(entry.cleaned, greeting, song);
        entry.kept = true;
        return &entry.cleaned;
    }

private:
    static constexpr std::size_t kEntries = 8;
    static constexpr std::size_t kLongest = 512;
    struct Entry {
        bool kept = false;
        std::string greeting;
        std::string song;
        std::string cleaned;
    };
    std::array<Entry, kEntries> entries_;
    std::size_t next_ = 0;
};

// One cache per thread, so lookups take no lock, and the returned pointer is used only on the
// thread that asked for it.
thread_local GreetingCleanings greeting_cleanings;

}  // namespace

void on_entry(RoomContext& ctx, const FrameView& frame, const FrameView& envelope,
              const FrameView& body) {
    // Entries of the bot itself or of the host make no announcement and no welcome.
    const PyValue userid = body.at("userid").py();
    if (equals_json(userid, ctx.uid) || equals_json(userid, ctx.aid))
        return;

    std::optional<ExtInfo> ext;
    const bool mystery = equals_int(userid, kMysteryGuestUid);
    // Mystery guests are never spoken; they only get the chat welcome below.
    if (switch_on("tts") && !mystery) {
        ext = get_ext_info(envelope.get("ext"), ctx.frame_lines.of(FrameLine::EntrantExt));
        const FrameView richlevel = body.at("richlevel");
        const Json& tts_level = switch_value("tts_level");
        const bool by_level = reaches_setting(richlevel.py(), tts_level);
        bool announced = by_level;
        // Below the spoken rich level, an entrant is still announced when its role is not empty
        // and one of the enabled guard, admin or bean switches has its field filled.
        if (!announced && !ext->role.empty()) {
            announced = (switch_on("tts_guard") && !ext->ug.empty()) ||
                        (switch_on("tts_admin") && !ext->admin.empty()) ||
                        (switch_on("tts_bean") && !ext->lg.empty());
        }
        if (announced) {
            std::string role;
            if (by_level) {
                role = ext->role;
            } else {
                // The later assignments win, so guard beats admin and admin beats bean. With bean
                // and guard both enabled and both filled, the role is ext->ug.
                if (switch_on("tts_bean") && !ext->lg.empty())
                    role = ext->lg;
                if (switch_on("tts_admin") && !ext->admin.empty())
                    role = ext->admin;
                if (switch_on("tts_guard") && !ext->ug.empty())
                    role = ext->ug;
            }
            announce(ctx, "欢迎" + role + " " + body.at("nickname").str() + " 进入直播间");
            // Unless tts_both is on, a spoken welcome takes the place of the chat welcome.
            if (!switch_on("tts_both"))
                return;
        }
    }

    if (!switch_on("welcome"))
        return;
    const FrameView richlevel = body.at("richlevel");
    if (below_setting(richlevel.py(), switch_value("welcome_level")))
        return;

    // The first piece names where the guest came from, and the rest are joined with "-". For
    // {"A","B","C"} the text is "神秘嘉宾从A偷偷进入：B-C". With a single piece the part after "：" is empty.
    // The message goes to the host at weight 1000000.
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

    // The extension info is read here only when the spoken branch did not already read it.
    if (!ext)
        ext = get_ext_info(envelope.get("ext"), ctx.frame_lines.of(FrameLine::EntrantExt));

    // The greeting is cleaned on its own, before anything else joins it.
    std::string text;
    text.reserve(192);
    const std::string_view greeting = body.at("wellcomes").text();
    if (const std::string* cleaned =
            greeting_cleanings.find_or_clean(greeting, ctx.cur_play_song)) {
        text += *cleaned;
    } else {
        clean_greeting(text, greeting, ctx.cur_play_song);
    }

    std::string phrase;
    bool random = false;
    // A random phrase replaces "[/鼓掌]" only when the switch is on and speech_list is truthy.
    if (switch_on("welcome_random")) {
        const Json& speech = switch_value("speech_list");
        if (py_truthy(speech)) {
            phrase = phrase_from(speech);
            random = true;
        }
    }

    const FrameView nickname = body.at("nickname");
    // The welcome is built as "，欢迎<role>『 <nick><charm> 』<mode>" followed by either the phrase or
    // the clap mark, and it is weighted by the entrant's st plus 10000.
    text += "，欢迎";
    text += ext->role;
    text += "『 ";
    append_str(text, nickname);
    text += ext->charm;
    text += " 』";
    text += ext->mode;
    if (random) {
        text += "，";
        text += phrase;
    } else {
        text += "[/鼓掌]";
    }
    put_message(ctx, kWelcomeKind, py_int(userid), std::move(text),
                weight_of(py_of(ext->st)) + 10000);
}

void on_gift(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    const FrameView action = body.get("actionId");
    // A frame without actionId goes on. One with an actionId other than 0, "anchorAlbum" or
    // "digitAlbum" is dropped.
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
    // A falsy pvalue falls back to the price. With price 5 and num 3 the coin is 15, or 5 when
    // isAlbum is 2. With no price and no pvalue the coin is 0. A present but falsy pvalue with no
    // price stays as it is.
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
    // Gift 2336 is always counted as num × 10, whatever pvalue or price said.
    if (giftid.equals(std::int64_t{2336}))
        coin = product(num, 10);

    // Gifts on the no-thanks list stop here, before capture, speech and thanks.
    if (member_of(giftid.py(), switch_value("no_thanks_gid_list")))
        return;

    const PyValue coin_v = py_of(coin);
    const bool to_host = equals_json(to_uid.py(), ctx.aid);
    const PyValue giver_v = giver.py();
    const bool by_bot_or_host = equals_json(giver_v, ctx.uid) || equals_json(giver_v, ctx.aid);

    if (switch_on("auto_jp")) {
        const Json& jp_min = setting("general", "auto_jp_min");
        const Json& jp_coin = switch_value("auto_jp_coin");
        // The threshold is the larger of the two. With auto_jp_min 100 and auto_jp_coin 50 it is
        // 100. A capture depends only on the coin and on the gift going to the host, so gifts from
        // the bot or host also trigger it.
        const Json& threshold = below_setting(py_of(jp_min), jp_coin) ? jp_coin : jp_min;
        if (reaches_setting(coin_v, threshold) && to_host) {
            capture(ctx, py_str(coin_v) + "-" + gift_name.str());
        }
    }

    if (switch_on("tts") && reaches_setting(coin_v, switch_value("tts_coin")) && to_host &&
        !by_bot_or_host) {
        announce(ctx,
                 "感谢 " + nickname.str() + " 送的" + std::to_string(num) + "个" + gift_name.str());
        // As with entries, a spoken thanks replaces the chat thanks unless tts_both is on.
        if (!switch_on("tts_both"))
            return;
    }

    if (!(switch_on("thanks") && switch_on("thanks_gift")))
        return;
    const Json& thanks_level = switch_value("thanks_level");
    if (!reaches_setting(body.at("senderrichlevel").py(), thanks_level))
        return;
    if (!reaches_setting(coin_v, switch_value("thanks_coin")))
        return;
    // Only gifts to the host from someone other than the bot or the host are thanked in chat.
    if (!(to_host && !by_bot_or_host))
        return;

    std::string phrase;
    bool random = false;
    bool phrase_first = false;
    if (switch_on("thanks_random")) {
        const Json& list = switch_value("thanks_list");
        if (py_truthy(list)) {
            phrase = phrase_from(list);
            random = true;
            // The random phrase goes before the thanks or after it, with even odds.
            phrase_first = random::uniform_int(0, 1) == 1;
        }
    }
    std::string text;
    text.reserve(96 + phrase.size());
    if (random && phrase_first) {
        text += phrase;
        text += "，";
    }
    text += "感谢『 ";
    append_str(text, nickname);
    text += " 』送的";
    append_int(text, num);
    text += "个";
    append_str(text, gift_name);
    if (random && !phrase_first) {
        text += "，";
        text += phrase;
    }
    text += "[/亲亲]";
    // The thanks goes to the giver and is weighted by the gift's coin value.
    put_message(ctx, kGiftKind, py_int(giver_v), std::move(text), weight_of(coin_v));
}

namespace {

// A frame value into a record's field, as it is: scalars into the record's cells, a list or a map
// as its Json copy.
void put_value(ChatRecord& record, ChatRecord::Field field, const FrameView& v) {
    // Without the fast element, the record gets the view's exact Json, or null when there is none.
    if (!v.fast()) {
        const Json* exact = v.exact();
        record.set(field, exact ? *exact : Json(nullptr));
        return;
    }
    const simdjson::dom::element e = v.element();
    // Each scalar goes into its typed cell. A failed read, or a list or map, falls through to the
    // Json copy at the end.
    switch (e.type()) {
        case simdjson::dom::element_type::STRING: {
            std::string_view text;
            if (e.get_string().get(text) == simdjson::SUCCESS) {
                record.set_text(field, text);
                return;
            }
            break;
        }
        case simdjson::dom::element_type::INT64: {
            std::int64_t i = 0;
            if (e.get_int64().get(i) == simdjson::SUCCESS) {
                record.set_int(field, i);
                return;
            }
            break;
        }
        case simdjson::dom::element_type::UINT64: {
            std::uint64_t u = 0;
            if (e.get_uint64().get(u) == simdjson::SUCCESS) {
                record.set_uint(field, u);
                return;
            }
            break;
        }
        case simdjson::dom::element_type::DOUBLE: {
            double d = 0;
            if (e.get_double().get(d) == simdjson::SUCCESS) {
                record.set_float(field, d);
                return;
            }
            break;
        }
        case simdjson::dom::element_type::BOOL: {
            bool b = false;
            if (e.get_bool().get(b) == simdjson::SUCCESS) {
                record.set_bool(field, b);
                return;
            }
            break;
        }
        case simdjson::dom::element_type::NULL_VALUE:
            record.set_null(field);
            return;
        default:
            break;
    }
    record.set(field, v.to_json());
}

// The bytes of a text value; nothing for any other value.
std::size_t text_bytes(const FrameView& v) {
    if (!v.is_text())
        return 0;
    // is_text has already been checked, so the string length is taken without its error check.
    return v.fast() ? v.element().get_string_length().value_unsafe() : v.text().size();
}

}  // namespace

void on_chat(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    const FrameView receiver = body.at("receiverid");
    const bool to_bot = receiver.equals(ctx.uid);
    const FrameView sender = body.at("senderid");
    // System messages to the bot are only written as a line, with their head cut to
    // kQuotedFrameBytes. They are not stored, noticed or answered.
    if (to_bot && (sender.equals(kSystemAccountA) || sender.equals(kSystemAccountB))) {
        // Read before the line: a message without one fails like any frame missing a value,
        // whether or not its line is written.
        const FrameView chat = body.at("chatmsg");
        ctx.frame_lines.write(FrameLine::SystemMessage, [&] {
            return "系统消息：" + text_head(chat.str(), kQuotedFrameBytes);
        });
        return;
    }

    // The acquire load pairs with the writer's publish, so once the flag is seen, conn is already
    // open. While it is false, chats are not recorded.
    if (ctx.history_open.load(std::memory_order_acquire)) {
        const FrameView time = envelope.at("time");
        const FrameView room = envelope.at("roomid");
        const FrameView sender_name = body.at("sendername");
        const FrameView receiver_name = body.at("receivername");
        const FrameView chat = body.at("chatmsg");
        ChatRecord record;
        // The text cells' total size is reserved once, from the text lengths of the seven values;
        // values that are not text count zero.
        record.reserve_text(text_bytes(time) + text_bytes(room) + text_bytes(sender) +
                            text_bytes(sender_name) + text_bytes(receiver) +
                            text_bytes(receiver_name) + text_bytes(chat));
        put_value(record, ChatRecord::Ts, time);
        put_value(record, ChatRecord::Rid, room);
        put_value(record, ChatRecord::SenderUid, sender);
        put_value(record, ChatRecord::SenderName, sender_name);
        put_value(record, ChatRecord::ToUid, receiver);
        put_value(record, ChatRecord::ToName, receiver_name);
        put_value(record, ChatRecord::Chat, chat);
        if (!ctx.chat_queue.put(std::move(record))) {
            // The record is lost; the notice and the answer below still happen.
            const std::string full = describe_failure(Failure(kQueueFull, ""));
            ctx.frame_lines.write(FrameLine::ChatNotStored, full, [&](std::string_view) {
                return "弹幕保存失败(" + text_head(py_repr(chat.to_json()), kQuotedFrameBytes) +
                       ")：" + full;
            });
        }
    }

    // A private message to the bot becomes a page notice and a line, and gets no AI reply.
    if (to_bot && body.at("issecrect").equals(std::int64_t{1})) {
        const std::string hint = "收到来自 " + body.at("sendername").str() + "(" + sender.str() +
                                 ") 的私聊消息：" + body.at("chatmsg").str() + ")";
        notice(ctx, 0, hint);
        ctx.frame_lines.write(FrameLine::PrivateChat, [&] { return std::string(hint); });
        return;
    }

    if (switch_on("ai_chat") && to_bot && body.at("issecrect").equals(std::int64_t{0})) {
        const auto reply = ctx.ai_chat(body.at("chatmsg").str());
        // A failed or empty AI answer sends nothing. Otherwise the answer is cut by utf8_prefix to
        // 50 and sent to the sender at weight 500000.
        if (reply && !reply->empty()) {
            put_message(ctx, kChatKind, sender.to_int(), utf8_prefix(*reply, 50), 500000);
        }
    }
}

void on_seat(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    if (!gate("seat"))
        return;
    std::string text = "恭喜『 " + body.at("nickname").str() + " 』落座贵宾席[/鼓掌][/鼓掌][/鼓掌]";
    const std::int64_t uid = envelope.at("senderid").to_int();
    // The seat message is weighted 100 below the seat's cost weight.
    put_message(ctx, kSeatKind, uid, std::move(text), weight_of(body.at("cost").py()) - 100);
}

void on_follow(RoomContext& ctx, const FrameView& body) {
    if (!gate("follow"))
        return;
    // Only actionType 1 is thanked, and the bot's own follows are skipped.
    if (!body.at("actionType").equals(std::int64_t{1}))
        return;
    const FrameView user = body.at("userId");
    if (user.equals(ctx.uid))
        return;
    put_message(ctx, kFollowKind, user.to_int(),
                "感谢『 " + body.at("nickName").str() + " 』的关注，记得常来哦[/抱抱]", 10100);
}

void on_guard(RoomContext& ctx, const FrameView& body) {
    if (!gate("guard"))
        return;
    // A truthy type is thanked as "守护" and any other as "豆粉". The message goes out with kind 334
    // and user 0.
    put_message(ctx, 334, 0,
                "感谢『 " + body.at("sendername").str() + " 』成为主播" + body.at("days").str() +
                    "天的" + (body.at("type").truthy() ? "守护" : "豆粉") + "[/亲亲][/亲亲][/亲亲]",
                100000);
}

}  // namespace roomcore::dispatch
