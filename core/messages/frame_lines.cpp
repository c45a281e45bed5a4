/*
 * Gives each frame-line sort its own FailureKinds, whose count line is built from that sort's row
 * in kSorts, and makes all of them draw on one LogBudget. One process-wide FrameLines is shared by
 * the bot's connections. It is made on first request, and it can be replaced or dropped.
 * Separately, new_cause tells whether a cause of a sort is new within kCauseRepeat.
 */
#include "core/messages/frame_lines.h"

#include <mutex>
#include <string>
#include <utility>

#include "core/app/push_refusal.h"

namespace roomcore {
namespace {

constexpr LineForm kError{LogLevel::Error, false};
constexpr LineForm kErrorForced{LogLevel::Error, true};
constexpr LineForm kWarning{LogLevel::Warning, false};

// One row per sort: the line form its runs use and the pieces of its count line.
struct Sort {
    FrameLine sort;
    LineForm form;
    // The count line: `before` + kind + `after` for a sort by kind, `before` + `after` otherwise;
    // "{}" in `after` takes the number.
    const char* before;
    bool by_kind;
    const char* after;
};

// Every sort, in the order of FrameLine.
constexpr Sort kSorts[] = {
    {FrameLine::FrameFailed, kError, "消息解析失败(", true, ")：又有{}条消息未能处理"},
    {FrameLine::Kicked, kError, "踢出消息", false, "：又有{}条踢出消息未逐条记录"},
    {FrameLine::Muted, kError, "禁言消息", false, "：又有{}条禁言消息未逐条记录"},
    {FrameLine::Unmuted, kError, "取消禁言消息", false, "：又有{}条取消禁言消息未逐条记录"},
    {FrameLine::Refusal, kErrorForced, "", true, "：又有{}条同样的状态消息未逐条记录"},
    {FrameLine::OtherStatus, kErrorForced, "其它状态消息", false,
     "：又有{}条其它状态消息未逐条记录"},
    {FrameLine::PrivateChat, kWarning, "私聊消息", false, "：又有{}条私聊消息未逐条记录"},
    {FrameLine::SystemMessage, kError, "系统消息", false, "：又有{}条系统消息未逐条记录"},
    {FrameLine::EntrantExt, kError, "ext信息提取失败(", true, ")：又有{}条ext信息未能提取"},
    {FrameLine::MysteryExt, kError, "神秘嘉宾ext信息提取失败(", true,
     ")：又有{}条神秘嘉宾ext信息未能提取"},
    {FrameLine::LoginRefused, kError, "登陆认证失败", false, "：又有{}条登陆认证应答未逐条记录"},
    {FrameLine::AiChat, kError, "智能聊天回复内容获取失败", false, "：又有{}条消息未能获取回复"},
    {FrameLine::BlankMessage, kError, "发言内容不能为空", false, "：又有{}条空消息未发送"},
    {FrameLine::SendFailed, kError, "自动回复消息发送失败(", true, ")：又有{}条消息未能发送"},
    {FrameLine::ChatNotStored, kError, "弹幕保存失败(", true, ")：又有{}条弹幕未能保存"},
    {FrameLine::HistoryStorage, kError, "弹幕保存失败", false, "：又有{}条弹幕未能保存"},
    {FrameLine::PushRefused, kWarning, kPushRefused, false, "：又有{}条推送未送达页面"},
    {FrameLine::CaptureSkipped, kWarning, "自动截屏一秒内只开始一次", false,
     "：又有{}次自动截屏未开始"},
    {FrameLine::RequestRefused, kWarning, "界面线程积压已满，请求未送达(", true,
     ")：又有{}条请求未送达"},
};
// Together with in_order below, this makes row i the row of the sort whose value is i, so runs_
// indexed by a sort's value gets that sort's text and form.
static_assert(std::size(kSorts) == kFrameLineSorts);

constexpr bool in_order() {
    for (std::size_t i = 0; i < kFrameLineSorts; ++i) {
        if (static_cast<std::size_t>(kSorts[i].sort) != i)
            return false;
    }
    return true;
}
static_assert(in_order());

struct BotLines {
    std::mutex mutex;
    std::shared_ptr<FrameLines> lines;  // guarded by mutex
};

BotLines& bot_lines() {
    // Never destroyed: connections may still end while the process exits.
    static BotLines* const lines = new BotLines;
    return *lines;
}

// Makes `next` the bot's lines; the old ones go away (writing what they count) outside the lock.
void replace_bot_lines(std::shared_ptr<FrameLines> next) {
    // Holds the old lines until the function returns, after the lock_guard's scope has closed, so
    // their final count lines are written without bot_lines().mutex held.
    std::shared_ptr<FrameLines> old;
    {
        std::lock_guard lock(bot_lines().mutex);
        old = std::exchange(bot_lines().lines, std::move(next));
    }
}

}  // namespace

// budget_ is built from now_ after now_ was moved into, so now_ must be declared before budget_
// among the members.
FrameLines::FrameLines(LogBudget::Now now) : now_(std::move(now)), budget_(now_) {
    for (const Sort& sort : kSorts) {
        runs_[static_cast<std::size_t>(sort.sort)] = std::make_unique<FailureKinds>(
            [sort](std::string_view kind) {
                std::string text = sort.before;
                if (sort.by_kind)
                    text += kind;
                return text + sort.after;
            },
            sort.form, &budget_);
    }
}

// The runs' own destructors log what they still count.
FrameLines::~FrameLines() = default;

bool FrameLines::new_cause(FrameLine sort, std::string_view cause) {
    const LogBudget::Clock::time_point now = now_();
    std::lock_guard lock(causes_mutex_);
    // Drops causes first written kCauseRepeat or longer ago, so such a cause counts as new again.
    std::erase_if(causes_,
                  [&](const auto& written) { return now - written.second >= kCauseRepeat; });
    // try_emplace keeps the first time, so repeats within the window return false and do not
    // extend it.
    return causes_.try_emplace({sort, std::string(cause)}, now).second;
}

std::shared_ptr<FrameLines> bot_frame_lines() {
    std::lock_guard lock(bot_lines().mutex);
    // Made lazily. Callers keep the shared_ptr they got, so a replacement does not pull lines from
    // under a connection.
    if (!bot_lines().lines)
        bot_lines().lines = std::make_shared<FrameLines>();
    return bot_lines().lines;
}

void end_bot_frame_lines() {
    // A later bot_frame_lines call makes fresh lines.
    replace_bot_lines(nullptr);
}

void reset_bot_frame_lines_for_tests(LogBudget::Now now) {
    replace_bot_lines(std::make_shared<FrameLines>(std::move(now)));
}

}  // namespace roomcore
