#pragma once
// One process at a time changes the installation folder: the updater for its whole run, the
// start-up while it recovers an interrupted update. The lock is the file ".update-lock" in the
// folder; a lock whose holder has ended (also one that was killed) counts as free.

#include <QLockFile>

#include <filesystem>
#include <memory>
#include <string>

namespace roomcore {

inline constexpr const char* kInstallationLockName = ".update-lock";

class InstallationLock {
public:
    enum class Outcome {
        Taken,
        HeldByAnother,     // another live process holds it: it is at work in the folder
        PermissionDenied,  // the lock file cannot be made or read here
        Failed,            // any other failure of the file system
    };

    explicit InstallationLock(const std::filesystem::path& folder);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Takes the lock without waiting.
    Outcome try_lock();
    // What `outcome` means for this lock, for a log line (the holder's process id where known).
    std::string describe(Outcome outcome) const;

private:
    std::filesystem::path path_;
    std::unique_ptr<QLockFile> file_;
};

}  // namespace roomcore
