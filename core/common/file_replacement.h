#pragma once
// Replacing files of a folder (the installation) so that a process killed at any moment leaves
// every file either old or new, never missing, and the recovery a later run makes from what it
// finds on disk.
//
// While a replacement is under way the folder holds:
//   .update-backup/<path>   the original of each file replaced so far (a hard link or a copy);
//   .update-added/<path>    an empty mark for each file that had no original;
//   <folder>/.<name>.new    beside its target, the new file until one rename puts it in place.
// Renaming .update-backup to .update-done commits the replacement; what follows is clean-up.
// Each step syncs what the next one relies on (the file, then the folder entries) before it goes
// on, so that a loss of power leaves the same states on the disk as a kill does.
// Recovery rolls back a replacement whose backup folder is still there (the originals return,
// the added files go) and clears what a committed one left.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace roomcore::file_replacement {

inline constexpr const char* kBackupFolderName = ".update-backup";
inline constexpr const char* kAddedFolderName = ".update-added";
inline constexpr const char* kCommittedFolderName = ".update-done";
// Where a copied original is written before it takes its name in the backup folder.
inline constexpr const char* kPartialBackupName = ".update-backup.partial";

// Where the replacement reports what it does.
struct Log {
    std::function<void(const std::string&)> info;
    std::function<void(const std::string&)> error;
};

// The name under which the new file waits beside `target`: ".<name>.new".
std::filesystem::path new_file_path(const std::filesystem::path& target);

// Every file operation of a replacement or a recovery, and each one a run counts with
// count_file_step(), calls the observer afterwards with its running number in this process (from
// 1). There is none unless one is set.
void set_step_observer(std::function<void(int step)> observer);
void count_file_step();

class Replacement {
public:
    Replacement(std::filesystem::path folder, Log log);

    // Makes the backup folder. Throws when a replacement is still on disk (recover it first).
    void begin();
    // Puts the content of `source` at `relative` (a path inside the folder, already checked):
    // the original is kept in the backup folder (or the file marked as added), the new content is
    // copied beside the target and renamed over it. A replaced file keeps its permissions. Throws
    // on failure; what this call did stays recorded on disk, so roll_back() undoes it.
    void put(const std::filesystem::path& relative, const std::filesystem::path& source);
    // The new files stay; the backup and the marks go. Throws, committing nothing, when the new
    // files cannot be synced to the disk first.
    void commit();
    // The originals return and the added files go. False (logged) when an original could not be
    // put back: the backup then stays for the next recovery. Nothing to do (true) unless begin()
    // made the backup folder and commit() has not renamed it.
    bool roll_back();

private:
    std::filesystem::path folder_;
    Log log_;
    bool begun_ = false;
    // The folders whose entries put() changed: synced before the commit.
    std::set<std::filesystem::path> written_folders_;
};

// Finishes what an interrupted replacement left in `folder`: rolls back one that was not
// committed, clears the remains of one that was. False (logged) while anything of a replacement
// is left (an original that could not be put back, a mark or a backup that could not be
// removed); nothing else may then change the folder.
bool recover(const std::filesystem::path& folder, const Log& log);

// True while `folder` holds anything of a replacement (backup, marks or committed remains).
bool replacement_on_disk(const std::filesystem::path& folder);

// Removes every ".<name>.new" file below `folder` that a replacement left behind (also those of
// earlier versions of the updater, whose scans never saw them), except in `skip` folders.
void remove_stray_new_files(const std::filesystem::path& folder,
                            const std::vector<std::filesystem::path>& skip, const Log& log);

}  // namespace roomcore::file_replacement
