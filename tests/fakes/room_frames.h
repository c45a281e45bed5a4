#pragma once
// Reading the frames a FakeRoomSocket received from the bot.

#include <cstdint>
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

// A public chat frame (cmd 501) of room `room_id`, sent now by viewer `uid` (named "观众<uid>") to
// `receiver`, as the platform pushes it to the room.
std::string viewer_chat_frame(std::int64_t room_id, std::int64_t uid, std::int64_t receiver,
                              const std::string& receiver_name, const std::string& text);

}  // namespace roomcore::test
