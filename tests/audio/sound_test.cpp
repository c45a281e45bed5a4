// Sound effects: the download into the ciphered cache, the play and stop requests, the sound
// thread and its status pushes, and the cache slots. Playback runs on SDL's dummy driver, which
// plays in real time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <QObject>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/audio/audio_status.h"
#include "core/audio/mixer.h"
#include "core/audio/output_devices.h"
#include "core/audio/sound_cache.h"
#include "core/audio/sound_player.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "tests/audio/audio_fixture.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Download endpoint on the fake backend; SetUp joins it to the backend's base URL, and tests
// script replies and count requests by it.
constexpr const char* kDownloadPath = "/api_2.0/dse";

// Keeps only the permission bits, so the result compares with plain owner bits such as owner_read
// | owner_write.
fs::perms mode_of(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for the sound tests: each play goes through play(), which steps a fake wall clock so
// consecutive requests keep the 300 ms spacing.
class SoundTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        // Each test's first request is far from the previous one.
        config().set("/sound/last_play_time", 0);
        // Downloads reach the test's scripted backend.
        config().set("/sound/download_api", backend->base_url() + kDownloadPath);
    }
    // Play requests spaced by the rule (the wall clock moves on by 300 ms first).
    std::string play(const Json& info) {
        // The clock is reinstalled on each call, and the lambda reads now_ms_ through `this`. A
        // Json string is passed as its raw text rather than dumped with quotes, so tests can send
        // text that is not JSON.
        now_ms_ += 300;
        clock::set_wall_clock_for_tests([this] { return now_ms_ / 1000.0; });
        return audio::play_sound(info.is_string() ? info.get<std::string>() : info.dump());
    }
    // Milliseconds; the wall clock itself reports seconds.
    double now_ms_ = 1.7e12;
};

// ---- Download ----

TEST_F(SoundTest, DownloadStoresTheSoundPaddedAndEnciphered) {
    const std::string body(1000, 'x');
    backend->on(kDownloadPath, ScriptedReply{200, body, "audio/mpeg"});
    EXPECT_EQ(audio::download_sound(sound_info(42, "abc", "Bell")), 0);
    const std::string stored = file_bytes(cache_file("abc"));
    // 1000 bytes in, 1008 stored, a multiple of 16; deciphering gives the body back.
    EXPECT_EQ(stored.size(), 1008u);
    EXPECT_EQ(decipher(CipherPurpose::SoundCache, stored), body);
    // The cache is the user's alone, like everything else in the data root.
    EXPECT_EQ(mode_of(cache_file("abc")), fs::perms::owner_read | fs::perms::owner_write);
    // No half-written file under another name is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_dir), fs::directory_iterator()), 1);

    const auto requests = backend->requests_to(kDownloadPath);
    ASSERT_EQ(requests.size(), 1u);
    // Field names are checked in order; the d field carries only the id, w carries the test's
    // token, and the backend checks the signature.
    EXPECT_EQ(requests[0].field_names(), (std::vector<std::string>{"d", "s", "w", "t", "n"}));
    EXPECT_EQ(requests[0].data, parse_json(R"({"id": 42})"));
    EXPECT_EQ(requests[0].field("w"), "token-of-the-test");
    EXPECT_TRUE(requests[0].signature_ok);
    EXPECT_EQ(requests[0].headers.at("Accept-Language"), "zh-CN,zh;q=0.9");
    EXPECT_EQ(requests[0].headers.at("Accept-Encoding"), "gzip, deflate, br");

    // Present now: no second request.
    EXPECT_EQ(audio::download_sound(sound_info(42, "abc", "Bell")), 0);
    EXPECT_EQ(backend->count(kDownloadPath), 1u);
}

TEST_F(SoundTest, RefusedDownloadsPushTheirCodeAndLeaveNoFile) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        int code;
        const char* msg;
    };
    // Each case scripts one reply: only the 404 gives 4111, all others 4110; a 403 shows the
    // server's msg when its body is JSON holding one, and the generic failure text otherwise.
    const std::vector<Case> cases = {
        {"empty body", {200, "", "audio/mpeg"}, 4110, "音效文件异常下载失败"},
        {"404", {404, "{}"}, 4111, "音效不存在下载失败"},
        {"500", {500, "oops"}, 4110, "音效下载异常，请稍候再试"},
        {"403 with a message", {403, R"({"msg": "会员专享音效"})"}, 4110, "会员专享音效"},
        {"403 that is not JSON", {403, "<html>"}, 4110, "音效下载失败"},
        {"403 without a message", {403, R"({"error": 1})"}, 4110, "音效下载失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub->clear();
        backend->on(kDownloadPath, c.reply);
        // The id given as the text "7" is echoed unchanged in data.
        const Json info = sound_info("7", "missing", "Drum");
        EXPECT_EQ(audio::download_sound(info), std::nullopt);
        const auto pushes = hub->of("sound");
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(pushes[0]["error"], c.code);
        EXPECT_EQ(pushes[0]["msg"], c.msg);
        EXPECT_EQ(pushes[0]["data"], info);
        EXPECT_FALSE(fs::exists(cache_file("missing")));
    }
    // Each case logs one failure line.
    EXPECT_EQ(log_count("音效下载失败("), static_cast<int>(cases.size()));
}

// The file appeared while the download ran (another request stored it): it is kept as it is.
TEST_F(SoundTest, ASoundStoredDuringTheDownloadIsKept) {
    const std::string first = encipher(CipherPurpose::SoundCache, "stored first");
    // The handler writes the file itself during the request, as a second request would.
    backend->on(kDownloadPath, [&](const RecordedRequest&) {
        std::ofstream(cache_file("race"), std::ios::binary) << first;
        return ScriptedReply{200, "downloaded", "audio/mpeg"};
    });
    EXPECT_EQ(audio::download_sound(sound_info(5, "race", "Race")), 0);
    EXPECT_EQ(file_bytes(cache_file("race")), first);
    // The file that is already there counts as success: no push, just one warning line.
    EXPECT_TRUE(hub->entries().empty());
    EXPECT_EQ(new_logged_lines(),
              std::vector<LoggedLine>{transformed_line("WARNING", "音效已存在：race")});
}

TEST_F(SoundTest, NoConnectionOrAnEmptyAddressPushesDownloadFailed) {
    // Port 1 on loopback refuses the connection, and an empty address cannot be requested;
    // set_sound_api accepts both, and both end in 4110 with the generic message.
    for (const std::string& api : {std::string("http://127.0.0.1:1/api_2.0/dse"), std::string()}) {
        hub->clear();
        EXPECT_EQ(audio::set_sound_api(api), "ok");
        EXPECT_EQ(audio::download_sound(sound_info(1, "x", "X")), std::nullopt);
        EXPECT_EQ(hub->codes(), std::vector<int>{4110});
        EXPECT_EQ(hub->of("sound")[0]["msg"], "音效下载失败");
    }
}

TEST_F(SoundTest, PushTextEscapesNonAscii) {
    EXPECT_EQ(audio::status_text(4111, "音效不存在下载失败", sound_info(1, "x", "鼓")),
              R"({"error": 4111, "msg": "\u97f3\u6548\u4e0d\u5b58\u5728\u4e0b\u8f7d\u5931\u8d25", )"
              R"("data": {"id": 1, "hs": "x", "name": "\u9f13"}})");
}

// ---- Play requests ----

TEST_F(SoundTest, RequestsCloserThan300msAreRefused) {
    now_ms_ = 1.7e12;
    // The clock is set by hand here, not through play(), so requests can be placed 299 and 300 ms
    // apart.
    clock::set_wall_clock_for_tests([this] { return now_ms_ / 1000.0; });
    EXPECT_EQ(audio::play_sound("not json"), "error");  // still counts as accepted
    now_ms_ += 299;
    // 299 ms after the accepted one: refused with 4116 and empty data, and the last play time
    // stays at the first request's 1700000000000 ms.
    EXPECT_EQ(audio::play_sound(sound_info(1, "a", "A").dump()), "error");
    EXPECT_EQ(hub->codes(), (std::vector<int>{4108, 4116}));
    EXPECT_EQ(hub->of("sound")[1]["data"], "");
    EXPECT_EQ(config().value<std::int64_t>("/sound/last_play_time", 0), 1700000000000);
    now_ms_ += 1;  // exactly 300 ms after the accepted one
    audio::play_sound("still not json");
    EXPECT_EQ(hub->codes(), (std::vector<int>{4108, 4116, 4108}));
    // Both requests that are not JSON log a line; the refused one logs none.
    EXPECT_EQ(log_count("音效播放信息错误("), 2);
}

// The parser stops inside the first character and quotes the byte it read; the log line holds
// that byte escaped, so the line stays UTF-8 text.
TEST_F(SoundTest, ARequestThatIsNotJsonIsLoggedAsText) {
    EXPECT_EQ(play(Json("中文")), "error");
    EXPECT_EQ(hub->of("sound").at(0)["data"], "中文");
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(is_valid_utf8(lines[0].text)) << lines[0];
    EXPECT_TRUE(
        starts_as(lines[0], transformed_line("ERROR", "音效播放信息错误(JSONDecodeError('")))
        << lines[0];
    EXPECT_NE(lines[0].text.find(R"(last read: \'\xe4\''))：中文)"), std::string::npos) << lines[0];
}

TEST_F(SoundTest, IncompleteOrUnsafeRequestsAreRefusedWithoutTouchingFiles) {
    fs::create_directories(cache_dir.parent_path() / "elsewhere");
    std::ofstream(cache_dir.parent_path() / "victim") << "keep";
    // Each is refused with 4109, its data echoed, with no download: a missing id, hs or name; an
    // hs with "..", a slash or backslash, an absolute path, an empty or non-string hs; and a
    // request that is not an object. The sibling file "victim" must stay unchanged.
    const std::vector<Json> refused = {
        parse_json(R"({"id": 1, "hs": "a"})"),
        parse_json(R"({"hs": "a", "name": "A"})"),
        parse_json(R"({"id": 1, "name": "A"})"),
        sound_info(1, "../victim", "A"),
        sound_info(1, "..", "A"),
        sound_info(1, "sub/a", "A"),
        sound_info(1, "sub\\a", "A"),
        sound_info(1, (cache_dir.parent_path() / "victim").string(), "A"),
        sound_info(1, "", "A"),
        parse_json(R"({"id": 1, "hs": 5, "name": "A"})"),
        parse_json("[1, 2]"),
    };
    for (const Json& info : refused) {
        SCOPED_TRACE(info.dump());
        hub->clear();
        EXPECT_EQ(play(info), "error");
        ASSERT_EQ(hub->codes(), std::vector<int>{4109});
        EXPECT_EQ(hub->of("sound")[0]["data"], info);
    }
    EXPECT_EQ(backend->count(kDownloadPath), 0u);
    EXPECT_EQ(file_bytes(cache_dir.parent_path() / "victim"), "keep");
}

TEST_F(SoundTest, PlaysACachedSoundFromStartToEnd) {
    cache_sound("tone", make_mp3(0.3));
    Json info = sound_info(3, "tone", "Tone");
    info["_"] = 1;  // a hot key's mark is not echoed
    info["extra"] = "kept";
    EXPECT_EQ(play(info), "ok");
    ASSERT_TRUE(hub->wait_for_code(2102));
    const auto pushes = hub->of("sound");
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0]["error"], 2101);
    // The msg carries whole seconds: play() moves the clock to 1700000000300 ms, which is
    // 1700000000.3 s, and the msg ends in 1700000000.
    EXPECT_EQ(pushes[0]["msg"], "播放开始-1700000000");
    // The echo drops "_" and keeps unknown members such as "extra".
    const Json echoed = parse_json(R"({"id": 3, "hs": "tone", "name": "Tone", "extra": "kept"})");
    EXPECT_EQ(pushes[0]["data"], echoed);
    EXPECT_EQ(pushes[1]["error"], 2102);
    EXPECT_EQ(pushes[1]["data"], echoed);
    // A cached file plays without a download.
    EXPECT_EQ(backend->count(kDownloadPath), 0u);
}

// The sound thread's statuses and a slot's are hand-overs in one line: while the user-interface
// thread is busy (it takes nothing until the sound thread has ended), a slot's refusal made after
// the sound's start and end reaches the page's receiver after them.
TEST_F(SoundTest, TheThreadsStatusesAndASlotsReachThePageInTheOrderMade) {
    std::vector<int> received;
    QObject receiver;  // on this thread, as the bridge object is
    QObject::connect(roomcore::signal, &CustomSignal::sound_play_status_sig, &receiver,
                     [&](const QString& text) {
                         // Only error codes are kept, in the order they arrive.
                         received.push_back(parse_json(text.toStdString()).value("error", 0));
                     });
    cache_sound("tone", make_mp3(0.2));
    ASSERT_EQ(play(sound_info(3, "tone", "Tone")), "ok");
    const auto thread = audio::current_sound_thread();
    ASSERT_TRUE(thread);
    // Waiting for the sound thread to end makes sure 2101 and 2102 are made before the slot's
    // 4108.
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_EQ(play(Json("not json")), "error");  // 4108, on this thread

    // Events are delivered here, waiting up to 10 s for all three.
    ASSERT_TRUE(pump_until([&] { return received.size() == 3; }, 10s));
    EXPECT_EQ(received, (std::vector<int>{2101, 2102, 4108}));
}

TEST_F(SoundTest, AMissingSoundIsDownloadedThenPlayed) {
    // The sound is downloaded and stored first, then played; the file stays in the cache.
    backend->on(kDownloadPath, ScriptedReply{200, make_mp3(0.2), "audio/mpeg"});
    EXPECT_EQ(play(sound_info(9, "fresh", "Fresh")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2102));
    EXPECT_EQ(hub->codes(), (std::vector<int>{2101, 2102}));
    EXPECT_TRUE(fs::exists(cache_file("fresh")));
}

TEST_F(SoundTest, AFailedDownloadAnswersErrorAndLeavesThePlayingSoundAlone) {
    // A 3 s sound is still playing when the second request's download fails; that request answers
    // "error" with 4111 and leaves the sound playing.
    cache_sound("long", make_mp3(3.0));
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    backend->on(kDownloadPath, ScriptedReply{404, "{}"});
    EXPECT_EQ(play(sound_info(2, "gone", "Gone")), "error");
    EXPECT_EQ(hub->codes(), (std::vector<int>{2101, 4111}));
    EXPECT_TRUE(audio::mixer().music_playing());
}

TEST_F(SoundTest, StopEndsTheSoundAndTheThreadReportsTheEnd) {
    // With nothing playing, stop answers ok, so the codes later hold only 2101 and 2102.
    EXPECT_EQ(audio::stop_sound(), "ok");  // nothing plays: nothing is pushed
    cache_sound("long", make_mp3(3.0));
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    EXPECT_EQ(audio::stop_sound(), "ok");
    EXPECT_FALSE(audio::mixer().music_playing());
    // The end push comes from the sound thread after the stop, waited for up to 2 s.
    ASSERT_TRUE(hub->wait_for_code(2102, "sound", 2s));
    EXPECT_EQ(hub->codes(), (std::vector<int>{2101, 2102}));
}

TEST_F(SoundTest, ANewRequestEndsTheOldSoundFirst) {
    cache_sound("long", make_mp3(3.0));
    cache_sound("short", make_mp3(0.2));
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    ASSERT_EQ(play(sound_info(2, "short", "Short")), "ok");
    // The long sound's end (2102) is pushed before the short one's start, so the codes run start,
    // end, start, end; the wait covers the short sound's end too.
    ASSERT_TRUE(hub->wait_until([](const HubRecorder& r) { return r.codes().size() == 4; }));
    const auto pushes = hub->of("sound");
    EXPECT_EQ(hub->codes(), (std::vector<int>{2101, 2102, 2101, 2102}));
    EXPECT_EQ(pushes[1]["data"]["hs"], "long");
    EXPECT_EQ(pushes[2]["data"]["hs"], "short");
}

TEST_F(SoundTest, ThreadFailuresPushTheirCodeAndKeepOrRemoveTheFile) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int code;
        bool file_kept;
    };
    // Content faults (empty file, 17 bytes, not a sound) remove the file; device faults (4103,
    // 4104) keep it.
    const std::vector<Case> cases = {
        {"empty file", [&] { std::ofstream(cache_file("s")); }, 4102, false},
        {"17 bytes: no whole cipher block",
         [&] { std::ofstream(cache_file("s")) << std::string(17, 'a'); }, 4107, false},
        {"not a sound file", [&] { cache_sound("s", std::string(4000, 'z')); }, 4105, false},
        {"no output device",
         [&] {
             cache_sound("s", make_mp3(0.2));
             config().set("/sound/output", "");
         },
         4103, true},
        {"a device that does not exist",
         [&] {
             cache_sound("s", make_mp3(0.2));
             config().set("/sound/output", "No Such Card");
         },
         4104, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub->clear();
        // Each case starts with a closed mixer and the dummy output; play still answers ok because
        // the fault is found on the sound thread and arrives only as a push.
        audio::mixer().close();
        config().set("/sound/output", kDummyDevice);
        c.prepare();
        EXPECT_EQ(play(sound_info(1, "s", "S")), "ok");
        ASSERT_TRUE(hub->wait_until([](const HubRecorder& r) { return !r.codes().empty(); }));
        // Waiting for idle threads checks that no later push follows the failure code.
        wait_threads_idle();
        EXPECT_EQ(hub->codes(), std::vector<int>{c.code});
        EXPECT_EQ(fs::exists(cache_file("s")), c.file_kept);
        // Removed so the next case starts without the file.
        fs::remove(cache_file("s"));
    }
    // The missing device is logged with its name, and the no-device case logs its hint once.
    EXPECT_EQ(log_count("当前设置的声卡不存在(No Such Card)"), 1);
    EXPECT_EQ(log_count("请先设置声卡后再进行播放！"), 1);
}

// A cached sound that breaks off (a download cut short): the mixer's failure is logged with the
// sound's name first, then 4106 is pushed and logged; the file goes, and the next request for the
// sound downloads it again.
TEST_F(SoundTest, ASoundThatBreaksOffIsRemovedAndFetchedAgain) {
    cache_sound("cut", make_wav(0.2).substr(0, 30));
    ASSERT_EQ(play(sound_info(4, "cut", "断音")), "ok");
    ASSERT_TRUE(hub->wait_for_code(4106));
    wait_threads_idle();
    EXPECT_EQ(hub->codes(), std::vector<int>{4106});
    EXPECT_EQ(hub->of("sound")[0]["msg"], "音效异常播放失败");
    EXPECT_EQ(hub->of("sound")[0]["data"], sound_info(4, "cut", "断音"));
    EXPECT_FALSE(fs::exists(cache_file("cut")));
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        starts_as(lines[0], transformed_line("ERROR", "音效播放失败(《断音》)：Exception('")))
        << lines[0];
    EXPECT_EQ(lines[1], transformed_line("ERROR", "音效异常播放失败"));

    // The broken file was removed, so the same request downloads again: one request, then the end
    // push.
    backend->on(kDownloadPath, ScriptedReply{200, make_mp3(0.2), "audio/mpeg"});
    ASSERT_EQ(play(sound_info(4, "cut", "断音")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2102));
    EXPECT_EQ(backend->count(kDownloadPath), 1u);
}

// The earlier sound is stopped even though the new request fails with 4103 for want of a device.
TEST_F(SoundTest, ARequestWithoutDeviceStillStopsTheEarlierSound) {
    cache_sound("long", make_mp3(3.0));
    cache_sound("short", make_mp3(0.2));
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    config().set("/sound/output", "");
    ASSERT_EQ(play(sound_info(2, "short", "Short")), "ok");
    ASSERT_TRUE(hub->wait_for_code(4103));
    EXPECT_FALSE(audio::mixer().music_playing());
}

TEST_F(SoundTest, DeviceChangeWhilePlayingEndsTheSoundAndTheNextPlayReopens) {
    cache_sound("long", make_mp3(3.0));
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    // Pointing config_path at record_dir lets the record save succeed. Choosing the device closes
    // the mixer, which ends the sound with 2102; the next play reopens it, giving the codes 2101,
    // 2102, 2101.
    config().set("/sound/config_path", record_dir.string());
    ASSERT_EQ(audio::set_audio_device(kDummyDevice), "ok");
    ASSERT_TRUE(hub->wait_for_code(2102, "sound", 2s));
    EXPECT_FALSE(audio::mixer().is_open());
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_until([](const HubRecorder& r) { return r.codes().size() == 3; }));
    EXPECT_TRUE(audio::mixer().is_open());
}

// ---- Cache slots ----

TEST_F(SoundTest, ClearingTheCache) {
    config().set("/sound/path", "");
    // With an empty /sound/path, clearing answers ok and does nothing.
    EXPECT_EQ(audio::clear_sound_cache(), "ok");  // before sign-in: nothing happens
    config().set("/sound/path", cache_dir.string());
    EXPECT_EQ(audio::clear_sound_cache(), "ok");  // empty folder

    cache_sound("long", make_mp3(3.0));
    cache_sound("other", "x");
    ASSERT_EQ(play(sound_info(1, "long", "Long")), "ok");
    ASSERT_TRUE(hub->wait_for_code(2101));
    // Clearing stops the playing sound and empties the folder but keeps it, with owner-only rwx
    // mode; the thread then pushes 2102.
    EXPECT_EQ(audio::clear_sound_cache(), "ok");
    EXPECT_FALSE(audio::mixer().music_playing());
    EXPECT_TRUE(fs::is_directory(cache_dir));
    EXPECT_TRUE(fs::is_empty(cache_dir));
    EXPECT_EQ(mode_of(cache_dir), fs::perms::owner_all);
    ASSERT_TRUE(hub->wait_for_code(2102, "sound", 2s));

    // A path that does not exist answers "error" and logs one failure line.
    config().set("/sound/path", (cache_dir / "no" / "such").string());
    EXPECT_EQ(audio::clear_sound_cache(), "error");
    EXPECT_EQ(log_count("清空音效缓存失败"), 1);
}

TEST_F(SoundTest, CustomSoundsAreNotOfferedYet) {
    // The answer is fixed, with error -2 and empty data.
    EXPECT_EQ(audio::add_custom_sound(), R"({"error": -2, "msg": "暂未开放", "data": ""})");
}

}  // namespace
}  // namespace roomcore::test
