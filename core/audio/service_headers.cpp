/*
 * Builds a fresh header map for the audio requests from fixed Accept, Accept-Encoding and
 * Accept-Language values, plus the User-Agent read from process().base_headers at call time.
 */
#include "core/audio/service_headers.h"

#include "core/app/process.h"

namespace roomcore::audio {

std::map<std::string, std::string> audio_request_headers() {
    std::map<std::string, std::string> headers;
    headers["Accept"] =
        "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,"
        "*/*;q=0.8,application/signed-exchange;v=b3;q=0.9";
    headers["Accept-Encoding"] = "gzip, deflate, br";
    headers["Accept-Language"] = "zh-CN,zh;q=0.9";
    const auto& base = process().base_headers;
    const auto agent = base.find("User-Agent");
    // A missing User-Agent still sets the key, with an empty value, so the map has four entries on
    // every call.
    headers["User-Agent"] = agent == base.end() ? std::string() : agent->second;
    return headers;
}

}  // namespace roomcore::audio
