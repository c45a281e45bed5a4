/*
 * Fills the per-user sound cache from the download service, and empties it or changes its address.
 * download_sound builds a form from config() and audio_request_headers and posts it through the
 * backend envelope. It enciphers a non-empty 200 body with the sound-cache key and hands it to
 * store_cache_file, which writes a temporary file and renames it into place. A failed download is
 * not thrown to the caller; it becomes a status push and an audio error log. is_plain_file_name is
 * the check the player runs on hs before hs is joined onto the cache folder.
 */
#include "core/audio/sound_cache.h"

#include <fmt/format.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/audio/audio_status.h"
#include "core/audio/mixer.h"
#include "core/audio/service_headers.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore::audio {
namespace fs = std::filesystem;

namespace {

// Seconds given to http::post_form as the download's timeout.
constexpr int kDownloadTimeout_s = 30;

// Text of a JSON value in a log line: a text as it is, anything else as JSON.
std::string log_form(const Json& value) {
    return value.is_string() ? value.get<std::string>()
                             : json_text(value, JsonSeparators::Spaced, false);
}

// Writes the cache file under a temporary name in the same folder and renames it into place, so
// a failed write never leaves a partial file under the sound's name. Throws Failure (OSError).
void store_cache_file(const fs::path& file, const std::string& cipher) {
    // Atomic and shared by every call, so stores of the same sound at the same time get distinct
    // temporary names. The pid separates processes that share the folder, as in
    // ".a.mp3.812-0.part", then ".a.mp3.812-1.part".
    static std::atomic<unsigned> counter{0};
    const fs::path temporary =
        file.parent_path() /
        fmt::format(".{}.{}-{}.part", file.filename().string(), ::getpid(), counter.fetch_add(1));
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out)
                raise_failure(failure_kind::kOSError,
                              fmt::format("无法创建文件: '{}'", temporary.string()));
            // The user's alone, like the rest of the data root, before anything is in it.
            fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
            out.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
            out.close();
            // close() flushes the stream, so a full disk may show only here; testing the stream
            // after close catches write and flush errors alike.
            if (!out)
                raise_failure(failure_kind::kOSError,
                              fmt::format("无法写入文件: '{}'", temporary.string()));
        }
        // On POSIX, rename replaces a file already at the target, so a second download of the same
        // sound that finishes later overwrites the first instead of failing.
        fs::rename(temporary, file);
    } catch (...) {
        // Removal errors are swallowed so that the original exception, not a cleanup error, is the
        // one rethrown.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace

bool is_plain_file_name(const Json& hs) {
    if (!hs.is_string())
        return false;
    const std::string name = hs.get<std::string>();
    // "." would name the cache folder itself.
    if (name.empty() || name == ".")
        return false;
    // The explicit length 4 keeps the NUL in the set; a plain literal would end at it. For
    // example, "a:b" is refused here, and "x..y" is refused below even though it is no parent
    // step.
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        return false;
    return name.find("..") == std::string::npos;
}

std::optional<int> download_sound(const Json& sound_info) {
    const std::string hs = sound_info.at("hs").get<std::string>();
    const fs::path file = fs::path(config().value<std::string>("/sound/path", "")) / hs;
    // An existing file counts as success without a request. The player removes bad files, so a
    // damaged sound is fetched again on a later play.
    if (fs::exists(file))
        return 0;
    const auto headers = audio_request_headers();
    Json fields = Json::object();
    fields["id"] = sound_info.at("id");
    fields["token"] = config().get("/token");
    const http::Fields form = backend::envelope_form(std::move(fields));
    const std::string url = config().value<std::string>("/sound/download_api", "");

    // 4110 is the code of every failure except a 404, which switches it to 4111.
    int code = 4110;
    Json message;
    try {
        const http::Response response = http::post_form(url, form, headers, kDownloadTimeout_s);
        if (response.status == 200) {
            if (!response.body.empty()) {
                // Checked again after the request, because another download may have stored the
                // file meanwhile; that earlier copy is kept.
                if (fs::exists(file)) {
                    RC_LOG_WARNING(enc_log(fmt::format("音效已存在：{}", hs)));
                    return 0;
                }
                // The player reads this back with decipher and the same CipherPurpose.
                store_cache_file(file, encipher(CipherPurpose::SoundCache, response.body));
                return 0;
            }
            message = "音效文件异常下载失败";
        } else if (response.status == 404) {
            code = 4111;
            message = "音效不存在下载失败";
        } else if (response.status == 500) {
            message = "音效下载异常，请稍候再试";
        } else {
            // Any other status takes its text from the reply's "msg" member.
            message = backend::member(backend::read_reply(response.body), "msg");
        }
        push_sound_status(code, message, sound_info);
        log_audio_error(fmt::format("音效下载失败({})：{}", log_form(message), hs));
    } catch (const std::exception& error) {
        push_sound_status(4110, "音效下载失败", sound_info);
        log_audio_error(fmt::format("音效下载失败({})：{}", describe_failure(error), hs));
    }
    return std::nullopt;
}

std::string clear_sound_cache() {
    const std::string path = config().value<std::string>("/sound/path", "");
    // With no folder configured there is nothing to clear, which counts as success.
    if (path.empty())
        return "ok";
    try {
        // fs::is_empty throws for a path that does not exist, so a cache folder that was never
        // created answers "error".
        if (fs::is_empty(path))
            return "ok";
        Mixer& sound_mixer = mixer();
        if (sound_mixer.is_open() && sound_mixer.music_playing())
            sound_mixer.stop_music();
        // Removing and recreating the whole folder also sets its permissions again to owner-only,
        // matching the cache files.
        fs::remove_all(path);
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    } catch (const std::exception& error) {
        log_audio_error(fmt::format("清空音效缓存失败({})：{}", describe_failure(error), path));
        return "error";
    }
    return "ok";
}

std::string set_sound_api(const std::string& url) {
    // download_sound reads this key on each call, so the next download uses the new address.
    config().set("/sound/download_api", url);
    return "ok";
}

std::string add_custom_sound() {
    Json answer = Json::object();
    answer["error"] = -2;
    answer["msg"] = "暂未开放";
    answer["data"] = "";
    return json_text(answer, JsonSeparators::Spaced, false);
}

}  // namespace roomcore::audio
