// The bytes of log the bot may write over all its room connections: the budget's arithmetic, the
// lines of every sort drawing on it, the order in which the counts that wait for it are written,
// the counts written at the program's end, and the lines that say why the bot stopped, which are
// written whole whatever it holds.

#include "core/messages/log_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/common/json_text.h"
#include "core/messages/dispatcher.h"
#include "core/messages/failure_run.h"
#include "core/messages/frame_lines.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using namespace std::chrono_literals;

using test::FakeClock;

constexpr std::int64_t kFull = LogBudget::kFullBytes;
constexpr std::int64_t kLayout = LogBudget::kLayoutBytes;
// The time one byte takes to come back, rounded up.
constexpr std::int64_t kNanosPerByte =
    (1'000'000'000 + LogBudget::kBytesPerSecond - 1) / LogBudget::kBytesPerSecond;

struct BudgetStep {
    const char* what;
    std::chrono::nanoseconds advance{0};
    std::optional<std::size_t> spend{};  // a line's message bytes
    bool spent = true;                   // what spend() answers
    std::int64_t level = 0;              // afterwards
    std::optional<std::int64_t> wait_ns{};
};

// One run through the steps, each starting where the one before ended.
// What is owed after a line of 5,000 bytes written with 1,024 left.
constexpr std::int64_t kOwed = 1024 - 5000 - kLayout;

// One run through the steps, each starting where the one before ended.
const BudgetStep kBudgetSteps[] = {
    {"starts full", 0ns, std::nullopt, true, kFull, 0},
    {"a line costs its message and the layout", 0ns, 1000, true, kFull - 1000 - kLayout, 0},
    {"spent down to nothing", 0ns, kFull - 1000 - 2 * kLayout, true, 0, kNanosPerByte},
    {"nothing left: refused, nothing taken", 0ns, 1, false, 0, kNanosPerByte},
    // 1,024 bytes after a second; a line longer than what is left is still written, and owed.
    {"a line may overdraw", 1s, 5000, true, kOwed,
     ((1 - kOwed) * 1'000'000'000LL + LogBudget::kBytesPerSecond - 1) / LogBudget::kBytesPerSecond},
    {"while owing, refused", 2s, 1, false, kOwed + 2048, std::nullopt},
    {"half a millisecond holds no whole byte", 500us, std::nullopt, true, kOwed + 2048,
     std::nullopt},
    {"its fraction is not lost", 500us, std::nullopt, true, kOwed + 2049, std::nullopt},
    {"it fills up to full only", 1000s, std::nullopt, true, kFull, 0},
};

TEST(LogBudgetArithmetic, FillsBySecondsAndNeverPastFull) {
    FakeClock clock;
    LogBudget budget(clock.source());
    for (const BudgetStep& step : kBudgetSteps) {
        SCOPED_TRACE(step.what);
        clock.advance(step.advance);
        if (step.spend) {
            EXPECT_EQ(budget.spend(*step.spend), step.spent);
        }
        EXPECT_EQ(budget.level(), step.level);
        if (step.wait_ns) {
            EXPECT_EQ(budget.wait().count(), *step.wait_ns);
        }
    }
}

// ---- every sort of the bot's lines on one budget ------------------------------------------------

using test::letters;

bool by_kind(FrameLine sort) {
    switch (sort) {
        case FrameLine::FrameFailed:
        case FrameLine::Refusal:
        case FrameLine::EntrantExt:
        case FrameLine::MysteryExt:
        case FrameLine::SendFailed:
        case FrameLine::ChatNotStored:
            return true;
        default:
            return false;
    }
}

const std::string kCountWord = "：又有";

// The number a count line tells; nothing for a whole line.
std::optional<std::uint64_t> count_of(const std::string& message) {
    const auto word = message.rfind(kCountWord);
    if (word == std::string::npos)
        return std::nullopt;
    std::size_t at = word + kCountWord.size();
    std::uint64_t n = 0;
    bool digits = false;
    for (; at < message.size() && message[at] >= '0' && message[at] <= '9'; ++at, digits = true)
        n = n * 10 + static_cast<std::uint64_t>(message[at] - '0');
    return digits ? std::optional(n) : std::nullopt;
}

// The write number a whole line of the test tells of ("#<n> …").
std::optional<std::size_t> write_of(const std::string& message) {
    const auto hash = message.find('#');
    const auto space = message.find(' ', hash);
    if (hash == std::string::npos || space == std::string::npos)
        return std::nullopt;
    return std::stoul(message.substr(hash + 1, space - hash - 1));
}

// Waits for `done`, polling, for at most 20 seconds; false when it did not come.
template <class Done>
bool wait_for_20s(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class FrameLinesBudget : public ::testing::Test {
protected:
    void SetUp() override { test::reset_test_config(); }
};

// Lines of every sort, several kinds of the sorts by kind, each quoting 4,700 letters, far more
// than the budget holds: the first ones are written whole until it is spent, then every sort and
// kind only counts, new runs included, and its count lines wait too. Once the budget comes back,
// a new run is whole again and the counts are written; whatever is counted when the lines' owner
// ends is written then, so every line is told, whole or in a count.
TEST_F(FrameLinesBudget, OnceSpentEverySortOnlyCountsUntilTheBudgetComesBack) {
    FakeClock clock;
    test::LogTail tail;
    std::size_t writes = 0;
    std::size_t whole_before = 0;
    {
        FrameLines lines(clock.source());
        const auto write = [&](FrameLine sort, const std::string& kind) {
            const std::size_t n = writes++;
            lines.write(sort, kind, [&](std::string_view head) {
                return "第" + std::to_string(static_cast<int>(sort)) + "类(" + std::string(head) +
                       ")：#" + std::to_string(n) + " " +
                       letters(4700, static_cast<std::uint32_t>(n));
            });
        };
        // The first round alone spends the budget (36 lines of about 4.8 KB).
        for (int round = 0; round < 3; ++round) {
            for (std::size_t s = 0; s < kFrameLineSorts; ++s) {
                const auto sort = static_cast<FrameLine>(s);
                for (int k = 0; k < (by_kind(sort) ? 4 : 1); ++k)
                    write(sort, by_kind(sort) ? "失败种类" + std::to_string(round * 4 + k) : "");
            }
        }
        EXPECT_LE(lines.budget().level(), 0);

        // The whole lines are the first writes, in order, and hold about the budget's bytes.
        const auto raw = tail.raw();
        const auto messages = tail.messages();
        ASSERT_EQ(raw.size(), messages.size());
        std::size_t whole_bytes = 0;
        std::size_t longest = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ASSERT_FALSE(count_of(messages[i])) << "a count line while the budget is spent";
            EXPECT_EQ(write_of(messages[i]), std::optional(i)) << messages[i].substr(0, 80);
            whole_bytes += raw[i].size() + 1;
            longest = std::max(longest, raw[i].size() + 1);
        }
        whole_before = messages.size();
        EXPECT_LT(whole_before, writes);
        EXPECT_LE(whole_bytes, static_cast<std::size_t>(kFull) + longest);
        EXPECT_GT(whole_bytes + longest, static_cast<std::size_t>(kFull));

        // Counts are due a second after their runs began; the budget, standing still, holds
        // them back (a writer that has looked by now has found nothing to spend).
        std::this_thread::sleep_for(FailureRun::kCountEvery + 200ms);
        for (const auto& message : tail.messages())
            ASSERT_FALSE(count_of(message)) << message.substr(0, 120);

        // The budget comes back: a new run is whole at once, and the counts are written, the
        // runs that waited longest first.
        clock.advance(100s);
        write(FrameLine::FrameFailed, "新的失败");
        std::vector<std::string> whole_after;
        for (const auto& message : tail.messages()) {
            if (!count_of(message))
                whole_after.push_back(message);
        }
        ASSERT_EQ(whole_after.size(), whole_before + 1);
        EXPECT_EQ(write_of(whole_after.back()), std::optional(writes - 1));
        EXPECT_TRUE(wait_for_20s([&] {
            const auto now = tail.messages();
            return std::any_of(now.begin(), now.end(),
                               [](const std::string& m) { return count_of(m).has_value(); });
        }));
    }
    // Every write told: whole, or in a count.
    std::uint64_t told = 0;
    std::size_t whole = 0;
    for (const auto& message : tail.messages()) {
        if (const auto count = count_of(message)) {
            told += *count;
        } else {
            ++told;
            ++whole;
        }
    }
    EXPECT_EQ(whole, whole_before + 1);
    EXPECT_EQ(told, writes);
}

// ---- the order of the counts that wait ---------------------------------------------------------

// Counts that wait for a spent budget are written once it comes back, the count of the run that
// has waited longest first (the README's order): a budget that comes back a little at a time is
// shared out among the runs in turn, never kept by the newest ones.
TEST_F(FrameLinesBudget, CountsThatWaitAreWrittenOldestRunFirst) {
    FakeClock clock;
    LogBudget budget(clock.source());
    // Spent far down: the count writer, refused, waits about 100 s before it looks again, so the
    // budget comes back below while it waits, not in the middle of its look.
    ASSERT_TRUE(budget.spend(kFull + 100'000));
    test::LogTail tail;
    {
        std::vector<std::unique_ptr<FailureRun>> runs;
        for (const std::string name : {"甲", "乙", "丙"}) {
            runs.push_back(std::make_unique<FailureRun>(name + "：又有{}次", LineForm{}, &budget));
            // Both counted: the budget refuses the first line too.
            runs.back()->failed([&] { return name + "：第一次"; });
            runs.back()->failed([] { return std::string("never built"); });
            std::this_thread::sleep_for(50ms);
        }
        // All three counts are due, and refused.
        std::this_thread::sleep_for(FailureRun::kCountEvery + 500ms);
        ASSERT_TRUE(tail.messages().empty());

        clock.advance(1000s);
        // A fourth run's count wakes the writer, which then finds the three due.
        FailureRun waker("丁：又有{}次", LineForm{}, &budget);
        waker.failed([] { return std::string("丁：第一次"); });
        waker.failed([] { return std::string("never built"); });
        ASSERT_TRUE(wait_for_20s([&] { return tail.messages().size() >= 4; }));
        EXPECT_EQ(tail.messages(), (std::vector<std::string>{"丁：第一次", "甲：又有2次",
                                                             "乙：又有2次", "丙：又有2次"}));
    }
}

// ---- the bot's lines at the program's end ------------------------------------------------------

// The program's end (end_bot_frame_lines, in the shutdown) writes what the bot's lines still
// count, whatever the budget: counts waiting for a spent budget are written then, at once.
TEST_F(FrameLinesBudget, TheBotsCountsAreWrittenAtItsEndWhateverTheBudget) {
    // The bot's lines on a budget that never fills again; fresh ones for the tests after.
    reset_bot_frame_lines_for_tests([at = LogBudget::Clock::now()] { return at; });
    struct FreshLinesAfter {
        ~FreshLinesAfter() { reset_bot_frame_lines_for_tests(); }
    } fresh_lines_after;
    {
        const auto lines = bot_frame_lines();
        test::spend_with_a_burst(*lines);
        for (int i = 0; i < 5; ++i)
            lines->write(FrameLine::Muted, [] { return std::string("已被 房管(9) 禁言 60 秒"); });
        for (int i = 0; i < 3; ++i) {
            lines->write(FrameLine::FrameFailed, "KeyError('giftid')",
                         [](std::string_view head) { return "消息解析失败(" + std::string(head); });
        }
    }
    test::LogWatch log;
    std::this_thread::sleep_for(FailureRun::kCountEvery + 200ms);
    ASSERT_TRUE(log.new_lines().empty()) << "a count written from a spent budget";

    end_bot_frame_lines();
    std::vector<test::LoggedLine> counts = log.new_lines();
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return a.text < b.text; });
    EXPECT_EQ(counts, (std::vector<test::LoggedLine>{
                          test::transformed_line(
                              "ERROR", "消息解析失败(KeyError('giftid'))：又有3条消息未能处理"),
                          test::transformed_line("ERROR", "禁言消息：又有5条禁言消息未逐条记录"),
                      }));
}

// ---- lines that say why the bot stopped ---------------------------------------------------------

// The kick of the bot, in its four forms.
struct KickCase {
    const char* name;
    std::int64_t expire;
    std::string line;  // empty: "其它未知801消息：" and the frame
};

const KickCase kKicks[] = {
    {"AnHour", 3600, "已被 房管(9) 踢出直播间 1 小时！"},
    {"ThirtyDays", 2592000, "已被 房管(9) 踢出直播间 30 天！"},
    {"Blacklisted", 0, "已被 房管(9) 加入进房黑名单！"},
    {"ForAnUnknownTime", 5, ""},
};

std::string kick_frame(std::int64_t expire) {
    return R"({"cmd":801,"content":{"content":{"userid":300300,"expiretime":)" +
           std::to_string(expire) + R"(,"fromnickname":"房管","fromuserid":9}}})";
}

// Once a burst has spent the budget, every sort only counts; the kick still says who kicked the
// bot and for how long, whole, in its level and form, and its notice is one the page's backlog
// never refuses. It comes once a connection: a second kick of the same connection goes the sort's
// way (counted, the budget being spent), and a new connection's kick, another one, is whole again
// (the same one within a minute says nothing new: see the test after).
TEST_F(FrameLinesBudget, AKickIsWrittenWholeOnceAConnectionWhateverTheBudget) {
    const auto lines = test::lines_on_a_standing_clock();
    test::spend_with_a_burst(*lines);
    ASSERT_LE(lines->budget().level(), 0);
    for (const KickCase& c : kKicks) {
        SCOPED_TRACE(c.name);
        config().set("/status", 0);
        test::RoomRecorder connection(lines);
        test::LogWatch log;
        const std::string frame = kick_frame(c.expire);
        handler_data(connection, frame);
        const std::string line =
            c.line.empty()
                ? "其它未知801消息：" + json_text(parse_json(frame), JsonSeparators::Spaced, false)
                : c.line;
        EXPECT_EQ(log.new_lines(),
                  std::vector<test::LoggedLine>{test::transformed_line("ERROR", line)});
        EXPECT_EQ(config().get("/status"), 2);
        if (c.line.empty()) {
            EXPECT_TRUE(connection.notices.empty());
        } else {
            EXPECT_EQ(
                connection.kept_notices,
                (std::vector<std::pair<int, Json>>{{1, Json{{"code", 100801}, {"msg", c.line}}}}));
            EXPECT_EQ(connection.notices, connection.kept_notices);
        }

        log.mark();
        handler_data(connection, frame);
        EXPECT_TRUE(log.new_lines().empty());
    }
}

// Kicks of the bot's connections one after another (the bot started again after each), on the
// budget's clock, the budget spent before each: the first time a kick says what it says, and once
// a minute has passed since that was last written whole, it is whole whatever the budget; the same
// kick within that minute says nothing new and goes the sort's way (counted, the budget being
// spent), while another kick is whole. When the lines go away, the counts tell the others.
struct CauseStep {
    const char* what;
    std::chrono::seconds advance;
    std::int64_t expire;  // of the kick
    bool whole;
};

const CauseStep kCauseSteps[] = {
    {"a kick", 0s, 3600, true},
    {"the same kick half a minute later", 30s, 3600, false},
    {"another kick", 0s, 2592000, true},
    {"the same kick a second short of its minute", 29s, 3600, false},
    {"the same kick a minute after it was written whole", 1s, 3600, true},
    {"the other kick within its minute", 0s, 2592000, false},
    {"the same kick again within its new minute", 59s, 3600, false},
};

TEST_F(FrameLinesBudget, AKickThatSaysNothingNewWithinAMinuteGoesItsSortsWay) {
    FakeClock clock;
    test::LogTail tail;
    {
        const auto lines = std::make_shared<FrameLines>(clock.source());
        for (const CauseStep& step : kCauseSteps) {
            SCOPED_TRACE(step.what);
            clock.advance(step.advance);
            // What the budget gained meanwhile is spent, without a line.
            lines->budget().spend(
                static_cast<std::size_t>(std::max<std::int64_t>(lines->budget().level(), 0)));
            ASSERT_LE(lines->budget().level(), 0);
            config().set("/status", 0);
            test::RoomRecorder connection(lines);
            test::LogWatch log;
            handler_data(connection, kick_frame(step.expire));
            const std::string line = step.expire == 3600 ? "已被 房管(9) 踢出直播间 1 小时！"
                                                         : "已被 房管(9) 踢出直播间 30 天！";
            // The count writer may write a count meanwhile, from what the budget gained.
            std::vector<test::LoggedLine> kicks = log.new_lines();
            std::erase_if(kicks,
                          [](const test::LoggedLine& l) { return count_of(l.text).has_value(); });
            EXPECT_EQ(kicks, step.whole ? std::vector<test::LoggedLine>{test::transformed_line(
                                              "ERROR", line)}
                                        : std::vector<test::LoggedLine>{});
            // The page hears of every kick.
            EXPECT_EQ(connection.kept_notices.size(), 1u);
        }
    }
    std::uint64_t told = 0;
    for (const auto& message : tail.messages())
        told += count_of(message).value_or(1);
    EXPECT_EQ(told, std::size(kCauseSteps));
}

}  // namespace
}  // namespace roomcore
