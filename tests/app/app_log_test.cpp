/*
 * Tests the application log: the file name and folder taken from the data root and adapter
 * address, the line layout in the file and on the console, one file per day, rotation by size with
 * up to thirty backups, cutting of long messages, concurrent writers, and recovery from a full
 * disk or from a log folder or file that goes away while running. Every test runs in UTC with a
 * test wall clock that set_time moves, a fixed adapter address and a name transform that only
 * prefixes "m". TearDown unloads the logger and clears that shared process state, so no test sees
 * another's logger. Helpers write lines of fixed length so that file sizes can be predicted.
 */
#include "core/app/app_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/protect/log_transform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/frozen_folder.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

namespace fs = std::filesystem;

// The .25 fraction is exact in binary, so the written milliseconds come out as exactly 250.
constexpr double kNoon = 1700000000.25;       // 2023-11-14 22:13:20.250 UTC
// kLastSecond and kNextDay are one second apart on either side of a UTC midnight, so the date part
// of the file name differs between them.
constexpr double kLastSecond = 1700006399.5;  // 2023-11-14 23:59:59.500 UTC
constexpr double kNextDay = 1700006400.5;     // 2023-11-15 00:00:00.500 UTC
// Twelve lower-case hex digits, the same form the platform-read address must match in
// EmptyAdapterAddressIsReadFromThePlatform.
constexpr const char* kMac = "0123456789ab";
// The name is the literal FRL, then the transformed machine part, then the eight date digits.
constexpr const char* kFileOfDay = "FRLmBA987654321020231114";  // "m" + reversed upper mac + date

// Matches a whole file line: a timestamp with a comma before three millisecond digits, one of four
// level names, the source line number, then the message.
const std::regex kLineLayout(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (INFO|WARNING|ERROR|CRITICAL) \d+ .*)");

class AppLog : public ::testing::Test {
protected:
    // TZ is set and tzset called before anything formats a time, so the expected timestamps and
    // day names do not depend on the machine's zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The log folder is the l0 subfolder of this root (see log_folder).
        process().app_data_path = dir_ / "data root";
        process().mac = kMac;
        // A stand-in for the fixed text transform, so the expected names are plain to read.
        set_log_name_transform([](std::string_view text) { return "m" + std::string(text); });
        set_log_message_transform([](std::string_view text) { return enc_log(text); });
        set_time(kNoon);
    }
    // The name transform is not reset here; every SetUp sets it again, which
    // SetUpFailsWithoutFolderOrTransform depends on after clearing it.
    void TearDown() override {
        unload_logger_for_tests();
        set_log_message_transform(nullptr);
        clock::set_wall_clock_for_tests(nullptr);
        process().app_data_path.clear();
        process().mac.clear();
    }

    // The installed clock reads now_s_ on each call, so moving the time later needs no new clock
    // and is also seen by logging threads.
    void set_time(double now_s) {
        now_s_ = now_s;
        clock::set_wall_clock_for_tests([this] { return now_s_.load(); });
    }
    fs::path log_folder() const { return process().app_data_path / "l0"; }
    // Built from log_file_path, so it names backups of whichever file the loaded logger is
    // writing.
    static fs::path backup(int n) {
        return fs::path(log_file_path().string() + fmt::format(".{}", n));
    }

    test::TempDir dir_;
    // Seconds since the epoch as the test clock returns them; atomic because logging threads read
    // it while the test thread changes it.
    std::atomic<double> now_s_{0};
};

TEST_F(AppLog, FileNameFolderAndLineLayout) {
    // Loading makes the day's file at once, before any line is written.
    load_logger();
    EXPECT_EQ(log_file_path(), log_folder() / kFileOfDay);
    EXPECT_TRUE(fs::is_regular_file(log_file_path()));
    EXPECT_TRUE(test::read_log_lines().empty());  // set-up itself writes nothing

    // __LINE__ + 1 is the source line of the first RC_LOG_INFO below, so the expected numbers are
    // the lines of the four calls.
    const int line = __LINE__ + 1;
    RC_LOG_INFO("hello 你好");
    RC_LOG_WARNING("w");
    RC_LOG_ERROR("e");
    RC_LOG_CRITICAL("c");
    const std::vector<std::string> expected = {
        fmt::format("2023-11-14 22:13:20,250 INFO {} hello 你好", line),
        fmt::format("2023-11-14 22:13:20,250 WARNING {} w", line + 1),
        fmt::format("2023-11-14 22:13:20,250 ERROR {} e", line + 2),
        fmt::format("2023-11-14 22:13:20,250 CRITICAL {} c", line + 3),
    };
    EXPECT_EQ(test::read_log_lines(), expected);

    // The raw bytes are read back to check that lines end in a bare newline, with no carriage
    // return, and that the last line is complete.
    std::ifstream in(log_file_path(), std::ios::binary);
    const std::string raw(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(raw.ends_with(" c\n"));
    EXPECT_EQ(raw.find('\r'), std::string::npos);
}

TEST_F(AppLog, MillisecondsAreThreeDigitsAndNeverRoundUp) {
    load_logger();
    // Milliseconds are cut, not rounded: .0625 gives 062 and .9990234375 gives 999, where rounding
    // would give 063 and 1000.
    const std::vector<std::pair<double, std::string>> cases = {
        {1700000000.0, "2023-11-14 22:13:20,000 "},
        {1700000000.0625, "2023-11-14 22:13:20,062 "},
        {1700000000.9990234375, "2023-11-14 22:13:20,999 "},
        {1700000009.5, "2023-11-14 22:13:29,500 "},
    };
    for (const auto& [time, prefix] : cases) {
        set_time(time);
        // log_line takes the level and source line explicitly; the number 1 has no meaning here.
        log_line(LogLevel::Info, 1, "x");
        EXPECT_THAT(test::read_log_lines().back(), ::testing::StartsWith(prefix));
    }
}

TEST_F(AppLog, ConsoleLineHasLevelLoggerNameAndMessageOnly) {
    load_logger();
    ::testing::internal::CaptureStderr();
    RC_LOG_INFO("one");
    RC_LOG_CRITICAL("two: 2");
    // The console form is LEVEL:root:message, with no time and no line number.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "INFO:root:one\nCRITICAL:root:two: 2\n");
}

TEST_F(AppLog, LinesBeforeSetUpAreDropped) {
    ::testing::internal::CaptureStderr();
    RC_LOG_INFO("too early");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Before load_logger there is no file path, and the early line is neither printed nor kept for
    // later: only the line after loading reaches the file.
    EXPECT_TRUE(log_file_path().empty());
    load_logger();
    RC_LOG_INFO("in time");
    const auto lines = test::read_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" in time"));
}

TEST_F(AppLog, ExistingFolderIsUsedUnchanged) {
    fs::create_directories(log_folder());
    std::ofstream(log_folder() / "FRLother20200101") << "old\n";
    load_logger();
    // A file already in the log folder is left untouched; loading only adds the day's own file.
    EXPECT_EQ(test::read_lines(log_folder() / "FRLother20200101"), std::vector<std::string>{"old"});
}

// Two runs on one day append to one file (two lines), while a run on the next day gets a name
// whose date part has moved on and starts empty; the first day's file keeps its two lines.
TEST_F(AppLog, RunsOfOneDayAppendAndTheNextDayStartsANewFile) {
    load_logger();
    RC_LOG_INFO("first run");
    unload_logger_for_tests();

    set_time(kLastSecond);
    load_logger();
    RC_LOG_INFO("second run");
    EXPECT_EQ(test::read_log_lines().size(), 2u);
    const fs::path first_day = log_file_path();
    unload_logger_for_tests();

    set_time(kNextDay);
    load_logger();
    EXPECT_EQ(log_file_path(), log_folder() / "FRLmBA987654321020231115");
    RC_LOG_INFO("third run");
    EXPECT_EQ(test::read_log_lines().size(), 1u);
    EXPECT_EQ(test::read_lines(first_day).size(), 2u);
}

// The file is chosen once, at load: a line after midnight still goes into the start day's file,
// and only its timestamp shows the new day.
TEST_F(AppLog, RunPassingMidnightKeepsItsStartDaysFile) {
    set_time(kLastSecond);
    load_logger();
    RC_LOG_INFO("before midnight");
    set_time(kNextDay);
    RC_LOG_INFO("after midnight");
    EXPECT_EQ(log_file_path().filename(), kFileOfDay);
    const auto lines = test::read_log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::StartsWith("2023-11-15 00:00:00,500 INFO "));
}

TEST_F(AppLog, EmptyAdapterAddressIsReadFromThePlatform) {
    process().mac.clear();
    // With mac cleared, load_logger fills process().mac from the platform and names the file from
    // that address.
    load_logger();
    ASSERT_TRUE(std::regex_match(process().mac, std::regex("[0-9a-f]{12}")));
    const std::string mac = process().mac;
    EXPECT_EQ(log_file_path().filename(), "FRL" + log_machine_part(mac) + "20231114");
}

TEST_F(AppLog, MachinePartIsTheReversedUpperCaseAddressTransformed) {
    // Worked example: 0a1b2c3d4e5f reversed is f5e4d3c2b1a0, upper-cased F5E4D3C2B1A0, and the
    // fixture's name transform prefixes m.
    EXPECT_EQ(log_machine_part("0a1b2c3d4e5f"), "mF5E4D3C2B1A0");
}

TEST_F(AppLog, SetUpFailsWithoutFolderOrTransform) {
    std::ofstream(dir_ / "plain file") << "x";
    // A data root that is a plain file makes loading fail, and the logger stays unloaded with no
    // file path.
    process().app_data_path = dir_ / "plain file";
    EXPECT_ANY_THROW(load_logger());
    EXPECT_TRUE(log_file_path().empty());

    process().app_data_path = dir_ / "data root";
    // Without a name transform load_logger throws std::logic_error, again leaving no file path.
    set_log_name_transform(nullptr);
    EXPECT_THROW(load_logger(), std::logic_error);
    EXPECT_TRUE(log_file_path().empty());
}

TEST_F(AppLog, RealNameTransformGivesAFileNameThatReadsBackToTheAddress) {
    const fs::path file = test::start_test_log(dir_.path(), "00a1b2c3d4e5");
    const std::string name = file.filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex("FRL[A-Za-z0-9_]+20231114"))) << name;
    // substr(3, size - 11) drops the three-letter prefix and the eight date digits; the inverse
    // transform gives back the reversed upper-case address.
    EXPECT_EQ(text_transform_inverse(name.substr(3, name.size() - 11)), "5E4D3C2B1A00");
    RC_LOG_INFO("x");
    EXPECT_EQ(test::read_log_lines().size(), 1u);
    test::stop_test_log();
}

// Every line is `before + id + "\n"` long, the same for every id of two digits.
std::uint64_t write_numbered(int id) {
    // Returns the file size after the write; for the first line in an empty file that size is the
    // line length L used by the rotation tests.
    log_line(LogLevel::Info, 7, fmt::format("line {:02}", id));
    return fs::file_size(log_file_path());
}

std::vector<std::string> messages_of(const fs::path& file) {
    std::vector<std::string> out;
    for (const auto& line : test::read_lines(file))
        out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
}

TEST_F(AppLog, RotationHappensWhenSizePlusLineWouldReachTheLimit) {
    load_logger();
    const std::uint64_t L = write_numbered(0);
    unload_logger_for_tests();

    struct Case {
        std::uint64_t limit;
        std::vector<std::vector<std::string>> files;  // current, backup 1, backup 2
    };
    // A file rotates before a line when its size plus that line would reach the limit, unless the
    // file is empty. With limit 2L: after 01 the size is L, and L + L reaches 2L, so 02 rotates
    // and so does 03. With 2L + 1: 01 and 02 fit (2L < 2L + 1), and 03 rotates because 3L reaches
    // it. With 3L + 1 nothing rotates.
    const std::vector<Case> cases = {
        {L - 1, {{"03"}, {"02"}, {"01"}}},  // a line alone never rotates an empty file
        {2 * L - 1, {{"03"}, {"02"}, {"01"}}},     {2 * L, {{"03"}, {"02"}, {"01"}}},
        {2 * L + 1, {{"03"}, {"01", "02"}, {}}},   {3 * L, {{"03"}, {"01", "02"}, {}}},
        {3 * L + 1, {{"01", "02", "03"}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // Each case gets a fresh data root, so files from earlier cases do not count.
        test::TempDir root;
        process().app_data_path = root.path();
        load_logger();
        set_log_rotation_limit_for_tests(c.limit);
        for (int id = 1; id <= 3; ++id)
            write_numbered(id);
        EXPECT_EQ(messages_of(log_file_path()), c.files[0]);
        EXPECT_EQ(messages_of(backup(1)), c.files[1]);
        EXPECT_EQ(messages_of(backup(2)), c.files[2]);
        // No case rotates more than twice, so a third backup never exists.
        EXPECT_FALSE(fs::exists(backup(3)));
        unload_logger_for_tests();
    }
}

TEST_F(AppLog, BackupsShiftUpAndTheThirtyFirstIsDeleted) {
    load_logger();
    const std::uint64_t L = write_numbered(0);
    unload_logger_for_tests();
    fs::remove(log_file_path().empty() ? log_folder() / kFileOfDay : log_file_path());
    fs::remove(log_folder() / kFileOfDay);

    load_logger();
    set_log_rotation_limit_for_tests(L + 1);  // every line after the first rotates
    // There are 32 lines, 00 to 31, and each one from 01 on rotates, shifting every backup up by
    // one. Backup n then holds 31 - n, and 00 would become backup 31, which is deleted.
    for (int id = 0; id <= 31; ++id)
        write_numbered(id);

    EXPECT_EQ(messages_of(log_file_path()), std::vector<std::string>{"31"});
    for (int n = 1; n <= 30; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(messages_of(backup(n)), std::vector<std::string>{fmt::format("{:02}", 31 - n)});
    }
    EXPECT_FALSE(fs::exists(backup(31)));
    EXPECT_FALSE(fs::exists(backup(0)));
    // The folder holds exactly the current file and thirty backups.
    EXPECT_EQ(std::distance(fs::directory_iterator(log_folder()), fs::directory_iterator()), 31);
}

TEST_F(AppLog, RealLimitRotatesJustBeforeTenMebibytes) {
    constexpr std::uint64_t kLimit = 10485760;
    load_logger();
    // A 997-byte filler and a five-digit counter keep every line the same length, about a
    // kilobyte, so roughly ten thousand lines reach the limit.
    const std::string filler(997, 'x');
    std::uint64_t line_length = 0;
    int written = 0;
    ::testing::internal::CaptureStderr();  // ten thousand console lines
    // Stops at the first rotation, or after 20000 lines, so a logger that never rotates fails the
    // assertion instead of running on.
    while (!fs::exists(backup(1)) && written < 20000) {
        const std::uint64_t before = fs::file_size(log_file_path());
        log_line(LogLevel::Info, 12, fmt::format("{:05} {}", written, filler));
        ++written;
        // Measured only on writes that did not rotate: after a rotation the new file is smaller
        // than before, and the unsigned difference would wrap around.
        if (!fs::exists(backup(1)))
            line_length = fs::file_size(log_file_path()) - before;
    }
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fs::exists(backup(1)));
    // The backup holds only whole lines, below the limit but within one line of it, because the
    // next line would have reached it.
    const std::uint64_t kept = fs::file_size(backup(1));
    EXPECT_LT(kept, kLimit);
    EXPECT_GE(kept + line_length, kLimit);
    EXPECT_EQ(kept % line_length, 0u);
    const auto lines = test::read_log_lines();
    // The current file holds only the line that caused the rotation, the last one written.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr(fmt::format(" 12 {:05} ", written - 1)));
}

TEST_F(AppLog, ManyThreadsWriteWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 1500;
    // A 64 KiB limit makes the 12000 lines rotate several times while the threads are writing.
    constexpr std::uint64_t kLimit = 64 * 1024;
    load_logger();
    set_log_rotation_limit_for_tests(kLimit);
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                // Each thread uses its own source line (100 + t) and a tail of t * 5 'p's, so a
                // line mixing parts from two threads fails the checks below.
                log_line(LogLevel::Warning, 100 + t,
                         fmt::format("t{}-{:04}-{}", t, i, std::string(t * 5, 'p')));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    ::testing::internal::GetCapturedStderr();

    std::set<std::string> seen;
    std::size_t files = 0;
    // Every file, current and backups, must be below the limit and hold only whole, well-formed
    // lines.
    for (const auto& entry : fs::directory_iterator(log_folder())) {
        ++files;
        EXPECT_LT(fs::file_size(entry.path()), kLimit);
        for (const auto& line : test::read_lines(entry.path())) {
            ASSERT_TRUE(std::regex_match(line, kLineLayout)) << line;
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(line, m, std::regex(R"(WARNING (\d+) (t(\d)-\d{4}-(p*))$)")))
                << line;
            const int t = std::stoi(m[3]);
            EXPECT_EQ(std::stoi(m[1]), 100 + t);
            EXPECT_EQ(m[4].length(), static_cast<std::size_t>(t * 5));
            // With the count check below, finding no message twice means every line was written
            // exactly once.
            EXPECT_TRUE(seen.insert(m[2]).second) << "twice: " << line;
        }
    }
    // More than two files shows that rotation happened during the concurrent writes; 31 is the
    // current file plus thirty backups.
    EXPECT_GT(files, 2u);
    EXPECT_LE(files, 31u);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

// A message that came from outside may be of any length: the line keeps its head, cut before a
// whole character, and says how many bytes were left out.
TEST_F(AppLog, ALongMessageKeepsItsHeadAndSaysHowMuchWasCut) {
    load_logger();
    std::string message = "头";
    // Pieces of three-byte characters and x make a message over 3 MiB, so a cut near 1 MiB can
    // fall inside a character.
    while (message.size() < (3u << 20))
        message += "消息x";
    ::testing::internal::CaptureStderr();
    RC_LOG_ERROR(message);
    const std::string console = ::testing::internal::GetCapturedStderr();
    const auto lines = test::read_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The whole file line stays close to 1 MiB, with room for the timestamp, level, line number
    // and note.
    EXPECT_LT(lines[0].size(), (1u << 20) + 100);
    const std::string written = lines[0].substr(lines[0].find(" ERROR ") + 7);
    const std::string text = written.substr(written.find(' ') + 1);
    const auto note = text.rfind("...(后略");
    ASSERT_NE(note, std::string::npos);
    const std::string head = text.substr(0, note);
    EXPECT_LE(head.size(), 1u << 20);
    // The head is at most 1 MiB and less than three bytes short of it, since the cut moves back at
    // most to the start of a three-byte character.
    EXPECT_GT(head.size() + 3, 1u << 20);
    EXPECT_TRUE(message.starts_with(head));
    EXPECT_EQ(text.substr(note), fmt::format("...(后略{}字节)", message.size() - head.size()));
    // The console gets the same cut text as the file.
    EXPECT_EQ(console, "ERROR:root:" + text + "\n");
}

std::vector<test::LoggedLine> logged_lines_of(const fs::path& file) {
    std::vector<test::LoggedLine> out;
    for (const auto& line : test::read_lines(file)) {
        EXPECT_TRUE(std::regex_match(line, kLineLayout)) << line;
        // Each line's layout is checked as it is read, then turned into a LoggedLine for
        // comparison.
        out.push_back(test::logged_line(line));
    }
    return out;
}

// The expected loss note: an ERROR line built with transformed_line, unlike the plain_line lines
// around it, with the count of lost lines in its text.
test::LoggedLine lost_lines_note(int lost) {
    return test::transformed_line("ERROR",
                                  fmt::format("日志写入失败：此前有{}行日志未能写入", lost));
}

// A disk that takes no more (full, or a file size limit): the line that no longer fits leaves
// nothing behind, so the file ends with whole lines; the size counts only what is in the file, so
// the failed lines rotate nothing; once the disk takes lines again they are written, after a line
// that says how many were lost.
TEST_F(AppLog, AFullDiskLeavesWholeLinesAndRotatesNothing) {
    load_logger();
    set_log_rotation_limit_for_tests(64 * 1024);
    for (int id = 0; id < 5; ++id)
        write_numbered(id);
    // Five whole lines are in the file; the limit below leaves 60 bytes, less than one line with
    // its 150-byte filler, so every one of the thousand lines fails.
    const std::uint64_t before = fs::file_size(log_file_path());
    const std::string filler(150, 'f');
    ::testing::internal::CaptureStderr();
    {
        // Room for part of the next line only.
        test::FileSizeLimit full(before + 60);
        for (int i = 0; i < 1000; ++i)
            log_line(LogLevel::Error, 9, fmt::format("lost {:04} {}", i, filler));
    }
    ::testing::internal::GetCapturedStderr();
    // No partial bytes remain, and since failed lines add nothing to the counted size, no backup
    // appears.
    EXPECT_EQ(fs::file_size(log_file_path()), before);
    EXPECT_FALSE(fs::exists(backup(1)));
    // With the limit gone, the next line is written after one note counting all 1000 lost lines.
    write_numbered(5);
    EXPECT_EQ(logged_lines_of(log_file_path()),
              (std::vector<test::LoggedLine>{
                  test::plain_line("INFO", "line 00"), test::plain_line("INFO", "line 01"),
                  test::plain_line("INFO", "line 02"), test::plain_line("INFO", "line 03"),
                  test::plain_line("INFO", "line 04"), lost_lines_note(1000),
                  test::plain_line("INFO", "line 05")}));
}

// The log folder goes away (removed while the program runs) and cannot be made again for a while:
// at the next rotation the file cannot be opened again, and the lines are lost (each still on the
// console). Once the folder can be made, a later line (one second after the last try at most)
// makes it and the file again, private as before, and the file says first how many lines were
// lost.
TEST_F(AppLog, ALogWhoseFolderWentAwayIsMadeAgainAndSaysHowManyLinesWereLost) {
    load_logger();
    RC_LOG_INFO("before");
    fs::remove_all(log_folder());
    // The frozen data root keeps the log folder from being made again until thaw; the test is
    // skipped where that cannot be done.
    test::FrozenFolder frozen(process().app_data_path);
    if (!frozen.frozen())
        GTEST_SKIP() << "this file system cannot keep the data root from changing";
    set_log_rotation_limit_for_tests(1);  // the next line rotates

    ::testing::internal::CaptureStderr();
    // Three lines are lost: this one at the rotation, the next because the folder cannot be made,
    // the third because it comes only half a second after that try. The line a full second after
    // the try makes the folder and file again.
    log_line(LogLevel::Info, 1, "lost at the rotation");
    set_time(kNoon + 5);
    log_line(LogLevel::Info, 2, "lost: the folder cannot be made");
    frozen.thaw();
    // The real limit is restored, so the reopened file does not rotate again on every line.
    set_log_rotation_limit_for_tests(10485760);
    set_time(kNoon + 5.5);
    log_line(LogLevel::Info, 3, "lost: tried again too soon");
    set_time(kNoon + 6);
    log_line(LogLevel::Warning, 4, "after");
    RC_LOG_INFO("and on");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "INFO:root:lost at the rotation\nINFO:root:lost: the folder cannot be made\n"
              "INFO:root:lost: tried again too soon\nWARNING:root:after\nINFO:root:and on\n");

    EXPECT_EQ(
        logged_lines_of(log_folder() / kFileOfDay),
        (std::vector<test::LoggedLine>{lost_lines_note(3), test::plain_line("WARNING", "after"),
                                       test::plain_line("INFO", "and on")}));
    // The remade folder is owner-only, and the file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(log_folder()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log_folder() / kFileOfDay).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// The log file goes away while the program runs, with no rotation due: the log notices on a line
// a second or more after its last look, opens the file anew at its path and says first how many
// lines went into the old file since that look, those written before the removal included (they
// went with it). A file moved away keeps its lines, so nothing is lost there.
struct GoneCase {
    const char* name;
    // Takes the open file away in one of three ways, given the path the logger is writing.
    std::function<void(const fs::path& file)> take_away;
    std::optional<int> lost;  // the loss line's count, when the new file has one
};

TEST_F(AppLog, ALogFileThatWentAwayWhileOpenIsOpenedAnew) {
    const std::vector<GoneCase> cases = {
        {"folder removed", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, 3},
        {"file removed", [](const fs::path& file) { fs::remove(file); }, 3},
        {"folder moved",
         [](const fs::path& file) {
             fs::rename(file.parent_path(), file.parent_path().parent_path() / "moved");
         },
         std::nullopt},
    };
    for (const auto& gone : cases) {
        SCOPED_TRACE(gone.name);
        // Each case starts with no data root at all and the clock back at kNoon, so the last look
        // is at load time.
        fs::remove_all(process().app_data_path);
        set_time(kNoon);
        load_logger();
        const fs::path file = log_file_path();
        RC_LOG_INFO("before");
        gone.take_away(file);
        log_line(LogLevel::Info, 1, "into the old file");
        set_time(kNoon + 0.9);
        log_line(LogLevel::Info, 2, "too soon to look");
        // At 1.5 seconds after loading the log looks again, finds the file gone and opens it anew;
        // the three lines since loading went with the old file, hence a count of 3.
        set_time(kNoon + 1.5);
        log_line(LogLevel::Warning, 3, "after");
        RC_LOG_INFO("and on");

        // In every case a file exists again at the original path; for the moved folder it has no
        // loss note, since the moved file kept its lines.
        ASSERT_TRUE(fs::exists(file));
        std::vector<test::LoggedLine> expected;
        if (gone.lost)
            expected.push_back(lost_lines_note(*gone.lost));
        expected.push_back(test::plain_line("WARNING", "after"));
        expected.push_back(test::plain_line("INFO", "and on"));
        EXPECT_EQ(logged_lines_of(file), expected);
        EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        // Each case unloads, so the next one loads afresh.
        unload_logger_for_tests();
    }
    // The moved file still holds what was written into it.
    EXPECT_EQ(logged_lines_of(process().app_data_path / "moved" / kFileOfDay),
              (std::vector<test::LoggedLine>{test::plain_line("INFO", "before"),
                                             test::plain_line("INFO", "into the old file"),
                                             test::plain_line("INFO", "too soon to look")}));
}

}  // namespace
}  // namespace roomcore
