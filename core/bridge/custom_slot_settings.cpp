// Room binding and bot settings slots.

#include <fmt/format.h>

#include <cstdio>
#include <iostream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/run_state.h"
#include "core/backend/robot_settings.h"
#include "core/backend/room_binding.h"
#include "core/bridge/bridge_reply.h"
#include "core/bridge/custom_slot.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"

namespace roomcore {
namespace {

// "data" → "rid" of a bound-room record; a missing or non-map "data" counts as an empty map and a
// missing "rid" as 0.
Json bound_room_id(const Json& record) {
    // Anything not shaped like {"data": {...}} gives 0, so the log shows 0 both for no binding and
    // for a record without rid.
    if (!record.is_object() || !record.contains("data") || !record["data"].is_object())
        return 0;
    const Json& data = record["data"];
    return data.contains("rid") ? data["rid"] : Json(0);
}

// Strings are shown without quotes. Any other value is written as JSON text, so rid 123 gives 123
// and null gives null.
std::string plain_text(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    return json_text(value, JsonSeparators::Spaced, false);
}

// null, false, 0, 0.0, "", {} and [] count as empty. Anything else, for example "0" or [0], does
// not.
bool is_false_or_empty(const Json& value) {
    if (value.is_null())
        return true;
    if (value.is_boolean())
        return !value.get<bool>();
    if (value.is_number_integer())
        return value.get<long long>() == 0;
    if (value.is_number_float())
        return value.get<double>() == 0.0;
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    if (value.is_object() || value.is_array())
        return value.empty();
    return false;
}

}  // namespace

QString CustomSlot::bind_room(QString rid) {
    // The backend's answer goes back unchanged.
    return reply_text(backend::bind_room(utf8(rid)));
}

QString CustomSlot::get_robot_settings(QString) {
    Json result = backend::get_robot_conf();
    // No usable answer gives the page the text {} instead of an error reply.
    if (!result.is_object() || result.empty())
        return QStringLiteral("{}");
    // A backend error answer is returned as it is, and nothing is stored.
    if (result.value("error", Json(-1)) != Json(0))
        return reply_text(result);

    // Everything the settings need must be present before any of it is written.
    const Json* data = result.contains("data") ? &result["data"] : nullptr;
    // isBindRoom and bindRoomInfo's data only need to be present; their values may be of any type.
    const bool complete =
        data && data->is_object() && data->contains("general") && data->contains("switch") &&
        data->contains("bindRoomInfo") && (*data)["bindRoomInfo"].is_object() &&
        (*data)["bindRoomInfo"].contains("isBindRoom") && (*data)["bindRoomInfo"].contains("data");
    if (!complete) {
        RC_LOG_ERROR(enc_log("获取场控配置失败：应答缺少general、switch或bindRoomInfo"));
        return reply_text(bridge_reply(5001, "网络异常，请稍候重试！"));
    }
    // general is copied for storage and then erased, so the page gets switch, bindRoomInfo and any
    // other keys, but never general.
    Json& settings = result["data"];
    const Json general = settings["general"];
    settings.erase("general");
    const Json& room = settings["bindRoomInfo"];
    Json bind = Json::object();
    bind["bind"] = room["isBindRoom"];
    // An empty-like room data such as null or "" is stored as {}. Any other value is stored as
    // given.
    bind["data"] = is_false_or_empty(room["data"]) ? Json::object() : room["data"];
    config().replace("general", general);
    config().replace("switch", settings["switch"]);
    config().replace("bind", bind);
    return reply_text(result);
}

QString CustomSlot::update_bind_room_data(QString data) {
    // The old rid is read first so the log can show old and new. Any state other than Stopped
    // refuses the rebind before the input is parsed.
    const Json old_rid = bound_room_id(config().get("/bind"));
    if (run_state() != RunState::Stopped) {
        return reply_text(bridge_reply(1, "绑定失败，请先停止场控后重试！"));
    }
    const std::string text = utf8(data);
    Json record;
    try {
        // A parse failure answers error 1, and a non-map or empty map answers error 2. Both echo
        // the text, and neither writes the config.
        record = parse_json(text);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("更新绑定房间信息失败({})：{}", describe_failure(error), text)));
        return reply_text(bridge_reply(1, "绑定失败，房间信息错误！", text));
    }
    if (!record.is_object() || record.empty()) {
        return reply_text(bridge_reply(2, "绑定失败，房间信息错误！", text));
    }
    // The page's map is stored under bind as given, with no key checks. bound_room_id then reads
    // its rid for the log, giving 0 when it is absent.
    config().replace("bind", record);
    RC_LOG_INFO(enc_log(fmt::format("更换绑定房间：{} -> {}", plain_text(old_rid),
                                    plain_text(bound_room_id(record)))));
    return reply_text(bridge_reply(0, "绑定成功"));
}

QString CustomSlot::update_settings(QString data) {
    const std::string text = utf8(data);
    Json change;
    try {
        // Each check raises a failure, so every malformed change ends in the one logged catch.
        change = parse_json(text);
        if (!change.is_object())
            raise_failure(failure_kind::kTypeError, "settings change is not a map");
        if (!change.contains("value"))
            raise_failure(failure_kind::kKeyError, "value");
        if (!change.contains("option"))
            raise_failure(failure_kind::kKeyError, "option");
        if (!change["option"].is_string()) {
            raise_failure(failure_kind::kTypeError, "option is not a text");
        }
        const std::string option = change["option"].get<std::string>();
        const Json value = change["value"];
        // A missing or non-map switch raises inside the lock before anything is written. Otherwise
        // the option is added or overwritten with the new value.
        config().with_lock([&](Json& record) {
            if (!record.contains("switch") || !record["switch"].is_object()) {
                raise_failure(failure_kind::kTypeError, "switch is not a map");
            }
            record["switch"][option] = value;
            return 0;
        });
        // The backend gets the whole change only after the local write. A failed upload is just
        // printed and leaves the new value in config.
        const std::optional<Json> result = backend::update_robot_settings(change);
        if (result && result->is_object() && !result->empty() &&
            result->value("error", Json(-1)) == Json(0)) {
            std::cout << fmt::format("场控设置已更新：{}：{}", option, plain_text(value))
                      << std::endl;
        } else {
            std::cout << fmt::format("场控设置更新失败：{}",
                                     result ? plain_text(*result) : std::string("None"))
                      << std::endl;
        }
    } catch (const std::exception& error) {
        RC_LOG_ERROR(
            enc_log(fmt::format("更新场控设置失败({})：{}", describe_failure(error), text)));
    }
    // Every path, success or failure, returns an empty string.
    return QString();
}

}  // namespace roomcore
