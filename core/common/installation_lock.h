#pragma once
// One process at a time changes the installation folder: the updater for its whole run, the
// start-up while it recovers an interrupted update. The lock is an operating-system lock on the
// file ".update-lock" in the folder, held through a descriptor that no started program inherits;
// the system lets go of it when its holder ends, however it ends. The file also carries the
// holder's process id, but only for log lines: what the file holds (nothing, a cut record, foreign
// text, the id of a process that has ended or of another process that now has that id) never
// decides whether the installation is held.
//
// On Linux the lock never follows a link at its name and writes only into its own file: a
// regular file with no other name. A name held by what is no regular file (a link, a folder) is
// set aside in one step for a fresh lock file, so it cannot keep updates out for ever; links and
// empty folders are then removed, anything else stays in the folder under another name. The
// report says what was done, or what to remove where nothing could be. What a taker killed half-way
// through that leaves (its fresh file, what held the name) is cleared by the next take.

#include <filesystem>
#include <functional>
#include <string>

#ifndef _WIN32
struct stat;
#endif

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

    // A line for the log, in the words both programs log in.
    using Report = std::function<void(const std::string& line)>;

    // `report` gets what the lock did about a name held by something that is not a lock file.
    explicit InstallationLock(const std::filesystem::path& folder, Report report = nullptr);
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
    Report report_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    // Puts a fresh lock file, held already, in the place of what holds the name, one taker at a
    // time; Taken, or a failure (reported), or Failed with `retry` set when the name changed
    // meanwhile.
    Outcome take_the_name(bool& retry);
    // The same, once it is this taker's turn.
    Outcome set_the_name_aside(bool& retry);
    // What held the lock's name, found at `taken` (see `found`): a link or an empty folder is
    // removed, anything else is kept under a name of its own beside the lock's (logged).
    void put_away(const std::filesystem::path& taken, const struct stat& found);
    // Clears what takers killed in their turn left, in this taker's turn: a fresh lock file that
    // nobody holds goes, and what held the name is put away.
    void clear_what_killed_takers_left();
    void note(const std::string& line) const;
    void cannot_set_aside(int error) const;

    int descriptor_ = -1;
#endif
};

}  // namespace roomcore
