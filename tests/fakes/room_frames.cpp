/*
 * Parses frame texts that a FakeRoomSocket received into JSON, and builds a viewer chat frame as
 * the platform would push it. chat_frame_json quotes the bare "mac" key first, and chat_text reads
 * "chatmsg" from that result.
 */
#include "tests/fakes/room_frames.h"

#include "core/common/clock.h"

namespace roomcore::test {

Json frame_json(const std::string& text) {
    // The false argument makes text that is not JSON give a discarded value instead of throwing.
    return Json::parse(text, nullptr, false);
}

Json chat_frame_json(const std::string& text) {
    const auto mac = text.find(",mac:");
    if (mac == std::string::npos)
        return Json(Json::value_t::discarded);
    std::string quoted = text;
    // 5 is the length of ",mac:". For example, {"a":1,mac:"x"} becomes {"a":1,"mac":"x"}. Only the
    // first occurrence is rewritten.
    quoted.replace(mac, 5, ",\"mac\":");
    return frame_json(quoted);
}

std::string chat_text(const RoomFrameRecord& frame) {
    const Json json = chat_frame_json(frame.text);
    // A discarded or non-object value gives an empty string.
    return json.is_object() ? json.value("chatmsg", std::string()) : std::string();
}

std::string viewer_chat_frame(std::int64_t room_id, std::int64_t uid, std::int64_t receiver,
                              const std::string& receiver_name, const std::string& text) {
    return Json{{"cmd", 501},
                {"content",
                 {{"time", clock::now_s()},
                  {"roomid", room_id},
                  {"content",
                   {{"senderid", uid},
                    {"sendername", "观众" + std::to_string(uid)},
                    {"receiverid", receiver},
                    {"receivername", receiver_name},
                    {"chatmsg", text},
                    {"issecrect", 0}}}}}}
        .dump();
}

}  // namespace roomcore::test
