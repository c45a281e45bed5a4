// Rooms that misbehave: a message whose fragments never end, pings as fast as the socket takes them
// from a peer that reads nothing, a huge frame that is not JSON, and a loss while both queues of
// the connection are full. The bot keeps running, its memory and its log lines stay bounded, and
// no thread of an ended connection is left waiting.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/sqlite_db.h"
#include "core/messages/chat_history.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/raw_room_peer.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/log_decode.h"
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
