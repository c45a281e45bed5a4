// Voice announcements: the backlog rules, the request entry, the speech request against the fake
// backend, the sample cache, the bot-stopped rule and pre-emption by a sample. Clips play on SDL's
// dummy driver in real time; the fake speech service answers generated WAV files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/app/config.h"
#include "core/app/hub_backlog.h"
#include "core/audio/output_devices.h"
#include "core/audio/voice.h"
#include "core/common/json_text.h"
#include "core/protect/cipher.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/watched_mixer.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {
namespace {
using namespace std::chrono_literals;

constexpr const char* kSpeechPath = "/api_2.0/rtts";

class VoiceTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        watched = std::make_shared<WatchedMixer>(audio::mixer());
        audio::set_mixer_for_tests(watched);
        backend->on(kSpeechPath, [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            const std::string text = request.data.value("text", "");
            const auto scripted = replies_.find(text);
            if (scripted != replies_.end())
                return scripted->second;
            Json reply = Json::object();
            reply["error"] = 0;
            reply["data"] = base64_encode(make_wav(clip_s_));
            return FakeBackend::json(reply.dump());
        });
    }
    void TearDown() override {
        watched->release();
        AudioTest::TearDown();
        audio::set_mixer_for_tests(nullptr);
    }
    // What the speech service answers for `text` (default: a clip of clip_s_ seconds).
    void script(const std::string& text, ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        replies_[text] = std::move(reply);
    }
    // The texts the speech service was asked for, in order.
    std::vector<std::string> spoken() const {
        std::vector<std::string> texts;
        for (const auto& request : backend->requests_to(kSpeechPath))
            texts.push_back(request.data.value("text", ""));
        return texts;
    }
    static std::string ordinary(const std::string& text) { return Json({{"text", text}}).dump(); }
    bool voice_idle() const {
        auto current = audio::current_voice_thread();
        auto parked = audio::parked_voice_thread();
        // The voice thread's pushes reach the hub through its backlog.
        return (!current || current->isFinished()) && (!parked || parked->isFinished()) &&
               hub_backlog().sizes().waiting == 0;
    }
    bool wait_idle() {
        return pump_until([&] { return voice_idle(); }, 15s);
    }

    // Waits until `clips` clips have begun to play: the host hears them.
    bool wait_clips_started(int clips) {
        return pump_until([&] { return watched->clips_started() >= clips; }, 5s);
    }

    std::shared_ptr<WatchedMixer> watched;
    double clip_s_ = 0.1;

private:
    std::mutex mutex_;
    std::map<std::string, ScriptedReply> replies_;
};

TEST(VoiceBacklogRules, TakingTheNextItem) {
    struct Case {
        int waiting;
        std::optional<int> taken;
        int left;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, 0}, {1, 1, 0}, {2, 1, 1}, {3, 3, 0}, {5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waiting);
        audio::VoiceBacklog backlog;
        audio::PlayTTSSoundThread thread(Json::object());  // never started
        for (int i = 1; i <= c.waiting; ++i)
            ASSERT_TRUE(backlog.append_if_taking(thread, Json({{"text", std::to_string(i)}})));
        const auto next = backlog.take_next(thread);
        ASSERT_EQ(next.has_value(), c.taken.has_value());
        if (next) {
            EXPECT_EQ((*next)["text"], std::to_string(*c.taken));
        }
        EXPECT_EQ(static_cast<int>(backlog.items().size()), c.left);
        // A thread that found the backlog empty takes nothing more: the append is refused.
        EXPECT_EQ(backlog.finished(thread), !c.taken.has_value());
        EXPECT_EQ(backlog.append_if_taking(thread, Json::object()), c.taken.has_value());
    }
}

TEST_F(VoiceTest, RequestsThatAreRefused) {
    EXPECT_EQ(audio::play_tts_sound("{not json"), "error");
    EXPECT_EQ(hub->codes("voice"), std::vector<int>{4200});
    EXPECT_EQ(hub->of("voice")[0]["data"], "{not json");
    EXPECT_EQ(log_count("语音播报参数错误：{not json"), 1);
    for (const char* refused : {"{}", "[1]", "3", R"({"tts_type": 1})"})
        EXPECT_EQ(audio::play_tts_sound(refused), "error") << refused;
    config().set("/sound/output", "");
    EXPECT_EQ(audio::play_tts_sound(ordinary("欢迎")), "error");
    EXPECT_EQ(audio::audition_tts(2), "error");
    EXPECT_EQ(hub->entries().size(), 1u);  // only the 4200 push; no request went out
    EXPECT_EQ(audio::current_voice_thread(), nullptr);
    EXPECT_EQ(backend->count(kSpeechPath), 0u);
}

TEST_F(VoiceTest, AnAnnouncementIsFetchedWithItsFieldsAndPlayed) {
    config().set("/switch/tts_type", 4);
    EXPECT_EQ(audio::play_tts_sound(ordinary("欢迎小明")), "ok");
    ASSERT_TRUE(wait_idle());
    const auto requests = backend->requests_to(kSpeechPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json_text(requests[0].data, JsonSeparators::Spaced, false),
              R"({"type": 4, "text": "欢迎小明", "format": "wav", "ad": 0})");
    EXPECT_EQ(requests[0].field("w"), "token-of-the-test");
    EXPECT_TRUE(requests[0].signature_ok);
    EXPECT_EQ(requests[0].headers.at("Accept-Language"), "zh-CN,zh;q=0.9");
    EXPECT_NE(audio::current_voice_thread()->sound(), nullptr);  // a clip was made and played
    EXPECT_TRUE(hub->of("voice").empty());
}

TEST_F(VoiceTest, SamplesAreCachedByVoiceTypeOnlyWhenTheFetchWorked) {
    script("", ScriptedReply{500, "{}"});
    EXPECT_EQ(audio::audition_tts(7), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(hub->codes("voice"), std::vector<int>{4201});
    EXPECT_EQ(log_count("tts语音获取状态异常(500)"), 1);
    const auto emitted = hub->of("tts_request");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(json_text(emitted[0], JsonSeparators::Spaced, false),
              R"({"text": "", "tts_type": 7, "ad": 1})");

    script("",
           FakeBackend::json(Json({{"error", 0}, {"data", base64_encode(make_wav(0.1))}}).dump()));
    EXPECT_EQ(audio::audition_tts(7), "ok");  // asks again: nothing was cached
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(backend->count(kSpeechPath), 2u);
    EXPECT_EQ(backend->requests_to(kSpeechPath)[1].data["ad"], 1);

    EXPECT_EQ(audio::audition_tts(7), "ok");  // cached now
    ASSERT_TRUE(wait_idle());
    // A sample with words of its own still plays the cached sample of its voice type.
    EXPECT_EQ(audio::play_tts_sound(R"({"text": "别的话", "tts_type": 7, "ad": 1})"), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(backend->count(kSpeechPath), 2u);
    EXPECT_EQ(hub->codes("voice"), std::vector<int>{4201});
}

TEST_F(VoiceTest, AnswersWithoutAudioPush4201AndTheNextItemGoesOn) {
    script("empty", FakeBackend::json(R"({"error": 0, "data": ""})"));
    script("refused", FakeBackend::json(R"({"error": 3, "data": "AAAA"})"));
    script("not json", FakeBackend::json("<html>"));
    for (const char* text : {"empty", "refused", "not json"}) {
        ASSERT_EQ(audio::play_tts_sound(ordinary(text)), "ok");
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(hub->codes("voice"), (std::vector<int>{4201, 4201, 4201}));
    EXPECT_EQ(hub->of("voice")[1]["data"], "refused");
    // The two refusals are one kind of failure: the first is logged whole, the second counted.
    EXPECT_EQ(log_count("tts语音获取失败：{"), 1);
    EXPECT_EQ(log_count("tts语音获取异常(JSONDecodeError"), 1);
    EXPECT_TRUE(pump_until(
        [&] { return log_count("tts语音获取失败：又有1条同样的语音播报失败未逐条记录") == 1; },
        3s));
}

// Announcements come as fast as a room sends its events. While the speech service refuses at
// once, the voice thread's failures are logged the first whole, then counted once a second, and
// every failure is told.
TEST_F(VoiceTest, AFloodOfAnnouncementsThatFailIsLoggedTheFirstWholeThenCounted) {
    script("洪", ScriptedReply{500, "{}"});
    const auto flood_end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < flood_end) {
        ASSERT_EQ(audio::play_tts_sound(ordinary("洪")), "ok");
        pump_for(1ms);
    }
    ASSERT_TRUE(wait_idle());
    const std::size_t fetched = backend->count(kSpeechPath);
    ASSERT_GE(fetched, 20u);  // enough failures for a run

    const std::string whole = "tts语音获取状态异常(500)";
    const std::string count_head = whole + "：又有";
    const std::string count_tail = "条同样的语音播报失败未逐条记录";
    std::size_t told = 0;
    std::vector<LoggedLine> lines;
    // Every failure is told once its count line came (a second after the last line at most).
    const bool all_told = pump_until(
        [&] {
            lines = new_logged_lines();
            told = 0;
            for (const LoggedLine& line : lines) {
                if (line.text == whole) {
                    ++told;
                } else if (line.text.starts_with(count_head) && line.text.ends_with(count_tail)) {
                    told += std::stoul(line.text.substr(count_head.size()));
                }
            }
            return told == fetched;
        },
        5s);
    EXPECT_TRUE(all_told) << told << " of " << fetched;
    std::size_t whole_lines = 0;
    for (const LoggedLine& line : lines) {
        EXPECT_EQ(line.level, "ERROR") << line;
        whole_lines += line.text == whole ? 1 : 0;
    }
    // One whole line; a second one only where the thread was held up for over a second.
    EXPECT_GE(whole_lines, 1u);
    EXPECT_LE(whole_lines, 2u);
    // The flood lasted 2.5 s: its counts came once a second.
    EXPECT_LE(lines.size(), whole_lines + 4) << lines.size();
    // Each failure still pushed its status, through the hub's backlog.
    EXPECT_EQ(hub->codes("voice").size(), fetched);
}

TEST_F(VoiceTest, AStoppedBotSpeaksNoItemMarkedOrdinary) {
    config().set("/status", 2);
    ASSERT_EQ(audio::play_tts_sound(R"({"text": "marked", "ad": 0})"), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(spoken(), std::vector<std::string>{"marked"});  // fetched, then dropped
    EXPECT_EQ(audio::current_voice_thread()->sound(), nullptr);

    ASSERT_EQ(audio::play_tts_sound(ordinary("unmarked")), "ok");  // the dispatcher's kind
    ASSERT_TRUE(wait_idle());
    EXPECT_NE(audio::current_voice_thread()->sound(), nullptr);
}

TEST_F(VoiceTest, OnlyTheNewestOfMoreThanTwoWaitingIsSpoken) {
    clip_s_ = 0.8;
    ASSERT_EQ(audio::play_tts_sound(ordinary("a")), "ok");
    ASSERT_TRUE(pump_until([&] { return backend->count(kSpeechPath) == 1; }, 5s));
    for (const char* text : {"b", "c", "d", "e"})
        ASSERT_EQ(audio::play_tts_sound(ordinary(text)), "ok");
    // At most three wait, the newest in the last one's place: the backlog does not grow with
    // the pace of the requests.
    const auto waiting = audio::voice_backlog().items();
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting.back().at("text"), "e");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"a", "e"}));
}

TEST_F(VoiceTest, TwoWaitingAreSpokenOldestFirst) {
    clip_s_ = 0.5;
    ASSERT_EQ(audio::play_tts_sound(ordinary("a")), "ok");
    ASSERT_TRUE(pump_until([&] { return backend->count(kSpeechPath) == 1; }, 5s));
    ASSERT_EQ(audio::play_tts_sound(ordinary("b")), "ok");
    ASSERT_EQ(audio::play_tts_sound(ordinary("c")), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(VoiceTest, ASamplePreemptsTheAnnouncementAndEmptiesTheBacklog) {
    clip_s_ = 5.0;
    ASSERT_EQ(audio::play_tts_sound(ordinary("long")), "ok");
    ASSERT_TRUE(wait_clips_started(1));
    auto preempted = audio::current_voice_thread();
    ASSERT_EQ(audio::play_tts_sound(ordinary("waiting")), "ok");
    const auto started = std::chrono::steady_clock::now();
    script("",
           FakeBackend::json(Json({{"error", 0}, {"data", base64_encode(make_wav(0.1))}}).dump()));
    ASSERT_EQ(audio::audition_tts(2), "ok");
    EXPECT_TRUE(audio::voice_backlog().items().empty());
    EXPECT_EQ(audio::parked_voice_thread(), preempted);
    EXPECT_NE(audio::current_voice_thread(), preempted);
    ASSERT_TRUE(wait_idle());
    // The long clip was cut: everything ended well before its five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(spoken(), (std::vector<std::string>{"long", ""}));
}

TEST_F(VoiceTest, AnAnnouncementNeverWaitsWithoutAThreadToSpeakIt) {
    // Requests arrive around the moments the thread looks at the backlog for the last time; each
    // must either be taken by that thread or start a new one.
    clip_s_ = 0.05;
    for (int round = 0; round < 40; ++round) {
        std::string text = "r";
        text += std::to_string(round);
        ASSERT_EQ(audio::play_tts_sound(ordinary(text)), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + (round * 7) % 50));
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(audio::voice_backlog().items().empty());
}

// The host picks a device that cannot be opened while an announcement plays and two wait: the
// next item finds no mixer, the thread empties the backlog and ends without asking for more.
TEST_F(VoiceTest, AMixerThatCannotBeOpenedEndsTheThreadAndEmptiesTheBacklog) {
    clip_s_ = 0.6;
    ASSERT_EQ(audio::play_tts_sound(ordinary("a")), "ok");
    ASSERT_TRUE(wait_clips_started(1));
    ASSERT_EQ(audio::play_tts_sound(ordinary("b")), "ok");
    ASSERT_EQ(audio::play_tts_sound(ordinary("c")), "ok");
    ASSERT_EQ(audio::set_audio_device("No Such Card"), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(spoken(), std::vector<std::string>{"a"});
    EXPECT_TRUE(audio::voice_backlog().items().empty());
    EXPECT_TRUE(hub->of("voice").empty());
    EXPECT_EQ(new_logged_lines(), std::vector<LoggedLine>{transformed_line(
                                      "ERROR", "当前设置的声卡不存在(No Such Card)")});
}

// The host switches the device while an announcement is on its way to the speakers. Before the clip
// plays, it is lost: a failure with its 4202. Once it plays, the host has heard it, and the stop
// that ends it on the closed device is no failure.
TEST_F(VoiceTest, ADeviceSwitchFailsOnlyAClipThatWasNotHeard) {
    struct Case {
        WatchedMixer::Step switched_before;
        bool failed;
    };
    const Case cases[] = {{WatchedMixer::Step::Play, true}, {WatchedMixer::Step::Stop, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failed ? "switched before the clip played" : "switched after it played");
        hub->clear();
        const LogWatch log;
        config().set("/sound/output", kDummyDevice);
        watched->hold(c.switched_before);
        ASSERT_EQ(audio::play_tts_sound(ordinary("切换")), "ok");
        ASSERT_TRUE(pump_until([&] { return watched->holding(); }, 10s));
        ASSERT_EQ(audio::set_audio_device("No Such Card"), "ok");
        watched->release();
        ASSERT_TRUE(wait_idle());
        const auto lines = log.new_lines();
        if (c.failed) {
            EXPECT_EQ(hub->codes("voice"), std::vector<int>{4202});
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(starts_as(lines[0], transformed_line("ERROR", "语音播报失败(")))
                << lines[0];
        } else {
            EXPECT_TRUE(hub->of("voice").empty());
            EXPECT_EQ(lines, std::vector<LoggedLine>{});
        }
        // The next case starts a thread of its own.
        audio::forget_voice_threads_for_tests();
    }
}

// The voice thread's failure pushes are hand-overs like every other: while the page is behind and
// as much waits for it as the hub's backlog holds, they are refused and counted in the log, never
// handed to the hub past the ceiling.
TEST_F(VoiceTest, FailurePushesAreRefusedAtTheCeilingWhileThePageIsBehind) {
    struct Case {
        const char* text;
        ScriptedReply reply;
        int code;
    };
    const Case cases[] = {
        {"没有声音", ScriptedReply{500, "{}"}, 4201},
        {"不是声音",
         FakeBackend::json(Json({{"error", 0}, {"data", base64_encode("kein Klang")}}).dump()),
         4202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        hub->clear();
        script(c.text, c.reply);
        std::shared_ptr<void> held_page = hold_the_page_full();
        ASSERT_EQ(hub_backlog().sizes().for_page, HubBacklog::kMostForPage);
        ASSERT_EQ(audio::play_tts_sound(ordinary(c.text)), "ok");
        const auto thread = audio::current_voice_thread();
        ASSERT_TRUE(pump_until([&] { return thread->isFinished(); }, 10s));
        pump_for(100ms);
        EXPECT_TRUE(hub->of("voice").empty());
        EXPECT_EQ(hub_backlog().sizes().waiting, HubBacklog::kMostForPage);

        held_page.reset();
        ASSERT_TRUE(wait_idle());
        EXPECT_TRUE(hub->of("voice").empty());
        audio::forget_voice_threads_for_tests();
    }
    EXPECT_GE(log_count("页面推送积压已满，推送未送达页面：{\"error\": 4201"), 1);
}

// Audio the mixer cannot make a clip of: logged with its size, 4202 with the item's text, and
// the next item is spoken.
TEST_F(VoiceTest, AudioThatDoesNotPlayPushes4202AndTheNextItemGoesOn) {
    const std::string not_audio = "kein Klang, 不是声音";
    script("坏", ScriptedReply{200, Json({{"error", 0}, {"data", base64_encode(not_audio)}}).dump(),
                               "application/json", 300ms});
    ASSERT_EQ(audio::play_tts_sound(ordinary("坏")), "ok");
    ASSERT_EQ(audio::play_tts_sound(ordinary("好")), "ok");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"坏", "好"}));
    EXPECT_EQ(hub->codes("voice"), std::vector<int>{4202});
    EXPECT_EQ(hub->of("voice")[0]["data"], "坏");
    EXPECT_EQ(hub->of("voice")[0]["msg"], "语音播报失败");
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(starts_as(lines[0], transformed_line("ERROR", "语音播报失败("))) << lines[0];
    EXPECT_TRUE(lines[0].text.ends_with("：" + std::to_string(not_audio.size()))) << lines[0];
    EXPECT_NE(audio::current_voice_thread()->sound(), nullptr);  // the second item's clip
}

// A speech service that takes the request and never answers: a socket that listens on loopback
// but never accepts (the system completes the connection, nobody reads or writes).
TEST_F(VoiceTest, ASilentSpeechServiceTimesOut) {
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    config().set("/api_host", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));

    ASSERT_EQ(audio::play_tts_sound(ordinary("慢")), "ok");
    ASSERT_TRUE(wait_idle());
    ::close(silent);
    EXPECT_EQ(hub->codes("voice"), std::vector<int>{4201});
    EXPECT_EQ(new_logged_lines(),
              std::vector<LoggedLine>{transformed_line("ERROR", "tts语音获取超时")});
}

}  // namespace
}  // namespace roomcore::test
