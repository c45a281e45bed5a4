// What the room's queues keep of frames as large as a peer may send while nothing takes from the
// queues (the history writer and the send loop held back): the bytes waiting stay under the
// queue's bound however many such frames come, and the chats that waited are stored whole.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/common/sqlite_db.h"
#include "core/messages/chat_history.h"
#include "core/messages/dispatcher.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

constexpr std::size_t kFrames = 32;
constexpr std::size_t kTextBytes = 4 << 20;
// What the process may hold at once besides the queue: the frame being handled, its parsed form
// and the record or message made of it, each a few times the frame at most.
constexpr std::size_t kHandlingBytes = 8 * kTextBytes;

std::string chat_frame(std::size_t i, const std::string& chat) {
    return R"({"cmd":501,"content":{"time":1700000000,"roomid":100100,"content":{"senderid":)" +
           std::to_string(i) +
           R"(,"sendername":"路人","receiverid":500500,"receivername":"主播","chatmsg":)" + chat +
           R"(,"issecrect":0}}})";
}

struct HugeFrame {
    const char* name;
    // The frame number i; `big` is kTextBytes of text.
    std::function<std::string(std::size_t i, const std::string& big)> frame;
    bool chat;  // fills the history queue, else the send queue
};

void PrintTo(const HugeFrame& kind, std::ostream* out) {
    *out << kind.name;
}

const HugeFrame kHugeFrames[] = {
    {"ChatText",
     [](std::size_t i, const std::string& big) { return chat_frame(i, "\"" + big + "\""); }, true},
    // A list where a text is expected is kept as its parsed copy, many times the frame's bytes.
    {"ChatList",
     [](std::size_t i, const std::string& big) {
         std::string list = "[";
         for (std::size_t at = 0; at < big.size() / 16; ++at)
             list += at ? ",0" : "0";
         return chat_frame(i, list + "]");
     },
     true},
    // The thanks for a follow quote the follower's name.
    {"ThanksQuotingAName",
     [](std::size_t i, const std::string& big) {
         return R"({"cmd":618,"content":{"content":{"actionType":1,"userId":)" +
                std::to_string(i + 1) + R"(,"nickName":")" + big + R"("}}})";
     },
     false},
};

class HugeFramesQueue : public ::testing::TestWithParam<HugeFrame> {
protected:
    void SetUp() override {
        test::reset_test_config();
        config().set("/ch_path", (dir.path() / "ch").string());
        std::filesystem::create_directories(dir.path() / "ch");
        config().set("/bind/data", Json{{"rid", 100100}, {"uid", 500500}});
        config().set("/status", 0);
        test::set_switch("thanks", 1);
        test::set_switch("follow", 1);
    }

    test::TempDir dir;
};

TEST_P(HugeFramesQueue, WhatWaitsStaysUnderTheQueuesBound) {
    test::RoomRecorder room;
    const std::string big(kTextBytes, 'x');
    // A first frame that queues nothing: the frame parser keeps the room it took for the largest
    // frame so far (several times the frame), which is not what waits.
    test::set_switch("thanks", 0);
    static_cast<void>(dispatch_frame(room, GetParam().frame(kFrames, big)));
    test::set_switch("thanks", 1);
    room.history_open = true;
    ASSERT_TRUE(room.chat_queue.empty() && room.queue.empty());
    const std::size_t before = test::heap_bytes_in_use();
    std::size_t most = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        static_cast<void>(dispatch_frame(room, GetParam().frame(i, big)));
        const std::size_t now = test::heap_bytes_in_use();
        most = std::max(most, now > before ? now - before : 0);
    }
    const std::size_t waiting = GetParam().chat ? room.chat_queue.size() : room.queue.size();
    EXPECT_LE(GetParam().chat ? room.chat_queue.bytes() : room.queue.bytes(), kRoomQueueBytes);
    EXPECT_GE(waiting, 1u);
    EXPECT_LT(waiting, kFrames);
    // What the process holds grew by no more than the queue's bound and the handling of a frame.
    EXPECT_LE(most, kRoomQueueBytes + kHandlingBytes);
    if (GetParam().name != std::string("ChatText"))
        return;

    // The chats that waited are stored whole once the writer runs.
    room.chat_queue.put_end(ChatQueueEnd{});
    save_chat(room);
    EXPECT_EQ(room.chat_queue.bytes(), 0u);
    auto db = SqliteDb::open(chat_history_path());
    const auto rows = db->query("SELECT count(*), min(length(CHAT)), max(length(CHAT)) FROM CHAT");
    EXPECT_EQ(rows[0][0], static_cast<std::int64_t>(waiting));
    EXPECT_EQ(rows[0][1], static_cast<std::int64_t>(kTextBytes));
    EXPECT_EQ(rows[0][2], static_cast<std::int64_t>(kTextBytes));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HugeFramesQueue, ::testing::ValuesIn(kHugeFrames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace roomcore
