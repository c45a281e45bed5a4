#include "core/common/file_replacement.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "core/common/failure.h"
#include "core/common/file_sync.h"

namespace roomcore::file_replacement {

namespace fs = std::filesystem;

namespace {

struct StepCount {
    std::mutex mutex;
    std::function<void(int)> observer;
    int steps = 0;
};

StepCount& step_count() {
    static StepCount count;
    return count;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// Every file (not folder) below `root`, each as its path relative to `root`. `complete` turns
// false when the folder could not be listed whole.
std::vector<fs::path> files_below(const fs::path& root, bool& complete) {
    std::vector<fs::path> files;
    complete = true;
    if (!present(root))
        return files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind;
        const bool folder = it->is_directory(kind) && !it->is_symlink(kind);
        if (kind) {
            complete = false;
            return files;
        }
        if (!folder)
            files.push_back(it->path().lexically_relative(root));
    }
    if (error)
        complete = false;
    return files;
}

// The content of `file` is on the disk; throws when it cannot be, so that the step relying on it
// does not go on.
void sync_file_or_throw(const fs::path& file) {
    std::error_code error;
    sync_file(file, error);
    if (error)
        throw fs::filesystem_error("cannot sync", file, error);
}

// The entries of `from` and of each folder above it, up to and including `top`, are on the disk
// (a file made in `from` and every folder made on the way); throws when one cannot be synced.
void sync_folders_or_throw(const fs::path& from, const fs::path& top) {
    const std::size_t top_length = top.string().size();
    for (fs::path folder = from;; folder = folder.parent_path()) {
        std::error_code error;
        sync_folder(folder, error);
        if (error)
            throw fs::filesystem_error("cannot sync", folder, error);
        if (folder.string().size() <= top_length || folder == folder.parent_path())
            return;
    }
}

// The same for the rollback, which logs instead of throwing; false when one could not be synced.
bool sync_folders_logged(const std::set<fs::path>& folders, const Log& log) {
    bool synced = true;
    for (const fs::path& folder : folders) {
        if (!is_folder(folder))
            continue;  // removed since: its own folder is in the set too
        std::error_code error;
        sync_folder(folder, error);
        if (error) {
            log.error(fmt::format("文件夹：{} 写入磁盘失败：{}", folder.string(), error.message()));
            synced = false;
        }
    }
    return synced;
}

// `file`'s folder and those above it up to `top` (each may have gained or lost an entry).
void note_folders_of(const fs::path& file, const fs::path& top, std::set<fs::path>& folders) {
    const std::size_t top_length = top.string().size();
    for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
        folders.insert(folder);
        if (folder.string().size() <= top_length || folder == folder.parent_path())
            return;
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error)
        return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second)
        return false;
    char left[65536];
    char right[65536];
    while (first && second) {
        first.read(left, sizeof left);
        second.read(right, sizeof right);
        if (first.gcount() != second.gcount() || !std::equal(left, left + first.gcount(), right)) {
            return false;
        }
    }
    return true;
}

// The target holds the original already: the same file (a hard link) or the same bytes.
bool holds_original(const fs::path& target, const fs::path& original) {
    if (!present(target) || is_folder(target))
        return false;
    std::error_code error;
    if (fs::equivalent(target, original, error) && !error)
        return true;
    return fs::is_regular_file(fs::symlink_status(target, error)) &&
           fs::is_regular_file(fs::symlink_status(original, error)) && same_bytes(target, original);
}

void remove_new_file_of(const fs::path& target, const Log& log) {
    const fs::path fresh = new_file_path(target);
    if (!present(fresh))
        return;
    std::error_code error;
    fs::remove(fresh, error);
    count_file_step();
    if (error)
        log.error(fmt::format("文件：{} 删除失败：{}", fresh.string(), error.message()));
}

// Removes the folders between `file`'s folder and `folder` that are empty now.
void remove_empty_parents(const fs::path& file, const fs::path& folder) {
    std::error_code error;
    for (fs::path parent = file.parent_path();
         parent != folder && !parent.empty() && parent.string().size() > folder.string().size();
         parent = parent.parent_path()) {
        if (!fs::is_empty(parent, error) || error || !fs::remove(parent, error))
            return;
    }
}

// Removes `path` with everything in it; false (logged) when anything of it is left.
bool remove_leftover(const fs::path& path, const Log& log) {
    if (!present(path))
        return true;
    std::error_code error;
    fs::remove_all(path, error);
    count_file_step();  // a numbered file operation: a kill point of the tests
    if (!present(path))
        return true;
    log.error(fmt::format("文件：{} 删除失败：{}", path.string(),
                          error ? error.message() : std::string("still there")));
    return false;
}

// The rollback from what is on disk: each original returns over its target, each added file goes,
// then the marks and, last, the backup folder. Marks without a backup folder are what a committed
// replacement left: they are never acted on here.
bool roll_back_on_disk(const fs::path& folder, const Log& log) {
    const fs::path backup = folder / kBackupFolderName;
    const fs::path added = folder / kAddedFolderName;
    if (!is_folder(backup)) {
        log.error(fmt::format("文件：{} 不存在，无法还原", backup.string()));
        return false;
    }
    // A backup that cannot be listed whole is never removed: it may hold an original unseen.
    bool restored = true;
    bool listed = true;
    std::set<fs::path> changed_folders;
    for (const fs::path& relative : files_below(backup, listed)) {
        const fs::path original = backup / relative;
        const fs::path target = folder / relative;
        remove_new_file_of(target, log);
        std::error_code error;
        if (holds_original(target, original)) {
            fs::remove(original, error);
        } else {
            fs::create_directories(target.parent_path(), error);
            fs::rename(original, target, error);
            if (!error)
                log.info(fmt::format("还原原文件：{}", target.string()));
            note_folders_of(target, folder, changed_folders);
        }
        count_file_step();
        if (error) {
            log.error(fmt::format("文件：{} 还原失败：{}", target.string(), error.message()));
            restored = false;
        }
    }
    restored = restored && listed;
    for (const fs::path& relative : files_below(added, listed)) {
        const fs::path target = folder / relative;
        remove_new_file_of(target, log);
        std::error_code error;
        if (present(target) && !is_folder(target)) {
            fs::remove(target, error);
            if (!error)
                log.info(fmt::format("删除新增文件：{}", target.string()));
            note_folders_of(target, folder, changed_folders);
            count_file_step();
        }
        if (error) {
            log.error(fmt::format("文件：{} 删除失败：{}", target.string(), error.message()));
            restored = false;
            continue;
        }
        remove_empty_parents(target, folder);
        fs::remove(added / relative, error);
        count_file_step();
    }
    // The originals are back on the disk before the backup and the marks that restore them go.
    if (!restored || !listed || !sync_folders_logged(changed_folders, log)) {
        log.error(fmt::format("文件：{} 未能全部还原，保留备份", backup.string()));
        return false;
    }
    // The backup folder goes last: while it stands, the next recovery takes the marks as this
    // replacement's and finishes the rollback.
    if (!remove_leftover(folder / kPartialBackupName, log) || !remove_leftover(added, log) ||
        !remove_leftover(backup, log)) {
        return false;
    }
    // Only the clean-up is left unsynced here: a recovery after a loss of power finds the
    // originals in place and clears or rolls back again what it finds.
    sync_folders_logged({folder}, log);
    return true;
}

// The original of `target` into `original`: a hard link when the file system makes one, else a
// copy that takes its name in one rename once complete.
void keep_original(const fs::path& folder, const fs::path& target, const fs::path& original) {
    std::error_code error;
    fs::create_hard_link(target, original, error);
    if (!error)
        return;
    const fs::path partial = folder / kPartialBackupName;
    fs::remove(partial, error);
    if (fs::is_symlink(fs::symlink_status(target))) {
        fs::copy_symlink(target, partial);
    } else {
        fs::copy_file(target, partial);
        sync_file_or_throw(partial);
    }
    fs::rename(partial, original);
}

}  // namespace

fs::path new_file_path(const fs::path& target) {
    // Built by appending: GCC 12 at -O3 takes "." + string for an overlapping copy (-Wrestrict).
    std::string name = ".";
    name += target.filename().string();
    name += ".new";
    return target.parent_path() / name;
}

void set_step_observer(std::function<void(int)> observer) {
    StepCount& count = step_count();
    std::lock_guard lock(count.mutex);
    count.observer = std::move(observer);
}

// One number per operation that changes the installation folder (never a check or a sync, which
// leave nothing a kill could interrupt), counted across the whole process rather than per
// replacement: recovery, copy-over and the run's own clean-up form one sequence, so a test that
// kills the updater after step k for every k sees every state an interrupted run can leave.
void count_file_step() {
    StepCount& count = step_count();
    std::function<void(int)> observer;
    int step = 0;
    {
        std::lock_guard lock(count.mutex);
        step = ++count.steps;
        observer = count.observer;
    }
    if (observer)
        observer(step);
}

Replacement::Replacement(fs::path folder, Log log)
    : folder_(std::move(folder)), log_(std::move(log)) {}

void Replacement::begin() {
    if (replacement_on_disk(folder_)) {
        raise_failure(failure_kind::kOSError,
                      fmt::format("an earlier replacement is still in {}", folder_.string()));
    }
    fs::create_directory(folder_ / kBackupFolderName);
    begun_ = true;
    // The backup folder marks the replacement: it is on the disk before any file changes.
    sync_folders_or_throw(folder_, folder_);
    count_file_step();  // a numbered file operation: a kill point of the tests
}

void Replacement::put(const fs::path& relative, const fs::path& source) {
    const fs::path target = folder_ / relative;
    const fs::path mark = folder_ / kAddedFolderName / relative;
    // A file added earlier in this replacement is still an added one when put again.
    const bool replacing = present(target) && !present(mark);
    if (present(target) && is_folder(target))
        raise_failure(failure_kind::kOSError,
                      fmt::format("a folder stands at {}", target.string()));
    if (replacing) {
        // A path put twice keeps the original it had before the first time.
        const fs::path original = folder_ / kBackupFolderName / relative;
        if (!present(original)) {
            fs::create_directories(original.parent_path());
            keep_original(folder_, target, original);
            // The original is on the disk before the new file takes its name.
            sync_folders_or_throw(original.parent_path(), folder_ / kBackupFolderName);
            count_file_step();
        }
    } else {
        if (!present(mark)) {
            fs::create_directories(mark.parent_path());
            std::ofstream(mark, std::ios::binary).close();
            if (!present(mark))
                raise_failure(failure_kind::kOSError, "cannot write " + mark.string());
            // The mark is on the disk before the file it names appears.
            sync_folders_or_throw(mark.parent_path(), folder_);
            count_file_step();
        }
        fs::create_directories(target.parent_path());
    }
    const fs::path fresh = new_file_path(target);
    fs::copy_file(source, fresh, fs::copy_options::overwrite_existing);
    if (replacing) {
        std::error_code error;
        const fs::file_status status = fs::status(target, error);
        if (!error)
            fs::permissions(fresh, status.permissions());
    }
    // The new content is on the disk before its name can be.
    sync_file_or_throw(fresh);
    count_file_step();
    fs::rename(fresh, target);
    note_folders_of(target, folder_, written_folders_);
    count_file_step();
}

void Replacement::commit() {
    // Every new file has its name on the disk before the commit can be there.
    for (const fs::path& folder : written_folders_)
        sync_folders_or_throw(folder, folder);
    const fs::path committed = folder_ / kCommittedFolderName;
    fs::rename(folder_ / kBackupFolderName, committed);
    begun_ = false;
    count_file_step();
    // From here on the replacement stands; what is left is only clean-up for a later recovery.
    // The marks go only once the commit is on the disk: marks without their backup folder are
    // never acted on, a backup folder without its marks would keep the added files.
    std::error_code error;
    sync_folder(folder_, error);
    if (error) {
        log_.error(fmt::format("文件夹：{} 写入磁盘失败：{}", folder_.string(), error.message()));
        return;
    }
    fs::remove_all(folder_ / kAddedFolderName, error);
    count_file_step();
    fs::remove_all(committed, error);
    count_file_step();
    if (error) {
        log_.error(fmt::format("文件：{} 删除失败：{}", committed.string(), error.message()));
        return;
    }
    sync_folders_logged({folder_}, log_);
}

bool Replacement::roll_back() {
    // What is on disk from before begin() (or after commit()) is not this replacement's to undo.
    if (!begun_)
        return true;
    return roll_back_on_disk(folder_, log_);
}

bool recover(const fs::path& folder, const Log& log) {
    if (present(folder / kBackupFolderName)) {
        log.info(fmt::format("发现未完成的文件替换，还原原文件：{}", folder.string()));
        return roll_back_on_disk(folder, log);
    }
    if (!replacement_on_disk(folder))
        return true;
    // A committed replacement's remains: only cleared, whatever the marks name.
    bool cleared = true;
    for (const char* name : {kAddedFolderName, kCommittedFolderName, kPartialBackupName})
        cleared = remove_leftover(folder / name, log) && cleared;
    if (cleared) {
        log.info(fmt::format("清理已完成的文件替换：{}", folder.string()));
        sync_folders_logged({folder}, log);
    }
    return cleared;
}

bool replacement_on_disk(const fs::path& folder) {
    for (const char* name :
         {kBackupFolderName, kAddedFolderName, kCommittedFolderName, kPartialBackupName}) {
        if (present(folder / name))
            return true;
    }
    return false;
}

void remove_stray_new_files(const fs::path& folder, const std::vector<fs::path>& skip,
                            const Log& log) {
    std::vector<fs::path> stray;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& path = it->path();
        if (it->is_directory(error) && !it->is_symlink(error)) {
            for (const fs::path& skipped : skip) {
                if (path == skipped)
                    it.disable_recursion_pending();
            }
            continue;
        }
        const std::string name = path.filename().string();
        if (name.size() > 5 && name.front() == '.' && name.compare(name.size() - 4, 4, ".new") == 0)
            stray.push_back(path);
    }
    for (const fs::path& path : stray) {
        fs::remove(path, error);
        count_file_step();
        if (error)
            log.error(fmt::format("文件：{} 删除失败：{}", path.string(), error.message()));
        else
            log.info(fmt::format("删除残留的临时文件：{}", path.string()));
    }
}

}  // namespace roomcore::file_replacement
