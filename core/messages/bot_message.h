#pragma once
// The items of a room connection's send queue: the bot's chat messages and the end marker that the
// connection's close puts last so that its send thread ends.

#include <cstdint>
#include <string>
#include <variant>

#include "core/common/bounded_queue.h"

namespace roomcore {

// Kinds the send loop treats specially; every other kind is the "cmd" of the event that caused it.
inline constexpr std::int64_t kWelcomeKind = 201;
inline constexpr std::int64_t kChatKind = 501;  // AI answers and timed messages
inline constexpr std::int64_t kGiftKind = 601;
inline constexpr std::int64_t kSeatKind = 606;
inline constexpr std::int64_t kFollowKind = 618;
inline constexpr std::int64_t kMysteryGuestKind = 11111;  // private notice to the host

// The weight of a message: long enough to hold every 64-bit integer of a frame exactly and keep a
// fraction.
using Weight = long double;

// Weight of a timed message (heartbeat task).
inline constexpr std::int64_t kTimedMessageWeight = 21000;

struct BotMessage {
    std::int64_t kind = 0;  // see the kinds above
    std::int64_t uid = 0;   // platform user id the message is about or addressed to; 0 for none
    std::string text;       // the chat text (UTF-8)
    Weight weight = 0;      // the heaviest item of a backlog is the one sent

    friend bool operator==(const BotMessage&, const BotMessage&) = default;
};

// The end marker of the send queue: the send loop ends when it takes it.
struct SendQueueEnd {
    friend bool operator==(const SendQueueEnd&, const SendQueueEnd&) = default;
};

using SendItem = std::variant<BotMessage, SendQueueEnd>;

// A message's text may quote what a peer sent (a viewer's name, say) at any length.
struct SendItemSize {
    static std::size_t bytes(const SendItem& item) {
        const auto* message = std::get_if<BotMessage>(&item);
        return sizeof(SendItem) + (message ? heap_bytes(message->text) : 0);
    }
};

using SendQueue = BoundedQueue<SendItem, SendItemSize>;

}  // namespace roomcore
