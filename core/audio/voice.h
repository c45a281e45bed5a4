#pragma once
// Voice announcements: the requests (room events read aloud, samples the host asks for), the
// voice backlog `tl`, the voice thread that fetches speech from the backend and plays it as clips,
// and the backend's speech request. Failures reach the page as pushes 4200 to 4202.

#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/mixer.h"
#include "core/common/json.h"

namespace roomcore::audio {

class PlayTTSSoundThread;

// The process-wide backlog of waiting requests. Whether the current voice thread still takes
// items and the append to the backlog are decided under the backlog's one lock, so a request is
// never left behind by a thread that has just found the backlog empty.
class VoiceBacklog {
public:
    void clear();
    // Appends `request` when `thread` still takes items from the backlog (in place of the last
    // when three wait); false when it has stopped taking (then the caller starts a new thread).
    bool append_if_taking(PlayTTSSoundThread& thread, Json request);
    // The next item for `thread`: none waiting ends its taking; more than 2 waiting gives the last
    // and empties the backlog; otherwise the first is removed and given.
    std::optional<Json> take_next(PlayTTSSoundThread& thread);
    // Ends `thread`'s taking, emptying the backlog first when `clear` is set.
    void finish(PlayTTSSoundThread& thread, bool clear);
    // True when `thread` no longer takes items.
    bool finished(const PlayTTSSoundThread& thread) const;
    std::vector<Json> items() const;

private:
    mutable std::mutex mutex_;
    std::deque<Json> items_;
};

VoiceBacklog& voice_backlog();

class PlayTTSSoundThread : public QThread {
    Q_OBJECT
public:
    explicit PlayTTSSoundThread(Json data);

    std::atomic<bool> is_running_flag{true};  // false: play nothing more (pre-empted)

    // The clip of the latest item played, or null.
    std::shared_ptr<Clip> sound() const;

protected:
    void run() override;

private:
    friend class VoiceBacklog;
    bool taking_ = true;  // guarded by the backlog's lock
    Json data_;           // the item being spoken; voice thread only once started
    mutable std::mutex sound_mutex_;
    std::shared_ptr<Clip> sound_;  // guarded by sound_mutex_
};

// The request entry (page, dispatcher through play_tts_sound_sig, audition_tts): "ok" when a
// thread was started, the request queued or put in place of the running one; "error" otherwise.
// User-interface thread.
std::string play_tts_sound(const std::string& args);

// A sample of voice type `tts_type`: "error" when no output device is chosen, else the request
// goes to play_tts_sound (through the hub when it exists) and the answer is "ok".
std::string audition_tts(int tts_type);

// The speech of `text` as audio bytes from the backend ("/api_2.0/rtts"); empty on any failure,
// which is logged.
std::string get_tts_buffer(const std::string& text, const Json& tts_type,
                           const std::string& fm = "wav", const Json& ad = 0);

// The current and the parked voice thread (null when there is none), for tests and the shutdown.
std::shared_ptr<PlayTTSSoundThread> current_voice_thread();
std::shared_ptr<PlayTTSSoundThread> parked_voice_thread();

// Forgets the cached sample audio (tests).
void clear_sample_cache_for_tests();
// Forgets the current and the parked voice thread, both ended, so that the next request starts a
// thread of its own as the first request of the process does (tests).
void forget_voice_threads_for_tests();

}  // namespace roomcore::audio
