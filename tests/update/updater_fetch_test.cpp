// The updater program of the installation: its digest check, its download and its start with the
// update flags.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/common/file_digest.h"
#include "core/common/program_names.h"
#include "core/update/updater_fetch.h"
#include "core/update/updater_start.h"
#include "tests/support/child_report.h"
#include "tests/support/inheritable_descriptors.h"
#include "tests/update/update_env.h"

namespace roomcore::test {
namespace {

namespace names = program_names;
using UpdaterFetchTest = UpdateTest;

// Known answers from md5sum.
constexpr const char* kMd5Empty = "D41D8CD98F00B204E9800998ECF8427E";
constexpr const char* kMd5Abc = "900150983CD24FB0D6963F7D28E17F72";

// file_md5_upper answers the digest as upper-case hex. With a block size of 1, the three-byte file
// is read in three pieces and must give the same digest as a single read.
TEST(FileDigest, KnownAnswersInUpperCase) {
    TempDir dir;
    std::ofstream(dir / "empty", std::ios::binary);
    std::ofstream(dir / "abc", std::ios::binary) << "abc";
    EXPECT_EQ(file_md5_upper(dir / "empty"), kMd5Empty);
    EXPECT_EQ(file_md5_upper(dir / "abc", 1), kMd5Abc);  // one byte per block
    // A missing file throws rather than answering a digest.
    EXPECT_THROW(file_md5_upper(dir / "missing"), std::system_error);
}

TEST_F(UpdaterFetchTest, DigestCheckOfThePresentUpdater) {
    // check_update_exe answers false only when the updater file exists and its digest equals the
    // given text exactly. A missing file answers true.
    EXPECT_TRUE(update::check_update_exe(folder(), kMd5Abc));  // missing
    write(names::updater(), "abc");
    EXPECT_FALSE(update::check_update_exe(folder(), kMd5Abc));
    // The lower-case spelling of the matching digest still answers true, so the comparison is
    // case-sensitive against the upper-case digest.
    EXPECT_TRUE(update::check_update_exe(folder(), "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(update::check_update_exe(folder(), kMd5Empty));
    EXPECT_TRUE(new_log_lines().empty());

    std::filesystem::remove(folder() / names::updater());
    // A folder in the updater's place makes reading fail. The check then answers true and logs one
    // error line instead of throwing.
    std::filesystem::create_directory(folder() / names::updater());  // cannot be read
    EXPECT_TRUE(update::check_update_exe(folder(), kMd5Abc));
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(starts_as(lines[0], transformed_line("ERROR", "更新程序md5校验失败：OSError")))
        << lines[0];
}

TEST_F(UpdaterFetchTest, DownloadWritesTheDownloadNameAndAnswersItsDigest) {
    const std::string body(300000, 'u');  // several pieces
    server->put_file("u/QrxUpdate", body);
    server->put_file("empty", "");
    // dlu answers whether the download worked and the digest of the received bytes. It writes them
    // under the download name, not the updater name.
    const auto [ok, digest] = update::dlu(folder(), server->base_url() + "/u/QrxUpdate");
    EXPECT_TRUE(ok);
    EXPECT_EQ(digest, FakeUpdateServer::digest(body));
    EXPECT_EQ(read(names::updater_download()), body);

    // An empty body still counts as success: an empty file is created and its digest is the
    // empty-input digest.
    const auto [empty_ok, empty_digest] = update::dlu(folder(), server->base_url() + "/empty");
    EXPECT_TRUE(empty_ok);
    EXPECT_EQ(empty_digest, kMd5Empty);
    EXPECT_TRUE(has(names::updater_download()));
    EXPECT_EQ(read(names::updater_download()), "");
    EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(UpdaterFetchTest, FailedDownloadLeavesNoDownloadFile) {
    const std::string url = server->base_url() + "/missing";
    // The stale download file must be removed on failure, so only bytes from a successful download
    // remain under that name.
    write(names::updater_download(), "left from an earlier run");
    const auto [ok, digest] = update::dlu(folder(), url);
    EXPECT_FALSE(ok);
    EXPECT_EQ(digest, "");
    EXPECT_FALSE(has(names::updater_download()));
    EXPECT_EQ(new_logged_lines(),
              (std::vector<LoggedLine>{transformed_line(
                  "ERROR", "update程序下载异常(" + url + ")：HTTPError('状态码404')")}));
}

TEST_F(UpdaterFetchTest, InterruptedDownloadRemovesThePartialFile) {
    server->put_file("big", std::string(500000, 'b'));
    // The server sends 200000 of the 500000 bytes and then stalls. The thread destroys it after
    // 500 ms, so dlu sees a broken connection mid-body rather than an error status.
    server->stall_after("big", 200000);
    std::thread cut([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.reset();  // the connection goes away mid-body
    });
    const auto [ok, digest] = update::dlu(folder(), server->base_url() + "/big");
    // Joined before the checks so the server is surely gone. The partial file is removed and
    // exactly one error is logged.
    cut.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(digest, "");
    EXPECT_FALSE(has(names::updater_download()));
    EXPECT_EQ(log_count("update程序下载异常("), 1);
}

// The updater starts in the installation folder with its arguments and, of everything this process
// holds open, only the standard streams.
TEST_F(UpdaterFetchTest, FlagsAreConsumedOneAtATimeBeforeTheUpdaterStarts) {
    // Keeps descriptors open while the updater starts, so the last check can show none of them
    // reached it.
    const InheritableDescriptors held(folder());
    write(names::kFailFlag, " ");
    write(names::kSuccessFlag, " ");
    const StandInProgram updater(folder() / names::updater());

    // Each call consumes at most one flag, the fail flag before the success flag. Only the third
    // call, with no flags left, reports a start.
    EXPECT_EQ(update::start_auto_update_exe(folder()), update::kFailFlagConsumed);
    EXPECT_FALSE(has(names::kFailFlag));
    EXPECT_TRUE(has(names::kSuccessFlag));
    EXPECT_EQ(update::start_auto_update_exe(folder()), update::kSuccessFlagConsumed);
    EXPECT_FALSE(has(names::kSuccessFlag));

    // Arguments pass through unchanged, and the updater runs in the canonical installation folder.
    EXPECT_EQ(update::start_auto_update_exe(folder(), {"--after", "42"}), update::kUpdaterStarted);
    const auto started = updater.wait_for(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"--after", "42"}));
    EXPECT_EQ(started[0].folder, std::filesystem::canonical(folder()).string());
    EXPECT_EQ(descriptors_beyond_standard_streams(started[0]), "");
    EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(UpdaterFetchTest, StartOutcomesWithoutAStart) {
    EXPECT_EQ(update::start_auto_update_exe(folder()), update::kUpdaterMissing);
    EXPECT_TRUE(new_log_lines().empty());

    // Not a program the system can run.
    write(names::updater(), "not a program");
    std::filesystem::permissions(
        folder() / names::updater(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Without execute permission the start is refused rather than failing with an error.
    EXPECT_EQ(update::start_auto_update_exe(folder()), update::kUpdaterStartRefused);

    // A flag that cannot be removed.
    std::filesystem::create_directory(folder() / names::kFailFlag);
    // The flag folder cannot be removed, so the call answers a start error even though the updater
    // is still not runnable. Flags are handled before the updater is tried.
    EXPECT_EQ(update::start_auto_update_exe(folder()), update::kUpdaterStartError);
    EXPECT_TRUE(has(names::kFailFlag));
    const auto lines = new_logged_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(starts_as(lines[0], transformed_line("ERROR", "更新程序启动异常：OSError")))
        << lines[0];
}

}  // namespace
}  // namespace roomcore::test
