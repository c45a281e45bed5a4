#pragma once
// One process at a time changes the installation folder: the updater for its whole run, the
// start-up while it recovers an interrupted update. The lock is the file ".update-lock" in the
// folder; a lock whose holder has ended (also one that was killed) counts as free.

#include <QLockFile>

#include <filesystem>
#include <memory>

namespace roomcore {

inline constexpr const char* kInstallationLockName = ".update-lock";

class InstallationLock {
public:
    explicit InstallationLock(const std::filesystem::path& folder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Takes the lock without waiting; false while another live process holds it.
    bool try_lock();

private:
    std::unique_ptr<QLockFile> file_;
};

}  // namespace roomcore
