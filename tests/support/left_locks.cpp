#include "tests/support/left_locks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>
#include <string>

#include "core/common/installation_lock.h"
#include "tests/support/killed_updater.h"

namespace roomcore::test {

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

const std::string kPrecious = "precious user data\n";

fs::path lock_at(const LockSite& site) {
    return site.folder / kInstallationLockName;
}

void write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void nothing_to_check(const LockSite&) {}

void precious_file_is_untouched(const LockSite& site) {
    EXPECT_EQ(read(site.outside / "precious"), kPrecious);
    EXPECT_EQ(std::distance(fs::directory_iterator(site.outside), fs::directory_iterator()), 1);
}

const char* const kLinkRemoved =
    "安装锁文件位置是一个符号链接，已删除该链接（未改动其指向的文件）：";

}  // namespace

const std::vector<LeftLock> kLeftLocks = {
    // An updater killed, or the power cut, between making the file and writing into it.
    {"Empty", [](const LockSite& site) { write(lock_at(site), ""); }, nothing_to_check, nullptr},
    {"ForeignText",
     [](const LockSite& site) { write(lock_at(site), "QrxUpdate\n\0\xff not a lock\n"s); },
     nothing_to_check, nullptr},
    // The id of a process that has ended is now another's.
    {"IdOfALiveProcessThatDoesNotHoldIt",
     [](const LockSite& site) {
         write(lock_at(site), std::to_string(QCoreApplication::applicationPid()) + "\n");
     },
     nothing_to_check, nullptr},
    {"UpdaterKilledOnceItHadMadeTheLock",
     [](const LockSite& site) {
         ASSERT_NE(run_updater_killed_after_step(site.stop_at_step_updater, site.folder, 1), 0)
             << "the updater was not killed at its first file operation";
     },
     nothing_to_check, nullptr},
    // Names held by what is no lock file. A link is never followed: its target keeps what it
    // holds, and nothing is made where a dangling one points.
    {"LinkToAFileOutside",
     [](const LockSite& site) {
         write(site.outside / "precious", kPrecious);
         fs::create_symlink(site.outside / "precious", lock_at(site));
     },
     precious_file_is_untouched, kLinkRemoved},
    {"DanglingLink",
     [](const LockSite& site) { fs::create_symlink(site.outside / "nothing-here", lock_at(site)); },
     [](const LockSite& site) { EXPECT_TRUE(fs::is_empty(site.outside)); }, kLinkRemoved},
    // A file that has another name outside keeps what it holds there.
    {"HardLinkToAFileOutside",
     [](const LockSite& site) {
         write(site.outside / "precious", kPrecious);
         fs::create_hard_link(site.outside / "precious", lock_at(site));
     },
     precious_file_is_untouched, nullptr},
    {"EmptyFolder", [](const LockSite& site) { fs::create_directory(lock_at(site)); },
     nothing_to_check, "安装锁文件位置是一个空文件夹，已删除："},
    // A folder with something in it is set aside whole, beside the lock's name.
    {"FolderWithAFile",
     [](const LockSite& site) {
         fs::create_directory(lock_at(site));
         write(lock_at(site) / "kept.txt", "kept");
     },
     [](const LockSite& site) {
         std::vector<std::string> kept;
         for (const auto& entry : fs::directory_iterator(site.folder)) {
             if (fs::exists(entry.path() / "kept.txt"))
                 kept.push_back(read(entry.path() / "kept.txt"));
         }
         EXPECT_EQ(kept, std::vector<std::string>{"kept"});
     },
     "安装锁文件位置不是锁文件，已将其移至："},
};

void PrintTo(const LeftLock& lock, std::ostream* out) {
    *out << lock.name;
}

bool lock_name_is_free(const fs::path& folder) {
    std::error_code error;
    return fs::symlink_status(folder / kInstallationLockName, error).type() ==
           fs::file_type::not_found;
}

}  // namespace roomcore::test
