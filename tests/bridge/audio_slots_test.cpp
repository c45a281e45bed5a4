// Audio slots of the bridge object: the device restore at sign-in, and global hot keys whose
// presses reach play_sound and stop_sound through the hub (real X display, keys from xdotool, SDL's
// dummy audio driver).

#include <gtest/gtest.h>

#include <QObject>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/audio/hot_keys.h"
#include "core/audio/mixer.h"
#include "core/audio/output_devices.h"
#include "core/bridge/custom_slot.h"
#include "core/platform/global_hot_key.h"
#include "core/protect/cipher.h"
#include "tests/bridge/slot_fixture.h"
#include "tests/support/event_pump.h"
#include "tests/support/test_audio.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests two audio paths of the bridge slots. Sign-in picks an output device from a one-device
// listing and writes a dv record in the user's sound config folder. set_audio_hot_key binds global
// keys whose presses, sent by xdotool to a real X display, play and stop a sound, and the status
// signal reports each result. SDL_AUDIODRIVER is set to dummy before the fixture starts so the
// mixer opens without sound hardware. Status pushes are collected under a mutex because the
// callback runs in whichever thread emits.
class OneDevice : public audio::DeviceLister {
public:
    audio::DeviceListing list() override {
        return audio::DeviceListing{{{"ALSA", {0}}}, {{"System audio output device", 2}}, 0};
    }
};

class AudioSlotsTest : public SlotTest {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // read when the mixer first opens
        SlotTest::SetUp();
        // Sign-in sees only the OneDevice listing, so there is exactly one device to pick.
        audio::set_device_lister_for_tests(std::make_shared<OneDevice>());
        connection = QObject::connect(
            signal, &CustomSignal::sound_play_status_sig, signal,
            [this](const QString& text) {
                std::lock_guard lock(mutex);
                codes.push_back(reply_of(text)["error"].get<int>());
                data.push_back(reply_of(text)["data"]);
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        QObject::disconnect(connection);
        // Hot keys and the mixer are shut before the lister is cleared and the base fixture ends,
        // so no key binding or playback outlives the test.
        audio::reset_hot_keys_for_tests();
        audio::mixer().close();
        audio::set_device_lister_for_tests(nullptr);
        SlotTest::TearDown();
    }
    // Processes events until the code has arrived or 10 s have passed, returning false on timeout.
    bool wait_for_code(int code) {
        return pump_until(
            [&] {
                std::lock_guard lock(mutex);
                return std::find(codes.begin(), codes.end(), code) != codes.end();
            },
            10s);
    }
    std::mutex mutex;
    std::vector<int> codes;
    std::vector<Json> data;
    QMetaObject::Connection connection;
};

TEST_F(AudioSlotsTest, SignInRestoresTheUsersDeviceFromTheirFolder) {
    backend->on(
        "/api_2.0/rl",
        FakeBackend::json(FakeBackend::service_reply(
            0, "", {{"userInfo", {{"id", 1}, {"currentTime", 1}, {"token", "t"}}}, {"ls", ""}})));
    // The volume set here must come back in the record written at sign-in.
    config().set("/sound/volume", 0.5);
    slot->login_acc(R"({"username": "13800000000", "password": "pw", "remember": false})");
    const fs::path record = fs::path(config().value<std::string>("/sound/config_path", "")) / "dv";
    ASSERT_TRUE(fs::exists(record)) << record;
    EXPECT_EQ(config().get("/sound/output"), "System audio output device");
    std::ifstream in(record);
    std::string text;
    in >> text;
    // The record holds the device name and volume 0.5 in the form device_record_text builds.
    EXPECT_EQ(text, audio::device_record_text("System audio output device", 0.5));
}

TEST_F(AudioSlotsTest, HotKeyPressesReachPlayAndStop) {
    if (!platform::global_hot_keys_available())
        GTEST_SKIP() << "no X display";
    const fs::path cache = data_root->path() / "se";
    fs::create_directories(cache);
    config().set("/sound/path", cache.string());
    config().set("/sound/output", "System audio output device");
    {
        std::ofstream out(cache / "long", std::ios::binary);
        // A 5 s sound, enciphered the way the sound cache stores it, long enough to still be
        // playing when the stop key arrives.
        out << encipher(CipherPurpose::SoundCache, make_wav(5.0));
    }
    // Entry id 5 plays the cached file "long"; entry id 0 carries the stop name and stops
    // playback.
    const Json bindings =
        Json::array({{{"id", 5}, {"hs", "long"}, {"name", "Long"}, {"hk", "ctrl+shift+y"}},
                     {{"id", 0},
                      {"hs", audio::kStopSoundHotKeyName},
                      {"name", "Stop"},
                      {"hk", "ctrl+shift+u"}}});
    ASSERT_EQ(slot->set_audio_hot_key(QString::fromStdString(bindings.dump())), "ok");

    ASSERT_EQ(std::system("xdotool key ctrl+shift+y"), 0);
    // The play press must report 2101 with the pressed binding as its data.
    ASSERT_TRUE(wait_for_code(2101));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(data[0],
                  Json({{"id", 5}, {"hs", "long"}, {"name", "Long"}, {"hk", "ctrl+shift+y"}}));
    }
    ASSERT_EQ(std::system("xdotool key ctrl+shift+u"), 0);
    // The stop press reports 2102, after which no music is playing.
    ASSERT_TRUE(wait_for_code(2102));
    EXPECT_FALSE(audio::mixer().music_playing());
}

}  // namespace
}  // namespace roomcore::test
