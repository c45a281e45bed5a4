/*
 * Turns the frames passing through a FakeRoomSocket into numbered JSON events and serves them over
 * HTTP at /feed. The constructor registers an observer on the socket that converts each frame with
 * describe_room_frame and appends the result with add. It then starts a LoopbackServer whose
 * handler returns the events numbered after the `after` parameter. The events and their counter
 * are guarded by mutex_, and only the newest kWindow events are kept.
 */
#include "tests/fakes/room_feed.h"

#include <httplib.h>

#include <chrono>

#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/room_frames.h"

namespace roomcore::test {
namespace {

// Strings come back as they are and other values as their JSON text, so the number 3 gives "3"; a
// missing key or a non-object gives empty.
std::string text_at(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        return {};
    const Json& value = object[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A frame from the bot becomes a say event only when chat_text returns text for it; otherwise null
// is returned, which the observer drops.
Json describe_room_frame(const std::string& text, bool from_room) {
    if (!from_room) {
        const std::string said = chat_text(RoomFrameRecord{0, text, false, {}});
        if (said.empty())
            return nullptr;
        return {{"side", "bot"}, {"kind", "say"}, {"who", ""}, {"text", said}};
    }
    const Json frame = frame_json(text);
    if (!frame.is_object() || !frame.contains("cmd"))
        return nullptr;
    // The fields sit two levels down, in content.content; a missing level leaves an empty object
    // or null, so text_at yields empty strings.
    const Json content =
        frame.contains("content") && frame["content"].is_object() ? frame["content"] : Json();
    const Json inner =
        content.is_object() && content.contains("content") ? content["content"] : Json::object();
    const Json cmd = frame["cmd"];
    Json event = {{"side", "room"}, {"who", ""}, {"text", ""}};
    // Each cmd value handled here maps to one kind; 301005 counts only with actionId roomAuNumber,
    // and any other frame becomes kind other, its cmd in the text.
    if (cmd == 201) {
        event["kind"] = "enter";
        event["who"] = text_at(inner, "nickname");
    } else if (cmd == 601) {
        event["kind"] = "gift";
        event["who"] = text_at(inner, "sendername");
        event["text"] = text_at(inner, "giftname") + " ×" + text_at(inner, "num");
    } else if (cmd == 501) {
        event["kind"] = "chat";
        event["who"] = text_at(inner, "sendername");
        event["text"] = text_at(inner, "chatmsg");
    } else if (cmd == 301005 && text_at(inner, "actionId") == "roomAuNumber") {
        event["kind"] = "viewers";
        const Json data = inner.contains("data") ? inner["data"] : Json();
        event["text"] = data.is_object() ? text_at(data, "num") : data.dump();
    } else {
        event["kind"] = "other";
        event["text"] = "cmd " + cmd.dump();
    }
    return event;
}

std::string page_with_feed(const std::string& html, const std::string& feed_url) {
    static const std::string kEmpty = R"(<meta name="qrx-room-feed" content="">)";
    std::string page = html;
    // Only the first exact empty tag is filled; a page without it comes back unchanged.
    const auto at = page.find(kEmpty);
    if (at != std::string::npos) {
        page.replace(at, kEmpty.size(),
                     R"(<meta name="qrx-room-feed" content=")" + feed_url + R"(">)");
    }
    return page;
}

RoomFeed::RoomFeed(FakeRoomSocket& room) : room_(room) {
    room_.observe([this](const std::string& text, bool from_room) {
        Json event = describe_room_frame(text, from_room);
        if (!event.is_null())
            add(std::move(event));
    });
    server_.routes().Get("/feed", [this](const httplib::Request& req, httplib::Response& res) {
        std::int64_t after = 0;
        // A missing or unparsable `after` reads as 0, which returns every kept event.
        try {
            after = req.has_param("after") ? std::stoll(req.get_param_value("after")) : 0;
        } catch (const std::exception&) {
            after = 0;
        }
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("Cache-Control", "no-store");
        res.set_content(events_after(after).dump(), "application/json; charset=utf-8");
    });
    server_.listen("the room feed cannot listen");
}

RoomFeed::~RoomFeed() {
    // The observer is removed first, so no frame reaches add while the feed is torn down.
    room_.observe(nullptr);
    server_.stop();
}

std::string RoomFeed::url() const {
    return server_.base_url() + "/feed";
}

Json RoomFeed::events_after(std::int64_t after) const {
    std::lock_guard lock(mutex_);
    Json events = Json::array();
    for (const Json& event : events_) {
        if (event["n"].get<std::int64_t>() > after)
            events.push_back(event);
    }
    // `next` is the number of the newest event, so a client can pass it as `after` on its next
    // poll to get only newer events.
    return {{"next", next_ - 1}, {"events", std::move(events)}};
}

void RoomFeed::add(Json event) {
    std::lock_guard lock(mutex_);
    event["n"] = next_++;
    event["t"] = now_ms();
    events_.push_back(std::move(event));
    // Once more than kWindow events are kept the oldest drops out; a poll with an old `after` gets
    // only what remains.
    if (events_.size() > kWindow)
        events_.pop_front();
}

}  // namespace roomcore::test
