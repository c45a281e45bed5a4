#pragma once
// What a taker of the installation lock (the updater, the start-up mending a copy-over) may find at
// the lock's name while no live process holds the lock: lock files however they were left, and
// names held by something that is no lock file. None of them may keep the taker out, and none may
// lead it to write, cut or make anything outside the installation or lose what it found.

#include <QString>

#include <filesystem>
#include <ostream>
#include <vector>

namespace roomcore::test {

struct LockSite {
    std::filesystem::path folder;   // the installation
    std::filesystem::path outside;  // an empty folder outside it, for what links point at
    QString stop_at_step_updater;   // the updater built to kill itself (killed_updater.h)
};

struct LeftLock {
    const char* name;
    void (*leave)(const LockSite& site);
    // After a run that took and let go of the lock: what was outside the installation is as it
    // was, and what the taker set aside is still there.
    void (*check)(const LockSite& site);
    // The beginning of the line the taker logs about the name, or nullptr for none.
    const char* logged;
};

extern const std::vector<LeftLock> kLeftLocks;

void PrintTo(const LeftLock& lock, std::ostream* out);

// True when nothing at all holds the lock's name in `folder` (not even a dangling link).
bool lock_name_is_free(const std::filesystem::path& folder);

}  // namespace roomcore::test
