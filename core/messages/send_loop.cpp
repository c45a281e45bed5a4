/*
 * Drains a room connection's send queue one item at a time and posts the bot's chat frames through
 * the room context. auto_replay_msg builds a SendLoop and calls start once, which computes the
 * chat signature and reads the protocol version. It then feeds each taken item to step, together
 * with the count still waiting. While the backlog is at or above max_qsize, step only keeps the
 * heaviest message; otherwise it drops quick repeats, admits each welcome once through the shared
 * welcome cache, sleeps to keep the pace, cuts long texts and sets receiver and secret flags from
 * config. The frame itself is JSON text assembled by hand.
 */
#include "core/messages/send_loop.h"

#include <cmath>
#include <optional>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/text_head.h"
#include "core/common/utf8_text.h"
#include "core/messages/welcome_cache.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore {

namespace {

// Reads the shared config under its lock; true only when a "status" key exists and equals the
// integer 2 by py_equal, so a missing status never stops the loop.
bool stopped() {
    return config().read_locked([](const Json& r) {
        auto it = r.find("status");
        return it != r.end() && py_equal(py_of(*it), PyValue::integer(2));
    });
}

// Returns a copy of config[map][key] read under the config lock. A missing or non-object map, or a
// missing key, raises a KeyError-kind failure naming it in quotes, which step's catch reports as a
// SendFailed frame line.
Json required(const char* map, const char* key) {
    return config().read_locked([&](const Json& r) -> Json {
        auto m = r.find(map);
        if (m == r.end() || !m->is_object()) {
            raise_failure(failure_kind::kKeyError, std::string("'") + map + "'");
        }
        auto it = m->find(key);
        if (it == m->end())
            raise_failure(failure_kind::kKeyError, std::string("'") + key + "'");
        return *it;
    });
}

// The length in bytes of a white-space character at the front of s, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
    // The caller keeps i < s.size(). The single-byte spaces are the ASCII space, tab through
    // carriage return, and 0x1C..0x1F.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F))
        return 1;
    // Any other ASCII byte is not a space; only bytes at 0x80 and above go on to the multi-byte
    // tables.
    if (c < 0x80)
        return 0;
    // substr clamps at the end of s, so a sequence cut short by the end of the text simply fails
    // to match.
    auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    static constexpr std::string_view kTwo[] = {"\xC2\x85", "\xC2\xA0"};
    for (auto seq : kTwo) {
        if (starts(seq))
            return 2;
    }
    static constexpr std::string_view kThree[] = {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                  "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto seq : kThree) {
        if (starts(seq))
            return 3;
    }
    // U+2000..U+200A
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x8A) {
        // The i + 2 < s.size() test makes sure both continuation bytes exist before they are read.
        return 3;
    }
    return 0;
}

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string strip(std::string_view s) {
    // Forward pass: b skips whole space characters, advancing by 1, 2 or 3 bytes for each.
    std::size_t b = 0;
    while (b < s.size()) {
        const std::size_t n = space_at(s, b);
        if (!n)
            break;
        b += n;
    }
    std::size_t e = s.size();
    while (e > b) {
        // Find the start of the last character.
        std::size_t start = e - 1;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, stopping at b so the
        // scan never re-enters the stripped prefix.
        while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t n = space_at(s, start);
        // The last character is trimmed only if its whole length ends exactly at e. Example: "a "
        // has e=2, start=1, n=1 and 1+1==2, so e becomes 1; then 'a' gives n=0 and the trim stops.
        if (!n || start + n != e)
            break;
        e = start;
    }
    // An all-space input leaves b == e == size, which gives an empty string.
    return std::string(s.substr(b, e - b));
}

// Appends text as the body of a JSON string: ", \ and U+0000..U+001F escaped, the rest as it is.
void append_json_string_body(std::string& out, std::string_view text) {
    // Bytes at 0x80 and above fall to the default branch unchanged, so UTF-8 text stays raw in the
    // frame.
    static constexpr char kHex[] = "0123456789abcdef";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
}

// Drops only the ASCII space byte; tabs, other white space and multi-byte characters stay.
std::string without_spaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

}  // namespace

// No separator goes between the two texts, so kid 12 with uid 3 and kid 1 with uid 23 give the
// same signature.
std::string chat_mac(const Json& kid, const Json& uid) {
    return md5_hex(py_str(kid) + py_str(uid)).substr(0, 16);
}

// Field order and spacing are fixed by the concatenation. receiver fills both receiver fields, and
// the 160 reserved bytes cover the fixed keys and numbers around the text.
std::string chat_send_frame(std::string_view text, std::int64_t receiver, int secret,
                            std::int64_t seq_ms, std::string_view mac, std::int64_t ws_pv) {
    std::string frame;
    frame.reserve(text.size() + 160);
    frame += R"({"cmd":501,"chatmsg":")";
    append_json_string_body(frame, text);
    frame += R"(","receiverid":)";
    frame += std::to_string(receiver);
    frame += R"(,"receiveruserid":)";
    frame += std::to_string(receiver);
    frame += R"(,"issecrect":)";
    frame += std::to_string(secret);
    frame += R"(,"seq":)";
    frame += std::to_string(seq_ms);
    frame += R"(,mac:")";
    frame += mac;
    frame += R"(","v":)";
    frame += std::to_string(ws_pv);
    frame += "}\n";
    return frame;
}

SendLoop::SendLoop(RoomContext& ctx) : ctx_(ctx) {}

// Either the signature or the config read may throw. The failure is logged once, and the caller
// then ends the loop without taking any item.
bool SendLoop::start() {
    try {
        mac_ = chat_mac(ctx_.kid, ctx_.uid);
        ws_pv_ = py_int(config().get("/ws_pv"));
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("自动回复消息发送失败：" + describe_failure(error)));
        return false;
    }
    // Clears the pacing and collapsing state, so the loop begins with no previous message and no
    // kept candidate.
    pre_send_time_ = 0;
    pre_msg_.clear();
    max_score_ = 0;
    chosen_ = BotMessage{};
    return true;
}

bool SendLoop::step(SendItem item, std::size_t waiting) {
    // The end marker ends the loop before the run state is even read.
    if (std::holds_alternative<SendQueueEnd>(item))
        return false;
    // A stopped run drops the taken item unsent.
    if (stopped())
        return false;
    BotMessage& msg = std::get<BotMessage>(item);
    // Stripping comes before the blank test, so a text of only spaces is reported through a frame
    // line and not sent.
    msg.text = strip(msg.text);
    if (msg.text.empty()) {
        ctx_.frame_lines.write(FrameLine::BlankMessage,
                               [] { return std::string("发言内容不能为空"); });
        return true;
    }
    try {
        // Backlog mode: while at least max_qsize items wait behind this one, nothing is sent, and
        // a message is kept only if its weight is at least the best so far, so on equal weights
        // the later one wins. Example: with max_qsize 3 and weights 5, 2, 5 taken with 4, 3, 3
        // waiting, the third is kept.
        if (static_cast<std::int64_t>(waiting) >= ctx_.max_qsize) {
            if (max_score_ <= msg.weight) {
                chosen_ = msg;
                max_score_ = msg.weight;
            }
            return true;
        }
        // Below the backlog limit, this item replaces the kept one unless the kept one outweighs
        // it; max_score_ == 0 means nothing was kept. Example: kept weight 7 and current weight 3
        // send the weight-7 message. Resetting max_score_ starts the next collection afresh.
        if (max_score_ == 0 || max_score_ <= msg.weight)
            chosen_ = msg;
        max_score_ = 0;

        const std::int64_t now = clock::now_ms();
        // pre_send_time_ starts at 0, so the first interval is the whole clock value.
        const std::int64_t interval = now - pre_send_time_;
        // A repeat of the last sent text inside the minimum interval is dropped, and the last send
        // time moves to now, so steady repeats stay suppressed.
        if (chosen_.text == pre_msg_ && interval < ctx_.send_msg_min_interval) {
            pre_send_time_ = now;
            return true;
        }
        // try_insert both tests and records the viewer, so a viewer already in the cache is
        // skipped. The insert comes before the pacing sleep and the send, so a later failure still
        // leaves the viewer recorded.
        if (chosen_.kind == kWelcomeKind) {
            const auto now_s = static_cast<std::int64_t>(std::floor(clock::now_s()));
            if (!entry_user_info().try_insert(chosen_.uid, now_s))
                return true;
        }

        std::int64_t send_time = now;
        // Waits out the rest of the minimum interval, and send_time is the intended moment.
        // Example: a minimum of 2000 ms with 1200 ms since the last send sleeps 800 ms.
        if (interval < ctx_.send_msg_min_interval) {
            const std::int64_t delay = ctx_.send_msg_min_interval - interval;
            send_time = now + delay;
            ctx_.sleep_ms(delay);
            const std::int64_t woke = clock::now_ms();
            const std::int64_t lateness = woke - send_time;
            // If the sleep overran by more than 500 ms, the actual wake time becomes the frame's
            // sequence time.
            if (lateness > 500) {
                RC_LOG_WARNING(enc_log("---> 发送弹幕等待超时(ms)：" + std::to_string(delay) +
                                           " - " + std::to_string(lateness),
                                       "enc"));
                send_time = woke;
            }
            // The run may have been stopped during the sleep; this check keeps a stopped run from
            // sending.
            if (stopped())
                return false;
        }

        std::string text = chosen_.text;
        // Only texts over 50 characters lose their ASCII spaces, and the result is then cut to 50
        // characters.
        if (utf8_length(text) > 50)
            text = utf8_prefix(without_spaces(text), 50);

        std::int64_t receiver = chosen_.uid;
        if (chosen_.kind == kWelcomeKind) {
            // Welcomes and thanks keep the viewer as receiver only when the matching switch is
            // truthy. A missing switch key throws into the catch below.
            if (!py_truthy(required("switch", "welcome_at")))
                receiver = 0;
        } else if (chosen_.kind == kGiftKind || chosen_.kind == kSeatKind ||
                   chosen_.kind == kFollowKind) {
            if (!py_truthy(required("switch", "thanks_at")))
                receiver = 0;
        }
        // A truthy mystery_guest_pub sets receiver and secret to 0 for every kind.
        int secret = chosen_.kind == kMysteryGuestKind ? 1 : 0;
        if (py_truthy(required("general", "mystery_guest_pub"))) {
            receiver = 0;
            secret = 0;
        }

        // The recorded send time is the intended or late wake time, not the moment after sending,
        // and pre_msg_ keeps the possibly cut text.
        ctx_.send_text_frame(chat_send_frame(text, receiver, secret, send_time, mac_, ws_pv_));
        pre_send_time_ = send_time;
        pre_msg_ = text;
    } catch (const std::exception& error) {
        // Each message queued before a loss fails alike until the loop learns of it.
        const std::string failure = describe_failure(error);
        // The frame line gets the failure text and a builder that prefixes the chosen message's
        // kind, uid and quoted, cut text to the head of that failure.
        ctx_.frame_lines.write(FrameLine::SendFailed, failure, [&](std::string_view failure_head) {
            return "自动回复消息发送失败：(" + std::to_string(chosen_.kind) + ", " +
                   std::to_string(chosen_.uid) + ", " +
                   text_head(py_repr(Json(chosen_.text)), kQuotedFrameBytes) + ") " +
                   std::string(failure_head);
        });
    }
    // Send failures do not end the loop; only the end marker or a stop does.
    return true;
}

void auto_replay_msg(RoomContext& ctx) {
    SendLoop loop(ctx);
    if (!loop.start())
        return;
    // The queue size is read after the take, so it counts only the items behind the one taken.
    for (;;) {
        SendItem item = ctx.queue.take();
        if (!loop.step(std::move(item), ctx.queue.size()))
            return;
    }
}

}  // namespace roomcore
