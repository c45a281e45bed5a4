#include "tests/fakes/room_frames.h"

namespace roomcore::test {

Json frame_json(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

Json chat_frame_json(const std::string& text) {
    const auto mac = text.find(",mac:");
    if (mac == std::string::npos)
        return Json(Json::value_t::discarded);
    std::string quoted = text;
    quoted.replace(mac, 5, ",\"mac\":");
    return frame_json(quoted);
}

std::string chat_text(const RoomFrameRecord& frame) {
    const Json json = chat_frame_json(frame.text);
    return json.is_object() ? json.value("chatmsg", std::string()) : std::string();
}

}  // namespace roomcore::test
