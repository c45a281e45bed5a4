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
#include "core/common/clock.h"
#include "core/common/sqlite_db.h"
#include "core/common/text_head.h"
#include "core/messages/chat_history.h"
#include "core/messages/failure_run.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/raw_room_peer.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_decode.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

int status() {
    return config().value<int>("/status", -1);
}

// The messages of the log lines written from line `from` on, decoded.
std::vector<std::string> messages_since(std::size_t from) {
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
    // Beats of 2 s: a connection counts as silent after 6 s, so a flood meets its own bound
    // first (neither a message's fragments nor the peer's pings count as heard).
    BadPeers() : RoomFixtureBase(2.0) {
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
    const auto messages = messages_since(log_from);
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
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(room.connection_count(), 1u);
}

// ---- Lines a peer can make with every frame --------------------------------------------------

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

// Log files of 64 KiB for the time of a test: a flood of lines then rotates the whole log away
// within a few seconds, as it does with the real size within a minute or two.
class SmallLogFiles {
public:
    SmallLogFiles() { set_log_rotation_limit_for_tests(64 * 1024); }
    ~SmallLogFiles() { set_log_rotation_limit_for_tests(10485760); }
    SmallLogFiles(const SmallLogFiles&) = delete;
    SmallLogFiles& operator=(const SmallLogFiles&) = delete;
};

// A flood of frames each of which makes the bot write a line of the same sort.
struct LineFlood {
    const char* name;
    std::function<std::string(std::uint64_t i)> frame;
    // The whole line of frame i, its count lines ("<line_head>…：又有N<count_tail>").
    std::function<std::string(std::uint64_t i)> whole_line;
    std::string line_head;
    std::string count_tail;
    std::size_t whole_lines;  // how many of the flood's frames are shown whole
    // The most lines the bot writes besides the count lines: its two start lines, the whole
    // lines, the line of the frame after the flood, and for entry frames the first line of a full
    // send queue. The count lines come at most one a second for each of two runs.
    std::size_t lines_besides_counts;
};

void PrintTo(const LineFlood& flood, std::ostream* out) {
    *out << flood.name;
}

const std::string kCountWord = "：又有";

// The number of a count line of `flood`; nothing for another line.
std::optional<std::uint64_t> count_in(const LineFlood& flood, const std::string& text) {
    const auto word = text.rfind(kCountWord);
    if (!text.starts_with(flood.line_head) || !text.ends_with(flood.count_tail) ||
        word == std::string::npos) {
        return std::nullopt;
    }
    const auto from = word + kCountWord.size();
    const std::string number = text.substr(from, text.size() - flood.count_tail.size() - from);
    if (number.empty() || !std::all_of(number.begin(), number.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    return std::stoull(number);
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

const LineFlood kLineFloods[] = {
    {"FailingFrames", [](std::uint64_t i) { return failing_frame(i); },
     [](std::uint64_t i) {
         return R"(消息解析失败(KeyError('\'content\''))：)" + failing_frame(i);
     },
     "消息解析失败(", "条消息未能处理", 1, 4},
    {"ExtThatCannotBeRead", [](std::uint64_t i) { return entry_frame(bad_ext(i), "7"); },
     [](std::uint64_t i) {
         return "ext信息提取失败(JSONDecodeError('The JSON document has an improper structure: "
                "missing or superfluous commas, braces, missing keys, etc.'))：" +
                text_head(bad_ext(i), 4096);
     },
     "ext信息提取失败(", "条ext信息未能提取", 1, 5},
    {"SystemMessages",
     [](std::uint64_t i) {
         return R"({"cmd":501,"content":{"content":{"senderid":861917877,"receiverid":555,)"
                R"("chatmsg":")" +
                system_chat(i) + R"("}}})";
     },
     [](std::uint64_t i) { return "系统消息：" + text_head(system_chat(i), 4096); }, "系统消息：",
     "条系统消息未逐条记录", 1, 4},
    // Each frame fails with a long description of its own: past the 16 kinds followed, the
    // others share one count.
    {"ANewLongFailureEachFrame",
     [](std::uint64_t i) { return entry_frame("", "\"" + long_userid(i) + "\""); },
     [](std::uint64_t i) {
         const std::string failure =
             "ValueError('invalid literal for int() with base 10: \\'" + long_userid(i) + "\\'')";
         return "消息解析失败(" + text_head(failure, 256) + ")：" +
                text_head(entry_frame("", "\"" + long_userid(i) + "\""), 4096);
     },
     "消息解析失败(", "条消息未能处理", 17, 20},
};

class PerFrameLines : public BadPeers, public ::testing::WithParamInterface<LineFlood> {};

// A peer sends for a second and a half (and at least a few dozen), as fast as the socket takes
// them, frames that each make the bot write a line, then one frame that the bot answers, then
// nothing. The first frame of a sort is logged whole (its head), the others counted, a few lines
// a second, and every frame is told: the last count comes within a second although nothing
// follows. The log keeps its first line.
TEST_P(PerFrameLines, AreCountedOnceASecondAlsoInAQuietRoom) {
    const LineFlood& flood = GetParam();
    // Enough frames to be counted also where the bot handles them slowly (a sanitizer's build).
    const std::uint64_t least_frames = flood.whole_lines + 20;
    const std::string after_flood =
        R"({"cmd":501,"content":{"time":1,"roomid":10001,"content":{"senderid":4242,)"
        R"("sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":"还在",)"
        R"("issecrect":1}}})";
    const test::LoggedLine after_flood_line =
        test::transformed_line("WARNING", "收到来自 路人(4242) 的私聊消息：还在)");
    RawRoomPeer peer({R"({"cmd":901,"content":{"status":1,"type":1}})", 1 << 20, 64ull << 30,
                      RawRoomPeer::Flood::Frames},
                     {flood.frame, 1500ms, least_frames, after_flood});
    Json to_peer = platform.scheduler_answer("soctoken-peer");
    to_peer["data"]["addrs"][0]["host"] = peer.host();
    platform.script_scheduler({ScriptedReply{200, to_peer.dump()}});

    SmallLogFiles small_files;
    const std::string marker = std::string("flood of ") + flood.name;
    log_line(LogLevel::Info, __LINE__, marker);
    const std::string start_line = whole_log().front();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    const auto sent = peer.wait_for_flood_end(30s);
    ASSERT_TRUE(sent.has_value());

    // The lines since the marker, and the frames they tell of.
    std::vector<test::LoggedLine> lines;
    std::vector<std::size_t> raw_sizes;
    std::vector<std::string> whole;
    std::uint64_t told = 0;
    const auto read_lines_since_marker = [&] {
        lines.clear();
        raw_sizes.clear();
        whole.clear();
        told = 0;
        const auto log = whole_log();
        auto at = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
            return line.ends_with(" " + marker);
        });
        at = at == log.end() ? log.begin() : at + 1;
        for (; at != log.end(); ++at) {
            lines.push_back(test::logged_line(*at));
            raw_sizes.push_back(at->size());
            const std::string& text = lines.back().text;
            if (const auto count = count_in(flood, text)) {
                told += *count;
            } else if (text.starts_with(flood.line_head)) {
                whole.push_back(text);
                ++told;
            }
        }
    };
    std::optional<std::chrono::steady_clock::time_point> answered;
    for (;;) {
        read_lines_since_marker();
        const auto now = std::chrono::steady_clock::now();
        if (!answered && std::find(lines.begin(), lines.end(), after_flood_line) != lines.end())
            answered = now;
        if (answered && (told == *sent || now > *answered + FailureRun::kCountEvery + 700ms))
            break;
        if (!answered && now > began + 30s)
            break;
        std::this_thread::sleep_for(20ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(answered) << "the frame after the flood was not handled";
    EXPECT_EQ(told, *sent) << "of the " << *sent << " frames sent, the log tells of " << told
                           << " within " << (FailureRun::kCountEvery + 700ms).count()
                           << " ms of the last one";
    EXPECT_GE(*sent, least_frames);
    EXPECT_LE(static_cast<double>(lines.size()),
              static_cast<double>(flood.lines_besides_counts) + 2 * seconds)
        << lines.size() << " lines in " << seconds << " s";
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.size(), flood.whole_lines);
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const test::LoggedLine& line) {
        return line.text.starts_with(flood.line_head);
    });
    EXPECT_EQ(*first, test::transformed_line("ERROR", flood.whole_line(0)));
    for (const test::LoggedLine& line : lines) {
        if (count_in(flood, line.text)) {
            EXPECT_EQ(line, test::transformed_line("ERROR", line.text));
        }
    }
    for (std::size_t i = 0; i < raw_sizes.size(); ++i)
        EXPECT_LT(raw_sizes[i], 16u * 1024) << "line " << i << ": " << lines[i].text.substr(0, 200);
    EXPECT_EQ(whole_log().front(), start_line) << "the log lost its first line";
    EXPECT_EQ(status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sorts, PerFrameLines, ::testing::ValuesIn(kLineFloods),
                         [](const auto& info) { return std::string(info.param.name); });

ChatRecord chat_record(int i) {
    return ChatRecord(Json(static_cast<std::int64_t>(clock::now_s())), Json(10001), Json(4242),
                      Json("路人"), Json(555), Json("场控"), Json("满队列-" + std::to_string(i)));
}

TEST_F(BadPeers, ALossWithBothQueuesFullStillEndsEveryThreadOfTheOldConnection) {
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    const int threads_of_one_run = room_threads_alive();
    const auto old = live_client();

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
    while (old->chat_queue.put(chat_record(static_cast<int>(accepted))))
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
