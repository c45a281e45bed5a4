/*
 * Posts a like for a song to the platform's like service and reports the outcome only as one
 * console line. The form carries the bot's ids and token, the star's id, the song name and the
 * current time in milliseconds. The request itself runs with a five-second time-out, and its
 * failures propagate to the caller. Once a reply has arrived, an error status, a body that is not
 * a JSON object or a nonzero code each print a failure line instead of throwing.
 */
#include "core/room/song_like.h"

#include <fmt/format.h>
#include <iostream>

#include "core/app/install_settings.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"

namespace roomcore {
namespace {

// Seconds given to http::post_form as the request time-out; a slower reply reaches the caller as a
// thrown failure, not as a console line.
constexpr int kLikeTimeoutS = 5;

// The reply's short printed form, naming its status.
std::string reply_text(const http::Response& response) {
    return fmt::format("<Response [{}]>", response.status);
}

}  // namespace

void give_praise_to_song(const Json& kid, const std::string& token, const Json& star_kid,
                         const Json& song_name) {
    // Turned to text once because every console line below names the bot id and the song.
    const std::string kid_text = py_str(kid);
    const std::string song_text = py_str(song_name);
    const http::Fields form = {
        {"times", std::to_string(clock::now_ms())},
        {"appId", "1010"},
        {"pid", "90"},
        {"starKugouId", py_str(star_kid)},
        {"token", token},
        {"callback", "postCallback"},
        {"fanKugouId", kid_text},
        {"songName", song_text},
    };
    const std::string url =
        install_settings().platform_service_host + "/singlike/realsinglike/likeV2";
    const http::Response response =
        http::post_form(url, form, process().base_headers, kLikeTimeoutS);
    // Only statuses 400 to 599 end here without reading the body; any other status, a redirect
    // included, goes on to parsing.
    if (response.status >= 400 && response.status <= 599) {
        std::cout << fmt::format("点赞歌曲失败({})：{}", kid_text, song_text) << std::endl;
        return;
    }
    try {
        const Json answer = parse_json(response.body);
        // A body that parses to an array or a plain value is sent to the parse-failure line below
        // rather than read as a map.
        if (!answer.is_object())
            raise_failure(failure_kind::kTypeError, "answer is not an object");
        const Json& code = answer.at("code");
        // Success needs a numeric code equal to zero: a boolean code is ruled out explicitly, and
        // a string "0" is not a number, so both print the failure line with the whole answer.
        if (code.is_number() && !code.is_boolean() && code == 0) {
            std::cout << fmt::format("点赞歌曲成功({})：{}", kid_text, song_text) << std::endl;
        } else {
            std::cout << fmt::format("点赞歌曲失败({})：{}<{}>", kid_text, song_text,
                                     py_str(answer))
                      << std::endl;
        }
    } catch (const std::exception& error) {
        // Reached for bad JSON, a non-object answer or a missing code; the line adds the error and
        // the reply's status.
        std::cout << fmt::format("点赞歌曲信息解析失败({})：{} {}", kid_text,
                                 describe_failure(error), reply_text(response))
                  << std::endl;
    }
}

}  // namespace roomcore
