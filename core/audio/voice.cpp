/*
 * Turns voice requests into played speech. play_tts_sound decides, per request, whether to start a
 * PlayTTSSoundThread, to queue the request in the process-wide VoiceBacklog, or to pre-empt the
 * running thread for a sample. Each thread speaks its item, then keeps taking items until
 * take_next finds the backlog empty, which ends its taking under the backlog lock. Audio comes
 * from get_tts_buffer, a form post to the backend; samples (ad set) are cached per voice type in
 * g_samples. g_current and g_parked stay on the user-interface thread, while taking_ and the
 * waiting items are shared with the voice threads through the backlog's mutex.
 */
#include "core/audio/voice.h"

#include <fmt/format.h>

#include <QString>
#include <map>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/uncaught.h"
#include "core/audio/audio_status.h"
#include "core/audio/service_headers.h"
#include "core/audio/thread_keeper.h"
#include "core/audio/voice_failures.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/http_client.h"
#include "core/common/json_text.h"
#include "core/common/text_head.h"
#include "core/protect/cipher.h"

namespace roomcore::audio {
namespace {

constexpr int kSpeechTimeout_s = 5;
constexpr unsigned long kPoll_ms = 50;
// Bound on the wait for the previously parked thread before a newer thread takes its place.
constexpr unsigned long kParkedWait_ms = 1000;  // 20 tests, 50 ms apart
// How much of the speech service's refusal its failure line quotes.
constexpr std::size_t kQuotedReplyBytes = 4096;

// The last thread started. play_tts_sound asks whether it still takes items to choose between
// queueing and starting.
std::shared_ptr<PlayTTSSoundThread> g_current;  // user-interface thread only
// A pre-empted thread, held until the next pre-emption, which waits on it first.
std::shared_ptr<PlayTTSSoundThread> g_parked;   // user-interface thread only

// Sample audio by voice type (the type's JSON text), filled by the voice threads.
std::mutex g_samples_mutex;
// The key is the JSON text of the type, so 3 and "3" are separate entries; the text is not part of
// the key, so each type has one cached sample.
std::map<std::string, std::string> g_samples;  // guarded by g_samples_mutex

bool truthy(const Json& value) {
    return !backend::is_empty_value(value);
}

std::string json_form(const Json& value) {
    return json_text(value, JsonSeparators::Spaced, false);
}

std::shared_ptr<PlayTTSSoundThread> start_voice_thread(Json request) {
    auto thread = std::make_shared<PlayTTSSoundThread>(std::move(request));
    g_current = thread;
    thread_keeper().adopt(thread);
    thread->start();
    return thread;
}

std::string sample_audio(const Json& tts_type, const Json& text, const Json& ad) {
    const std::string key = json_form(tts_type);
    {
        std::lock_guard lock(g_samples_mutex);
        // The lock is released before the fetch so that the network request never holds the mutex;
        // if two threads miss together, both fetch and the first emplace stays.
        if (const auto found = g_samples.find(key); found != g_samples.end())
            return found->second;
    }
    // Non-text values are sent as their JSON text.
    std::string audio = get_tts_buffer(text.is_string() ? text.get<std::string>() : json_form(text),
                                       tts_type, "wav", ad);
    // Empty audio means the fetch failed; it is not cached, so the next sample tries again.
    if (!audio.empty()) {
        std::lock_guard lock(g_samples_mutex);
        g_samples.emplace(key, audio);  // an entry is never replaced
    }
    return audio;
}

}  // namespace

// ---- VoiceBacklog ----

void VoiceBacklog::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

bool VoiceBacklog::append_if_taking(PlayTTSSoundThread& thread, Json request) {
    std::lock_guard lock(mutex_);
    // A thread that has stopped taking would never read the item, so the caller starts a fresh
    // thread instead.
    if (!thread.taking_)
        return false;
    // Of more than two waiting only the newest is spoken (take_next), so a third waiting one is
    // replaced rather than joined: the backlog stays at three however fast requests come.
    if (items_.size() > 2)
        items_.back() = std::move(request);
    else
        items_.push_back(std::move(request));
    // With [a,b] waiting, c gives [a,b,c]; a later d then gives [a,b,d].
    return true;
}

std::optional<Json> VoiceBacklog::take_next(PlayTTSSoundThread& thread) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        // Clearing taking_ under the same lock as the empty test is what keeps append_if_taking
        // from adding to a thread that is about to return.
        thread.taking_ = false;
        return std::nullopt;
    }
    Json next;
    // For example, [a,b,c] gives c and drops a and b, while [a,b] gives a and leaves [b].
    if (items_.size() > 2) {
        next = std::move(items_.back());
        items_.clear();
    } else {
        next = std::move(items_.front());
        items_.pop_front();
    }
    return next;
}

void VoiceBacklog::finish(PlayTTSSoundThread& thread, bool clear) {
    std::lock_guard lock(mutex_);
    if (clear)
        items_.clear();
    // run() calls this once more at its end; repeating it only clears taking_ again.
    thread.taking_ = false;
}

bool VoiceBacklog::finished(const PlayTTSSoundThread& thread) const {
    std::lock_guard lock(mutex_);
    return !thread.taking_;
}

std::vector<Json> VoiceBacklog::items() const {
    std::lock_guard lock(mutex_);
    return {items_.begin(), items_.end()};
}

VoiceBacklog& voice_backlog() {
    static auto* backlog = new VoiceBacklog();  // the voice threads may outlive static teardown
    return *backlog;
}

// ---- PlayTTSSoundThread ----

PlayTTSSoundThread::PlayTTSSoundThread(Json data) : data_(std::move(data)) {}

// The caller gets its own shared owner of the clip, copied under the lock, so it stays valid when
// the thread replaces sound_.
std::shared_ptr<Clip> PlayTTSSoundThread::sound() const {
    std::lock_guard lock(sound_mutex_);
    return sound_;
}

void PlayTTSSoundThread::run() {
    VoiceBacklog& backlog = voice_backlog();
    run_guarded("PlayTTSSoundThread", [&] {
        // An empty request ends the taking at once without opening the mixer.
        if (data_.empty()) {
            backlog.finish(*this, false);
            return;
        }
        Mixer& voice_mixer = mixer();
        while (true) {
            // A reference to data_, which the last step of the loop reassigns, so each pass reads
            // the new item.
            const Json& item = data_;
            // The device is read again for each item; a device cleared mid-backlog ends the thread
            // and drops the waiting items.
            const std::string output = config().value<std::string>("/sound/output", "");
            if (output.empty()) {
                backlog.finish(*this, true);
                return;
            }
            try {
                voice_mixer.open(output);
            } catch (const MixerError&) {
                voice_failed("当前设置的声卡不存在",
                             [&] { return fmt::format("当前设置的声卡不存在({})", output); });
                backlog.finish(*this, true);
                return;
            }
            const Json tts_type =
                item.contains("tts_type") ? item["tts_type"] : config().get("/switch/tts_type");
            const Json ad = item.value("ad", Json(0));
            const Json text = item.value("text", Json(""));
            std::string audio;
            if (truthy(ad)) {
                audio = sample_audio(tts_type, text, ad);
            } else {
                audio = get_tts_buffer(text.is_string() ? text.get<std::string>() : json_form(text),
                                       tts_type, "wav", 0);
            }
            // A failed fetch is pushed, but the loop still goes on to the backlog.
            if (audio.empty())
                push_voice_status(4201, "语音播报获取失败", text);

            // With status 2, an item whose ad is exactly 0 is dropped after its fetch, along with
            // the backlog; items without ad still play.
            if (config().get("/status") == Json(2) && item.contains("ad") &&
                item["ad"] == Json(0)) {
                backlog.finish(*this, true);
                return;
            }

            // A pre-empted thread plays nothing but still passes through take_next.
            if (!audio.empty() && is_running_flag.load() && voice_mixer.is_open()) {
                try {
                    auto clip = voice_mixer.make_clip(audio);
                    {
                        std::lock_guard lock(sound_mutex_);
                        sound_ = clip;
                    }
                    voice_mixer.play_clip(clip, config().value<double>("/sound/volume", 0.8));
                    // The wait is the clip's length in 50 ms steps: 1.23 s gives 1230 ms and 25
                    // polls (the last one goes to -20). A cleared is_running_flag cuts the wait
                    // short.
                    auto wait_ms = static_cast<long long>(clip->length_s() * 1000);
                    while (wait_ms > 0 && is_running_flag.load()) {
                        QThread::msleep(kPoll_ms);
                        wait_ms -= static_cast<long long>(kPoll_ms);
                    }
                    // The clip was heard: a device closed meanwhile has nothing left to stop, and
                    // the mixer's stop does nothing then. A check of the device first would only
                    // open a window for the host's switch between the check and the stop.
                    voice_mixer.stop_clip(clip);
                } catch (const std::exception& error) {
                    // The log line gives the audio size, not its bytes.
                    const std::string kind = "语音播报失败(" + describe_failure(error) + ")";
                    voice_failed(kind, [&] { return fmt::format("{}：{}", kind, audio.size()); });
                    push_voice_status(4202, "语音播报失败", text);
                }
            }

            // Reached after every pass, failed ones too, so a bad item never stalls the backlog.
            std::optional<Json> next = backlog.take_next(*this);
            if (!next)
                return;
            data_ = std::move(*next);
        }
    });
    release_mixer_thread();
    // A failure that escaped the body still ends the taking, so the next request starts a thread.
    backlog.finish(*this, false);
}

// ---- Requests ----

std::string play_tts_sound(const std::string& args) {
    Json request;
    try {
        request = parse_json(args);
    } catch (const std::exception&) {
        log_audio_error(fmt::format("语音播报参数错误：{}", args));
        push_voice_status(4200, "语音播报参数错误", args);
        return "error";
    }
    // A value that is no request object (neither sender makes one) is refused like an empty one.
    if (!request.is_object() || request.empty() || !request.contains("text"))
        return "error";
    if (config().value<std::string>("/sound/output", "").empty())
        return "error";

    VoiceBacklog& backlog = voice_backlog();
    // The first request, or the first after forget_voice_threads_for_tests, always starts a
    // thread.
    if (!g_current) {
        start_voice_thread(std::move(request));
        return "ok";
    }
    // Only a sample (ad set) pre-empts; any other request queues behind the current thread.
    const bool sample = truthy(request.value("ad", Json(0)));
    if (sample) {
        if (backlog.finished(*g_current)) {
            start_voice_thread(std::move(request));
            return "ok";
        }
        // The waiting items are dropped, and the previously parked thread is waited on for up to a
        // second. Then the current thread is parked, told to stop, and its clip is stopped, so the
        // sample plays at once.
        backlog.clear();
        if (g_parked)
            g_parked->wait(kParkedWait_ms);
        g_parked = g_current;
        g_parked->is_running_flag.store(false);
        if (auto clip = g_parked->sound())
            mixer().stop_clip(clip);
        start_voice_thread(std::move(request));
        return "ok";
    }
    // The request is copied, because a refused append still needs it to start a thread.
    if (!backlog.append_if_taking(*g_current, request))
        start_voice_thread(std::move(request));
    return "ok";
}

std::string audition_tts(int tts_type) {
    if (config().value<std::string>("/sound/output", "").empty())
        return "error";
    Json request = Json::object();
    request["text"] = "";
    request["tts_type"] = tts_type;
    request["ad"] = 1;
    // The request goes out as text, so both paths parse it as a page request would.
    const std::string text = json_text(request, JsonSeparators::Spaced, true);
    if (signal)
        emit signal->play_tts_sound_sig(QString::fromStdString(text));
    else
        play_tts_sound(text);
    return "ok";
}

std::string get_tts_buffer(const std::string& text, const Json& tts_type, const std::string& fm,
                           const Json& ad) {
    try {
        Json fields = Json::object();
        fields["type"] = tts_type;
        fields["text"] = text;
        fields["format"] = fm;
        fields["ad"] = ad;
        fields["token"] = config().get("/token");
        const http::Fields form = backend::envelope_form(std::move(fields));
        const std::string url = config().value<std::string>("/api_host", "") + "/api_2.0/rtts";
        const http::Response response =
            http::post_form(url, form, audio_request_headers(), kSpeechTimeout_s);
        // Any status other than 200 gives empty audio and a log line carrying the status.
        if (response.status != 200) {
            const std::string line = fmt::format("tts语音获取状态异常({})", response.status);
            voice_failed(line, [&] { return line; });
            return {};
        }
        const Json reply = backend::read_reply(response.body);
        // Success needs error equal to 0 and a non-empty data, which is decoded from base64.
        if (backend::member(reply, "error") == Json(0) && truthy(backend::member(reply, "data"))) {
            return base64_decode(reply["data"].get<std::string>());
        }
        voice_failed("tts语音获取失败", [&] {
            return "tts语音获取失败：" + text_head(json_form(reply), kQuotedReplyBytes);
        });
    } catch (const Failure& failure) {
        // A read timeout gets a short line of its own, without failure detail.
        const std::string line =
            failure.kind() == failure_kind::kReadTimeout
                ? std::string("tts语音获取超时")
                : fmt::format("tts语音获取异常({})", describe_failure(failure));
        voice_failed(line, [&] { return line; });
    } catch (const std::exception& error) {
        const std::string line = fmt::format("tts语音获取异常({})", describe_failure(error));
        voice_failed(line, [&] { return line; });
    }
    // Every failure path reaches this empty return, which callers treat as a failed fetch.
    return {};
}

std::shared_ptr<PlayTTSSoundThread> current_voice_thread() {
    return g_current;
}

std::shared_ptr<PlayTTSSoundThread> parked_voice_thread() {
    return g_parked;
}

void clear_sample_cache_for_tests() {
    std::lock_guard lock(g_samples_mutex);
    g_samples.clear();
}

void forget_voice_threads_for_tests() {
    // Only these references go; thread_keeper still holds the threads until they finish.
    g_current.reset();
    g_parked.reset();
}

}  // namespace roomcore::audio
