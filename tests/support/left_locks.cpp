#include "tests/support/left_locks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cctype>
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
const char* const kMovedAside = "安装锁文件位置不是锁文件，已将其移至：";

bool named_like(const std::string& name, const std::string& head, std::size_t hex_digits) {
    return name.size() == head.size() + hex_digits && name.starts_with(head) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The names under which a taker keeps its fresh lock file, and then what held the lock's name,
// during its turn.
std::vector<std::string> names_of_a_take(const LockSite& site) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(site.folder)) {
        const std::string name = entry.path().filename().string();
        if (named_like(name, kInstallationLockName + ".new."s, 8))
            names.push_back(name);
    }
    return names;
}

void nothing_of_a_take_is_left(const LockSite& site) {
    EXPECT_EQ(names_of_a_take(site), std::vector<std::string>{});
}

// A folder with something in it that held the lock's name is kept whole beside it, as
// ".update-lock.<8 hex digits>".
void folder_is_kept_beside_the_lock(const LockSite& site) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(site.folder)) {
        if (fs::exists(entry.path() / "kept.txt")) {
            EXPECT_TRUE(
                named_like(entry.path().filename().string(), kInstallationLockName + "."s, 8))
                << entry.path();
            kept.push_back(read(entry.path() / "kept.txt"));
        }
    }
    EXPECT_EQ(kept, std::vector<std::string>{"kept"});
    nothing_of_a_take_is_left(site);
}

void folder_with_a_file_holds_the_name(const LockSite& site) {
    fs::create_directory(lock_at(site));
    write(lock_at(site) / "kept.txt", "kept");
}

// The descriptor through which this process holds a fresh lock file, as a live taker holds its
// own; -1 when it holds none.
int held_fresh_file = -1;

void let_go_of_the_fresh_file() {
    if (held_fresh_file >= 0)
        ::close(held_fresh_file);
    held_fresh_file = -1;
}

const char* const kFreshFileName = ".update-lock.new.0a1b2c3d";

// A fresh lock file named as a taker names it, held by this process the whole run, beside an
// empty lock file that nobody holds at the lock's name.
void a_live_taker_holds_its_fresh_file(const LockSite& site) {
    let_go_of_the_fresh_file();
    write(lock_at(site), "");
    const fs::path fresh = site.folder / kFreshFileName;
    held_fresh_file = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(held_fresh_file, 0) << fresh;
    ASSERT_EQ(::flock(held_fresh_file, LOCK_EX | LOCK_NB), 0) << fresh;
}

void the_fresh_file_is_still_there(const LockSite& site) {
    EXPECT_TRUE(fs::is_regular_file(site.folder / kFreshFileName));
    let_go_of_the_fresh_file();
}

const char* const kKeptFolderName = ".update-lock.0badcafe";

// What an earlier take kept beside the lock's name: a folder with something in it, under a name of
// its own. A dangling link holds the lock's name now.
void an_earlier_take_kept_a_folder(const LockSite& site) {
    fs::create_directory(site.folder / kKeptFolderName);
    write(site.folder / kKeptFolderName / "kept.txt", "kept earlier");
    fs::create_symlink(site.outside / "nothing-here", lock_at(site));
}

void the_kept_folder_stays_where_it_is(const LockSite& site) {
    EXPECT_EQ(read(site.folder / kKeptFolderName / "kept.txt"), "kept earlier");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(site.folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kInstallationLockName))
            names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{kKeptFolderName});
    EXPECT_TRUE(fs::is_empty(site.outside));
}

// The updater killed in its turn of setting aside what holds the lock's name, after its file
// operation `step`: 1 once its fresh lock file is made, 2 once the names are exchanged.
void kill_updater_in_its_turn(const LockSite& site, int step) {
    ASSERT_NE(run_updater_killed_after_step(site.stop_at_step_updater, site.folder, step), 0)
        << "the updater was not killed in its turn";
}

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
    {"FolderWithAFile", folder_with_a_file_holds_the_name, folder_is_kept_beside_the_lock,
     kMovedAside},
    // Takers killed in their turn, each before the exchange: each left its fresh lock file, empty,
    // beside the link that still holds the name. The next take clears them all.
    {"UpdatersKilledBeforeTheExchange",
     [](const LockSite& site) {
         fs::create_symlink(site.outside / "nothing-here", lock_at(site));
         for (int kill = 0; kill < 3; ++kill)
             kill_updater_in_its_turn(site, 1);
         ASSERT_EQ(names_of_a_take(site).size(), 3u);
     },
     [](const LockSite& site) {
         EXPECT_TRUE(fs::is_empty(site.outside));
         nothing_of_a_take_is_left(site);
     },
     kLinkRemoved},
    // Killed right after the exchange: a fresh lock file nobody holds has the name, and what held
    // it waits under the taker's name, until the next take removes or keeps it as it would have.
    {"UpdaterKilledAfterExchangingALink",
     [](const LockSite& site) {
         write(site.outside / "precious", kPrecious);
         fs::create_symlink(site.outside / "precious", lock_at(site));
         kill_updater_in_its_turn(site, 2);
         ASSERT_EQ(names_of_a_take(site).size(), 1u);
     },
     [](const LockSite& site) {
         precious_file_is_untouched(site);
         nothing_of_a_take_is_left(site);
     },
     kLinkRemoved},
    {"UpdaterKilledAfterExchangingAFolder",
     [](const LockSite& site) {
         folder_with_a_file_holds_the_name(site);
         kill_updater_in_its_turn(site, 2);
         ASSERT_EQ(names_of_a_take(site).size(), 1u);
     },
     folder_is_kept_beside_the_lock, kMovedAside},
    // Only what a killed taker left is cleared: a fresh lock file that a live process holds is
    // that taker's own, and what an earlier take kept stays under its name.
    {"AFreshLockFileThatALiveTakerHolds", a_live_taker_holds_its_fresh_file,
     the_fresh_file_is_still_there, nullptr},
    {"AFolderKeptByAnEarlierTake", an_earlier_take_kept_a_folder, the_kept_folder_stays_where_it_is,
     kLinkRemoved},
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
