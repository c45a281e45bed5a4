#pragma once
// Sound-effect playback: the play and stop requests of the page and the hot keys, and the sound
// thread that plays one cached sound effect as the mixer's music stream and reports its start and
// end (status pushes 2101, 2102, failures 4101 to 4109 and 4116).

#include <QThread>

#include <atomic>
#include <memory>
#include <string>

#include "core/common/json.h"

namespace roomcore::audio {

class PlaySoundThread : public QThread {
    Q_OBJECT
public:
    explicit PlaySoundThread(Json sound_info);

    std::atomic<bool> is_running_flag{true};  // false asks the thread to leave its polling loop
    const Json sound_info;

protected:
    void run() override;
};

// The page's (or a sound hot key's) play request: "ok" when a sound thread was started, "error"
// otherwise. User-interface thread.
std::string play_sound(const std::string& sound_info_data);

// Stops the music stream when it plays; always "ok". User-interface thread.
std::string stop_sound();

// The current sound thread (the last one started), or null.
std::shared_ptr<PlaySoundThread> current_sound_thread();

}  // namespace roomcore::audio
