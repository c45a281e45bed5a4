// Rooms that misbehave: a message whose fragments never end, pings as fast as the socket takes them
// from a peer that reads nothing, a huge frame that is not JSON, and a loss while both queues of
// the connection are full. The bot keeps running, its memory and its log lines stay bounded, and
// no thread of an ended connection is left waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <thread>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/sqlite_db.h"
#include "core/common/text_head.h"
#include "core/messages/chat_history.h"
#include "core/messages/failure_run.h"
#include "core/messages/frame_lines.h"
#include "core/messages/log_budget.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/raw_room_peer.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/log_decode.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

// The messages of the log lines written from line `from` on, decoded.
std::vector<std::string> messages_or_lines_since(std::size_t from) {
    std::vector<std::string> messages;
    const auto lines = read_log_lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        messages.push_back(decode_log_line_message(lines[i]).value_or(lines[i]));
    return messages;
}

std::size_t count_starting_with(const std::vector<std::string>& messages, const std::string& head) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(),
                      [&](const std::string& m) { return m.starts_with(head); }));
}

class BadPeers : public ::testing::Test, public RoomFixtureBase {
protected:
    // Beats of 5 s: a connection counts as silent after 15 s, so a flood meets its own bound
    // first, also where a loaded machine hands the bot the flood slowly (neither a message's
    // fragments nor the peer's pings count as heard).
    BadPeers() : RoomFixtureBase(5.0) {
        config().set("/ch_path", history_dir.path().string());
        set_reconnect_wait(std::chrono::milliseconds(50));
    }
    ~BadPeers() override { set_reconnect_wait(std::nullopt); }

    bool running_with_history(std::size_t connections) {
        return RoomFixtureBase::running_with_history(connections, 15s);
    }

    TempDir history_dir;
};

// Peers that flood the bot once its login is accepted, each ended by its own bound long before
// the peer's cap, and never by the silence of three beats.
struct FloodCase {
    const char* name;
    RawRoomPeer::Flood kind;
    int close_code_at_peer;  // -1: no close frame reached the peer
    std::string loss_line_head;
};

const FloodCase kFloods[] = {
    // Text fragments of 1 MiB without end: the bot gives the message up with "message too big".
    {"EndlessMessage", RawRoomPeer::Flood::EndlessMessage, 1009, "异常断开，等待重连(1009):"},
    // Pings as fast as the socket takes them, and nothing read: the answers pile up to be
    // written, and the connection is dropped without a close frame ("reads nothing", or "reads
    // less than it is sent" while the system's buffers still take a little).
    {"PingsNeverReading", RawRoomPeer::Flood::PingsNeverReading, -1,
     "异常断开，等待重连(1006):the peer reads "},
};

void PrintTo(const FloodCase& flood, std::ostream* out) {
    *out << flood.name;
}

class BadPeerFloods : public BadPeers, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(BadPeerFloods, LoseTheConnectionAndTheBotReconnects) {
    const FloodCase& flood = GetParam();
    // The first scheduler answer sends the bot to the flooding peer, which accepts its login;
    // later answers to the well-behaved room.
    RawRoomPeer peer(
        {R"({"cmd":901,"content":{"status":1,"type":1}})", 1 << 20, 96ull << 20, flood.kind});
    Json to_peer = platform.scheduler_answer("soctoken-peer");
    to_peer["data"]["addrs"][0]["host"] = peer.host();
    platform.script_scheduler({ScriptedReply{200, to_peer.dump()},
                               ScriptedReply{200, platform.scheduler_answer("soctoken-2").dump()}});
    const std::size_t log_from = read_log_lines().size();

    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(peer.wait_for_ended(1, 30s))
        << "the bot still takes the flood after " << (peer.flood_sent() >> 20) << " MiB";
    EXPECT_EQ(peer.client_close_code(), flood.close_code_at_peer);
    EXPECT_LT(peer.flood_sent(), 64ull << 20);

    // The normal reconnection: a new connection to the room, running again.
    ASSERT_TRUE(running_with_history(1));
    const auto messages = messages_or_lines_since(log_from);
    EXPECT_EQ(count_starting_with(messages, flood.loss_line_head), 1u)
        << ::testing::PrintToString(messages);
    EXPECT_EQ(count_starting_with(messages, "异常断开"), 1u);
    EXPECT_EQ(count_starting_with(messages, "连接无响应"), 0u);
    EXPECT_EQ(pushes_of("reconnect_robot_sig").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadPeerFloods, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BadPeers, AHugeFrameThatIsNotJsonIsLoggedByItsHeadAndTheConnectionStays) {
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    const std::size_t log_from = read_log_lines().size();

    // 4 MiB of text that is no JSON, with characters of three bytes across the cut.
    std::string frame = "不是JSON";
    while (frame.size() < (4u << 20))
        frame += "文本ab";
    room.push(frame);
    // A frame after it is still handled: the connection stays.
    room.push(R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
              R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"还在",)"
              R"("issecrect":1}}})");
    ASSERT_TRUE(pump_until(
        [] {
            for (const auto& push : pushes_of("update_robot_status_sig")) {
                if (push.text.find("\\u8fd8\\u5728") != std::string::npos)
                    return true;
            }
            return false;
        },
        10s));

    const auto lines = read_log_lines();
    std::vector<std::string> failed;
    for (std::size_t i = log_from; i < lines.size(); ++i) {
        EXPECT_LT(lines[i].size(), 64u * 1024) << "line " << i << " of the log";
        const std::string message = decode_log_line_message(lines[i]).value_or(lines[i]);
        if (message.starts_with("消息解析失败("))
            failed.push_back(message);
    }
    ASSERT_EQ(failed.size(), 1u);
    // The head of the frame, cut before a whole character, and how much was left out.
    const auto colon = failed[0].find(")：");
    ASSERT_NE(colon, std::string::npos) << failed[0];
    const std::string quoted = failed[0].substr(colon + std::string(")：").size());
    const auto note = quoted.rfind("...(后略");
    ASSERT_NE(note, std::string::npos) << quoted.substr(0, 200);
    const std::string head = quoted.substr(0, note);
    EXPECT_LE(head.size(), 4096u);
    EXPECT_GE(head.size(), 4090u);
    EXPECT_TRUE(frame.starts_with(head));
    EXPECT_EQ(quoted.substr(note),
              "...(后略" + std::to_string(frame.size() - head.size()) + "字节)");
    EXPECT_EQ(run_status(), 0);
    EXPECT_EQ(room.connection_count(), 1u);
}

// ---- Lines and pushes a peer can make with every frame -----------------------------------------

// Letters and digits that do not compress, as a hostile peer would send them.
std::string random_text(std::size_t bytes, std::uint32_t seed) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(bytes, ' ');
    for (char& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = kChars[(seed >> 16) % (sizeof kChars - 1)];
    }
    return text;
}

// Every line of the log, oldest first: its 30 backups (".30" down to ".1"), then the file.
std::vector<std::string> whole_log() {
    const auto file = log_file_path();
    std::vector<std::string> lines;
    for (int n = 30; n >= 1; --n) {
        auto backup = file;
        backup += "." + std::to_string(n);
        for (auto& line : read_lines(backup))
            lines.push_back(std::move(line));
    }
    for (auto& line : read_lines(file))
        lines.push_back(std::move(line));
    return lines;
}

// The lines of the whole log after the line ending in `marker` (all of them when it is gone).
std::vector<std::string> log_after_marker(const std::string& marker) {
    const auto log = whole_log();
    const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.ends_with(" " + marker);
    });
    return std::vector<std::string>(at == log.end() ? log.begin() : at + 1, log.end());
}

// The messages of those lines, decoded where the log-line transform made them.
std::vector<std::string> messages_after_marker(const std::string& marker) {
    std::vector<std::string> messages;
    for (const auto& line : log_after_marker(marker))
        messages.push_back(decode_log_line_message(line).value_or(line));
    return messages;
}

// Whether the log, after the line ending in `marker`, says the history was loaded: its table made
// and old chats pruned. The bot takes chats once the file is open, before that; a test that holds
// the database waits for this, or the load would wait for the test's hold and fail.
bool history_loaded_after(const std::string& marker) {
    return pump_until(
        [&] {
            const auto lines = log_after_marker(marker);
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return decode_log_line_message(line) == "弹幕历史记录功能加载完成";
            });
        },
        15s);
}

// Log files of 64 KiB for the time of a test: a flood of lines then rotates the whole log away
// within a few seconds, as it does with the real size within a minute or two.
class SmallLogFiles {
public:
    SmallLogFiles() { set_log_rotation_limit_for_tests(64 * 1024); }
    ~SmallLogFiles() { set_log_rotation_limit_for_tests(10485760); }
    SmallLogFiles(const SmallLogFiles&) = delete;
    SmallLogFiles& operator=(const SmallLogFiles&) = delete;
};

// The bounds the README states for what a frame makes. Counts come once a second; a first line
// holds at most 4 KiB of what came from the frame besides its fixed words and a kind's head; what
// waits for the page is at most 256 pushes and 4 MiB (two bytes a character).
constexpr auto kOneSecond = 1000ms;
constexpr std::size_t kMostLineBytes = 4096 + 256 + 512;
constexpr std::size_t kMostPushesWaiting = 256;
constexpr std::size_t kMostBytesWaiting = 4u << 20;
// What the program may hold besides while a flood goes on (its queues of bot messages and chat
// records, the socket's buffers, the log's), far below what a pile of the flood's pushes takes.
constexpr std::size_t kMostHeapGrowth = 64u << 20;
// Whole lines shown again after the bot was held up for over a second (a loaded machine).
constexpr std::size_t kPausesAllowed = 2;

// A flood of frames each of which makes the bot write a line, or push to the page, of one sort.
struct LineFlood {
    const char* name = "";
    std::function<std::string(std::uint64_t i)> frame{};
    // The whole line of frame i and its level; no function when the frames make no line.
    std::function<std::string(std::uint64_t i)> whole_line{};
    std::string level{};
    // The whole line only begins so (it names a failure the system describes).
    bool whole_line_begins = false;
    // A whole line of the sort begins with `whole_head`; its count lines read
    // "<count_head>…：又有N<count_tail>".
    std::string whole_head{};
    std::string count_head{};
    std::string count_tail{};
    std::size_t whole_lines = 0;  // how many of the flood's frames are shown whole
    // The most lines the bot writes besides the count lines: its two start lines, the whole
    // lines, the line of the frame after the flood, the first line of each other run.
    std::size_t lines_besides_counts = 0;
    // The runs that may write count lines, each at most one a second.
    std::size_t count_runs = 0;
    // The page push each frame makes (a hub signal), empty for none.
    std::string push{};
    // Frames that are neither shown whole nor counted, at most one a second (capture bursts
    // that start).
    bool one_a_second_untold = false;
    // The frame after the flood (a private chat to the bot when empty), its line, and the head
    // and tail of its sort's count lines (it is counted where the bot's budget is spent).
    std::string after_flood{};
    test::LoggedLine after_flood_line{};
    std::string after_flood_count_head{};
    std::string after_flood_count_tail{};
    std::uint64_t least_frames = 20;
    std::function<void()> set_up{};
};

void PrintTo(const LineFlood& flood, std::ostream* out) {
    *out << flood.name;
}

const std::string kCountWord = "：又有";

// The number of a count line of `flood`; nothing for another line.
std::optional<std::uint64_t> count_in(const LineFlood& flood, const std::string& text) {
    const auto word = text.rfind(kCountWord);
    if (flood.count_head.empty() || !text.starts_with(flood.count_head) ||
        !text.ends_with(flood.count_tail) || word == std::string::npos) {
        return std::nullopt;
    }
    const auto from = word + kCountWord.size();
    const std::string number = text.substr(from, text.size() - flood.count_tail.size() - from);
    if (number.empty() || !std::all_of(number.begin(), number.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoull(number);
}

// The milliseconds of the day of a log file line ("<date> <hh:mm:ss,mmm> …").
std::int64_t line_ms(const std::string& line) {
    const std::string at = line.substr(line.find(' ') + 1, 12);
    return ((std::stoll(at.substr(0, 2)) * 60 + std::stoll(at.substr(3, 2))) * 60 +
            std::stoll(at.substr(6, 2))) *
               1000 +
           std::stoll(at.substr(9, 3));
}

// Frame i with a field of 1 KiB of letters in front of its own: what the socket holds of a flood
// of small frames would take a loaded bot half a minute after the flood.
std::string padded(const std::string& frame, std::uint64_t i) {
    return R"({"pad":")" + random_text(1024, static_cast<std::uint32_t>(i)) + R"(",)" +
           frame.substr(1);
}

// Frames of 1 KiB or more, so that what the socket holds is handled soon after the flood.
std::string failing_frame(std::uint64_t i) {
    return R"({"cmd":501,"pad":")" + random_text(1024, static_cast<std::uint32_t>(i)) + R"("})";
}
std::string system_chat(std::uint64_t i) {
    return random_text(8192, static_cast<std::uint32_t>(i));
}
std::string bad_ext(std::uint64_t i) {
    return "%7Bbad" + random_text(8192, static_cast<std::uint32_t>(i));
}
// An entrant id that is no number: each one a new failure, whose description quotes it. 64 KiB
// (the head quoted is the same for any size), so that even a sanitizer's build handles more than
// 16 of them a second and the kinds past the 16 followed are counted.
std::string long_userid(std::uint64_t i) {
    static const std::string rest = random_text(64 * 1024, 7);
    return std::to_string(i) + rest;
}
std::string entry_frame(const std::string& ext, const std::string& userid) {
    return R"({"cmd":201,"content":{"ext":")" + ext + R"(","content":{"userid":)" + userid +
           R"(,"richlevel":1,"nickname":"n","wellcomes":"w"}}})";
}
// A value of 256 KiB for frame i: a pile of pushes that quote it grows by half a megabyte a frame
// (two bytes a character).
std::string large_value(std::uint64_t i) {
    static const std::string rest = random_text(256 * 1024, 11);
    return std::to_string(i) + rest;
}
std::string mute_frame(const std::string& nickname) {
    return R"({"cmd":802,"content":{"content":{"userid":555,"fromnickname":")" + nickname +
           R"(","fromuserid":9,"bantime":60}}})";
}
std::string private_chat(const std::string& text) {
    return R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
           R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":")" +
           text + R"(","issecrect":1}}})";
}
std::string viewer_count(const std::string& pad) {
    return R"({"cmd":301005,"content":{"content":{"actionId":"roomAuNumber","data":{"n":")" + pad +
           R"("}}}})";
}
std::string spaced_json(const std::string& frame) {
    return json_text(parse_json(frame), JsonSeparators::Spaced, false);
}
std::string status_frame(std::uint64_t i) {
    return R"({"cmd":901,"content":{"errorno":1,"type":1,"n":)" + std::to_string(i) + "}}";
}
std::string mystery_frame(std::uint64_t i) {
    return R"({"cmd":201,"content":{"ext":")" + bad_ext(i) +
           R"(","content":{"userid":1200131198,"richlevel":1,"nickname":"n","wellcomes":"w"}}})";
}
std::string gift_frame(std::uint64_t i) {
    return R"({"cmd":601,"offset":)" + std::to_string(i) +
           R"(,"msgId":"m","rpt":0,"content":{"time":1,"senderid":4242,"pvalue":5000,)"
           R"("content":{"giftid":1,"sendername":"s","num":1,"giftname":"g","receiverid":20002,)"
           R"("roomid":10001,"receiverkgid":1,"receivername":"r","senderrichlevel":1}}})";
}
const std::string kJsonDecodeError =
    "JSONDecodeError('The JSON document has an improper structure: missing or superfluous "
    "commas, braces, missing keys, etc.')";

const test::LoggedLine kPrivateChatLine =
    test::transformed_line("WARNING", "收到来自 路人(4242) 的私聊消息：还在)");

const LineFlood kLineFloods[] = {
    {.name = "FailingFrames",
     .frame = [](std::uint64_t i) { return failing_frame(i); },
     .whole_line =
         [](std::uint64_t i) {
             return R"(消息解析失败(KeyError('\'content\''))：)" + failing_frame(i);
         },
     .level = "ERROR",
     .whole_head = "消息解析失败(",
     .count_head = "消息解析失败(",
     .count_tail = "条消息未能处理",
     .whole_lines = 1,
     .lines_besides_counts = 4,
     .count_runs = 1},
    {.name = "ExtThatCannotBeRead",
     .frame = [](std::uint64_t i) { return entry_frame(bad_ext(i), "7"); },
     .whole_line =
         [](std::uint64_t i) {
             return "ext信息提取失败(" + kJsonDecodeError + ")：" + text_head(bad_ext(i), 4096);
         },
     .level = "ERROR",
     .whole_head = "ext信息提取失败(",
     .count_head = "ext信息提取失败(",
     .count_tail = "条ext信息未能提取",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2},
    {.name = "SystemMessages",
     .frame =
         [](std::uint64_t i) {
             return R"({"cmd":501,"content":{"content":{"senderid":861917877,"receiverid":555,)"
                    R"("chatmsg":")" +
                    system_chat(i) + R"("}}})";
         },
     .whole_line = [](std::uint64_t i) { return "系统消息：" + text_head(system_chat(i), 4096); },
     .level = "ERROR",
     .whole_head = "系统消息：",
     .count_head = "系统消息：",
     .count_tail = "条系统消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 4,
     .count_runs = 1},
    // Each frame fails with a long description of its own: past the 16 kinds followed, the
    // others share one count.
    {.name = "ANewLongFailureEachFrame",
     .frame = [](std::uint64_t i) { return entry_frame("", "\"" + long_userid(i) + "\""); },
     .whole_line =
         [](std::uint64_t i) {
             const std::string failure = "ValueError('invalid literal for int() with base 10: \\'" +
                                         long_userid(i) + "\\'')";
             return "消息解析失败(" + text_head(failure, 256) + ")：" +
                    text_head(entry_frame("", "\"" + long_userid(i) + "\""), 4096);
         },
     .level = "ERROR",
     .whole_head = "消息解析失败(",
     .count_head = "消息解析失败(",
     .count_tail = "条消息未能处理",
     .whole_lines = 17,
     .lines_besides_counts = 20,
     .count_runs = 17},
    {.name = "Muted",
     .frame = [](std::uint64_t i) { return padded(mute_frame("管" + std::to_string(i)), i); },
     .whole_line = [](std::uint64_t i) { return "已被 管" + std::to_string(i) + "(9) 禁言 60 秒"; },
     .level = "ERROR",
     .whole_head = "已被 ",
     .count_head = "禁言消息：",
     .count_tail = "条禁言消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .push = "update_robot_status_sig"},
    // Frames of 256 KiB: the line quotes the head, the pushes that wait hold at most 4 MiB.
    {.name = "MutedByALongName",
     .frame = [](std::uint64_t i) { return mute_frame(large_value(i)); },
     .whole_line =
         [](std::uint64_t i) {
             return text_head("已被 " + large_value(i) + "(9) 禁言 60 秒", kMostLineBytes);
         },
     .level = "ERROR",
     .whole_head = "已被 ",
     .count_head = "禁言消息：",
     .count_tail = "条禁言消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .push = "update_robot_status_sig",
     .least_frames = 160},
    {.name = "Unmuted",
     .frame =
         [](std::uint64_t i) {
             return padded(R"({"cmd":803,"content":{"senderid":")" + std::to_string(i) +
                               R"(","content":{"userid":555}}})",
                           i);
         },
     .whole_line = [](std::uint64_t i) { return "用户(" + std::to_string(i) + ")取消了禁言"; },
     .level = "ERROR",
     .whole_head = "用户(",
     .count_head = "取消禁言消息：",
     .count_tail = "条取消禁言消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .push = "update_robot_status_sig"},
    {.name = "PrivateChats",
     .frame = [](std::uint64_t i) { return padded(private_chat("悄悄话" + std::to_string(i)), i); },
     .whole_line =
         [](std::uint64_t i) {
             return "收到来自 路人(4242) 的私聊消息：悄悄话" + std::to_string(i) + ")";
         },
     .level = "WARNING",
     .whole_head = "收到来自 ",
     .count_head = "私聊消息：",
     .count_tail = "条私聊消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .push = "update_robot_status_sig",
     .after_flood = mute_frame("管"),
     .after_flood_line = test::transformed_line("ERROR", "已被 管(9) 禁言 60 秒"),
     .after_flood_count_head = "禁言消息：",
     .after_flood_count_tail = "条禁言消息未逐条记录"},
    {.name = "OtherStatus",
     .frame = [](std::uint64_t i) { return status_frame(i); },
     .whole_line = [](std::uint64_t i) { return "其它状态消息：" + spaced_json(status_frame(i)); },
     .level = "ERROR",
     .whole_head = "其它状态消息：",
     .count_head = "其它状态消息：",
     .count_tail = "条其它状态消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 4,
     .count_runs = 1},
    {.name = "RefusalsOfTheBotsMessages",
     .frame =
         [](std::uint64_t i) {
             return padded(
                 R"({"cmd":901,"content":{"errorno":605,"type":2,"n":)" + std::to_string(i) + "}}",
                 i);
         },
     .whole_line = [](std::uint64_t) { return std::string("发言频率太高"); },
     .level = "ERROR",
     .whole_head = "发言频率太高",
     .count_head = "发言频率太高：",
     .count_tail = "条同样的状态消息未逐条记录",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .push = "update_robot_status_sig"},
    {.name = "MysteryGuestsExt",
     .frame = [](std::uint64_t i) { return mystery_frame(i); },
     .whole_line =
         [](std::uint64_t i) {
             return "神秘嘉宾ext信息提取失败(" + kJsonDecodeError + ")：" +
                    text_head(spaced_json(mystery_frame(i)), 4096);
         },
     .level = "ERROR",
     .whole_head = "神秘嘉宾ext信息提取失败(",
     .count_head = "神秘嘉宾ext信息提取失败(",
     .count_tail = "条神秘嘉宾ext信息未能提取",
     .whole_lines = 1,
     .lines_besides_counts = 4,
     .count_runs = 1},
    // The AI-chat service cannot be reached: each chat to the bot fails at once.
    {.name = "AiChatsThatFail",
     .frame =
         [](std::uint64_t i) {
             // 16 KiB a frame, so that what the socket holds after the flood is soon asked.
             static const std::string pad = random_text(16 * 1024, 13);
             return R"({"cmd":501,"pad":")" + pad +
                    R"(","content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
                    R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"问)" +
                    std::to_string(i) + R"(","issecrect":0}}})";
         },
     .whole_line = [](std::uint64_t) { return std::string("智能聊天回复内容获取失败("); },
     .level = "ERROR",
     .whole_line_begins = true,
     .whole_head = "智能聊天回复内容获取失败(",
     .count_head = "智能聊天回复内容获取失败：",
     .count_tail = "条消息未能获取回复",
     .whole_lines = 1,
     .lines_besides_counts = 4,
     .count_runs = 1,
     .set_up = [] { config().set("/switch/ai_chat", 1); }},
    // Large gifts, each asking for a capture burst: one starts a second, the others are counted.
    {.name = "CaptureBursts",
     .frame = [](std::uint64_t i) { return padded(gift_frame(i), i); },
     .whole_line =
         [](std::uint64_t) { return std::string("自动截屏一秒内只开始一次，本次未开始：5000-g"); },
     .level = "WARNING",
     .whole_head = "自动截屏一秒内只开始一次，",
     .count_head = "自动截屏一秒内只开始一次：",
     .count_tail = "次自动截屏未开始",
     .whole_lines = 1,
     .lines_besides_counts = 5,
     .count_runs = 2,
     .one_a_second_untold = true},
    // Pushes without lines: only the newest viewer count waits, and of the voice announcements
    // the newest three.
    {.name = "ViewerCounts",
     .frame = [](std::uint64_t i) { return viewer_count(large_value(i)); },
     .lines_besides_counts = 3,
     .count_runs = 0,
     .push = "update_viewer_num_info_sig",
     .least_frames = 160},
    {.name = "VoiceAnnouncements",
     .frame = [](std::uint64_t i) { return padded(entry_frame("", std::to_string(1000 + i)), i); },
     .lines_besides_counts = 3,
     .count_runs = 0,
     .set_up =
         [] {
             config().set("/switch/tts", 1);
             config().set("/switch/tts_level", 0);
         }},
};

class PerFrameLines : public BadPeers, public ::testing::WithParamInterface<LineFlood> {};

// A peer sends for a second and a half (and at least a few dozen frames), as fast as the socket
// takes them, frames that each make the bot write a line or push to the page, then one frame
// that the bot answers, then nothing. The user-interface thread, like a page that cannot keep
// up, takes nothing meanwhile. The first frame of a sort is logged whole (its head), the others
// counted, a count line a second, and every frame is told: the last count comes within a second
// although nothing follows. The log keeps its first line; what waits for the page and the heap
// stay under their ceilings, and once the user-interface thread takes what waits, nothing is
// left waiting.
TEST_P(PerFrameLines, AreBoundOnceForAllAlsoInAQuietRoom) {
    const LineFlood& flood = GetParam();
    if (flood.set_up)
        flood.set_up();
    // Enough frames to be counted also where the bot handles them slowly (a sanitizer's build).
    const std::uint64_t least_frames = std::max(flood.least_frames, flood.whole_lines + 20);
    const std::string after_flood =
        flood.after_flood.empty() ? private_chat("还在") : flood.after_flood;
    const test::LoggedLine after_flood_line =
        flood.after_flood.empty() ? kPrivateChatLine : flood.after_flood_line;
    LineFlood after_flood_counts;
    after_flood_counts.count_head =
        flood.after_flood.empty() ? "私聊消息：" : flood.after_flood_count_head;
    after_flood_counts.count_tail =
        flood.after_flood.empty() ? "条私聊消息未逐条记录" : flood.after_flood_count_tail;
    RawRoomPeer peer({R"({"cmd":901,"content":{"status":1,"type":1}})", 1 << 20, 64ull << 30,
                      RawRoomPeer::Flood::Frames},
                     {flood.frame, 1500ms, least_frames, after_flood});
    Json to_peer = platform.scheduler_answer("soctoken-peer");
    to_peer["data"]["addrs"][0]["host"] = peer.host();
    platform.script_scheduler({ScriptedReply{200, to_peer.dump()}});

    SmallLogFiles small_files;
    // A marker of this run only (a repeated test writes its own again).
    static int runs = 0;
    const std::string marker =
        std::string("flood of ") + flood.name + " #" + std::to_string(++runs);
    log_line(LogLevel::Info, __LINE__, marker);
    const std::string start_line = whole_log().front();
    pump_for(20ms);
    clear_pushes();
    hub_backlog().reset_most_for_tests();
    const std::size_t heap_before = heap_bytes_in_use();
    std::size_t heap_most = heap_before;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");

    // The lines since the marker, and the frames they tell of.
    std::vector<test::LoggedLine> lines;
    std::vector<std::string> raw;
    std::vector<std::string> whole;
    std::uint64_t told = 0;
    std::vector<std::int64_t> whole_at_ms;
    const auto read_lines_since_marker = [&] {
        lines.clear();
        raw.clear();
        whole.clear();
        whole_at_ms.clear();
        told = 0;
        const auto log = log_after_marker(marker);
        for (auto at = log.begin(); at != log.end(); ++at) {
            lines.push_back(test::logged_line(*at));
            raw.push_back(*at);
            const std::string& text = lines.back().text;
            if (const auto count = count_in(flood, text)) {
                told += *count;
            } else if (flood.whole_line && text.starts_with(flood.whole_head)) {
                whole.push_back(text);
                whole_at_ms.push_back(line_ms(*at));
                ++told;
            }
        }
    };
    // The most whole lines written within 900 ms of one another.
    const auto most_whole_within_a_second = [&] {
        std::size_t most = 0;
        for (std::size_t i = 0; i < whole_at_ms.size(); ++i) {
            const auto within = std::count_if(whole_at_ms.begin(), whole_at_ms.end(), [&](auto ms) {
                return ms >= whole_at_ms[i] && ms < whole_at_ms[i] + 900;
            });
            most = std::max(most, static_cast<std::size_t>(within));
        }
        return most;
    };
    // The frame after the flood is handled once its line is written, or its sort's count where
    // the flood spent the bot's budget; the counts of the flood then wait for the budget
    // to come back (1 KiB a second) and are all written within half a minute.
    std::optional<std::chrono::steady_clock::time_point> answered;
    auto telling_within = kOneSecond + 700ms;
    for (;;) {
        heap_most = std::max(heap_most, heap_bytes_in_use());
        const auto read_began = std::chrono::steady_clock::now();
        read_lines_since_marker();
        const auto now = std::chrono::steady_clock::now();
        const auto sent = peer.wait_for_flood_end(0ms);
        if (!answered && sent) {
            if (std::find(lines.begin(), lines.end(), after_flood_line) != lines.end()) {
                answered = now;
            } else if (std::any_of(lines.begin(), lines.end(), [&](const test::LoggedLine& line) {
                           return count_in(after_flood_counts, line.text).has_value();
                       })) {
                answered = now;
                telling_within = 30s;
            }
        }
        if (answered && (told == *sent || now > *answered + telling_within))
            break;
        if (!answered && now > began + 60s)
            break;
        // Reading and decoding the whole log costs: the test takes at most half of what a loaded
        // machine gives it, and leaves the other half to the bot it waits for.
        std::this_thread::sleep_for(
            std::max<std::chrono::steady_clock::duration>(20ms, now - read_began));
    }
    const auto sent = peer.wait_for_flood_end(0ms);
    ASSERT_TRUE(sent.has_value()) << "the flood did not end";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(answered) << "the frame after the flood was not handled";
    EXPECT_GE(*sent, least_frames);

    // What waited for the page, and what the program held meanwhile.
    const HubBacklog::Sizes waited = hub_backlog().sizes();
    EXPECT_LE(waited.most_waiting, kMostPushesWaiting + 4) << "of " << *sent << " frames";
    EXPECT_LE(waited.most_waiting_bytes, kMostBytesWaiting + (64u << 10));
    EXPECT_LE(heap_most - std::min(heap_most, heap_before), kMostHeapGrowth)
        << "the heap grew by " << ((heap_most - heap_before) >> 20) << " MiB";
    // Once the user-interface thread takes them, nothing is left waiting, and the page got the
    // pushes that were not refused, the newest last.
    EXPECT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 10s));
    if (!flood.push.empty()) {
        const auto pushed = pushes_of(flood.push);
        EXPECT_GE(pushed.size(), 1u);
        EXPECT_LE(pushed.size(), kMostPushesWaiting + 4);
    }

    if (flood.whole_line) {
        if (flood.one_a_second_untold) {
            EXPECT_LE(told, *sent);
            EXPECT_GE(told + static_cast<std::uint64_t>(seconds) + 2, *sent)
                << "of the " << *sent << " frames sent, the log tells of " << told;
        } else {
            EXPECT_EQ(told, *sent)
                << "of the " << *sent << " frames sent, the log tells of " << told << " within "
                << std::chrono::duration<double>(telling_within).count()
                << " s of the frame after them";
        }
        // A run ends after a quiet second: a loaded machine that holds the bot up for longer
        // shows the sort whole once more. Where each frame is a kind of its own, a kind's place
        // is given up a quiet second after its frame, so a bot handed fewer new kinds a second
        // than it follows shows every frame whole; within any second, no more than the first.
        ASSERT_FALSE(whole.empty());
        EXPECT_GE(whole.size(), flood.whole_lines);
        EXPECT_LE(most_whole_within_a_second(), flood.whole_lines + kPausesAllowed);
        if (flood.whole_lines == 1) {
            EXPECT_LE(whole.size(), flood.whole_lines + kPausesAllowed);
        }
        const auto first = std::find_if(
            lines.begin(), lines.end(),
            [&](const test::LoggedLine& line) { return line.text.starts_with(flood.whole_head); });
        const test::LoggedLine expected = test::transformed_line(flood.level, flood.whole_line(0));
        if (flood.whole_line_begins) {
            EXPECT_TRUE(test::starts_as(*first, expected)) << *first;
        } else {
            EXPECT_EQ(*first, expected);
        }
    }
    // Count lines: in the sort's form, at most one a second for each run; the first of the
    // flood's own sort a second after its whole line (the run lasts longer than a second).
    std::size_t counts = 0;
    std::optional<std::int64_t> whole_ms;
    std::optional<std::int64_t> first_count_ms;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (flood.whole_line && !whole_ms && lines[i].text.starts_with(flood.whole_head))
            whole_ms = line_ms(raw[i]);
        if (lines[i].text.find(kCountWord) == std::string::npos)
            continue;
        ++counts;
        if (!count_in(flood, lines[i].text))
            continue;
        EXPECT_EQ(lines[i], test::transformed_line(flood.level, lines[i].text));
        if (!first_count_ms)
            first_count_ms = line_ms(raw[i]);
    }
    if (flood.whole_lines == 1 && whole_ms && first_count_ms) {
        // The run's clock starts as its whole line is made, a little before it is written.
        EXPECT_GE(*first_count_ms - *whole_ms, 900)
            << "the first count came " << (*first_count_ms - *whole_ms)
            << " ms after the whole line";
    }
    EXPECT_LE(static_cast<double>(counts), static_cast<double>(flood.count_runs) * (seconds + 1))
        << counts << " count lines in " << seconds << " s";
    // Whole lines of kinds that found a place given up are bound by the second above.
    const std::size_t whole_again =
        whole.size() - std::min(whole.size(), flood.whole_lines + kPausesAllowed);
    EXPECT_LE(lines.size() - counts - whole_again, flood.lines_besides_counts + 2 * kPausesAllowed)
        << [&] {
               std::string heads;
               for (const auto& line : lines)
                   heads += line.level + " " + text_head(line.text, 120) + "\n";
               return heads;
           }();
    for (std::size_t i = 0; i < raw.size(); ++i)
        EXPECT_LT(raw[i].size(), 16u * 1024)
            << "line " << i << ": " << lines[i].text.substr(0, 200);
    EXPECT_EQ(whole_log().front(), start_line) << "the log lost its first line";
    EXPECT_EQ(run_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sorts, PerFrameLines, ::testing::ValuesIn(kLineFloods),
                         [](const auto& info) { return std::string(info.param.name); });

ChatRecord chat_record(int i) {
    return ChatRecord(Json(static_cast<std::int64_t>(clock::now_s())), Json(10001), Json(4242),
                      Json("路人"), Json(555), Json("场控"), Json("满队列-" + std::to_string(i)));
}

// ---- One budget for all the lines of the bot ---------------------------------------------------

// The bytes of log the bot may write in `seconds`, by the README's figures (not the code's own
// constants): the 128 KiB its budget starts with, 1 KiB for every second meanwhile, one line it
// may overdraw by and the bot's own few lines.
std::size_t most_log_bytes(double seconds) {
    constexpr double kBudgetBytes = 128 * 1024;
    constexpr double kBytesASecond = 1024;
    return static_cast<std::size_t>(kBudgetBytes + kBytesASecond * (seconds + 1)) + (8u << 10);
}

// One sort of line among the frames of a burst: `frames` frames a burst, made by frame(burst, j);
// its whole lines begin with `whole_head`, its count lines read "<count_head>…：又有N<count_tail>".
struct BurstSort {
    const char* name = "";
    std::size_t frames = 1;
    std::function<std::string(std::uint64_t burst, std::size_t j)> frame{};
    std::string whole_head{};
    std::string whole_tail{};  // what a whole line ends with, when the head does not tell
    std::string count_head{};
    std::string count_tail{};
};

bool is_whole_line_of(const BurstSort& sort, const std::string& message) {
    return message.starts_with(sort.whole_head) && message.ends_with(sort.whole_tail);
}

// The number a count line of `sort` tells; nothing for another line.
std::optional<std::uint64_t> count_of(const BurstSort& sort, const std::string& text) {
    LineFlood flood;
    flood.count_head = sort.count_head;
    flood.count_tail = sort.count_tail;
    return count_in(flood, text);
}

// The frames a sort's lines tell of, whole or counted.
std::uint64_t told_of(const BurstSort& sort, const std::vector<std::string>& messages) {
    std::uint64_t told = 0;
    for (const auto& message : messages) {
        if (const auto count = count_of(sort, message))
            told += *count;
        else if (is_whole_line_of(sort, message))
            ++told;
    }
    return told;
}

std::size_t whole_lines_of(const BurstSort& sort, const std::vector<std::string>& messages) {
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
            return !count_of(sort, message) && is_whole_line_of(sort, message);
        }));
}

// 4,000 letters, different for each burst and frame.
std::string quoted(std::uint64_t burst, std::size_t j) {
    return random_text(4000, static_cast<std::uint32_t>(burst * 1000 + j + 1));
}

// 20 private chats of 4,000 letters to the bot.
const BurstSort kPrivateChats{
    .name = "PrivateChat",
    .frames = 20,
    .frame = [](std::uint64_t burst, std::size_t j) { return private_chat(quoted(burst, j)); },
    .whole_head = "收到来自 ",
    .count_head = "私聊消息：",
    .count_tail = "条私聊消息未逐条记录"};

struct BudgetCase {
    const char* name = "";
    std::vector<BurstSort> sorts{};  // each burst sends their frames, sort after sort
    std::uint64_t bursts = 0;
    std::chrono::milliseconds pace{0};  // from the start of one burst to the next
    // The history writer is held at the database and its queue filled; before each burst the
    // test takes one record out, as a slow writer's batches would, so the queue flips between
    // full and accepting. The chats it refuses are told as "弹幕保存失败(…)：Full('')".
    bool slow_history = false;
    std::function<void()> set_up{};
};

void PrintTo(const BudgetCase& c, std::ostream* out) {
    *out << c.name;
}

// Chats the full queue refused. On a loaded machine the writer's wait for the held database may
// run out and fail the test's own records at the head of the queue ("database is locked"), which
// are no chat of the peer's.
const BurstSort kRefusedChats{.name = "RefusedChats",
                              .whole_head = "弹幕保存失败(",
                              .whole_tail = "：Full('')",
                              .count_head = "弹幕保存失败(Full(''))",
                              .count_tail = "条弹幕未能保存"};

std::vector<BurstSort> burst_of_every_sort() {
    std::vector<BurstSort> sorts = {
        // 17 failures of distinct kinds: past the 16 followed, one shares the other kinds' run.
        {.name = "FrameFailed",
         .frames = 17,
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return entry_frame("", "\"" + std::to_string(j) + quoted(burst, j) + "\"");
             },
         .whole_head = "消息解析失败(",
         .count_head = "消息解析失败(",
         .count_tail = "条消息未能处理"},
        {.name = "Muted",
         .frame = [](std::uint64_t burst, std::size_t j) { return mute_frame(quoted(burst, j)); },
         .whole_head = "已被 ",
         .count_head = "禁言消息：",
         .count_tail = "条禁言消息未逐条记录"},
        {.name = "Unmuted",
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return R"({"cmd":803,"content":{"senderid":")" + quoted(burst, j) +
                        R"(","content":{"userid":555}}})";
             },
         .whole_head = "用户(",
         .count_head = "取消禁言消息：",
         .count_tail = "条取消禁言消息未逐条记录"},
        {.name = "OtherStatus",
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return R"({"cmd":901,"content":{"errorno":1,"type":1,"n":")" + quoted(burst, j) +
                        R"("}})";
             },
         .whole_head = "其它状态消息：",
         .count_head = "其它状态消息：",
         .count_tail = "条其它状态消息未逐条记录"},
        {.name = "PrivateChat",
         .frame = [](std::uint64_t burst, std::size_t j) { return private_chat(quoted(burst, j)); },
         .whole_head = "收到来自 ",
         .count_head = "私聊消息：",
         .count_tail = "条私聊消息未逐条记录"},
        {.name = "SystemMessage",
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return R"({"cmd":501,"content":{"content":{"senderid":861917877,)"
                        R"("receiverid":555,"chatmsg":")" +
                        quoted(burst, j) + R"("}}})";
             },
         .whole_head = "系统消息：",
         .count_head = "系统消息：",
         .count_tail = "条系统消息未逐条记录"},
        {.name = "EntrantExt",
         .frames = 16,
         .frame = [](std::uint64_t burst,
                     std::size_t j) { return entry_frame("%7Bbad" + quoted(burst, j), "7"); },
         .whole_head = "ext信息提取失败(",
         .count_head = "ext信息提取失败(",
         .count_tail = "条ext信息未能提取"},
        {.name = "MysteryExt",
         .frames = 16,
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return R"({"cmd":201,"content":{"ext":"%7Bbad)" + quoted(burst, j) +
                        R"(","content":{"userid":1200131198,"richlevel":1,"nickname":"n",)"
                        R"("wellcomes":"w"}}})";
             },
         .whole_head = "神秘嘉宾ext信息提取失败(",
         .count_head = "神秘嘉宾ext信息提取失败(",
         .count_tail = "条神秘嘉宾ext信息未能提取"},
        {.name = "AiChat",
         .frame =
             [](std::uint64_t burst, std::size_t j) {
                 return R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{)"
                        R"("senderid":4242,"sendername":"路人","receiverid":555,)"
                        R"("receivername":"场控","chatmsg":")" +
                        quoted(burst, j) + R"(","issecrect":0}}})";
             },
         .whole_head = "智能聊天回复内容获取失败(",
         .count_head = "智能聊天回复内容获取失败：",
         .count_tail = "条消息未能获取回复"},
    };
    // The six refusals of the bot's messages, each a kind of its own.
    const std::pair<int, const char*> refusals[] = {
        {605, "发言频率太高"},
        {607, "双方相互关注或亲密度>=100才可以发送私聊消息"},
        {617, "财富等级不够3级没有私聊权限"},
        {611, "当前处于被禁言状态"},
        {631, "当前账号已被系统限制发言"},
        {632, "账号未绑定手机号不能发言"},
    };
    for (const auto& [errorno, text] : refusals) {
        sorts.push_back({.name = text,
                         .frame =
                             [errorno](std::uint64_t burst, std::size_t j) {
                                 return R"({"cmd":901,"content":{"errorno":)" +
                                        std::to_string(errorno) + R"(,"type":2,"n":")" +
                                        quoted(burst, j) + R"("}})";
                             },
                         .whole_head = text,
                         .count_head = std::string(text) + "：",
                         .count_tail = "条同样的状态消息未逐条记录"});
    }
    return sorts;
}

const BudgetCase kBudgetCases[] = {
    // A burst of about 60 frames of every sort (0.3 MB) just over a second apart: every run
    // goes quiet for a second between bursts, so each burst would start them all whole again.
    {.name = "PacedBurstsOfEverySort",
     .sorts = burst_of_every_sort(),
     .bursts = 6,
     .pace = 1050ms,
     .set_up = [] { config().set("/switch/ai_chat", 1); }},
    // Private chats of 4,000 letters to the bot back to back, the history queue flipping between
    // full and accepting before every 20 of them.
    {.name = "PrivateChatsWhileTheHistoryQueueFlips",
     .sorts = {kPrivateChats},
     .bursts = 150,
     .pace = 20ms,
     .slow_history = true},
    // The same 20 chats in bursts just over a second apart, the queue flipping before each: every
    // burst begins the runs of the private chats, of the chats the full queue refuses and of the
    // notices the page's full backlog refuses again (each first line quotes 4 KB), so only the
    // budget bounds them.
    {.name = "PrivateChatsInPacedBurstsWhileTheHistoryQueueFlips",
     .sorts = {kPrivateChats},
     .bursts = 24,
     .pace = 1050ms,
     .slow_history = true},
};

class LineBudget : public BadPeers, public ::testing::WithParamInterface<BudgetCase> {};

// Whatever the peer sends and however it paces it, the lines of the bot stay within the budget's
// bytes (the bound the README states), the log keeps its first line, and every frame is told, by a
// whole line or in a count (the counts still held when the connection ends are written from the
// budget as it comes back).
TEST_P(LineBudget, HoldsAcrossSortsAndEveryFrameIsTold) {
    const BudgetCase& c = GetParam();
    if (c.set_up)
        c.set_up();
    // A marker of this run only (a repeated test writes its own again).
    static int runs = 0;
    const std::string marker = std::string("budget of ") + c.name + " #" + std::to_string(++runs);
    log_line(LogLevel::Info, __LINE__, marker);
    const std::string start_line = whole_log().front();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    ASSERT_TRUE(history_loaded_after(marker));
    auto client = live_client();
    ASSERT_TRUE(client);

    // The history writer waits for the database, which the test holds, at its first record; the
    // test fills the queue behind it.
    std::unique_ptr<SqliteDb> holder;
    if (c.slow_history) {
        holder = SqliteDb::open(chat_history_path());
        holder->run("BEGIN EXCLUSIVE");
        int i = 0;
        while (client->chat_queue.put(chat_record(i++))) {
        }
    }

    std::vector<std::uint64_t> sent(c.sorts.size(), 0);
    const auto first_burst = std::chrono::steady_clock::now();
    for (std::uint64_t burst = 0; burst < c.bursts; ++burst) {
        const auto at = first_burst + c.pace * static_cast<std::int64_t>(burst);
        std::this_thread::sleep_until(at);
        if (c.slow_history)
            client->chat_queue.try_take();
        for (std::size_t s = 0; s < c.sorts.size(); ++s) {
            for (std::size_t j = 0; j < c.sorts[s].frames; ++j) {
                room.push(c.sorts[s].frame(burst, j));
                ++sent[s];
            }
        }
    }
    // A gift after the bursts: its acknowledgement says that every frame before it is handled.
    const std::string last = R"({"cmd":601,"offset":1,"msgId":"last-of-the-bursts","rpt":0,)"
                             R"("content":{"time":1,"senderid":4242,"pvalue":1,"content":{)"
                             R"("giftid":1,"sendername":"s","num":1,"giftname":"g",)"
                             R"("receiverid":20002,"roomid":10001,"receiverkgid":1,)"
                             R"("receivername":"r","senderrichlevel":1}}})";
    room.push(last);
    ASSERT_TRUE(room.wait_for_frame(
        [](const RoomFrameRecord& f) {
            return f.text.find("last-of-the-bursts") != std::string::npos;
        },
        60s));

    // The bytes of the lines since the marker, while the connection runs.
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::size_t bytes = 0;
        for (const auto& line : log_after_marker(marker))
            bytes += line.size() + 1;
        EXPECT_LE(bytes, most_log_bytes(seconds)) << "in " << seconds << " s";
        EXPECT_EQ(whole_log().front(), start_line) << "the log lost its first line";
    }

    // The refused chats: the writer, let go, stores what the queue took, up to a last chat.
    std::uint64_t sent_chats = 0;
    if (c.slow_history) {
        for (std::size_t s = 0; s < c.sorts.size(); ++s)
            sent_chats += sent[s];
        holder->run("ROLLBACK");
        holder->close();
        ASSERT_TRUE(pump_until([&] { return client->chat_queue.empty(); }, 60s));
        room.push(private_chat("最后一条"));
        ++sent[0];
        ASSERT_TRUE(pump_until(
            [] {
                auto db = SqliteDb::open(chat_history_path());
                return db->query("SELECT count(*) FROM CHAT WHERE CHAT = '最后一条'")[0][0] ==
                       Json(1);
            },
            60s));
    }
    const std::int64_t stored_chats = [&] {
        auto db = SqliteDb::open(chat_history_path());
        return db
            ->query(
                "SELECT count(*) FROM CHAT WHERE SENDER_UID = 4242 AND "
                "CHAT <> '最后一条' AND CHAT NOT LIKE '满队列-%'")[0][0]
            .get<std::int64_t>();
    }();

    // The connection ends: what is still counted is written as the budget comes back.
    client.reset();
    stop_everything();
    const auto told_all = [&](const std::vector<std::string>& messages) {
        for (std::size_t s = 0; s < c.sorts.size(); ++s) {
            if (told_of(c.sorts[s], messages) != sent[s])
                return false;
        }
        return !c.slow_history || told_of(kRefusedChats, messages) ==
                                      sent_chats - static_cast<std::uint64_t>(stored_chats);
    };
    std::vector<std::string> messages;
    const bool all = pump_until(
        [&] {
            messages = messages_after_marker(marker);
            return told_all(messages);
        },
        30s);
    // The budget starts full: the first lines are whole. Once it is spent, a sort whose turn
    // comes later may have no whole line at all, only counts.
    std::size_t whole = 0;
    for (std::size_t s = 0; s < c.sorts.size(); ++s) {
        EXPECT_EQ(told_of(c.sorts[s], messages), sent[s]) << c.sorts[s].name;
        whole += whole_lines_of(c.sorts[s], messages);
    }
    EXPECT_GE(whole, 1u);
    if (c.slow_history) {
        EXPECT_EQ(told_of(kRefusedChats, messages),
                  sent_chats - static_cast<std::uint64_t>(stored_chats));
        // Bursts less than a second apart are one run while the queue flips: its first chat
        // whole, the others counted.
        if (c.pace < FailureRun::kCountEvery) {
            EXPECT_LE(whole_lines_of(kRefusedChats, messages), 1 + kPausesAllowed);
        }
    }
    EXPECT_TRUE(all);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBudget, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A gift that the bot acknowledges: once the room has its acknowledgement, every frame before it
// is handled.
std::string acknowledged_gift(const std::string& id) {
    return R"({"cmd":601,"offset":1,"msgId":")" + id +
           R"(","rpt":0,"content":{"time":1,"senderid":4242,"pvalue":1,"content":{)"
           R"("giftid":1,"sendername":"s","num":1,"giftname":"g","receiverid":20002,)"
           R"("roomid":10001,"receiverkgid":1,"receivername":"r","senderrichlevel":1}}})";
}

// Pushes a burst of every sort (burst number `burst`), then the gift `id`, and waits until the bot
// has handled them all; false when it did not in time.
bool burst_handled(FakeRoomSocket& room, const std::vector<BurstSort>& sorts, std::uint64_t burst,
                   std::vector<std::uint64_t>& sent, const std::string& id) {
    for (std::size_t s = 0; s < sorts.size(); ++s) {
        for (std::size_t j = 0; j < sorts[s].frames; ++j) {
            room.push(sorts[s].frame(burst, j));
            ++sent[s];
        }
    }
    room.push(acknowledged_gift(id));
    return room
        .wait_for_frame(
            [&](const RoomFrameRecord& f) { return f.text.find(id) != std::string::npos; }, 60s)
        .has_value();
}

// A room that accepts every login, sends a burst that would spend a fresh budget (about 100 KB of
// first lines) and then closes the connection, again and again, at the pace the bot reconnects (a
// second's wait and a new start). The bot's budget and its runs outlive its connections: however
// many connections, the log takes no more than the README's figures allow the bot in that time,
// with the few lines of the program's own for each connection, and every frame is told, by a
// whole line or in a count, the counts a connection left written from the budget later.
TEST_F(BadPeers, APeerThatDropsEveryConnectionAfterItsLoginGetsOneBudget) {
    // The README's figure for the program's own lines of a connection (its loss, its end, the
    // history's loading).
    constexpr std::size_t kOwnBytesOfAConnection = 1024;
    constexpr auto kDropping = 20s;
    set_reconnect_wait(std::nullopt);
    config().set("/switch/ai_chat", 1);
    static int runs = 0;
    const std::string marker = "dropped after every login #" + std::to_string(++runs);
    log_line(LogLevel::Info, __LINE__, marker);
    const std::string start_line = whole_log().front();
    const auto sorts = burst_of_every_sort();
    std::vector<std::uint64_t> sent(sorts.size(), 0);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    std::size_t connections = 0;
    while (std::chrono::steady_clock::now() < began + kDropping) {
        ASSERT_TRUE(running_with_history(connections + 1)) << "connection " << connections + 1;
        ++connections;
        ASSERT_TRUE(
            burst_handled(room, sorts, connections, sent, "burst-" + std::to_string(connections)));
        room.close(1000, QStringLiteral("再见"));
    }
    // Back once more: the last burst and the last loss are handled.
    ASSERT_TRUE(running_with_history(connections + 1));
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        std::size_t bytes = 0;
        for (const auto& line : log_after_marker(marker))
            bytes += line.size() + 1;
        EXPECT_LE(bytes, most_log_bytes(seconds) + (connections + 1) * kOwnBytesOfAConnection)
            << connections << " connections in " << seconds << " s";
        EXPECT_EQ(whole_log().front(), start_line) << "the log lost its first line";
    }
    // The reconnection kept its pace: a connection at least every few seconds.
    EXPECT_GE(connections, 4u);

    stop_everything();
    std::vector<std::string> messages;
    const bool all = pump_until(
        [&] {
            messages = messages_after_marker(marker);
            for (std::size_t s = 0; s < sorts.size(); ++s) {
                if (told_of(sorts[s], messages) != sent[s])
                    return false;
            }
            return true;
        },
        60s);
    for (std::size_t s = 0; s < sorts.size(); ++s)
        EXPECT_EQ(told_of(sorts[s], messages), sent[s]) << sorts[s].name;
    EXPECT_TRUE(all);
}

// ---- The lines that say why the bot stopped
// ------------------------------------------------------

// The bot's budget stands still: once spent by the room's bursts, it stays spent.
class SpentBudget : public BadPeers {
protected:
    SpentBudget() {
        reset_bot_frame_lines_for_tests([at = LogBudget::Clock::now()] { return at; });
    }
    ~SpentBudget() override { reset_bot_frame_lines_for_tests(); }

    // Bursts of every sort a little over a second apart (each begins the runs again) until the
    // bot's budget is spent.
    void spend_the_budget() {
        const auto sorts = burst_of_every_sort();
        std::vector<std::uint64_t> sent(sorts.size(), 0);
        for (std::uint64_t burst = 0; bot_frame_lines()->budget().level() > 0; ++burst) {
            ASSERT_LT(burst, 10u) << "the bursts did not spend the budget";
            if (burst > 0)
                std::this_thread::sleep_for(1050ms);
            ASSERT_TRUE(burst_handled(room, sorts, burst, sent, "spent-" + std::to_string(burst)));
        }
    }

    // Waits (bounded) for a line since `log` was marked that begins with `head`.
    static std::optional<LoggedLine> line_beginning(const LogWatch& log, const std::string& head) {
        std::optional<LoggedLine> found;
        pump_until(
            [&] {
                for (const auto& line : log.new_lines()) {
                    if (line.text.starts_with(head)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            15s);
        return found;
    }
};

// After a burst has spent the budget, a kick still says who kicked the bot and for how long, whole,
// and its notice reaches the page although the page's backlog is full of notices it refuses.
TEST_F(SpentBudget, AKickIsLoggedWholeAndItsNoticeReachesThePageThroughAFullBacklog) {
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    spend_the_budget();

    // The page runs no script, and notices a frame makes fill what waits for it.
    std::vector<std::shared_ptr<void>> scripts_at_page;
    for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
        scripts_at_page.push_back(hub_backlog().script_at_page());
    std::size_t refused = 0;
    std::thread([&] {
        for (int i = 0; i < 300; ++i) {
            if (!hub_backlog().put(&CustomSignal::update_robot_status_sig, QStringLiteral("积压"),
                                   HubBacklog::Waiting::Counted)) {
                ++refused;
            }
        }
    }).join();
    ASSERT_GT(refused, 0u) << "the backlog is not full";

    LogWatch log;
    const std::string kicked = "已被 房管(9) 踢出直播间 1 小时！";
    room.push(R"({"cmd":801,"content":{"content":{"userid":555,"expiretime":3600,)"
              R"("fromnickname":"房管","fromuserid":9}}})");
    EXPECT_EQ(line_beginning(log, "已被 "), transformed_line("ERROR", kicked));

    scripts_at_page.clear();
    EXPECT_TRUE(pump_until([] { return hub_backlog().sizes().waiting == 0; }, 10s));
    const std::string notice =
        json_text(Json{{"code", 100801}, {"msg", kicked}}, JsonSeparators::Spaced, true);
    const auto pushed = pushes_of("update_robot_status_sig");
    EXPECT_EQ(std::count_if(pushed.begin(), pushed.end(),
                            [&](const Push& push) { return push.text == notice; }),
              1);
    EXPECT_EQ(run_status(), 2);
}

// After a burst has spent the budget, the room drops the connection and refuses the new login with
// a number the page is never told: the log line, whole, is the only place it is told.
TEST_F(SpentBudget, ARefusedLoginIsLoggedWholeWithItsNumber) {
    room.script_login({LoginScenario::accept(), LoginScenario::refuse(999)});
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    spend_the_budget();

    LogWatch log;
    room.close(1000);
    EXPECT_EQ(line_beginning(log, "登陆认证失败"),
              transformed_line("ERROR", "登陆认证失败，断开连接(10001)：999"));
    EXPECT_TRUE(pump_until([] { return run_status() == 2 && !live_client(); }, 10s));
    EXPECT_EQ(room.connection_count(), 2u);
}

TEST_F(BadPeers, ALossWithBothQueuesFullStillEndsEveryThreadOfTheOldConnection) {
    static int runs = 0;
    const std::string marker = "both queues full #" + std::to_string(++runs);
    log_line(LogLevel::Info, __LINE__, marker);
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    ASSERT_TRUE(history_loaded_after(marker));
    const int threads_of_one_run = room_threads_alive();
    const auto old = live_client();
    // The records are made before the hold: what follows must end within the writer's 5 s wait
    // for the held database, also on a loaded machine.
    std::vector<ChatRecord> records;
    for (std::size_t i = 0; i <= old->chat_queue.capacity(); ++i)
        records.push_back(chat_record(static_cast<int>(i)));

    // The history writer waits for the database, which the test holds, at its first record; the
    // send loop sends its first message and then waits out the pacing interval for its second.
    auto holder = SqliteDb::open(chat_history_path());
    holder->run("BEGIN EXCLUSIVE");
    old->chat_queue.put(chat_record(-1));
    old->queue.put(BotMessage{kChatKind, 0, "第一条", 1});
    ASSERT_TRUE(
        room.wait_for_frame([](const RoomFrameRecord& f) { return chat_text(f) == "第一条"; }, 5s));
    old->queue.put(BotMessage{kChatKind, 0, "第二条", 1});
    pump_for(100ms);
    // Both queues filled to their bound meanwhile.
    std::size_t accepted = 0;
    while (old->chat_queue.put(std::move(records[accepted])))
        ++accepted;
    while (old->queue.put(BotMessage{kChatKind, 0, "积压", 1})) {
    }
    ASSERT_EQ(old->chat_queue.size(), old->chat_queue.capacity());
    ASSERT_EQ(old->queue.size(), old->queue.capacity());

    // The room goes; the bot reconnects and runs again, so the state is no longer stopped when
    // the old threads come to their next item.
    room.abort(0);
    ASSERT_TRUE(running_with_history(2));
    holder->run("ROLLBACK");
    holder->close();

    // Every thread of the old connection ends; the new run's stay.
    EXPECT_TRUE(pump_until([&] { return room_threads_alive() == threads_of_one_run; }, 20s))
        << room_threads_alive() << " threads alive, " << threads_of_one_run << " in one run";
    // What the full queue had taken was written by the old writer before it ended.
    auto db = SqliteDb::open(chat_history_path());
    const auto rows = db->query("SELECT count(*) FROM CHAT WHERE CHAT LIKE '满队列-%'");
    EXPECT_EQ(rows[0][0], Json(static_cast<std::int64_t>(accepted + 1)));
}

}  // namespace
}  // namespace roomcore::test
