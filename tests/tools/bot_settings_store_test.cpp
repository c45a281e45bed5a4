// The sandbox's store of bot settings with real files: what a file of an earlier run holds is
// served over the start-up values, a file that cannot be used is told and replaced by the next
// change, and a change that cannot be written is not kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/common/json.h"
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
    } cases[] = {
        // A key the start-up values gained since keeps its start-up value.
        {"kept",
         R"({"switch": {"auto_msg_freq": 17, "ai_chat": 0}})",
         true,
         {{"welcome", 1}, {"auto_msg_freq", 17}, {"ai_chat", 0}}},
        {"cut short", R"({"switch": {"auto_msg_freq": 1)", false, kStartUp},
        {"a list", "[1, 2]", false, kStartUp},
        {"no map", R"({"switch": 5})", false, kStartUp},
        {"empty", "", false, kStartUp},
    };
    for (const auto& c : cases) {
        TempDir folder;
        const fs::path file = folder / "bot-settings.json";
        std::ofstream(file) << c.content;

        BotSettingsStore store(kStartUp, file.string());
        EXPECT_EQ(store.switches(), c.served) << c.name;
        EXPECT_EQ(store.load_problem().empty(), c.usable) << c.name;

        ASSERT_TRUE(store.change("welcome", 0)) << c.name;
        Json changed = c.served;
        changed["welcome"] = 0;
        const BotSettingsStore next_run(kStartUp, file.string());
        EXPECT_EQ(next_run.switches(), changed) << c.name;
        EXPECT_EQ(next_run.load_problem(), "") << c.name;
    }
}

TEST(BotSettingsStore, AChangeThatCannotBeWrittenIsNotKept) {
    TempDir folder;
    std::ofstream(folder / "not-a-folder") << "x";
    BotSettingsStore store(kStartUp, (folder / "not-a-folder" / "bot-settings.json").string());
    EXPECT_FALSE(store.change("welcome", 0));
    EXPECT_EQ(store.switches(), kStartUp);
}

}  // namespace
}  // namespace roomcore::test
