// The real mixer: SDL2_mixer under one lock.
//
// Device names are those of the output-device list (PortAudio). A name that SDL lists itself is
// opened by that name. Under SDL's ALSA driver, which lists only hardware, any other name is taken
// as an ALSA device: "Card: Device (hw:X,Y)" opens plughw:X,Y, and a plain name (a device of the
// ALSA configuration, "default", ...) opens that device. On Linux SDL uses its ALSA driver unless
// SDL_AUDIODRIVER says otherwise, so the names of the list and of the mixer agree.

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <utility>

#include "core/audio/library_diagnostics.h"
#include "core/audio/mixer.h"

namespace roomcore::audio {
namespace {

std::mutex g_mixer_mutex;  // every SDL and SDL_mixer call of the process

std::string mixer_error_text() {
    const char* text = Mix_GetError();
    return text && *text ? text : "unknown mixer failure";
}

class SdlClip : public Clip {
public:
    SdlClip(Mix_Chunk* chunk, double length_s) : chunk_(chunk), length_s_(length_s) {}
    ~SdlClip() override {
        std::lock_guard lock(g_mixer_mutex);
        Mix_FreeChunk(chunk_);  // stops every channel that still plays it
    }
    double length_s() const override { return length_s_; }

    Mix_Chunk* chunk() const { return chunk_; }
    int channel = -1;  // where it was started last; guarded by g_mixer_mutex

private:
    Mix_Chunk* chunk_;
    double length_s_;
};

// The ALSA device for a name of the list.
std::string alsa_device_for(const std::string& name) {
    static const std::regex hardware(R"(.*\(hw:(\d+),(\d+)\)$)");
    std::smatch match;
    if (std::regex_match(name, match, hardware))
        return "plughw:" + match[1].str() + "," + match[2].str();
    return name;
}

class SdlMixer : public Mixer {
public:
    bool is_open() override {
        std::lock_guard lock(g_mixer_mutex);
        return open_locked();
    }

    void open(const std::string& device_name) override {
        std::lock_guard lock(g_mixer_mutex);
        if (open_locked())
            return;
        if (!audio_ready_) {
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "alsa", SDL_HINT_DEFAULT);
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                throw MixerError(SDL_GetError());
            Mix_Init(MIX_INIT_MP3 | MIX_INIT_OGG);
            audio_ready_ = true;
        }
        const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE;
        if (sdl_lists(device_name)) {
            if (Mix_OpenAudioDevice(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS,
                                    2048, device_name.c_str(), allowed) != 0) {
                throw MixerError(mixer_error_text());
            }
            return;
        }
        const char* driver = SDL_GetCurrentAudioDriver();
        if (device_name.empty() || !driver || std::string(driver) != "alsa")
            throw MixerError("No such device.");
        // SDL's ALSA driver opens the device named by AUDIODEV when no listed name is given. The
        // variable exists since load (prepare_audio_environment), so this only replaces its value.
        setenv("AUDIODEV", alsa_device_for(device_name).c_str(), 1);
        if (Mix_OpenAudioDevice(MIX_DEFAULT_FREQUENCY, MIX_DEFAULT_FORMAT, MIX_DEFAULT_CHANNELS,
                                2048, nullptr, allowed) != 0) {
            throw MixerError(mixer_error_text());
        }
    }

    void close() override {
        std::lock_guard lock(g_mixer_mutex);
        free_music_locked();
        while (open_locked())
            Mix_CloseAudio();
    }

    bool music_playing() override {
        std::lock_guard lock(g_mixer_mutex);
        return open_locked() && Mix_PlayingMusic() != 0;
    }

    void stop_music() override {
        std::lock_guard lock(g_mixer_mutex);
        if (open_locked())
            Mix_HaltMusic();
    }

    void play_music(std::string bytes, double volume) override {
        std::lock_guard lock(g_mixer_mutex);
        if (!open_locked())
            throw MixerError("Audio device hasn't been opened");
        free_music_locked();
        music_bytes_ = std::move(bytes);
        SDL_RWops* source =
            SDL_RWFromConstMem(music_bytes_.data(), static_cast<int>(music_bytes_.size()));
        music_ = Mix_LoadMUS_RW(source, 1);
        if (!music_)
            throw MixerError(mixer_error_text());
        Mix_VolumeMusic(mixer_volume(volume));
        if (Mix_PlayMusic(music_, 1) != 0)
            throw MixerError(mixer_error_text());
    }

    std::shared_ptr<Clip> make_clip(const std::string& bytes) override {
        std::lock_guard lock(g_mixer_mutex);
        int frequency = 0;
        Uint16 format = 0;
        int channels = 0;
        if (Mix_QuerySpec(&frequency, &format, &channels) == 0)
            throw MixerError("Audio device hasn't been opened");
        SDL_RWops* source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
        // No source for no bytes: refused with SDL's reason, as the loader's failures are.
        if (!source)
            throw MixerError(mixer_error_text());
        // Closed here, not by the loader: for bytes too short to tell their kind it returns
        // without closing its source even when asked to. A clip keeps nothing of its source.
        Mix_Chunk* chunk = Mix_LoadWAV_RW(source, 0);
        SDL_RWclose(source);
        if (!chunk)
            throw MixerError(mixer_error_text());
        const double bytes_per_second =
            static_cast<double>(frequency) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
        const double length_s = bytes_per_second > 0 ? chunk->alen / bytes_per_second : 0.0;
        return std::make_shared<SdlClip>(chunk, length_s);
    }

    void play_clip(const std::shared_ptr<Clip>& clip, double volume) override {
        auto* sdl_clip = dynamic_cast<SdlClip*>(clip.get());
        if (!sdl_clip)
            throw MixerError("not a clip of this mixer");
        std::lock_guard lock(g_mixer_mutex);
        if (!open_locked())
            throw MixerError("Audio device hasn't been opened");
        Mix_VolumeChunk(sdl_clip->chunk(), mixer_volume(volume));
        const int channel = Mix_PlayChannel(-1, sdl_clip->chunk(), 0);
        if (channel < 0)
            throw MixerError(mixer_error_text());
        sdl_clip->channel = channel;
    }

    void stop_clip(const std::shared_ptr<Clip>& clip) override {
        auto* sdl_clip = dynamic_cast<SdlClip*>(clip.get());
        if (!sdl_clip)
            return;
        std::lock_guard lock(g_mixer_mutex);
        const int channel = sdl_clip->channel;
        if (open_locked() && channel >= 0 && Mix_GetChunk(channel) == sdl_clip->chunk())
            Mix_HaltChannel(channel);
    }

private:
    static bool open_locked() {
        int frequency = 0;
        Uint16 format = 0;
        int channels = 0;
        return Mix_QuerySpec(&frequency, &format, &channels) != 0;
    }

    static bool sdl_lists(const std::string& name) {
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count; ++i) {
            const char* listed = SDL_GetAudioDeviceName(i, 0);
            if (listed && name == listed)
                return true;
        }
        return false;
    }

    void free_music_locked() {
        if (!music_)
            return;
        Mix_FreeMusic(music_);  // stops it first when it plays
        music_ = nullptr;
        music_bytes_.clear();
    }

    bool audio_ready_ = false;
    Mix_Music* music_ = nullptr;
    std::string music_bytes_;  // the music reads from here while it plays
};

std::mutex g_install_mutex;
std::shared_ptr<Mixer> g_installed;  // guarded by g_install_mutex

}  // namespace

int mixer_volume(double volume) {
    if (!std::isfinite(volume))
        return volume > 0 ? MIX_MAX_VOLUME : 0;
    const double scaled = std::round(volume * MIX_MAX_VOLUME);
    if (scaled <= 0)
        return 0;
    if (scaled >= MIX_MAX_VOLUME)
        return MIX_MAX_VOLUME;
    return static_cast<int>(scaled);
}

Mixer& mixer() {
    static SdlMixer real;
    std::lock_guard lock(g_install_mutex);
    return g_installed ? *g_installed : real;
}

void set_mixer_for_tests(std::shared_ptr<Mixer> replacement) {
    std::lock_guard lock(g_install_mutex);
    g_installed = std::move(replacement);
}

void release_mixer_thread() {
    SDL_TLSCleanup();
}

void prepare_audio_environment() {
    setenv("AUDIODEV", "default", 0);
    // PortAudio's JACK host API would otherwise try to start a JACK server at every listing.
    setenv("JACK_NO_START_SERVER", "1", 0);
    route_library_diagnostics();
}

}  // namespace roomcore::audio
