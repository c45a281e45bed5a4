#pragma once
// Every log line a room frame can make the program write passes here (the frame's own failure,
// which the connection logs through its FailureKinds, and the full queues' runs aside). A peer
// may send any frame as fast as the socket takes it, so each sort of line goes the failure-run
// way (see FailureKinds): the first line of a sort, or of a sort's kind where the sort names a
// failure, is written whole, the others of that sort are counted and told in one line a second,
// and a sort unseen for a second shows its next line whole again. A first line is cut to
// kMostLineBytes (its fixed words, a kind's head and the head of what it quotes fit).
//
// Each sort keeps the level and form its lines have always had; the table of sorts, with their
// count lines, is in frame_lines.cpp.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/text_head.h"
#include "core/messages/failure_kinds.h"

namespace roomcore {

enum class FrameLine : std::size_t {
    Kicked,   // "已被 …踢出直播间…！", "其它未知801消息：…"
    Muted,    // "已被 N(N) 禁言 N 秒"
    Unmuted,  // "用户(N)取消了禁言"
    Refusal,  // the platform's refusals of the bot's messages ("发言频率太高", …), by text
    OtherStatus,    // "其它状态消息：…"
    PrivateChat,    // "收到来自 … 的私聊消息：…"
    SystemMessage,  // "系统消息：…"
    EntrantExt,     // "ext信息提取失败(kind)：…", by failure
    MysteryExt,     // "神秘嘉宾ext信息提取失败(kind)：…", by failure
    LoginRefused,   // the room login's refusal
    AiChat,  // "智能聊天回复内容获取失败(…)：…" (its descriptions vary with timings)
    BlankMessage,    // "发言内容不能为空"
    SendFailed,      // "自动回复消息发送失败：(…) kind", by failure
    ChatNotStored,   // "弹幕保存失败(…)：kind" for a chat's own values, by failure
    PushRefused,     // a notice for the page refused at the backlog's ceiling
    CaptureSkipped,  // a capture burst asked for within a second of the last one
};
inline constexpr std::size_t kFrameLineSorts =
    static_cast<std::size_t>(FrameLine::CaptureSkipped) + 1;

class FrameLines {
public:
    static constexpr std::size_t kMostLineBytes =
        kQuotedFrameBytes + FailureKinds::kKindBytes + 512;

    FrameLines();
    ~FrameLines();
    FrameLines(const FrameLines&) = delete;
    FrameLines& operator=(const FrameLines&) = delete;

    // One more line of `sort` (of `kind` for the sorts by failure): the first of a run is
    // make_line(kind's head), written whole (cut to kMostLineBytes); the others are counted.
    template <class MakeLine>
    void write(FrameLine sort, std::string_view kind, MakeLine&& make_line) {
        of(sort).failed(kind, [&](std::string_view head) {
            return text_head(make_line(head), kMostLineBytes);
        });
    }
    // The same for a sort without kinds: make_line() takes nothing.
    template <class MakeLine>
    void write(FrameLine sort, MakeLine&& make_line) {
        write(sort, std::string_view(), [&](std::string_view) { return make_line(); });
    }

    FailureKinds& of(FrameLine sort) { return *runs_[static_cast<std::size_t>(sort)]; }

private:
    std::array<std::unique_ptr<FailureKinds>, kFrameLineSorts> runs_;
};

}  // namespace roomcore
