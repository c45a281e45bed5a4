/*
 * Stores, reads, deletes and refreshes the robot's platform account record at the backend. The
 * "ck" and "dn" texts travel together as one field "cd": they are joined by "@@@" and passed
 * through log_epd on save, then read back through log_dpd and split again. The other six fields go
 * as they are. Each backend request runs inside guarded(), so a failure ends in one log line and a
 * fixed fallback.
 */
#include "core/backend/robot_account.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/backend/backend_call.h"
#include "core/backend/platform_user_info.h"
#include "core/common/py_value.h"
#include "core/protect/envelope.h"
#include "core/protect/secret_field.h"

namespace roomcore::backend {

namespace {

constexpr const char* kSecretSeparator = "@@@";

bool error_is_zero(const Json& reply) {
    return py_equal(member(reply, "error"), Json(0));
}

// Empty pieces are kept, and the result always has one more part than there are separators. For
// example, "a@@@b@@@" gives "a", "b" and "".
std::vector<std::string> split_all(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string::npos)
            break;
        parts.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// ck, dn and cd must be JSON strings; any other type is a TypeError naming the field.
std::string text_of(const Json& value, const char* name) {
    if (!value.is_string()) {
        raise_failure(failure_kind::kTypeError,
                      fmt::format("'{}' is a JSON {}, not a text", name, value.type_name()));
    }
    return value.get<std::string>();
}

}  // namespace

bool save_acc_info(const Json& record) {
    return guarded<bool>(
        [&] {
            Json fields = Json::object();
            // ck and dn are joined with the separator first, and log_epd is applied to the joined
            // text, giving the single field cd.
            fields["cd"] = log_epd(text_of(member(record, "ck"), "ck") + kSecretSeparator +
                                   text_of(member(record, "dn"), "dn"));
            for (const char* name : {"et", "uid", "kid", "level", "nickname", "avatar"}) {
                fields[name] = member(record, name);
            }
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();
            const Json reply = call(endpoints::kSaveAccInfo, std::move(fields));
            return error_is_zero(reply);
        },
        [](const std::string& description) {
            return fmt::format("账号信息保存失败：{}", description);
        },
        false);
}

std::optional<Json> get_acc_info() {
    return guarded<std::optional<Json>>(
        []() -> std::optional<Json> {
            Json fields = Json::object();
            fields["token"] = session_token();
            // This edits a local copy, leaving the shared constant endpoints::kGetAccInfo as it
            // is.
            Endpoint endpoint = endpoints::kGetAccInfo;
            endpoint.decipher_data = false;  // deciphered below, where a failure matters
            Json reply = call(endpoint, std::move(fields));
            const Json& raw = member(reply, "data");
            // An empty "data" is not a failure: the reply itself is answered.
            if (is_empty_value(raw))
                return reply;
            // Unlike call()'s own decipher step, a result that is not a map, such as the null from
            // a failed decipher, is a TypeError here.
            Json data = log_dd(raw);
            if (!data.is_object()) {
                raise_failure(failure_kind::kTypeError,
                              fmt::format("record is a JSON {}, not a map", data.type_name()));
            }
            // The caller copies the whole record: a record without one of its fields is no record.
            for (const char* name : {"et", "uid", "kid", "level", "nickname", "avatar"}) {
                member(data, name);
            }
            const std::string secret = log_dpd(text_of(member(data, "cd"), "cd"));
            const std::vector<std::string> parts = split_all(secret, kSecretSeparator);
            // Worked examples: "abc@@@xyz" gives two parts and passes; "abc" gives one part and
            // "a@@@b@@@c" gives three, and both raise ValueError.
            if (parts.size() != 2) {
                raise_failure(failure_kind::kValueError,
                              fmt::format("secret field has {} parts, not 2", parts.size()));
            }
            // The answered record carries "ck" and "dn" in place of "cd", the shape that
            // save_acc_info reads.
            data.erase("cd");
            data["ck"] = parts[0];
            data["dn"] = parts[1];
            reply["data"] = std::move(data);
            return reply;
        },
        [](const std::string& description) {
            return fmt::format("fx账号信息获取失败：{}", description);
        },
        std::nullopt);
}

std::optional<Json> del_acc_info() {
    return guarded<std::optional<Json>>(
        []() -> std::optional<Json> {
            Json fields = Json::object();
            fields["token"] = session_token();
            return call(endpoints::kDelAccInfo, std::move(fields));
        },
        [](const std::string& description) {
            return fmt::format("fx账号信息删除失败：{}", description);
        },
        std::nullopt);
}

bool update_acc_info(const Json& kid) {
    const Json info = get_fx_info_by_kid(kid);
    // An empty map means every profile attempt failed, so nothing is sent.
    if (info.empty())
        return false;
    const Json record = config().get("/robot/data");
    const char* const kFields[] = {"level", "nickname", "avatar"};
    bool changed = false;
    for (const char* name : kFields) {
        // A missing or non-map stored record compares as null, so any non-null fetched value
        // counts as a change.
        const Json stored = record.is_object() && record.contains(name) ? record[name] : Json();
        if (!py_equal(stored, info.at(name)))
            changed = true;
    }
    // When level, nickname and avatar are all unchanged, the answer is false and no request is
    // made.
    if (!changed)
        return false;
    return guarded<bool>(
        [&] {
            Json fields = Json::object();
            for (const char* name : kFields)
                fields[name] = info.at(name);
            fields["token"] = session_token();
            fields["_"] = fresh_fraction();
            const Json reply = call(endpoints::kUpdateAccInfo, std::move(fields));
            if (!error_is_zero(reply))
                return false;
            // config() is written field by field only after an "error" of 0, so a refused update
            // leaves the stored values as they were.
            for (const char* name : kFields) {
                config().set(std::string("/robot/data/") + name, info.at(name));
            }
            return true;
        },
        [](const std::string& description) {
            return fmt::format("账号信息更新失败：{}", description);
        },
        false);
}

}  // namespace roomcore::backend
