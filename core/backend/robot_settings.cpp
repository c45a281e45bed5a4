/*
 * Wraps the two requests for the bot's stored settings in guarded. It runs the request and, when
 * it fails, writes the formatted failure line and answers the given fallback. Both requests send
 * the session token, and the update also sends the option, the value and a fresh fraction.
 */
#include "core/backend/robot_settings.h"

#include <fmt/format.h>

#include "core/backend/backend_call.h"

namespace roomcore::backend {

Json get_robot_conf() {
    return guarded<Json>(
        [] {
            Json fields = Json::object();
            fields["token"] = session_token();
            return call(endpoints::kGetRobotConf, std::move(fields));
        },
        [](const std::string& description) {
            return fmt::format("获取场控配置失败：{}", description);
        },
        Json::object());
}

// A failure answers std::nullopt rather than an empty map, so callers can tell it apart from any
// reply.
std::optional<Json> update_robot_settings(const Json& settings) {
    return guarded<std::optional<Json>>(
        [&]() -> std::optional<Json> {
            Json fields = Json::object();
            fields["type"] = member(settings, "option");
            fields["data"] = member(settings, "value");
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();
            return call(endpoints::kUpdateRobotSettings, std::move(fields));
        },
        [](const std::string& description) {
            return fmt::format("修改场控设置失败：{}", description);
        },
        std::nullopt);
}

}  // namespace roomcore::backend
