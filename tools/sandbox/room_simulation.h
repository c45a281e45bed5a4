#pragma once
// The sandbox's simulated room: made-up viewers enter, give gifts and chat, one event per tick,
// in the room the host bound. Now and then a gift is a large one, which starts a capture burst.
// Every few ticks the room also tells how many viewers it has, as the platform does. The viewers'
// chat is addressed to the bot account, so the bot answers it when its AI answers are on.

#include <cstdint>
#include <functional>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_room_socket.h"

namespace sandbox {

class RoomSimulation {
public:
    // Every this many gifts one is large: at one event a second about five in ten minutes, as
    // in a lively room.
    static constexpr int kDefaultLargeGiftEvery = 30;
    // The value of a large gift, above the capture threshold of the default settings.
    static constexpr std::int64_t kLargeGiftValue = 5200;
    // The audience number comes with every this many events.
    static constexpr int kAudienceEvery = 5;

    // `room_id` tells the bound room (0: none) at each tick, `bot_account` the bot account's
    // record ({"uid", "nickname", ...}) that the chat goes to. Every `large_gift_every`-th gift is
    // a large one (at least 1: every gift).
    RoomSimulation(std::function<std::int64_t()> room_id, std::int64_t host_uid,
                   std::function<roomcore::Json()> bot_account,
                   int large_gift_every = kDefaultLargeGiftEvery);

    // Sends the next event into `room` while the bot is connected to it.
    void tick(roomcore::test::FakeRoomSocket& room);
    // The next event's frame.
    roomcore::Json next_frame();
    // A viewer's public chat to the bot account.
    roomcore::Json chat_frame();
    // The room's audience number, {"num": viewers}, as an audience frame; the number wanders a
    // little from one frame to the next.
    roomcore::Json audience_frame();

private:
    std::function<std::int64_t()> room_id_;
    std::int64_t host_uid_;
    std::function<roomcore::Json()> bot_account_;
    int large_gift_every_;
    int counter_ = 0;
    int gifts_ = 0;
    int ticks_ = 0;
    std::int64_t audience_ = 120;
};

}  // namespace sandbox
