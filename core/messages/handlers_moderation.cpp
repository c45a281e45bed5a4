/*
 * Handles the room frames about the bot being kicked, muted or unmuted, and the platform's status
 * replies. Each handler builds one line that goes to the shared frame lines and, in most cases, to
 * the user as a notice. The kick, mute and unmute handlers first check that the frame names the
 * bot's own user id. A kick also stops the run.
 */
#include <string>

#include "core/app/config.h"
#include "core/app/run_state.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/messages/dispatch_handlers.h"
#include "core/messages/dispatch_reactions.h"

namespace roomcore::dispatch {
namespace {

// The frame's userid goes through to_int first, so py_equal compares its integer value, not its
// JSON type, with ctx.uid.
bool is_bot(const RoomContext& ctx, const FrameView& userid) {
    return py_equal(PyValue::integer(userid.to_int()), py_of(ctx.uid));
}

struct Refusal {
    std::int64_t errorno;
    const char* message;
};
// on_status scans these in order and takes the first match. Each message is also the kind under
// FrameLine::Refusal, so each refusal text keeps its own run of lines.
constexpr Refusal kRefusals[] = {
    {605, "发言频率太高"},
    {607, "双方相互关注或亲密度>=100才可以发送私聊消息"},
    {617, "财富等级不够3级没有私聊权限"},
    {611, "当前处于被禁言状态"},
    {631, "当前账号已被系统限制发言"},
    {632, "账号未绑定手机号不能发言"},
};

}  // namespace

void on_kicked(RoomContext& ctx, const FrameView& frame, const FrameView& body) {
    if (!is_bot(ctx, body.at("userid")))
        return;
    const FrameView expire = body.at("expiretime");
    const auto who = [&] {
        return body.at("fromnickname").str() + "(" + body.at("fromuserid").str() + ")";
    };
    std::string message;
    bool known = true;
    // Only three expiry values are known: 3600 s gives 1 hour, 2592000 s (30 × 86400) gives 30
    // days, and 0 means the blacklist. Any other value leaves known false.
    if (expire.equals(std::int64_t{3600})) {
        message = "已被 " + who() + " 踢出直播间 1 小时！";
    } else if (expire.equals(std::int64_t{2592000})) {
        message = "已被 " + who() + " 踢出直播间 30 天！";
    } else if (expire.equals(std::int64_t{0})) {
        message = "已被 " + who() + " 加入进房黑名单！";
    } else {
        known = false;
    }
    // Only a known kick sends the user notice 100801. An unknown one is only logged, but the run
    // is still stopped below.
    if (known)
        stop_notice(ctx, 100000 + 801, message);
    set_run_state(RunState::Stopped);
    const std::string line = known ? message : "其它未知801消息：" + quoted_frame(frame);
    // The line is both the cause and the text. The same kick line within kCauseRepeat is counted,
    // not written whole. For an unknown kick the quoted frame is the cause, so different frames
    // are different causes.
    ctx.write_cause(FrameLine::Kicked, line, [&]() -> const std::string& { return line; });
}

void on_muted(RoomContext& ctx, const FrameView& body) {
    if (!is_bot(ctx, body.at("userid")))
        return;
    const std::string message = "已被 " + body.at("fromnickname").str() + "(" +
                                body.at("fromuserid").str() + ") 禁言 " + body.at("bantime").str() +
                                " 秒";
    ctx.frame_lines.write(FrameLine::Muted, [&] { return std::string(message); });
    // The notice is sent even when the log line above was only counted.
    notice(ctx, 100000 + 802, message);
}

void on_unmuted(RoomContext& ctx, const FrameView& envelope) {
    // The bot check reads the user id inside "content", while the sender id comes from the
    // envelope.
    const FrameView body = envelope.at("content");
    if (!is_bot(ctx, body.at("userid")))
        return;
    const std::string message = "用户(" + envelope.at("senderid").str() + ")取消了禁言";
    ctx.frame_lines.write(FrameLine::Unmuted, [&] { return std::string(message); });
    notice(ctx, 100000 + 803, message);
}

void on_status(RoomContext& ctx, const FrameView& frame, const FrameView& envelope) {
    for (const auto& refusal : kRefusals) {
        // Both reads are strict: a status frame without errorno or type raises KeyError rather
        // than reaching OtherStatus. A match also needs type 2.
        if (envelope.at("errorno").equals(refusal.errorno) &&
            envelope.at("type").equals(std::int64_t{2})) {
            notice(ctx, 100000 + 901, refusal.message);
            ctx.frame_lines.write(FrameLine::Refusal, refusal.message,
                                  [&](std::string_view) { return std::string(refusal.message); });
            return;
        }
    }
    ctx.frame_lines.write(FrameLine::OtherStatus,
                          [&] { return "其它状态消息：" + quoted_frame(frame); });
}

}  // namespace roomcore::dispatch
