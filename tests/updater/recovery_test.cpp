// What a run finds of an interrupted copy-over and what it makes of it before anything else: the
// originals return, added files go, a committed copy-over keeps its new files, and an original that
// cannot return stays in the backup.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/common/file_replacement.h"
#include "core/common/installation_lock.h"
#include "tests/support/frozen_folder.h"
#include "tests/updater/installation.h"
#include "updater/update_log.h"
#include "updater/update_run.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Each case writes its files over the two base files at v1, then changes the folder with arrange,
// and runs recovery once. An empty after means both base files end at v1 with no other file;
// otherwise after lists what remains, and a missing "QrxAssist" is filled in at v1 below.
TEST(InstallationRecovery, WhatIsOnDiskIsFinishedOrRolledBack) {
    const struct Case {
        const char* name;
        Files before;  // besides "lib/core.so" = "core v1" and "QrxAssist" = "launcher v1"
        std::function<void(const fs::path&)> arrange;
        bool recovered;
        Files after;  // every file afterwards, the log aside
    } cases[] = {
        {"nothing to recover", {}, nullptr, true, {}},
        {"an original moved into the backup (earlier updaters), its target missing",
         {{".update-backup/lib/core.so", "core v1"}},
         [](const fs::path& f) { fs::remove(f / "lib/core.so"); },
         true,
         {}},
        {"an original kept, its target replaced, another one's new file half written",
         {{".update-backup/lib/core.so", "core v1"},
          {".update-backup/QrxAssist", "launcher v1"},
          {"lib/.core.so.new", "core"}},
         [](const fs::path& f) { std::ofstream(f / "lib/core.so", std::ios::trunc) << "core v2"; },
         true,
         {}},
        {"an original linked into the backup before its target was replaced",
         {},
         [](const fs::path& f) {
             fs::create_directories(f / ".update-backup/lib");
             // A hard link shares the file, so the backup holds "core v1" without a copy, and the
             // target still holds it because nothing replaced it yet; recovery must drop the
             // backup and leave the target.
             fs::create_hard_link(f / "lib/core.so", f / ".update-backup/lib/core.so");
         },
         true,
         {}},
        {"an added file and the folder made for it go",
         {{".update-backup/QrxAssist", "launcher v1"},
          {".update-added/plugins/new/x.so", ""},
          {"plugins/new/x.so", "x v2"}},
         nullptr,
         true,
         {}},
        {"a copied original that never took its name",
         {{".update-backup.partial", "launcher"}},
         [](const fs::path& f) { fs::create_directory(f / ".update-backup"); },
         true,
         {}},
        {"a committed copy-over keeps its new files",
         {{".update-done/lib/core.so", "core v1"},
          {".update-added/plugins/x.so", ""},
          {"plugins/x.so", "x v2"}},
         [](const fs::path& f) { std::ofstream(f / "lib/core.so", std::ios::trunc) << "core v2"; },
         true,
         {{"lib/core.so", "core v2"}, {"plugins/x.so", "x v2"}}},
        {"stray new files of earlier updaters and a staging folder go",
         {{"lib/.core.so.new", "core v"}, {".QrxAssist.new", ""}, {"TempFolder/lib/core.so", "c"}},
         nullptr,
         true,
         {}},
        {"an original that cannot return stays in the backup",
         {{".update-backup/lib/core.so", "core v1"}, {"lib/core.so/inside", "a folder now"}},
         nullptr,
         false,
         {{".update-backup/lib/core.so", "core v1"}, {"lib/core.so/inside", "a folder now"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        install.write("lib/core.so", "core v1");
        install.write("QrxAssist", "launcher v1");
        for (const auto& [path, content] : c.before) {
            // "lib/core.so" is removed before this path is written, so that a folder takes the
            // name where the original would return.
            if (path == "lib/core.so/inside")
                fs::remove(install.folder() / "lib/core.so");
            install.write(path, content);
        }
        if (c.arrange)
            c.arrange(install.folder());
        qrxupdate::UpdateLog log(install.folder());
        EXPECT_EQ(qrxupdate::recover_installation(install.folder(), log), c.recovered);

        // For the committed copy-over, after holds core v2 and plugins/x.so, and QrxAssist is then
        // added at v1 since that case leaves it untouched.
        Files expected{{"lib/core.so", "core v1"}, {"QrxAssist", "launcher v1"}};
        if (!c.after.empty())
            expected = c.after;
        if (!c.after.empty() && !c.after.count("QrxAssist"))
            expected["QrxAssist"] = "launcher v1";
        EXPECT_EQ(install.files(), expected);
        // Only a full recovery must clear every bookkeeping and staging folder; the failing case
        // keeps its backup, as its after already lists.
        if (c.recovered) {
            for (const char* gone :
                 {".update-backup", ".update-added", ".update-done", "TempFolder", "plugins/new"}) {
                EXPECT_FALSE(install.has(gone)) << gone;
            }
        }
    }
}

// A leftover in a folder that cannot change makes recovery fail, and replacement_on_disk still
// reports a replacement. The expected files are after plus every file of before under the frozen
// folder; in the third case the backup still returns the v1 launcher and plugins/x.so goes, while
// its mark stays.
TEST(InstallationRecovery, ALeftoverThatCannotBeClearedKeepsTheRunOut) {
    const struct Case {
        const char* name;
        Files before;  // besides "lib/core.so" = "core v1" and "QrxAssist" = "launcher v2"
        const char* frozen;
        Files after;  // besides the files of `before` below the frozen folder
    } cases[] = {
        {"the mark of a file a committed copy-over added",
         {{".update-added/lib/core.so", ""}},
         ".update-added/lib",
         {{"lib/core.so", "core v1"}, {"QrxAssist", "launcher v2"}}},
        {"an original a committed copy-over replaced",
         {{".update-done/QrxAssist", "launcher v1"}},
         ".update-done",
         {{"lib/core.so", "core v1"}, {"QrxAssist", "launcher v2"}}},
        {"the mark of a file an interrupted copy-over added",
         {{".update-backup/QrxAssist", "launcher v1"},
          {".update-added/plugins/x.so", ""},
          {"plugins/x.so", "x v2"}},
         ".update-added/plugins",
         {{"lib/core.so", "core v1"}, {"QrxAssist", "launcher v1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        install.write("lib/core.so", "core v1");
        install.write("QrxAssist", "launcher v2");
        for (const auto& [path, content] : c.before)
            install.write(path, content);
        FrozenFolder frozen(install.folder() / c.frozen);
        // Where no folder can be made unchangeable the case cannot be set up, so the test is
        // skipped rather than failed.
        if (!frozen.frozen())
            GTEST_SKIP() << "no folder can be frozen here";
        qrxupdate::UpdateLog log(install.folder());
        EXPECT_FALSE(qrxupdate::recover_installation(install.folder(), log));
        EXPECT_TRUE(file_replacement::replacement_on_disk(install.folder()));

        Files expected = c.after;
        for (const auto& [path, content] : c.before) {
            // A prefix test: rfind from position 0 only matches at the start.
            if (path.rfind(c.frozen, 0) == 0)
                expected[path] = content;
        }
        EXPECT_EQ(install.files(), expected);
    }
}

// begin must throw on the leftover mark, and roll_back afterwards must succeed without touching
// the library the committed copy-over put in place or its mark, and without reporting an error.
TEST(InstallationRecovery, AReplacementThatDidNotBeginRollsNothingBack) {
    // A committed copy-over left the mark of the library it had added.
    Installation install;
    install.write("lib/core.so", "core v2");
    install.write(".update-added/lib/core.so", "");
    std::vector<std::string> errors;
    // The second handler gathers error texts; the first ignores what it gets.
    file_replacement::Replacement replacement(
        install.folder(), {[](const std::string&) {},
                           [&errors](const std::string& text) { errors.push_back(text); }});
    EXPECT_ANY_THROW(replacement.begin());
    EXPECT_TRUE(replacement.roll_back());
    EXPECT_EQ(install.files(),
              (Files{{"lib/core.so", "core v2"}, {".update-added/lib/core.so", ""}}));
    // The streamed message is only evaluated when the expectation fails, so front() is only read
    // when errors holds something.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// Both locks are in this process, so the second try finds the first one's file, and the text names
// this process's pid and the lock file's path.
TEST(InstallationRecovery, OneProcessAtATimeHoldsTheInstallation) {
    TempDir folder;
    InstallationLock first(folder.path());
    ASSERT_EQ(first.try_lock(), InstallationLock::Outcome::Taken);
    InstallationLock second(folder.path());
    const InstallationLock::Outcome refused = second.try_lock();
    EXPECT_EQ(refused, InstallationLock::Outcome::HeldByAnother);
    EXPECT_EQ(second.describe(refused), "the installation is locked by another process (pid " +
                                            std::to_string(QCoreApplication::applicationPid()) +
                                            "): " + (folder / ".update-lock").string());
}

// Takers that keep finding a link (dangling, pointing outside) or a folder at the lock's name, and
// set it aside at the same time: one holds the lock at a time, and nothing is made outside.
TEST(InstallationRecovery, TakersClearingTheNameAtOnceHoldTheLockOneAtATime) {
    // Four takers make 150 attempts each; before each attempt a taker puts a dangling link to the
    // outside folder or an empty folder at the lock's name, alternating by the parity of i + t, so
    // the lock must set aside both kinds of thing found at its name.
    const TempDir folder;
    const TempDir outside;
    const fs::path name = folder / kInstallationLockName;
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t) {
        takers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Refused while a holder's file has the name.
                std::error_code ignored;
                // Errors are ignored: the name may already be taken by another taker's link,
                // folder or lock file.
                if ((i + t) % 2 == 0)
                    fs::create_symlink(outside / "nowhere", name, ignored);
                else
                    fs::create_directory(name, ignored);
                // The lock lives for one iteration; holders is lowered before it leaves scope, so
                // the count never includes a holder that is releasing.
                InstallationLock lock(folder.path());
                if (lock.try_lock() != InstallationLock::Outcome::Taken)
                    continue;
                ++taken;
                const int now = ++holders;
                int seen = most.load();
                // Raises most to now unless it already holds as much; compare_exchange_weak
                // reloads seen when it fails, spurious failures included.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // The yield lengthens the time a holder is counted, giving a second holder a
                // chance to be seen.
                std::this_thread::yield();
                --holders;
            }
        });
    }
    for (auto& taker : takers)
        taker.join();
    // most at 1 means no two takers held the lock at once; taken above 0 means the lock was not
    // merely refused every time.
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(taken.load(), 0);
    // Nothing may be created through the dangling link into the outside folder.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // What was set aside is empty folders and links, all removed; no fresh lock file is left.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        left.push_back(entry.path().filename().string());
    // One entry may remain, since a taker puts a link or folder at the name before each attempt.
    EXPECT_LE(left.size(), 1u) << testing::PrintToString(left);
}

// A taker stopped in its turn, right after making its fresh lock file: another taker that finds
// the link at the name waits for the turn and makes nothing meanwhile, giving up once its wait is
// over. The stopped one then goes on and takes the lock, and nothing is left.
TEST(InstallationRecovery, ATakerStoppedInItsTurnKeepsTheOthersFromSettingTheNameAside) {
    const TempDir folder;
    const TempDir outside;
    fs::create_symlink(outside / "nowhere", folder / kInstallationLockName);
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::thread::id> stopped;  // the first taker to make a fresh file
    bool go_on = false;
    int steps_of_others = 0;  // file operations of other takers while it was stopped
    // The observer runs on every file operation: the first thread to reach one records itself and
    // blocks under the mutex until go_on, and while it is blocked every step of another thread is
    // counted.
    file_replacement::set_step_observer([&](int) {
        std::unique_lock lock(mutex);
        if (!stopped) {
            stopped = std::this_thread::get_id();
            changed.notify_all();
            // wait releases the mutex, so the main thread can see stopped and other takers' steps
            // can be counted.
            changed.wait(lock, [&] { return go_on; });
        } else if (!go_on && *stopped != std::this_thread::get_id()) {
            ++steps_of_others;
        }
    });
    InstallationLock::Outcome first_outcome = InstallationLock::Outcome::Failed;
    std::thread first([&] {
        InstallationLock lock(folder.path());
        // first_outcome is read only after join, which orders this write before the read.
        first_outcome = lock.try_lock();
    });
    bool first_stopped = false;
    {
        std::unique_lock lock(mutex);
        // Waits at most 30 seconds, so a first taker that never makes a file fails the test
        // instead of hanging it.
        first_stopped =
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopped.has_value(); });
    }
    InstallationLock second(folder.path());
    if (first_stopped)
        EXPECT_EQ(second.try_lock(), InstallationLock::Outcome::Failed);
    else
        ADD_FAILURE() << "the first taker made no fresh lock file";
    {
        std::lock_guard lock(mutex);
        // go_on is set under the mutex so the waiting predicate cannot miss it before notify_all.
        go_on = true;
    }
    changed.notify_all();
    first.join();
    // Cleared after join, so no taker is still inside the observer and later tests run without it.
    file_replacement::set_step_observer(nullptr);
    EXPECT_EQ(steps_of_others, 0);
    EXPECT_EQ(first_outcome, InstallationLock::Outcome::Taken);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Both folders empty: the link was set aside and removed, and the first taker's lock file is
    // gone once its lock is destroyed.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// A lock file that cannot be created in a frozen folder must give neither Taken nor HeldByAnother,
// and describe must say the lock cannot be made, naming its path.
TEST(InstallationRecovery, ALockThatCannotBeMadeIsNotTakenForAHolder) {
    TempDir folder;
    FrozenFolder frozen(folder.path());
    if (!frozen.frozen())
        GTEST_SKIP() << "no folder can be frozen here";
    InstallationLock lock(folder.path());
    const InstallationLock::Outcome refused = lock.try_lock();
    EXPECT_NE(refused, InstallationLock::Outcome::Taken);
    EXPECT_NE(refused, InstallationLock::Outcome::HeldByAnother);
    EXPECT_NE(lock.describe(refused).find("the installation lock " +
                                          (folder / ".update-lock").string() + " cannot be made: "),
              std::string::npos)
        << lock.describe(refused);
}

}  // namespace
}  // namespace roomcore::test
