#pragma once
// The process-wide sound mixer: one music stream (sound effects) and clips on free channels (voice
// announcements), opened on an output device chosen by name. Every call is serialised by one lock
// inside the implementation, so the sound thread, the voice threads and the user-interface thread
// can use it at once. Tests may install another implementation (set_mixer_for_tests).

#include <memory>
#include <optional>
#include <string>

namespace roomcore::audio {

// A failure of a mixer call; what() is the mixer's own text.
class MixerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A clip made from audio bytes. It stays valid while anyone holds it, also across a close of the
// mixer; its channel is stopped and its memory freed when the last holder lets go.
class Clip {
public:
    virtual ~Clip() = default;
    // Decoded length in seconds (decoded size over the mixer's bytes per second at making).
    virtual double length_s() const = 0;
};

class Mixer {
public:
    virtual ~Mixer() = default;

    virtual bool is_open() = 0;
    // Opens the mixer on the named output device; nothing happens when it is open already.
    // Throws MixerError when the device cannot be opened.
    virtual void open(const std::string& device_name) = 0;
    // Closes the mixer, also when it is not open; whatever plays through it ends.
    virtual void close() = 0;

    virtual bool music_playing() = 0;
    virtual void stop_music() = 0;
    // Loads the music stream from the bytes (kept by the mixer while it plays), sets its volume
    // (0 to 1) and starts it once. The earlier music stream is stopped and freed first. Throws
    // MixerError when the mixer is not open, the bytes are no music it knows, or playing fails.
    virtual void play_music(std::string bytes, double volume) = 0;

    // Makes a clip of the audio bytes (a WAV file, for instance). Throws MixerError.
    virtual std::shared_ptr<Clip> make_clip(const std::string& bytes) = 0;
    // Plays the clip once on a free channel at the volume (0 to 1). Throws MixerError.
    virtual void play_clip(const std::shared_ptr<Clip>& clip, double volume) = 0;
    // Stops the clip where it plays; nothing happens when it does not.
    virtual void stop_clip(const std::shared_ptr<Clip>& clip) = 0;
};

// The mixer of the process: SDL2_mixer unless a test installed another.
Mixer& mixer();
// Installs `replacement` (null: back to the real mixer). Tests only, before any thread uses it.
void set_mixer_for_tests(std::shared_ptr<Mixer> replacement);

// Called last on a thread of ours that used the mixer, before it ends: frees what SDL keeps for
// each thread it did not start itself (its error text, for one), which it would never free.
void release_mixer_thread();

// The volume as the mixer's 0..128 scale: clamped, a value that is not a number gives 0.
int mixer_volume(double volume);

// Called once at the core's load, before any thread exists: sets the process environment the
// audio libraries read (the output device variable of the ALSA driver, no sound-server autostart),
// so that later opens never grow the environment while other threads read it, and takes the
// libraries' diagnostics off the error output (route_library_diagnostics).
void prepare_audio_environment();

}  // namespace roomcore::audio
