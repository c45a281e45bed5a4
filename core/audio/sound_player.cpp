#include "core/audio/sound_player.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/app/config.h"
#include "core/app/uncaught.h"
#include "core/audio/audio_status.h"
#include "core/audio/mixer.h"
#include "core/audio/sound_cache.h"
#include "core/audio/thread_keeper.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/protect/cipher.h"

namespace roomcore::audio {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMinPlaySpacing_ms = 300;
// Bound of the wait for a replaced sound thread; it normally ends within one poll (50 ms).
constexpr unsigned long kReplaceWait_ms = 1000;
constexpr unsigned long kPoll_ms = 50;

std::shared_ptr<PlaySoundThread> g_current;  // user-interface thread only

// A failure of the sound thread: its code and the text pushed and logged.
struct SoundFailure {
    int code;
    std::string msg;
};

// Mixer texts of a file it does not know as music. A file without a known signature is tried as
// a tracker module last, so "ModPlug_Load failed" is this mixer's word for "not a sound file".
bool unknown_music_text(const std::string& text) {
    for (const char* known : {"Module format not recognized", "Invalid RVA mode",
                              "Unrecognized audio format", "ModPlug_Load failed"}) {
        if (text.find(known) != std::string::npos)
            return true;
    }
    return false;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        raise_failure(failure_kind::kOSError, fmt::format("无法读取: '{}'", file.string()));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string name_text(const Json& name) {
    return name.is_string() ? name.get<std::string>()
                            : json_text(name, JsonSeparators::Spaced, false);
}

// Steps 2 to 8 of a play; throws SoundFailure.
void start_playing(const Json& sound_info) {
    const std::string hs = sound_info["hs"].get<std::string>();
    const fs::path file = fs::path(config().value<std::string>("/sound/path", "")) / hs;
    if (!fs::exists(file))
        throw SoundFailure{4101, "音效文件不存在"};
    std::error_code size_error;
    const auto size = fs::file_size(file, size_error);
    if (size_error || size == 0) {
        fs::remove(file, size_error);
        throw SoundFailure{4102, "音效文件错误"};
    }
    Mixer& sound_mixer = mixer();
    if (sound_mixer.is_open() && sound_mixer.music_playing())
        sound_mixer.stop_music();
    const std::string output = config().value<std::string>("/sound/output", "");
    if (output.empty())
        throw SoundFailure{4103, "请先设置声卡后再进行播放！"};
    try {
        sound_mixer.open(output);
    } catch (const MixerError&) {
        throw SoundFailure{4104, fmt::format("当前设置的声卡不存在({})", output)};
    }
    try {
        std::string plain = decipher(CipherPurpose::SoundCache, read_file(file));
        sound_mixer.play_music(std::move(plain), config().value<double>("/sound/volume", 0.8));
    } catch (const std::exception& error) {
        std::error_code ignored;
        const auto* failure = dynamic_cast<const Failure*>(&error);
        if (failure && failure->kind() == failure_kind::kValueError) {
            fs::remove(file, ignored);
            throw SoundFailure{4107, "音效错误播放失败"};
        }
        if (unknown_music_text(error.what())) {
            fs::remove(file, ignored);
            throw SoundFailure{4105, "无法播放！请确认是否是有效的mp3文件"};
        }
        log_audio_error(fmt::format("音效播放失败(《{}》)：{}",
                                    name_text(sound_info.value("name", Json(""))),
                                    describe_failure(error)));
        fs::remove(file, ignored);
        throw SoundFailure{4106, "音效异常播放失败"};
    }
}

}  // namespace

PlaySoundThread::PlaySoundThread(Json info) : sound_info(std::move(info)) {}

void PlaySoundThread::run() {
    run_guarded("PlaySoundThread", [this] {
        try {
            start_playing(sound_info);
        } catch (const SoundFailure& failure) {
            push_sound_status(failure.code, failure.msg, sound_info);
            log_audio_error(failure.msg);
            return;
        }
        push_sound_status(2101, fmt::format("播放开始-{}", clock::now_ms() / 1000), sound_info);
        Mixer& sound_mixer = mixer();
        while (sound_mixer.is_open() && sound_mixer.music_playing()) {
            QThread::msleep(kPoll_ms);
            if (!is_running_flag.load())
                break;
        }
        push_sound_status(2102, fmt::format("播放结束-{}", clock::now_ms() / 1000), sound_info);
    });
    release_mixer_thread();
}

std::string play_sound(const std::string& sound_info_data) {
    const std::int64_t now_ms = clock::now_ms();
    if (now_ms - config().value<std::int64_t>("/sound/last_play_time", 0) < kMinPlaySpacing_ms) {
        push_sound_status(4116, "操作速度太快了", "");
        return "error";
    }
    config().set("/sound/last_play_time", now_ms);

    Json sound_info;
    try {
        sound_info = parse_json(sound_info_data);
    } catch (const std::exception& error) {
        push_sound_status(4108, "音效播放信息错误", sound_info_data);
        log_audio_error(
            fmt::format("音效播放信息错误({})：{}", describe_failure(error), sound_info_data));
        return "error";
    }
    if (sound_info.is_object())
        sound_info.erase("_");
    if (!sound_info.is_object() || !sound_info.contains("id") || !sound_info.contains("hs") ||
        !sound_info.contains("name") || !is_plain_file_name(sound_info["hs"])) {
        push_sound_status(4109, "音效播放信息不完整", sound_info);
        return "error";
    }

    const std::string path = config().value<std::string>("/sound/path", "");
    std::error_code list_error;
    if (path.empty() || !fs::is_directory(path, list_error))
        return "error";  // before sign-in there is no cache folder to play from
    if (!fs::exists(fs::path(path) / sound_info["hs"].get<std::string>())) {
        if (download_sound(sound_info) != 0)
            return "error";
    }

    if (g_current && g_current->isRunning()) {
        g_current->is_running_flag.store(false);
        // The old thread leaves its loop within one poll; waiting for its end (instead of a fixed
        // 60 ms) keeps its end push ahead of the new start push also on a busy machine.
        g_current->wait(kReplaceWait_ms);
    }
    auto thread = std::make_shared<PlaySoundThread>(std::move(sound_info));
    g_current = thread;
    thread_keeper().adopt(thread);
    thread->start();
    return "ok";
}

std::string stop_sound() {
    Mixer& sound_mixer = mixer();
    if (sound_mixer.is_open() && sound_mixer.music_playing())
        sound_mixer.stop_music();
    return "ok";
}

std::shared_ptr<PlaySoundThread> current_sound_thread() {
    return g_current;
}

}  // namespace roomcore::audio
