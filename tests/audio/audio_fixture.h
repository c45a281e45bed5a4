#pragma once
// Fixture and helpers of the audio tests: generated audio (WAV in code, MP3 through Debian's
// `lame`), a recorder of the hub's audio signals, and a signed-in user's cache and record folders
// with SDL's dummy output device chosen.

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/backend_fixture.h"
#include "tests/support/test_audio.h"

namespace roomcore::test {

// The one device SDL's dummy driver knows.
inline constexpr const char* kDummyDevice = "System audio output device";

// The audio signals of the hub as they are emitted (recorded on the emitting thread).
class HubRecorder : public QObject {
    Q_OBJECT
public:
    HubRecorder();
    ~HubRecorder() override;

    struct Entry {
        std::string
            signal;  // "sound", "voice", "tts_request", "hot_key", "stop_key", "capture_key"
        Json value;  // the text parsed as JSON (the raw text as a string when it is not)
    };
    std::vector<Entry> entries() const;
    std::vector<Json> of(const std::string& signal) const;
    // "error" codes of the sound (or voice) pushes in order.
    std::vector<int> codes(const std::string& signal = "sound") const;
    // Waits (bounded) until `done` holds over the entries; pumps this thread's events meanwhile.
    bool wait_until(const std::function<bool(const HubRecorder&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_for_code(int code, const std::string& signal = "sound",
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void clear();

private:
    void add(const char* signal, const QString& text);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    std::vector<QMetaObject::Connection> connections_;
};

class AudioTest : public FakeBackendTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a cache file for `hs` holding `plain` enciphered like the download stores it.
    void cache_sound(const std::string& hs, const std::string& plain) const;
    std::filesystem::path cache_file(const std::string& hs) const { return cache_dir / hs; }
    // Waits until the current sound and voice threads have ended and what they handed over has
    // reached the hub.
    void wait_threads_idle() const;

    std::filesystem::path cache_dir;   // config sound/path
    std::filesystem::path record_dir;  // config sound/config_path
    std::unique_ptr<HubRecorder> hub;
};

// The page is behind and as much waits for it as the hub's backlog holds: every place at the page
// taken, and room notices handed over whose scripts wait for it (their receiver hands them on to
// the page as the bridge's push slots do). Until the returned object goes; this thread's events
// run meanwhile.
std::shared_ptr<void> hold_the_page_full();

// A SoundInfo map.
Json sound_info(const Json& id, const std::string& hs, const std::string& name);

}  // namespace roomcore::test
