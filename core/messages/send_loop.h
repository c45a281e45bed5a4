#pragma once
// The paced send loop: the body of a room connection's send thread. It drains the connection's
// send queue and posts the bot's chat frames, paced, collapsed, de-duplicated and cut.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/messages/room_context.h"

namespace roomcore {

// Runs until the queue's end marker, or until the bot run state is stopped. Never throws.
void auto_replay_msg(RoomContext& ctx);

// The loop's state and its rule for one taken item; auto_replay_msg drives it from the queue.
class SendLoop {
public:
    explicit SendLoop(RoomContext& ctx);
    // Computes the chat signature and reads the protocol version; false (logged) on failure.
    bool start();
    // Handles one item taken from the queue while `waiting` items still wait behind it. False
    // when the loop ends (end marker, stopped run state).
    bool step(SendItem item, std::size_t waiting);

private:
    RoomContext& ctx_;
    std::string mac_;
    std::int64_t ws_pv_ = 0;
    std::int64_t pre_send_time_ = 0;  // ms
    std::string pre_msg_;
    Weight max_score_ = 0;
    BotMessage chosen_;
};

// The 16-digit chat signature: first 16 hex digits of MD5 of kid and uid written one after the
// other in decimal.
std::string chat_mac(const Json& kid, const Json& uid);

// The complete chat frame text (one line ending in a line feed).
std::string chat_send_frame(std::string_view text, std::int64_t receiver, int secret,
                            std::int64_t seq_ms, std::string_view mac, std::int64_t ws_pv);

}  // namespace roomcore
