#pragma once
// One process at a time changes the installation folder: the updater for its whole run, the
// start-up while it recovers an interrupted update. The lock is an operating-system lock on the
// file ".update-lock" in the folder, held through a descriptor that no started program inherits;
// the system lets go of it when its holder ends, however it ends. The file also carries the
// holder's process id, but only for log lines: what the file holds (nothing, a cut record, foreign
// text, the id of a process that has ended or of another process that now has that id) never
// decides whether the installation is held.

#include <filesystem>
#include <string>

namespace roomcore {

inline constexpr const char* kInstallationLockName = ".update-lock";

class InstallationLock {
public:
    enum class Outcome {
        Taken,
        HeldByAnother,     // another live process holds it: it is at work in the folder
        PermissionDenied,  // the lock file cannot be made or opened here
        Failed,            // any other failure of the file system
    };

    explicit InstallationLock(const std::filesystem::path& folder);
    // Lets go of a lock taken.
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Takes the lock without waiting.
    Outcome try_lock();
    // What `outcome` means for this lock, for a log line (the holder's process id where the file
    // names one).
    std::string describe(Outcome outcome) const;

private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int descriptor_ = -1;
#endif
};

}  // namespace roomcore
