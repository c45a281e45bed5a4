#pragma once
// Every log line a room frame can make the program write passes here, also those it causes further
// on, on the send thread and the history writer's thread. A peer may send any frame as fast as the
// socket takes it, so each sort of line goes the failure-run way (see FailureKinds): the first
// line of a sort, or of a sort's kind where the sort names a failure, is written whole, the others
// of that sort are counted and told in one line a second, and a sort unseen for a second (with
// nothing left to count) shows its next line whole again. A first line is cut to kMostLineBytes
// (its fixed words, a kind's head and the head of what it quotes fit).
//
// All sorts draw on one LogBudget: once its bytes are spent, every sort only counts, and its count
// lines wait, their counts growing, until the budget holds something again. The bot has one
// FrameLines for all its connections (bot_frame_lines()): a new connection, also one a peer makes
// the bot open by dropping the last one after every login, neither fills the budget again nor
// begins the sorts' runs again, and what one connection left counted is written when it is due,
// from the budget, like any count. So a peer, whatever it sends, however it paces it and however
// often it drops the connection, makes the bot write at most about 200 KB of these lines a minute
// (see LogBudget), and every frame is told, by a whole line or in a count; what is still counted
// when the bot's FrameLines goes away (the program's end) is written then.
//
// A line that says why the bot stopped (a kick, the room login's refusal) or lost its chat history
// (the store's first failure) is written whole whatever the budget, at most once a connection (see
// RoomContext::write_cause) and only while it says something new: the same cause written so within
// the last minute goes its sort's way (see write_cause). A peer that drops every connection after
// its login makes the store fail anew in each one, so without that the connections' pace alone
// would bound what these lines cost, far above the budget.
//
// Each sort keeps the level and form its lines have always had; the table of sorts, with their
// count lines, is in frame_lines.cpp.

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/text_head.h"
#include "core/messages/failure_kinds.h"
#include "core/messages/log_budget.h"

namespace roomcore {

enum class FrameLine : std::size_t {
    FrameFailed,  // "消息解析失败(kind)：…", a frame that cannot be handled, by failure (a full
                  // send queue's is Full(''))
    Kicked,  // "已被 …踢出直播间…！", "其它未知801消息：…" (a cause: see write_whole)
    Muted,    // "已被 N(N) 禁言 N 秒"
    Unmuted,  // "用户(N)取消了禁言"
    Refusal,  // the platform's refusals of the bot's messages ("发言频率太高", …), by text
    OtherStatus,    // "其它状态消息：…"
    PrivateChat,    // "收到来自 … 的私聊消息：…"
    SystemMessage,  // "系统消息：…"
    EntrantExt,     // "ext信息提取失败(kind)：…", by failure
    MysteryExt,     // "神秘嘉宾ext信息提取失败(kind)：…", by failure
    LoginRefused,   // the room login's refusal (a cause)
    AiChat,  // "智能聊天回复内容获取失败(…)：…" (its descriptions vary with timings)
    BlankMessage,  // "发言内容不能为空"
    SendFailed,    // "自动回复消息发送失败：(…) kind", by failure
    ChatNotStored,  // "弹幕保存失败(…)：kind" for a chat's own values, by failure, and for a
                    // chat the full history queue refused (Full(''))
    HistoryStorage,  // "弹幕保存失败(…)：…" when the store fails every chat alike (a full disk; a
                     // cause)
    PushRefused,     // a notice for the page refused at the backlog's bounds
    CaptureSkipped,  // a capture burst asked for within a second of the last one
    RequestRefused,  // a voice announcement or capture burst the user-interface thread had no
                     // room for, by what it asked ("自动截屏", "语音播报")
};
inline constexpr std::size_t kFrameLineSorts =
    static_cast<std::size_t>(FrameLine::RequestRefused) + 1;

class FrameLines {
public:
    static constexpr std::size_t kMostLineBytes =
        kQuotedFrameBytes + FailureKinds::kKindBytes + 512;

    // `now` is the clock the budget fills by (tests give their own; the runs go by the steady
    // clock).
    explicit FrameLines(LogBudget::Now now = &LogBudget::Clock::now);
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
    // A line of a sort without kinds that says why the bot stopped: make_line() is written whole
    // (cut to kMostLineBytes) whatever the sort's run and the budget, which is charged for it when
    // it holds anything (FailureRun::failed_whole).
    template <class MakeLine>
    void write_whole(FrameLine sort, MakeLine&& make_line) {
        of(sort).failed_whole(std::string_view(), [&](std::string_view) {
            return text_head(make_line(), kMostLineBytes);
        });
    }
    // A line of a sort without kinds that says why the bot stopped or lost its chat history,
    // `cause` naming what it tells (a kick or a refusal by its line, the store's failure by the
    // store and its error): written whole whatever the budget (write_whole) when it says something
    // new, that is unless a line of the same sort and cause was written so within the last
    // kCauseRepeat; otherwise the sort's way (write), counted while the budget is spent. Its
    // callers write one at most once a connection. Whatever a peer does, each cause is written
    // whole whatever the budget at most once a minute.
    template <class MakeLine>
    void write_cause(FrameLine sort, std::string_view cause, MakeLine&& make_line) {
        if (new_cause(sort, cause))
            write_whole(sort, make_line);
        else
            write(sort, make_line);
    }
    static constexpr std::chrono::seconds kCauseRepeat{60};

    FailureKinds& of(FrameLine sort) { return *runs_[static_cast<std::size_t>(sort)]; }
    LogBudget& budget() { return budget_; }

private:
    // True when `cause` of `sort` was not written whole within the last kCauseRepeat; it then
    // counts as written now.
    bool new_cause(FrameLine sort, std::string_view cause);

    const LogBudget::Now now_;
    LogBudget budget_;  // outlives the runs, which are destroyed first
    std::array<std::unique_ptr<FailureKinds>, kFrameLineSorts> runs_;
    std::mutex causes_mutex_;
    // When each cause was last written whole, those of the last kCauseRepeat only; guarded by
    // causes_mutex_.
    std::map<std::pair<FrameLine, std::string>, LogBudget::Clock::time_point> causes_;
};

// The bot's lines, shared by all its connections; made at the first call.
std::shared_ptr<FrameLines> bot_frame_lines();
// The program's end, once the bot's connections have ended: the bot's lines go away, so what they
// still count is written (the next call of bot_frame_lines() makes new ones).
void end_bot_frame_lines();
// Tests: the bot's next connections take new lines, whose budget fills by `now`; the old ones go
// away with the last connection that holds them.
void reset_bot_frame_lines_for_tests(LogBudget::Now now = &LogBudget::Clock::now);

}  // namespace roomcore
