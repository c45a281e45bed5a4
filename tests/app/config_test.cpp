/*
 * Checks the default configuration record and the process-wide record that `config()` returns.
 * `default_config` is compared against a literal written out in full, against key counts per
 * sub-map, and for single derived values. The `ConfigRecord` fixture resets the shared record
 * before and after each test, so each test starts from the defaults built for platform "PF". Those
 * tests cover path reads with fallbacks, `set`, `replace`, `with_lock`, `reset`, restart, and the
 * view and generation counter that each change creates. Two tests run threads: one checks that a
 * whole-map replacement is seen in one step, the other that locked read-modify-write loses no
 * increment.
 */
#include "core/app/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace roomcore {
namespace {

// The whole record of defaults, written out independently of the code that builds it: every key,
// in build order, with its value and type (1 is an integer, 0.8 a fraction).
constexpr const char* kExpectedDefaults = R"({
  "v": "2.1.01", "jv": "", "jv1": "", "id": 0, "token": "", "web_ls": "", "server_time": 0,
  "status": 2, "stopping": 0, "retry_num": 30, "user_path": "", "ch_path": "", "ch_name": "xrq",
  "is_enc_log": 1, "is_open_insp": 0, "rt_win_opacity": 1, "ad_tts_cache": {}, "pf": "PF-TEXT",
  "ws": null, "ws_pv": 20191231, "api_host": "https://api.example.test",
  "sound": {"path": "", "config_path": "", "download_api": "https://api.example.test/api_2.0/dse",
            "output": "", "volume": 0.8, "hk": {}, "last_play_time": 0},
  "jp": {"path": "", "config_path": "", "cur_id": 0, "last_jp_time": 0},
  "general": {"auto_jp_interval": 2000, "auto_jp_count": 6, "auto_jp_min": 1000, "remind_size": 2048,
              "warn_size": 5120, "is_update_jp": 1, "mystery_guest_pub": 0},
  "robot": {"login": 0, "data": {"ck": "", "dn": "", "et": 0, "uid": 0, "kid": 0, "level": 0,
                                 "nickname": "", "avatar": ""}},
  "bind": {"bind": 0, "data": {"rid": 0, "uid": 0, "kid": 0, "nickname": "", "picUrl": ""}},
  "switch": {
    "reserve1": 0, "reserve2": 0, "reserve3": 0, "reserve4": 0, "reserve5": 0,
    "welcome": 1, "welcome_at": 1, "welcome_level": 0, "welcome_interval": 3,
    "welcome_repeat_switch": 1, "welcome_random": 0,
    "thanks": 1, "thanks_at": 0, "thanks_level": 0, "thanks_coin": 0, "thanks_gift": 1,
    "thanks_random": 0,
    "no_thanks_gid_list": [1657, 1941, 1967, 2000, 2001, 2403, 2408, 2431, 2463, 2351, 2487],
    "auto_jp": 1, "auto_jp_coin": 2000, "auto_like": 1, "ai_chat": 0, "follow": 1, "reward": 1,
    "star_task": 1, "upgrade_star": 1, "upgrade_rich": 1, "guard": 1, "admin": 1, "seat": 1,
    "medal": 1, "pk": 1, "auto_msg": 0, "auto_msg_freq": 5, "auto_msg_random": 1,
    "tts": 0, "tts_type": 1, "tts_both": 0, "tts_coin": 1000, "tts_level": 11, "tts_admin": 1,
    "tts_guard": 1, "tts_bean": 1,
    "auto_msg_list": [
      [1, "天王盖地虎，主播是个小脑斧！宝塔镇河妖，可爱主播快来撩！"],
      [1, "欢迎来到本直播间，本房间内设空调，冬暖夏凉，主播多才多艺，喜欢的宝贝可以点点关注！"],
      [0, "万水千山总是情,刷点礼物行不行；山穷水尽疑无路,点点关注不迷路；山外青山楼外楼,主播可爱又温柔."],
      [1, "研表究明，人看在字时，会自动字将排好，不信你读重一下段这话，会就发现全字都乱是的[/猥琐笑]"]
    ],
    "speech_list": ["欢迎捧场、喝啥你讲！", "欢迎欢迎、久仰威名！", "列队欢迎、大哥英明！", "阿尼哈撒哟~",
                    "萨瓦迪卡、、", "大哥隆重登场，里边包厢欣赏！"],
    "thanks_list": ["大哥v5霸气帅", "大哥666666", "棒棒哒~~", "哎哟，不错喔", "么么哒~"]
  }
})";

TEST(DefaultConfig, EveryKeyValueTypeAndOrderAsExpected) {
    // Both arguments show up verbatim in the record: the first as "pf", the second as "api_host"
    // and as the start of "sound/download_api".
    const Json built = default_config("PF-TEXT", "https://api.example.test");
    // dump() keeps member order and tells 1 from 1.0, so this compares order, values and types.
    EXPECT_EQ(built.dump(2), Json::parse(kExpectedDefaults).dump(2));
}

TEST(DefaultConfig, MapSizes) {
    const Json built = default_config("pf", "http://h");
    // These counts must agree with the literal above, so adding or removing a default key means
    // updating both tests.
    EXPECT_EQ(built.size(), 27u);
    EXPECT_EQ(built["general"].size(), 7u);
    EXPECT_EQ(built["switch"].size(), 46u);
    EXPECT_EQ(built["sound"].size(), 7u);
    EXPECT_EQ(built["jp"].size(), 4u);
    EXPECT_EQ(built["robot"]["data"].size(), 8u);
    EXPECT_EQ(built["bind"]["data"].size(), 5u);
}

TEST(DefaultConfig, TimedMessageWithHalfWidthPunctuationKeepsIt) {
    const Json built = default_config("pf", "http://h");
    // Index 2 is the third timed message, the only one stored with flag 0 and with half-width
    // comma and period.
    const std::string third = built["switch"]["auto_msg_list"][2][1].get<std::string>();
    // Fails if the builder turns the half-width comma into a full-width one.
    EXPECT_NE(third.find("情,刷"), std::string::npos);
    EXPECT_TRUE(third.ends_with("温柔."));
    EXPECT_EQ(built["switch"]["auto_msg_list"][2][0], 0);
}

TEST(DefaultConfig, SoundDownloadFollowsTheBackendUrl) {
    EXPECT_EQ(default_config("pf", "http://127.0.0.1:4321")["sound"]["download_api"],
              "http://127.0.0.1:4321/api_2.0/dse");
}

class ConfigRecord : public ::testing::Test {
protected:
    // Resetting in both places keeps one test's changes, including a stored connection, from
    // leaking into the next test in the same process.
    void SetUp() override { test::reset_test_config("PF"); }
    void TearDown() override { test::reset_test_config("PF"); }
};

TEST_F(ConfigRecord, StateRightAfterStartUp) {
    // `value` returns the fallback only when the path is missing or of another type, so -1 here
    // would mean a missing default.
    EXPECT_EQ(config().value("/status", -1), 2);
    EXPECT_EQ(config().value("/retry_num", -1), 30);
    EXPECT_EQ(config().value<std::string>("/token", "x"), "");
    EXPECT_EQ(config().value<std::string>("/web_ls", "x"), "");
    EXPECT_EQ(config().value("/id", -1), 0);
    EXPECT_EQ(config().value("/server_time", -1), 0);
    EXPECT_EQ(config().value("/robot/login", -1), 0);
    EXPECT_EQ(config().value("/bind/bind", -1), 0);
    // "ws" is stored as JSON null, and the separate connection slot read by `ws()` is empty too.
    EXPECT_EQ(config().get("/ws"), nullptr);
    EXPECT_EQ(config().ws(), nullptr);
    // "pf" comes from the argument given to `reset_test_config`.
    EXPECT_EQ(config().value<std::string>("/pf", ""), "PF");
}

TEST_F(ConfigRecord, RestartBringsBackEveryDefault) {
    // A copy taken before any change serves as the expected state after restart.
    const Json defaults = config().snapshot();
    config().set("/token", "secret-token");
    config().set("/switch/welcome", 0);
    // "hk" exists as an empty object, so this adds the key "F1" inside it.
    config().set("/sound/hk/F1", Json::object({{"id", 3}}));
    config().replace("general", Json::object({{"auto_jp_count", 9}}));
    config().set_ws(std::make_shared<LiveConnection>());  // any connection; never called into

    // Restart here means rebuilding the defaults through the same helper the fixture uses.
    test::reset_test_config("PF");
    EXPECT_EQ(config().snapshot().dump(), defaults.dump());
    // Restart also drops the stored connection, not only the JSON record.
    EXPECT_EQ(config().ws(), nullptr);
}

TEST_F(ConfigRecord, ReadsOfMissingPathsAndOtherTypesFallBack) {
    EXPECT_EQ(config().get("/no_such_key"), nullptr);
    EXPECT_EQ(config().get("/switch/no_such_key"), nullptr);
    // `speech_list` has six entries, so index 99 reads as null instead of throwing.
    EXPECT_EQ(config().get("/switch/speech_list/99"), nullptr);
    EXPECT_EQ(config().value("/no_such_key", 7), 7);
    EXPECT_EQ(config().value("/token", 7), 7);  // a text read as an integer
    // An integer read as text also falls back rather than converting.
    EXPECT_EQ(config().value<std::string>("/status", "none"), "none");
    // Indexes count from 0 in `no_thanks_gid_list`: 0 is 1657, 8 is 2463, 9 is 2351.
    EXPECT_EQ(config().get("/switch/no_thanks_gid_list/9"), 2351);
}

TEST_F(ConfigRecord, ReplacedSubMapTakesTheNewMapAsItArrives) {
    // `replace` swaps the whole sub-map instead of merging it into the old one.
    config().replace("switch", Json::object({{"welcome", 0}, {"extra", "x"}}));
    EXPECT_EQ(config().get("/switch/welcome"), 0);
    EXPECT_EQ(config().get("/switch/extra"), "x");
    EXPECT_EQ(config().get("/switch/thanks"), nullptr);  // keys the new map lacks are gone
    // Only the sub-map changed, so the top level still has its 27 keys.
    EXPECT_EQ(config().snapshot().size(), 27u);
}

TEST_F(ConfigRecord, SingleKeySetTakesTheValueAsGiven) {
    // The text "5" is kept as text even though the default there is an integer.
    config().set("/switch/welcome_level", "5");
    EXPECT_EQ(config().get("/switch/welcome_level"), "5");
    // A fraction can replace the integer default 1.
    config().set("/rt_win_opacity", 0.35);
    EXPECT_DOUBLE_EQ(config().value("/rt_win_opacity", 1.0), 0.35);
}

TEST_F(ConfigRecord, WholeSubMapReplacementIsSeenInOneStep) {
    // A writer swaps `switch` between two maps whose values are all equal within each map; a reader
    // must never see a mix of the two.
    auto uniform = [](int value) {
        Json map = Json::object();
        // 46 keys, the same count as the default `switch` map.
        for (int i = 0; i < 46; ++i) {
            std::string key = "k";
            key += std::to_string(i);
            map[key] = value;
        }
        return map;
    };
    // Seeding before any thread starts means the first reads already see a uniform map.
    config().replace("switch", uniform(0));
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::thread writer([&] {
        // 3000 swaps alternate between all zeros and all ones.
        for (int i = 0; i < 3000; ++i)
            config().replace("switch", uniform(i % 2));
        done = true;
    });
    // Readers of the locked record and of its immutable copy alike.
    auto count_mixed = [&](const Json& map) {
        // A null or empty read has nothing to compare.
        if (!map.is_object() || map.empty())
            return;
        // Every value is compared to the first one, so one partly replaced map adds at least one
        // to `mixed`.
        const Json& first = map.begin().value();
        for (const auto& [key, value] : map.items()) {
            if (value != first)
                ++mixed;
        }
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done)
                count_mixed(config().get("/switch"));
        });
        readers.emplace_back([&] {
            while (!done) {
                // The view's record stays readable after later changes, so reading it outside the
                // lock must still show a whole map.
                const Config::View view = config().view();
                count_mixed(view.record->at("switch"));
            }
        });
    }
    // Readers stop only after the writer sets `done`, so the writer is joined first.
    writer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ConfigRecord, EveryChangeMakesANewViewAndReadsDoNot) {
    struct Case {
        const char* name;
        std::function<void()> change;
        Json welcome;  // config["switch"]["welcome"] afterwards
    };
    // The cases run in order on the state each one leaves behind, with the values 5 to 9 chosen so
    // each differs from the one before.
    const Case cases[] = {
        {"set", [] { config().set("/switch/welcome", 5); }, 5},
        {"replace",
         [] {
             config().replace("switch", Json::object({{"welcome", 6}}));
         },
         6},
        {"with_lock", [] { config().with_lock([](Json& r) { r["switch"]["welcome"] = 7; }); }, 7},
        {"with_lock that throws",
         [] {
             // The change made before the throw stays in place and still counts as a new
             // generation, as case 8 expects.
             try {
                 config().with_lock([](Json& r) {
                     r["switch"]["welcome"] = 8;
                     throw std::runtime_error("midway");
                 });
             } catch (const std::runtime_error&) {
             }
         },
         8},
        {"reset",
         [] {
             // `reset` takes a whole record, here the current one with a single value changed.
             Json record = config().snapshot();
             record["switch"]["welcome"] = 9;
             config().reset(std::move(record));
         },
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the change, this view must still show the previous value afterwards; for
        // example, 5 before the "replace" case sets 6.
        const Config::View before = config().view();
        c.change();
        const Config::View after = config().view();
        EXPECT_NE(after.generation, before.generation);
        // The view's generation must match the counter read directly from `config()`.
        EXPECT_EQ(after.generation, config().generation());
        EXPECT_EQ(after.record->at("switch").at("welcome"), c.welcome);
        EXPECT_NE(before.record->at("switch").at("welcome"), c.welcome);  // the old copy stays
    }
    // Reads share the copy of the current generation.
    const Config::View view = config().view();
    // `get`, `read_locked` and `view` are reads, so none of them may advance the generation or
    // replace the shared copy.
    EXPECT_EQ(config().get("/switch/welcome"), 9);
    config().read_locked([](const Json& r) { return r.size(); });
    EXPECT_EQ(config().view().record, view.record);
    EXPECT_EQ(config().generation(), view.generation);
}

TEST_F(ConfigRecord, ReadModifyWriteUnderTheLockLosesNoUpdate) {
    // Four threads each add 1000, so the total is 4000 only if each read and write happen as one
    // step under the lock.
    config().set("/retry_num", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                config().with_lock(
                    [](Json& record) { record["retry_num"] = record["retry_num"].get<int>() + 1; });
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(config().value("/retry_num", -1), 4000);
}

}  // namespace
}  // namespace roomcore
