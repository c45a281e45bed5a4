#pragma once
// The sandbox's simulated room: made-up viewers enter, give gifts and chat, one event per tick,
// in the room the host bound. Now and then a gift is a large one, which starts a capture burst.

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

    // `room_id` tells the bound room (0: none) at each tick. Every `large_gift_every`-th gift is
    // a large one (at least 1: every gift).
    RoomSimulation(std::function<std::int64_t()> room_id, std::int64_t host_uid,
                   int large_gift_every = kDefaultLargeGiftEvery);

    // Sends the next event into `room` while the bot is connected to it.
    void tick(roomcore::test::FakeRoomSocket& room);
    // The next event's frame.
    roomcore::Json next_frame();

private:
    std::function<std::int64_t()> room_id_;
    std::int64_t host_uid_;
    int large_gift_every_;
    int counter_ = 0;
    int gifts_ = 0;
};

}  // namespace sandbox
