// Many forced losses of the room in a row, of every kind the bot meets (an aborted socket, a close
// with a code, garbage before an abort, a room gone silent): each one is followed by exactly one
// reconnection with the budget renewed, every chat message the bot received is in the history,
// and no thread of the runs outlives the stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/sqlite_db.h"
#include "core/messages/chat_history.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

// Threads of this process, as the kernel counts them.
int process_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

enum class Loss { Abort, Close4000, GarbageThenAbort, Stall };
constexpr Loss kLosses[] = {Loss::Abort, Loss::Close4000, Loss::GarbageThenAbort, Loss::Stall};

const char* loss_name(Loss loss) {
    switch (loss) {
        case Loss::Abort:
            return "abort";
        case Loss::Close4000:
            return "close 4000";
        case Loss::GarbageThenAbort:
            return "garbage then abort";
        case Loss::Stall:
            return "stall";
    }
    return "?";
}

// A private chat message to the bot (uid 555): the bot stores it and tells the page, which is how
// the test knows that the bot received it.
std::string private_chat_now(const std::string& text) {
    return R"({"cmd":501,"content":{"time":)" + std::to_string(static_cast<long>(clock::now_s())) +
           R"(,"roomid":10001,"content":{"senderid":4242,"sendername":"路人","receiverid":555,"receivername":"场控","chatmsg":")" +
           text + R"(","issecrect":1}}})";
}

// The storm's chat texts the page was told about, i.e. the ones the bot received.
std::set<std::string> received_texts() {
    std::set<std::string> texts;
    for (const auto& push : pushes_of("update_robot_status_sig")) {
        const Json data = parse_json(push.text);
        const std::string msg = data.value("msg", std::string());
        const auto at = msg.find("storm-");
        if (at == std::string::npos)
            continue;
        const auto end = msg.find(')', at);
        texts.insert(msg.substr(at, end - at));
    }
    return texts;
}

bool page_told(const std::string& text) {
    return received_texts().count(text) > 0;
}

class LossStorm : public ::testing::Test, public RoomFixtureBase {
protected:
    // Heartbeats of 0.2 s: a silent room counts as lost after well under a second.
    LossStorm() : RoomFixtureBase(0.2) {
        config().set("/ch_path", history_dir.path().string());
        set_reconnect_wait(std::chrono::milliseconds(50));
    }
    ~LossStorm() override {
        room.thaw();
        stop_everything();
        set_reconnect_wait(std::nullopt);
    }

    bool running_with_history(std::size_t connections) {
        return RoomFixtureBase::running_with_history(connections, 10s);
    }

    TempDir history_dir;
};

TEST_F(LossStorm, HundredLossesHundredReconnectionsNothingLostNoThreadLeft) {
    constexpr int kLossCount = 100;

    // The baseline: threads of the process after one whole run, so that whatever the first run
    // creates once for the process (Qt's and libcurl's own) is counted in.
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(1));
    ASSERT_TRUE(end_bot_runs(10s));
    pump_for(100ms);
    const int baseline_threads = process_threads();
    clear_pushes();

    const auto storm_began = std::chrono::steady_clock::now();
    std::chrono::milliseconds slowest_reconnection{0};
    EXPECT_EQ(request_robot_start().toStdString(), "正在启动。。。");
    ASSERT_TRUE(running_with_history(2));
    int peak_threads = process_threads();

    for (int i = 0; i < kLossCount; ++i) {
        const Loss loss = kLosses[i % 4];
        const std::size_t connections = room.connection_count();
        const int newest = static_cast<int>(connections) - 1;
        const std::string id = "storm-" + std::to_string(i);

        // One message surely received before the loss, one that may be on its way at the loss.
        room.push(private_chat_now(id + "-a"), newest);
        ASSERT_TRUE(pump_until([&] { return page_told(id + "-a"); }, 5s)) << id;
        room.push(private_chat_now(id + "-b"), newest);

        const std::size_t reconnects_before = pushes_of("reconnect_robot_sig").size();
        const auto lost_at = std::chrono::steady_clock::now();
        switch (loss) {
            case Loss::Abort:
                room.abort(newest);
                break;
            case Loss::Close4000:
                room.close(4000, "bye", newest);
                break;
            case Loss::GarbageThenAbort:
                room.push("\x01{garbage", newest);
                room.abort(newest);
                break;
            case Loss::Stall:
                room.freeze();
                break;
        }
        ASSERT_TRUE(pump_until(
            [&] { return pushes_of("reconnect_robot_sig").size() == reconnects_before + 1; }, 10s))
            << id << " (" << loss_name(loss) << ") not noticed";
        if (loss == Loss::Stall)
            room.thaw();
        peak_threads = std::max(peak_threads, process_threads());

        ASSERT_TRUE(running_with_history(connections + 1))
            << id << " (" << loss_name(loss) << ") not reconnected";
        slowest_reconnection =
            std::max(slowest_reconnection, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - lost_at));
        // The budget is renewed by each accepted login, so the storm never spends it.
        EXPECT_EQ(config().value<int>("/retry_num", -1), 50) << id;
    }
    const auto storm_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - storm_began);

    EXPECT_EQ(room.connection_count(), static_cast<std::size_t>(kLossCount + 2));
    EXPECT_EQ(pushes_of("reconnect_robot_sig").size(), static_cast<std::size_t>(kLossCount));
    EXPECT_TRUE(pushes_of("stop_robot_callback_sig").empty());

    EXPECT_EQ(request_robot_stop().toStdString(), "正在关闭。。。");
    ASSERT_TRUE(pump_until([] { return room_threads_alive() == 0 && !bot_runner().busy(); }, 10s));
    EXPECT_TRUE(pump_until([&] { return process_threads() <= baseline_threads; }, 10s))
        << "threads: " << process_threads() << ", baseline " << baseline_threads;
    EXPECT_EQ(process_threads(), baseline_threads);

    // Every message the page was told about is in the history, once.
    const std::set<std::string> received = received_texts();
    EXPECT_GE(received.size(), static_cast<std::size_t>(kLossCount));
    auto db = SqliteDb::open(chat_history_path());
    std::multiset<std::string> stored;
    for (const auto& row : db->query("SELECT CHAT FROM CHAT WHERE CHAT LIKE 'storm-%'"))
        stored.insert(row[0].get<std::string>());
    for (const auto& text : received)
        EXPECT_EQ(stored.count(text), 1u) << text << " received but not stored once";
    EXPECT_EQ(stored.size(), received.size());

    std::cout << "[ figures  ] " << kLossCount << " losses in " << storm_ms.count()
              << " ms, slowest reconnection " << slowest_reconnection.count() << " ms, threads "
              << baseline_threads << " at rest, " << peak_threads << " at the peak, "
              << process_threads() << " after the stop, " << received.size()
              << " messages received and stored\n";
}

}  // namespace
}  // namespace roomcore::test
