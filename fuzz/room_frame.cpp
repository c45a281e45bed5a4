// One inbound room frame through the dispatcher, with the bot signed in or not (first byte) and
// the switches as they come by default or all turned on (second byte). A frame may fail (the
// connection logs it); it must never crash or reach undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/config.h"
#include "core/messages/dispatcher.h"
#include "core/messages/room_context.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace roomcore;

class RecorderRoom : public RoomContext {
public:
    explicit RecorderRoom(bool signed_in) {
        rid = 100100;
        aid = 500500;
        uid = 300300;
        kid = 200200;
        token = "tok";
        auth_success = signed_in;
    }
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json&) override {}
    void like_song(const Json&, const Json&) override {}
    std::optional<std::string> ai_chat(const std::string&) override { return "好的"; }
    void play_tts_sound(const std::string&) override {}
    void automatic_screen_capture(const std::string&) override {}
};

void set_switches(bool all_on) {
    static Json defaults;
    static bool saved = false;
    if (!saved) {
        defaults = config().get("/switch");
        saved = true;
    }
    Json switches = defaults;
    if (all_on) {
        for (auto& [name, value] : switches.items()) {
            if (value.is_number_integer() && (value == 0 || value == 1))
                value = 1;
        }
        switches["speech_list"] = Json::array({"你好"});
        switches["thanks_list"] = Json::array({"谢谢"});
    }
    config().set("/switch", switches);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    if (size < 2)
        return 0;
    set_switches((data[1] & 1) != 0);
    RecorderRoom room((data[0] & 1) != 0);
    try {
        handler_data(room, std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    } catch (const std::exception&) {
        // A frame that fails is logged by the connection and the next one is handled.
    }
    return 0;
}
