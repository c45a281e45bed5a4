/*
 * Reads a platform account's public profile with retries, and pulls an account id out of a cookie
 * line. get_fx_info_by_kid loops up to kAttempts times over attempt(). Each attempt either throws
 * (logged here as a fetch failure), returns nullopt for a refusal it has already logged, or
 * returns the five-field profile. Every attempt that does not succeed is followed by
 * pause_after_failure, the last one included. Tests can swap that pause under pause_mutex.
 */
#include "core/backend/platform_user_info.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app/app_log.h"
#include "core/app/install_settings.h"
#include "core/app/process.h"
#include "core/backend/backend_call.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"

namespace roomcore::backend {

namespace {

constexpr int kAttempts = 5;
constexpr int kAttemptTimeout_s = 5;
constexpr std::chrono::milliseconds kPauseAfterFailure{1000};

std::mutex pause_mutex;
std::function<void(std::chrono::milliseconds)> pause_for_tests;

// The hook is copied under the lock and called outside it, so a long test pause does not block
// set_attempt_pause_for_tests.
void pause_after_failure() {
    std::function<void(std::chrono::milliseconds)> pause;
    {
        std::lock_guard lock(pause_mutex);
        pause = pause_for_tests;
    }
    if (pause) {
        pause(kPauseAfterFailure);
    } else {
        std::this_thread::sleep_for(kPauseAfterFailure);
    }
}

// A std::exception while printing becomes "?", so the refusal line is still written.
std::string printed(const Json& value) {
    try {
        return json_text(value, JsonSeparators::Spaced, false);
    } catch (const std::exception&) {
        return "?";
    }
}

// The user info built from one answer; nullopt for a refusal (already logged).
std::optional<Json> attempt(const std::string& url, const std::string& kid_text) {
    const http::Response response = http::get(url, process().base_headers, kAttemptTimeout_s);
    if (response.status != 200) {
        raise_failure(failure_kind::kHTTPError,
                      fmt::format("请求失败({})：{}", response.status, url));
    }
    const Json answer = parse_json(checked_utf8(response.body));
    if (!py_truthy(answer)) {
        log_error(fmt::format("账号信息解析失败({})：{}", kid_text, printed(answer)));
        return std::nullopt;
    }
    const Json& status = member(answer, "status");
    // A status of 0 may arrive as a number or as the text "0". Anything else, such as 1 or "1", is
    // a refusal.
    if (!(py_equal(status, Json(0)) || status == Json("0"))) {
        log_error(fmt::format("账号信息解析失败({})：{}", kid_text, printed(answer)));
        return std::nullopt;
    }
    const Json& data = member(answer, "data");
    Json info = Json::object();
    // A missing field in data throws KeyError, which counts as a failed attempt and is retried.
    info["kid"] = member(data, "kugouId");
    info["uid"] = member(data, "userId");
    info["nickname"] = member(data, "nickName");
    info["level"] = member(data, "richLevel");
    info["avatar"] = member(data, "userLogo");
    return info;
}

}  // namespace

Json get_fx_info_by_kid(const Json& kid) {
    const std::string kid_text = py_str(kid);
    for (int i = 0; i < kAttempts; ++i) {
        try {
            const std::string url =
                install_settings().platform_service_host +
                "/userinfo/v1/getmyselfinfo?kugouId=" + http::url_encode(kid_text);
            // A refusal is not returned: the loop pauses and tries again. An account that keeps
            // being refused therefore costs five requests and five 1 s pauses.
            if (auto info = attempt(url, kid_text))
                return *info;
        } catch (const std::exception& error) {
            log_error(fmt::format("账号信息获取失败({})：{}", kid_text, describe_failure(error)));
        }
        pause_after_failure();
    }
    return Json::object();
}

std::int64_t parse_kid_by_cookie(std::string_view cookies) {
    constexpr std::string_view kMarker = "KuGoo=KugooID=";
    // Only the text before the first newline is searched; with no newline, the whole input is
    // searched.
    const std::string_view line = cookies.substr(0, cookies.find('\n'));
    std::size_t from = 0;
    while (true) {
        const std::size_t found = line.find(kMarker, from);
        if (found == std::string_view::npos)
            return 0;
        const std::size_t digits_begin = found + kMarker.size();
        std::size_t digits_end = digits_begin;
        while (digits_end < line.size() && line[digits_end] >= '0' && line[digits_end] <= '9') {
            ++digits_end;
        }
        // A match needs at least one digit with a '&' right after the digits. For example,
        // "KuGoo=KugooID=123&x" gives 123, while "KuGoo=KugooID=&" or "KuGoo=KugooID=123" at the
        // end of the line is skipped.
        if (digits_end > digits_begin && digits_end < line.size() && line[digits_end] == '&') {
            std::int64_t kid = 0;
            const auto [end, error] =
                std::from_chars(line.data() + digits_begin, line.data() + digits_end, kid);
            // from_chars fails on values beyond int64, so an overlong run of digits is skipped and
            // the search resumes one character past that match.
            if (error == std::errc() && end == line.data() + digits_end)
                return kid;
        }
        from = found + 1;
    }
}

void set_attempt_pause_for_tests(std::function<void(std::chrono::milliseconds)> pause) {
    std::lock_guard lock(pause_mutex);
    pause_for_tests = std::move(pause);
}

}  // namespace roomcore::backend
