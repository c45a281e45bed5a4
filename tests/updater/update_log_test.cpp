// The updater's own log: its entry layout, a full file set aside under a time-stamped name (no
// entry lost), and set-aside files removed after ten days.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>

#include "tests/support/frozen_folder.h"
#include "tests/support/test_env.h"
#include "tests/updater/installation.h"
#include "updater/update_log.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

// Every entry's message, in the order written, across update.log and the files set aside.
std::vector<std::string> all_messages(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(folder))
        files.push_back(item.path());
    // The time stamps order the set-aside files; a number after one tells files of one
    // millisecond apart.
    auto order = [](const fs::path& file) {
        const std::string name = file.stem().string();  // "update.<stamp>[_<n>]"
        const std::string stamp = name.substr(0, 30);
        return std::pair(stamp, name.size() > 30 ? std::stoi(name.substr(31)) : 0);
    };
    std::sort(files.begin(), files.end(),
              [&](const fs::path& a, const fs::path& b) { return order(a) < order(b); });
    std::vector<std::string> messages;
    for (const auto& file : files) {
        if (file.filename() == "update.log")
            continue;
        for (const auto& line : read_lines(file))
            messages.push_back(line.substr(line.find(" | ") + 3));
    }
    for (const auto& line : read_lines(folder / "update.log"))
        messages.push_back(line.substr(line.find(" | ") + 3));
    return messages;
}

TEST(UpdateLog, EntriesAreWrittenAsTheyComeInTheirLayout) {
    TempDir folder;
    qrxupdate::UpdateLog log(folder.path());
    log.info("开始重启客户端");
    log.warning("没有找到本地json文件，扫描文件夹");
    log.error("更新程序 失败！\tOSError");
    const auto lines = read_lines(folder / "update.log");
    ASSERT_EQ(lines.size(), 3u);
    const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \|)");
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
    EXPECT_EQ(lines[0].substr(20), "|INFO | 开始重启客户端");
    EXPECT_EQ(lines[1].substr(20), "|WARNING | 没有找到本地json文件，扫描文件夹");
    EXPECT_EQ(lines[2].substr(20), "|ERROR | 更新程序 失败！\tOSError");
}

TEST(UpdateLog, FullFilesAreSetAsideWithoutLosingAnEntry) {
    TempDir folder;
    std::vector<std::string> written;
    {
        // Each entry is about 40 bytes: every second one fills the file.
        qrxupdate::UpdateLog log(folder.path(), 80);
        for (int i = 0; i < 30; ++i) {
            written.push_back("entry " + std::to_string(i));
            log.info(written.back());
        }
    }
    EXPECT_EQ(all_messages(folder.path()), written);
    const std::regex set_aside(R"(update\.\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_\d{3}(_\d+)?\.log)");
    int set_aside_files = 0;
    for (const auto& item : fs::directory_iterator(folder.path())) {
        const std::string name = item.path().filename().string();
        if (name == "update.log")
            continue;
        EXPECT_TRUE(std::regex_match(name, set_aside)) << name;
        EXPECT_LE(fs::file_size(item.path()), 80u);
        ++set_aside_files;
    }
    EXPECT_EQ(set_aside_files, 14);
}

TEST(UpdateLog, AFileThatCannotBeSetAsideStaysWithinItsLimit) {
    TempDir folder;
    std::ofstream(folder / "update.log") << "";
    // The file can be written, but no name in the folder can change.
    FrozenFolder frozen(folder.path());
    if (!frozen.frozen())
        GTEST_SKIP() << "no folder can be frozen here";
    auto run = [&] {
        // Each entry is about 40 bytes: every second one fills the file.
        qrxupdate::UpdateLog log(folder.path(), 80);
        for (int i = 0; i < 30; ++i)
            log.info("entry " + std::to_string(i));
    };
    run();
    const auto lines = read_lines(folder / "update.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(20), "|INFO | entry 0");
    EXPECT_EQ(lines[1].substr(20), "|INFO | entry 1");
    const std::string note =
        "|ERROR | 日志文件 " + (folder / "update.log").string() + " 无法另存：";
    EXPECT_EQ(lines[2].substr(20, note.size()), note);
    EXPECT_NE(lines[2].find("，超出大小的记录不再写入"), std::string::npos) << lines[2];
    // Later runs that fail again add nothing.
    run();
    run();
    EXPECT_EQ(read_lines(folder / "update.log"), lines);
}

TEST(UpdateLog, SetAsideFilesOlderThanTenDaysAreRemoved) {
    TempDir folder;
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char* name;
        int age_days;
        bool kept;
    } files[] = {
        {"update.2024-01-01_10-00-00_000.log", 11, false},
        {"update.2024-01-02_10-00-00_000.log", 9, true},
        {"update.log", 30, true},  // the log itself
        {"notes.log", 30, true},   // not the log's
        {"update.notes.log", 30, true},
        {"update.ini", 30, true},
    };
    for (const auto& file : files) {
        std::ofstream(folder / file.name) << "x\n";
        fs::last_write_time(folder / file.name, now - std::chrono::hours(24 * file.age_days));
    }
    qrxupdate::UpdateLog log(folder.path());
    for (const auto& file : files)
        EXPECT_EQ(fs::exists(folder / file.name), file.kept) << file.name;
}

}  // namespace
}  // namespace roomcore::test
