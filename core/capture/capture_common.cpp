#include "core/capture/capture_common.h"

#include <QGuiApplication>
#include <cstdio>

#include "core/app/config.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/platform/capture_facility.h"

namespace roomcore::capture {

Json capture_reply(int error, const std::string& msg, Json data) {
    Json reply = Json::object();
    reply["error"] = error;
    reply["msg"] = msg;
    reply["data"] = std::move(data);
    return reply;
}

std::string reply_json(const Json& reply) {
    return json_text(reply, JsonSeparators::Spaced, true);
}

void console_trace(const std::string& text) {
    // A closed or missing standard output makes these calls fail quietly.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* truth_text(bool value) {
    return value ? "True" : "False";
}

bool captures_on_threads() {
    if (!platform::screen_capture_available())
        return false;
    // The toolkit must draw on the platform's own display; its off-screen and minimal back ends
    // have nothing to grab.
    const QString backend = QGuiApplication::platformName();
    return backend == QLatin1String("xcb") || backend == QLatin1String("windows");
}

bool folder_info_push_enabled() {
    return py_truthy(config().get("/general/is_update_jp"));
}

}  // namespace roomcore::capture
