// The percent decoder and the entrant information of an entry frame's "ext" (a percent-encoded
// JSON text or a map): decoded, described, and the mystery-guest pieces of a whole entry frame.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/common/utf8_text.h"
#include "core/messages/dispatcher.h"
#include "core/messages/entrant_info.h"
#include "core/messages/frame_view.h"
#include "core/messages/room_context.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace roomcore;

class QuietRoom : public RoomContext {
public:
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json&) override {}
    void like_song(const Json&, const Json&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::set_up_once();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)percent_decode(input);
    try {
        // One per input: a run still counting when the process ends would log after the log.
        FailureKinds failures([](std::string_view kind) { return std::string(kind) + "{}"; });
        (void)get_ext_info(Json(std::string(input)), failures);
    } catch (const std::exception&) {
    }
    // One per input too: its frame lines are such runs.
    QuietRoom room;
    try {
        Json frame = {{"cmd", 201},
                      {"content", {{"ext", std::string(input)}, {"sinfo", {{"svip", 1}}}}}};
        (void)get_mystery_info_list(room, frame);
    } catch (const std::exception&) {
    }
    return 0;
}
