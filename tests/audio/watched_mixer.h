#pragma once
// The process's real mixer as the voice tests see it: every call goes to the real mixer, the clips
// that began to play are counted, and a thread on its way into play_clip or stop_clip can be held
// there until the test lets it go, so that a test can act at the moment it means.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio/mixer.h"

namespace roomcore::test {

class WatchedMixer : public audio::Mixer {
public:
    enum class Step { Play, Stop };

    explicit WatchedMixer(audio::Mixer& real) : real_(real) {}

    // Clips whose play_clip returned without a failure: they are playing, or have played.
    int clips_started() const {
        std::lock_guard lock(mutex_);
        return clips_started_;
    }
    // The next threads to reach `step` wait at its start until release().
    void hold(Step step) {
        std::lock_guard lock(mutex_);
        held_step_ = step;
    }
    // Whether a thread waits at the held step.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_step_.reset();
        changed_.notify_all();
    }

    bool is_open() override { return real_.is_open(); }
    void open(const std::string& device_name) override { real_.open(device_name); }
    void close() override { real_.close(); }
    bool music_playing() override { return real_.music_playing(); }
    void stop_music() override { real_.stop_music(); }
    void play_music(std::string bytes, double volume) override {
        real_.play_music(std::move(bytes), volume);
    }
    std::shared_ptr<audio::Clip> make_clip(const std::string& bytes) override {
        return real_.make_clip(bytes);
    }
    void play_clip(const std::shared_ptr<audio::Clip>& clip, double volume) override {
        wait_if_held(Step::Play);
        real_.play_clip(clip, volume);
        std::lock_guard lock(mutex_);
        ++clips_started_;
    }
    void stop_clip(const std::shared_ptr<audio::Clip>& clip) override {
        wait_if_held(Step::Stop);
        real_.stop_clip(clip);
    }

private:
    void wait_if_held(Step step) {
        std::unique_lock lock(mutex_);
        if (held_step_ != step)
            return;
        ++waiting_;
        // Bounded, so that a test that fails before its release() does not hang the program.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_step_ != step; });
        --waiting_;
    }

    audio::Mixer& real_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Step> held_step_;  // guarded by mutex_
    int waiting_ = 0;                // guarded by mutex_
    int clips_started_ = 0;          // guarded by mutex_
};

}  // namespace roomcore::test
