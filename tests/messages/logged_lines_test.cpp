// What the room message handling writes to the log, and in which form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/messages/chat_history.h"
#include "core/messages/dispatcher.h"
#include "core/messages/failure_kinds.h"
#include "core/messages/failure_run.h"
#include "core/messages/send_loop.h"
#include "core/messages/welcome_cache.h"
#include "core/protect/log_transform.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

// Waits for `done`, polling, for at most ten seconds; false when it did not come.
template <class Done>
bool wait_for_10s(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LoggedLines : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_test_config();
        config().set("/status", 0);
    }
    test::RoomRecorder room;
};

TEST_F(LoggedLines, DispatcherLines) {
    test::LogTail tail;
    handler_data(room, "H");
    EXPECT_TRUE(tail.raw().empty());

    handler_data(
        room,
        R"({"cmd":501,"content":{"content":{"senderid":861917877,"receiverid":300300,"chatmsg":"系统通知"}}})");
    handler_data(
        room,
        R"({"cmd":201,"content":{"ext":"%7Bbad","content":{"userid":7,"richlevel":1,"nickname":"n","wellcomes":"w"}}})");
    const auto messages = tail.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "系统消息：系统通知");
    // The second line names the decoding failure and then the ext text.
    EXPECT_TRUE(messages[1].starts_with("ext信息提取失败(JSONDecodeError('")) << messages[1];
    EXPECT_TRUE(messages[1].ends_with("'))：%7Bbad")) << messages[1];
    EXPECT_EQ(tail.levels(), (std::vector<std::string>{"ERROR", "ERROR"}));
    // The entrant is welcomed all the same, without what the ext would tell.
    const auto queued = room.messages();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].text, "w，欢迎『 n 』手机[/鼓掌]");
}

// A system message without its text fails like any frame that lacks a value, each one alike,
// whether or not a run of system messages goes on: it neither begins nor joins the run, so the
// next one with a text is whole, and within a run it is not counted as a message told.
TEST_F(LoggedLines, ASystemMessageWithoutItsTextFailsAndLeavesTheNextWhole) {
    test::LogTail tail;
    const std::string without =
        R"({"cmd":501,"content":{"content":{"senderid":861917877,"receiverid":300300}}})";
    const auto failure_of_without = [&] {
        try {
            handler_data(room, without);
        } catch (const std::exception& error) {
            return describe_failure(error);
        }
        return std::string();
    };
    const std::string missing = R"(KeyError('\'chatmsg\''))";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failure_of_without(), missing) << "frame " << i << " before the run";
    handler_data(
        room,
        R"({"cmd":501,"content":{"content":{"senderid":243274997,"receiverid":300300,"chatmsg":"通知"}}})");
    EXPECT_EQ(tail.messages(), std::vector<std::string>{"系统消息：通知"});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(failure_of_without(), missing) << "frame " << i << " within the run";
}

TEST_F(LoggedLines, AFullHistoryQueueLogsTheFirstLossThenTheCount) {
    room.history_open = true;
    while (room.chat_queue.put(ChatQueueEnd{})) {
    }
    const auto chat = [](int i) {
        return R"({"cmd":501,"content":{"time":1,"roomid":100100,"content":{"senderid":7,)"
               R"("receiverid":0,"sendername":"s","receivername":"r","chatmsg":"m)" +
               std::to_string(i) + R"("}}})";
    };
    test::LogTail tail;
    for (int i = 0; i < 500; ++i)
        handler_data(room, chat(i));
    EXPECT_EQ(tail.messages(), std::vector<std::string>{"弹幕保存失败('m0')：Full('')"});
    // Room in the queue again for one chat (the writer took a batch): the run goes on, so the
    // next refusal is counted with the others, not shown whole (a flood that flips the queue
    // between full and accepting would otherwise write a whole line at every flip).
    ASSERT_TRUE(room.chat_queue.try_take());
    handler_data(room, chat(500));
    handler_data(room, chat(501));
    EXPECT_EQ(tail.messages(), std::vector<std::string>{"弹幕保存失败('m0')：Full('')"});
    ASSERT_TRUE(wait_for_10s([&] { return tail.messages().size() == 2; }));
    EXPECT_EQ(tail.messages(), (std::vector<std::string>{
                                   "弹幕保存失败('m0')：Full('')",
                                   "弹幕保存失败(Full(''))：又有500条弹幕未能保存",
                               }));
}

// The count is written when it is due although no failure follows (a burst, then silence), and
// what is counted after it when the owner ends. Failures less than a second apart belong to one
// run however long it lasts: only its first is whole.
TEST_F(LoggedLines, ALastingFailureRunIsCountedOnceASecondAndWhenItsOwnerEnds) {
    test::LogTail tail;
    std::int64_t failures = 0;
    {
        FailureRun run("失败：又有{}次");
        const auto began = std::chrono::steady_clock::now();
        run.failed([] { return std::string("失败：第一次"); });
        ++failures;
        // A failure every tenth of a second until the first count line comes.
        while (tail.messages().size() < 2 &&
               std::chrono::steady_clock::now() < began + std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            run.failed([] { return std::string("never built"); });
            ++failures;
        }
        // Once a second (the README's figure): not before.
        EXPECT_GE(std::chrono::steady_clock::now() - began, FailureRun::kCountEvery);
        run.failed([] { return std::string("never built"); });
        ++failures;
    }
    const auto messages = tail.messages();
    ASSERT_EQ(messages.size(), 3u) << ::testing::PrintToString(messages);
    EXPECT_EQ(messages[0], "失败：第一次");
    const std::string count_head = "失败：又有";
    std::int64_t counted = 0;
    for (std::size_t i = 1; i < messages.size(); ++i) {
        ASSERT_TRUE(messages[i].starts_with(count_head) && messages[i].ends_with("次"))
            << messages[i];
        counted += std::stoll(messages[i].substr(count_head.size()));
    }
    EXPECT_EQ(counted, failures - 1);
}

// A run ends once a second has passed without a failure and its count is written: the next
// failure is whole again.
TEST_F(LoggedLines, AFailureRunEndsAfterAQuietSecond) {
    test::LogTail tail;
    FailureRun run("失败：又有{}次");
    run.failed([] { return std::string("失败：第一次"); });
    run.failed([] { return std::string("never built"); });
    EXPECT_FALSE(run.over());
    ASSERT_TRUE(wait_for_10s([&] { return run.over(); }));
    run.failed([] { return std::string("失败：又一次"); });
    EXPECT_EQ(tail.messages(),
              (std::vector<std::string>{"失败：第一次", "失败：又有1次", "失败：又一次"}));
}

// A first line whose making throws (a value it quotes is missing) begins no run: the failure goes
// on to the caller, and the next failure is logged whole, not counted into a run nobody saw begin.
TEST_F(LoggedLines, AFirstLineWhoseMakingThrowsBeginsNoRun) {
    test::LogTail tail;
    {
        FailureRun run("失败：又有{}次");
        for (int i = 0; i < 2; ++i) {
            EXPECT_THROW(run.failed([]() -> std::string { throw Failure("KeyError", "'值'"); }),
                         Failure);
        }
        EXPECT_TRUE(run.over());
        run.failed([] { return std::string("失败：第一次"); });
        run.failed([] { return std::string("never built"); });
    }
    EXPECT_EQ(tail.messages(), (std::vector<std::string>{"失败：第一次", "失败：又有1次"}));
}

// What a program writes to its standard error while this lives, read as it comes.
class StderrPipe {
public:
    StderrPipe() {
        std::fflush(stderr);
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("no pipe");
        saved_ = ::dup(2);
        ::dup2(fds_[1], 2);
    }
    ~StderrPipe() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::close(fds_[1]);
        ::close(fds_[0]);
    }
    StderrPipe(const StderrPipe&) = delete;
    StderrPipe& operator=(const StderrPipe&) = delete;

    // Waits (bounded) until a console line of the log reads `line` once made plain.
    bool wait_for_console_line(const std::string& line, std::chrono::seconds timeout) {
        const auto give_up = std::chrono::steady_clock::now() + timeout;
        std::string text;
        char buffer[4096];
        for (;;) {
            for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = text.find('\n')) != std::string::npos;) {
                if (console_line_plain(text.substr(0, end)) == line)
                    return true;
                text.erase(0, end + 1);
            }
            if (std::chrono::steady_clock::now() > give_up)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// A count line that does not reach the log (the disk is full) leaves its failures counted: the run
// goes on until a count line is written, here at the owner's end once the disk takes lines again.
// The line of the run's first failure, lost too, is counted with them.
TEST_F(LoggedLines, AFailureRunKeepsItsCountUntilALineReachesTheLog) {
    test::LogTail tail;
    {
        FailureRun run("失败：又有{}次");
        {
            test::FileSizeLimit full(std::filesystem::file_size(log_file_path()));
            StderrPipe console;
            run.failed([] { return std::string("失败：第一次"); });
            run.failed([] { return std::string("never built"); });
            run.failed([] { return std::string("never built"); });
            // Its count line comes when it is due, and cannot be written.
            ASSERT_TRUE(console.wait_for_console_line("ERROR:root:失败：又有3次",
                                                      std::chrono::seconds(10)));
        }
        EXPECT_TRUE(tail.messages().empty());
    }
    std::vector<test::LoggedLine> lines;
    for (const auto& line : tail.raw())
        lines.push_back(test::logged_line(line));
    // Before it, the log's own line on the two lines it lost.
    EXPECT_EQ(lines, (std::vector<test::LoggedLine>{
                         test::transformed_line("ERROR", "日志写入失败：此前有2行日志未能写入"),
                         test::transformed_line("ERROR", "失败：又有3次")}));
}

// A kind may quote what a peer sent, so a peer can make new kinds without end: past the first 16
// kinds (the README's bound), the kinds share one run, its first failure whole and the others
// counted with it. A kind holding "{}" keeps it in its count line.
TEST_F(LoggedLines, FailureKindsPastTheirBoundShareOneRun) {
    constexpr std::size_t kFollowed = 16;
    constexpr std::size_t kKinds = kFollowed + 4;
    const auto kind_of = [](std::size_t k) { return "值{}" + std::to_string(k); };
    test::LogTail tail;
    {
        FailureKinds kinds(
            [](std::string_view kind) { return "失败(" + std::string(kind) + ")：又有{}次"; });
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < kKinds; ++k) {
                kinds.failed(kind_of(k), [](std::string_view kind) {
                    return "失败(" + std::string(kind) + ")：第一次";
                });
            }
        }
    }
    std::vector<std::string> whole;
    std::vector<std::string> counts;
    for (std::size_t k = 0; k < kFollowed; ++k) {
        whole.push_back("失败(" + kind_of(k) + ")：第一次");
        counts.push_back("失败(" + kind_of(k) + ")：又有2次");
    }
    whole.push_back("失败(" + kind_of(kFollowed) + ")：第一次");
    counts.push_back("失败(其他)：又有11次");
    const auto messages = tail.messages();
    ASSERT_EQ(messages.size(), whole.size() + counts.size()) << ::testing::PrintToString(messages);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + whole.size()), whole);
    // The counts come when the owner ends, in the order the kinds are kept.
    EXPECT_THAT(std::vector<std::string>(messages.begin() + whole.size(), messages.end()),
                ::testing::UnorderedElementsAreArray(counts));
}

// A clock ahead of the steady clock by what a test adds to it: the runs' seconds pass when the
// test says so (the count writer, which waits by the steady clock, then writes a count later than
// it is due, never too early).
class AheadClock {
public:
    void advance(std::chrono::nanoseconds by) { ahead_ += by.count(); }
    FailureRun::Now source() {
        return
            [this] { return FailureRun::Clock::now() + std::chrono::nanoseconds(ahead_.load()); };
    }

private:
    std::atomic<std::int64_t> ahead_{0};
};

// The 16 kinds followed keep their places while failures of further kinds keep coming, also
// once their own runs have gone quiet for a second: a peer that makes a new kind with every frame
// gets its first 17 lines whole and then only counts (the README's figure), not 16 whole lines
// more for every quiet second of the kinds followed.
TEST_F(LoggedLines, FailureKindsKeepTheirPlacesWhileFurtherKindsKeepComing) {
    constexpr std::size_t kFollowed = 16;
    AheadClock clock;
    test::LogTail tail;
    std::vector<std::string> whole;
    {
        FailureKinds kinds(
            [](std::string_view kind) { return "失败(" + std::string(kind) + ")：又有{}次"; },
            LineForm{}, nullptr, clock.source());
        const auto fail = [&](const std::string& kind) {
            kinds.failed(kind, [](std::string_view head) {
                return "失败(" + std::string(head) + ")：第一次";
            });
        };
        for (std::size_t k = 0; k < kFollowed; ++k)
            fail("种类" + std::to_string(k));
        // A new kind every tenth of a second for three seconds.
        for (int i = 0; i < 30; ++i) {
            fail("新种类" + std::to_string(i));
            clock.advance(std::chrono::milliseconds(100));
        }
        for (const auto& message : tail.messages()) {
            if (message.ends_with("：第一次"))
                whole.push_back(message);
        }
    }
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < kFollowed; ++k)
        expected.push_back("失败(种类" + std::to_string(k) + ")：第一次");
    expected.push_back("失败(新种类0)：第一次");
    EXPECT_EQ(whole, expected);
}

TEST_F(LoggedLines, StatusMessagesUseTheForcedTransform) {
    config().set("/is_enc_log", 0);
    test::LogTail tail;
    handler_data(room, R"({"cmd":901,"content":{"errorno":605,"type":2}})");
    handler_data(
        room,
        R"({"cmd":802,"content":{"content":{"userid":300300,"fromnickname":"管","fromuserid":9,"bantime":60}}})");
    const auto raw = tail.raw();
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].find("发言频率太高"), std::string::npos);  // transformed although switched off
    EXPECT_NE(raw[1].find("已被 管(9) 禁言 60 秒"), std::string::npos);  // plain: the switch is off
    EXPECT_EQ(tail.messages()[0], "发言频率太高");
}

class PacedClockRoom : public test::RoomRecorder {
public:
    void sleep_ms(std::int64_t ms) override { now_ms += ms + overrun_ms; }
    std::int64_t now_ms = 1'700'000'000'000;
    std::int64_t overrun_ms = 0;
};

TEST_F(LoggedLines, SendLoopLines) {
    PacedClockRoom paced;
    clock::set_wall_clock_for_tests([&] { return static_cast<double>(paced.now_ms) / 1000.0; });
    SendLoop loop(paced);
    ASSERT_TRUE(loop.start());
    config().set("/is_enc_log", 0);
    test::LogTail tail;
    loop.step(BotMessage{501, 0, "a", 1}, 0);
    paced.overrun_ms = 500;
    loop.step(BotMessage{501, 0, "b", 1}, 0);
    EXPECT_TRUE(tail.raw().empty());
    paced.overrun_ms = 501;
    loop.step(BotMessage{501, 0, "c", 1}, 0);
    loop.step(BotMessage{501, 0, "   ", 1}, 0);
    clock::set_wall_clock_for_tests(nullptr);
    EXPECT_EQ(tail.messages(), (std::vector<std::string>{"---> 发送弹幕等待超时(ms)：2200 - 501",
                                                         "发言内容不能为空"}));
    EXPECT_EQ(tail.levels(), (std::vector<std::string>{"WARNING", "ERROR"}));
    EXPECT_EQ(tail.raw()[0].find("发送弹幕"), std::string::npos);  // always transformed
}

TEST_F(LoggedLines, HistoryOpeningFailure) {
    test::TempDir dir;
    config().set("/ch_path", (dir.path() / "no such folder").string());
    test::LogTail tail;
    room.chat_queue.put(ChatQueueEnd{});
    save_chat(room);
    const auto messages = tail.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("弹幕历史记录功能加载失败(" +
                                    (dir.path() / "no such folder" / "xrq").string() +
                                    ")：OperationalError('unable to open database file')",
                                0),
              0u)
        << messages[0];
}

}  // namespace
}  // namespace roomcore
