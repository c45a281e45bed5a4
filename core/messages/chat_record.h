#pragma once
// The items of a room connection's history queue: one record per chat message to store, and the
// end marker ({"close": true}) that the connection's close puts last so that its writer ends.

#include <variant>

#include "core/common/bounded_queue.h"
#include "core/common/json.h"

namespace roomcore {

// Values are kept as the chat frame carried them (numbers or texts), without conversion.
struct ChatRecord {
    Json ts;           // envelope "time", Unix seconds
    Json rid;          // envelope "roomid"
    Json sender_uid;   // body "senderid"
    Json sender_name;  // body "sendername"
    Json to_uid;       // body "receiverid"
    Json to_name;      // body "receivername"
    Json chat;         // body "chatmsg"

    friend bool operator==(const ChatRecord&, const ChatRecord&) = default;
};

// The end marker of the history queue.
struct ChatQueueEnd {
    friend bool operator==(const ChatQueueEnd&, const ChatQueueEnd&) = default;
};

using ChatItem = std::variant<ChatRecord, ChatQueueEnd>;
using ChatQueue = BoundedQueue<ChatItem>;

}  // namespace roomcore
