/*
 * Implements the audio test fixture. HubRecorder connects directly to six CustomSignal signals, so
 * each emission is recorded on the emitting thread under a mutex; its wait helpers pump this
 * thread's events until a predicate over the entries holds. AudioTest::SetUp points the sound
 * configuration at cache and record folders under the data root and resets the clock, the sample
 * cache and the voice backlog. TearDown closes the mixer, waits for the player threads and clears
 * the same state before the base fixture tears down. hold_the_page_full fills the page places and
 * the page queue of the hub backlog and keeps them held while its returned object lives.
 */
#include "tests/audio/audio_fixture.h"

#include <QThread>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/audio/mixer.h"
#include "core/audio/sound_player.h"
#include "core/audio/voice.h"
#include "core/audio/voice_failures.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/protect/cipher.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace fs = std::filesystem;

HubRecorder::HubRecorder() {
    // DirectConnection runs each lambda on the emitting thread, so pushes from the sound and voice
    // threads are recorded without this thread pumping events; that is why add locks mutex_.
    auto direct = Qt::DirectConnection;
    connections_.push_back(connect(
        signal, &CustomSignal::sound_play_status_sig, this,
        [this](QString text) { add("sound", text); }, direct));
    connections_.push_back(connect(
        signal, &CustomSignal::tts_play_status_sig, this,
        [this](QString text) { add("voice", text); }, direct));
    connections_.push_back(connect(
        signal, &CustomSignal::play_tts_sound_sig, this,
        [this](QString text) { add("tts_request", text); }, direct));
    connections_.push_back(connect(
        signal, &CustomSignal::set_hot_key_sig, this,
        [this](QString text, HotKeyEvent) { add("hot_key", text); }, direct));
    connections_.push_back(connect(
        signal, &CustomSignal::set_stop_hot_key_sig, this,
        [this](HotKeyEvent) { add("stop_key", QString()); }, direct));
    connections_.push_back(connect(
        signal, &CustomSignal::set_screen_capture_hot_key_sig, this,
        [this](HotKeyEvent) { add("capture_key", QString()); }, direct));
}

HubRecorder::~HubRecorder() {
    for (const auto& connection : connections_)
        disconnect(connection);
}

void HubRecorder::add(const char* name, const QString& text) {
    // Parsing happens outside the lock. Text that is not JSON is stored as a JSON string, so "[{"
    // is recorded as the string "[{".
    Json value;
    try {
        value = parse_json(text.toStdString());
    } catch (const std::exception&) {
        value = text.toStdString();
    }
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{name, std::move(value)});
    changed_.notify_all();
}

// Returns a copy taken under the lock, so callers can walk it while emitting threads keep adding.
std::vector<HubRecorder::Entry> HubRecorder::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<Json> HubRecorder::of(const std::string& name) const {
    std::vector<Json> values;
    for (const Entry& entry : entries()) {
        if (entry.signal == name)
            values.push_back(entry.value);
    }
    return values;
}

std::vector<int> HubRecorder::codes(const std::string& name) const {
    std::vector<int> found;
    for (const Json& value : of(name))
        found.push_back(value.value("error", 0));
    return found;
}

bool HubRecorder::wait_until(const std::function<bool(const HubRecorder&)>& done,
                             std::chrono::milliseconds timeout) {
    // Pumping this thread's events lets work queued to it run; each check reads the entries
    // through the locked copy.
    return pump_until([&] { return done(*this); }, timeout);
}

bool HubRecorder::wait_for_code(int code, const std::string& name,
                                std::chrono::milliseconds timeout) {
    return wait_until(
        [&](const HubRecorder& recorder) {
            const auto seen = recorder.codes(name);
            return std::find(seen.begin(), seen.end(), code) != seen.end();
        },
        timeout);
}

void HubRecorder::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void AudioTest::SetUp() {
    FakeBackendTest::SetUp();
    // The configuration keys below point the players at these two folders and at SDL's dummy
    // device.
    cache_dir = data_root->path() / "user" / "se";
    record_dir = data_root->path() / "user" / "sc";
    fs::create_directories(cache_dir);
    fs::create_directories(record_dir);
    config().set("/sound/path", cache_dir.string());
    config().set("/sound/config_path", record_dir.string());
    config().set("/sound/output", kDummyDevice);
    config().set("/token", "token-of-the-test");
    config().set("/status", 0);
    // Reset here as well as in TearDown, so a clock set by an earlier test does not carry over.
    clock::set_wall_clock_for_tests(nullptr);
    audio::clear_sample_cache_for_tests();
    audio::voice_backlog().clear();
    // Created after all the resets, so the recorder sees only what this test causes.
    hub = std::make_unique<HubRecorder>();
}

void AudioTest::TearDown() {
    // The mixer is closed and the threads waited for before their bookkeeping is forgotten and the
    // backlog cleared; the recorder is dropped before the base fixture tears down.
    audio::mixer().close();
    wait_threads_idle();
    // The next test starts with no voice thread, whatever ran here.
    audio::forget_voice_threads_for_tests();
    audio::voice_backlog().clear();
    audio::end_voice_failure_runs();
    clock::set_wall_clock_for_tests(nullptr);
    hub.reset();
    FakeBackendTest::TearDown();
}

void AudioTest::cache_sound(const std::string& hs, const std::string& plain) const {
    std::ofstream out(cache_file(hs), std::ios::binary);
    // Binary mode writes the enciphered bytes unchanged.
    out << encipher(CipherPurpose::SoundCache, plain);
}

void AudioTest::wait_threads_idle() const {
    // Each present thread is told to stop by clearing the running flag of whichever player class
    // it is, then waited for up to 10 s; absent threads (null pointers) are skipped.
    for (const auto& thread : {std::static_pointer_cast<QThread>(audio::current_sound_thread()),
                               std::static_pointer_cast<QThread>(audio::current_voice_thread()),
                               std::static_pointer_cast<QThread>(audio::parked_voice_thread())}) {
        if (thread) {
            if (auto* sound = dynamic_cast<audio::PlaySoundThread*>(thread.get()))
                sound->is_running_flag.store(false);
            if (auto* voice = dynamic_cast<audio::PlayTTSSoundThread*>(thread.get()))
                voice->is_running_flag.store(false);
            thread->wait(10000);
        }
    }
    // A zero-length pump delivers the events already queued to this thread.
    pump_for(std::chrono::milliseconds(0));
    // What the threads handed over has reached the hub, so a later push from this thread is
    // not held behind it.
    pump_until([] { return hub_backlog().sizes().waiting == 0; }, std::chrono::seconds(10));
}

std::shared_ptr<void> hold_the_page_full() {
    struct HeldPage {
        QObject receiver;
        std::vector<std::shared_ptr<void>> places;
    };
    // The receiver and the page places live inside the returned object, so the connection and the
    // places are held exactly as long as it lives.
    auto page = std::make_shared<HeldPage>();
    QObject::connect(signal, &CustomSignal::update_robot_status_sig, &page->receiver,
                     [](const QString& text) {
                         hub_backlog().to_page(text, [](const QString&, std::shared_ptr<void>) {});
                     });
    // All kMostAtPage places are taken, leaving none for later notices.
    for (std::size_t i = 0; i < HubBacklog::kMostAtPage; ++i)
        page->places.push_back(hub_backlog().script_at_page());
    // The kMostForPage notices are put from a separate thread, which is joined before this thread
    // pumps events.
    std::thread([] {
        for (std::size_t i = 0; i < HubBacklog::kMostForPage; ++i) {
            hub_backlog().put(&CustomSignal::update_robot_status_sig, QStringLiteral("积压"),
                              HubBacklog::Waiting::Kept);
        }
    }).join();
    // Gives up after 10 s even if the queue never fills; callers check the size themselves.
    pump_until([] { return hub_backlog().sizes().for_page == HubBacklog::kMostForPage; },
               std::chrono::seconds(10));
    return page;
}

// Builds a JSON object with the keys "id", "hs" and "name"; tests add further keys such as "hk" to
// it.
Json sound_info(const Json& id, const std::string& hs, const std::string& name) {
    Json info = Json::object();
    info["id"] = id;
    info["hs"] = hs;
    info["name"] = name;
    return info;
}

}  // namespace roomcore::test
