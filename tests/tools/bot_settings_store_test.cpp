// The sandbox's store of bot settings, bound room and bot account with real files: what a file of
// an earlier run holds is served over the start-up values, a file that cannot be used is told and
// replaced by the next change, and a change that cannot be written is not kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/json.h"
#include "tests/support/deep_json.h"
#include "tests/support/test_env.h"
#include "tools/sandbox/bot_settings_store.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;
using sandbox::BotSettingsStore;

const Json kStartUp = {{"welcome", 1}, {"auto_msg_freq", 5}};

TEST(BotSettingsStore, ServesWhatTheFileKeepsAndReplacesAFileItCannotUse) {
    const struct {
        const char* name;
        std::string content;
        bool usable;
        Json served;
        std::string problem;  // held by the problem told
    } cases[] = {
        // A key the start-up values gained since keeps its start-up value.
        {"kept",
         R"({"switch": {"auto_msg_freq": 17, "ai_chat": 0}})",
         true,
         {{"welcome", 1}, {"auto_msg_freq", 17}, {"ai_chat", 0}},
         ""},
        {"cut short", R"({"switch": {"auto_msg_freq": 1)", false, kStartUp, ""},
        {"a list", "[1, 2]", false, kStartUp, ""},
        {"no map", R"({"switch": 5})", false, kStartUp, ""},
        {"empty", "", false, kStartUp, ""},
        {"nested too deep", R"({"switch": {"a": )" + peer_value() + "}}", false, kStartUp,
         "JSON nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const fs::path file = folder / "bot-settings.json";
        std::ofstream(file) << c.content;

        BotSettingsStore store(kStartUp, file.string());
        EXPECT_EQ(store.switches(), c.served) << c.name;
        EXPECT_EQ(store.load_problem().empty(), c.usable) << c.name;
        EXPECT_NE(store.load_problem().find(c.problem), std::string::npos) << c.name;

        ASSERT_TRUE(store.change("welcome", 0)) << c.name;
        Json changed = c.served;
        changed["welcome"] = 0;
        const BotSettingsStore next_run(kStartUp, file.string());
        EXPECT_EQ(next_run.switches(), changed) << c.name;
        EXPECT_EQ(next_run.load_problem(), "") << c.name;
    }
}

// The bound room and the bot account are kept for the next run as the settings are; a file of an
// earlier version, with the settings alone, serves no room and the start-up account.
TEST(BotSettingsStore, KeepsTheBoundRoomAndTheBotAccountForTheNextRun) {
    const Json account = {{"kid", 123}, {"level", 1}, {"nickname", "演示场控"}};
    TempDir folder;
    const fs::path file = folder / "bot-settings.json";
    std::ofstream(file) << R"({"switch": {"welcome": 0}})";
    {
        BotSettingsStore earlier(kStartUp, file.string(), account);
        EXPECT_EQ(earlier.load_problem(), "");
        EXPECT_EQ(earlier.room(), 0);
        EXPECT_EQ(earlier.account(), account);
        ASSERT_TRUE(earlier.bind(1001));
    }
    BotSettingsStore next_run(kStartUp, file.string(), account);
    EXPECT_EQ(next_run.room(), 1001);
    EXPECT_EQ(next_run.switches()["welcome"], 0);

    // A signed-out account stays signed out; a new one is served from then on.
    ASSERT_TRUE(next_run.set_account(nullptr));
    EXPECT_TRUE(BotSettingsStore(kStartUp, file.string(), account).account().is_null());
    const Json other = {{"kid", 4242}, {"level", 7}, {"nickname", "新场控"}};
    ASSERT_TRUE(next_run.set_account(other));
    const BotSettingsStore third_run(kStartUp, file.string(), account);
    EXPECT_EQ(third_run.account(), other);
    EXPECT_EQ(third_run.room(), 1001);
}

TEST(BotSettingsStore, AChangeThatCannotBeWrittenIsNotKept) {
    TempDir folder;
    std::ofstream(folder / "not-a-folder") << "x";
    BotSettingsStore store(kStartUp, (folder / "not-a-folder" / "bot-settings.json").string());
    EXPECT_FALSE(store.change("welcome", 0));
    EXPECT_EQ(store.switches(), kStartUp);
    EXPECT_FALSE(store.bind(1001));
    EXPECT_EQ(store.room(), 0);
}

}  // namespace
}  // namespace roomcore::test
