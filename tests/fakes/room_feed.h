#pragma once
// What happens in a FakeRoomSocket told in plain words, for the demo page: viewers entering,
// gifts and chat that the room sends, and the chat the bot sends back. Served on 127.0.0.1 (port
// chosen by the system) as "GET /feed?after=N" answering {"next": M, "events": [...]} with the
// events numbered above N, oldest first, readable from any page (CORS "*").

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/loopback_server.h"

namespace roomcore::test {

class FakeRoomSocket;

// One frame in plain words: {"side": "room"|"bot", "kind": ..., "who": ..., "text": ...};
// null for a frame nobody needs to see (login, heartbeat, anything that is not JSON).
//   room side: "enter" (who), "gift" (who, text: gift name and count), "chat" (who, text),
//              "viewers" (text: the audience number), "other" (text: "cmd N");
//   bot side:  "say" (text: the chat it sent).
Json describe_room_frame(const std::string& text, bool from_room);

// A page (the demo page, the real-time page) with the feed address in its "qrx-room-feed" meta
// element.
std::string page_with_feed(const std::string& html, const std::string& feed_url);

class RoomFeed {
public:
    // How many events are kept for pages that ask late.
    static constexpr std::size_t kWindow = 500;

    // Observes `room` (its one observer) and starts serving. `room` must outlive the feed.
    explicit RoomFeed(FakeRoomSocket& room);
    ~RoomFeed();
    RoomFeed(const RoomFeed&) = delete;
    RoomFeed& operator=(const RoomFeed&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>/feed"
    // The answer to "after=N".
    Json events_after(std::int64_t after) const;

private:
    void add(Json event);

    FakeRoomSocket& room_;
    mutable std::mutex mutex_;
    std::deque<Json> events_;
    std::int64_t next_ = 1;
    LoopbackServer server_;
};

}  // namespace roomcore::test
