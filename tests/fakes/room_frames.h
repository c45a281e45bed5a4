#pragma once
// Reading the frames a FakeRoomSocket received from the bot.

#include <string>

#include "core/common/json.h"
#include "tests/fakes/fake_room_socket.h"

namespace roomcore::test {

// The JSON of a frame text; a discarded value when it is not JSON.
Json frame_json(const std::string& text);

// The JSON of a chat-send frame, whose "mac" key is written without quotes; a discarded value for
// a frame without that key or that is not JSON.
Json chat_frame_json(const std::string& text);

// The chat text of a chat-send frame; empty for any other frame.
std::string chat_text(const RoomFrameRecord& frame);

}  // namespace roomcore::test
