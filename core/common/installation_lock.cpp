#include "core/common/installation_lock.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/common/file_replacement.h"
#endif

namespace roomcore {

namespace {

// The record the holder leaves in the file: its process id on a line.
std::string holder_record() {
    return std::to_string(QCoreApplication::applicationPid()) + "\n";
}

// The process id that `head` (the file's beginning) names, when its first line is one and nothing
// else.
std::optional<long long> holder_in(const std::string& head) {
    const std::size_t end = std::min(head.find('\n'), head.size());
    if (end == 0 || end > 18)
        return std::nullopt;
    for (std::size_t i = 0; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(head[i])))
            return std::nullopt;
    }
    return std::stoll(head.substr(0, end));
}

#ifdef _WIN32

std::optional<long long> named_holder(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return holder_in(head);
}

#else

// O_CLOEXEC: a program started while the lock is held must not hold it on. O_NOFOLLOW: a link at
// the name is never followed. O_NONBLOCK: nothing at the name keeps an open waiting (a FIFO put
// there between a look and the open).
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

bool is_permission_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

std::optional<long long> named_holder(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (descriptor < 0)
        return std::nullopt;
    struct stat opened = {};
    std::string head(20, '\0');
    ssize_t got = -1;
    if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode))
        got = ::pread(descriptor, head.data(), head.size(), 0);
    ::close(descriptor);
    if (got < 0)
        return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    return holder_in(head);
}

// What holds the lock's name, as lstat sees it.
enum class NameHolder { Nothing, File, Other };

NameHolder name_holder(const std::filesystem::path& path) {
    struct stat named = {};
    if (::lstat(path.c_str(), &named) != 0)
        return errno == ENOENT ? NameHolder::Nothing : NameHolder::File;
    return S_ISREG(named.st_mode) ? NameHolder::File : NameHolder::Other;
}

// A lock file that this user may not write (made by another user, on a read-only mount) still
// carries the lock; only the holder's id cannot be written into it.
int open_lock_file(const std::filesystem::path& path, int& error) {
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0666);
    if (descriptor >= 0)
        return descriptor;
    error = errno;
    if (is_permission_error(error)) {
        descriptor = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (descriptor >= 0)
            return descriptor;
        // No file to open: the first refusal (to make it) is the one to report.
    }
    return -1;
}

// The name a fresh lock file is made under before it takes the lock's name, and the name of what
// it then holds until that is removed or kept: ".update-lock.new.<8 hex digits>". A name of this
// form that outlives a take is a leftover of a taker that was killed.
constexpr std::string_view kTakingMark = ".new.";
constexpr std::size_t kHexDigits = 8;

std::string random_hex() {
    return fmt::format("{:08x}", QRandomGenerator::global()->generate());
}

bool is_taking_name(std::string_view name) {
    const std::string_view head = kInstallationLockName;
    if (name.size() != head.size() + kTakingMark.size() + kHexDigits || !name.starts_with(head) ||
        name.substr(head.size(), kTakingMark.size()) != kTakingMark) {
        return false;
    }
    return std::all_of(name.end() - kHexDigits, name.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool names_the_open_file(const std::filesystem::path& path, int descriptor) {
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void write_holder(int descriptor) {
    // Only the lock's own file is cut and written: a file with another name elsewhere (a hard
    // link) would lose what it holds there.
    struct stat opened = {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1)
        return;
    const std::string record = holder_record();
    // Best effort: the id is for log lines only.
    if (::ftruncate(descriptor, 0) == 0)
        static_cast<void>(::pwrite(descriptor, record.data(), record.size(), 0));
}

// The lock of the folder itself: the takers that set aside what holds the lock's name, and the
// clearing of what killed takers left, take turns through it.
class FolderTurn {
public:
    explicit FolderTurn(const std::filesystem::path& folder)
        : descriptor_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          error_(descriptor_ < 0 ? errno : 0) {}
    ~FolderTurn() {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

    // Takes the turn, waiting at most `wait`: 0, or the error that kept it from this taker.
    int take(std::chrono::milliseconds wait) {
        if (descriptor_ < 0)
            return error_;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if ((error != EWOULDBLOCK && error != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                return error;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }

private:
    const int descriptor_;
    const int error_;
};

std::filesystem::path folder_of(const std::filesystem::path& lock) {
    return lock.has_parent_path() ? lock.parent_path() : ".";
}

// Removes the lock file at `path` unless a live process holds it.
void remove_unless_held(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (descriptor < 0)
        return;
    struct stat opened = {};
    if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && names_the_open_file(path, descriptor)) {
        ::unlink(path.c_str());
        file_replacement::count_file_step();
    }
    ::close(descriptor);
}

#endif

}  // namespace

InstallationLock::InstallationLock(const std::filesystem::path& folder, Report report)
    : path_(folder / kInstallationLockName), report_(std::move(report)) {}

#ifdef _WIN32

InstallationLock::~InstallationLock() {
    // The file stays: removing it while others may have it open would fail their next open.
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

InstallationLock::Outcome InstallationLock::try_lock() {
    if (handle_)
        return Outcome::Taken;
    // A handle that is not inheritable, and a file that others may open, write and remove.
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? Outcome::PermissionDenied : Outcome::Failed;
    }
    // The locked byte lies far past the holder's id, which others read while the lock is held.
    OVERLAPPED where = {};
    where.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION ? Outcome::HeldByAnother : Outcome::Failed;
    }
    handle_ = file;
    const std::string record = holder_record();
    DWORD written = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file)) {
        WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    }
    return Outcome::Taken;
}

#else

InstallationLock::~InstallationLock() {
    if (descriptor_ < 0)
        return;
    // Removed while still held, so that nobody takes the lock on a file that is no longer the
    // one named (try_lock checks for that); the system lets go with the descriptor.
    if (names_the_open_file(path_, descriptor_))
        ::unlink(path_.c_str());
    ::close(descriptor_);
}

void InstallationLock::note(const std::string& line) const {
    if (report_)
        report_(line);
}

InstallationLock::Outcome InstallationLock::try_lock() {
    if (descriptor_ >= 0)
        return Outcome::Taken;
    // Each new attempt follows a holder that removed the file as it let go; a file that keeps
    // changing under us is at work in another process.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (name_holder(path_) == NameHolder::Other) {
            bool retry = false;
            const Outcome outcome = take_the_name(retry);
            if (retry)
                continue;
            return outcome;
        }
        int error = 0;
        const int descriptor = open_lock_file(path_, error);
        if (descriptor < 0) {
            if (error == ELOOP || error == EISDIR)
                continue;  // a link or a folder took the name after the look
            if (!is_permission_error(error))
                return Outcome::Failed;
            // The folder may be ours to change, but whether another user's process holds the
            // file cannot be known: the user decides.
            if (name_holder(path_) == NameHolder::File)
                note("安装锁文件无法打开（权限不足），请手动删除该文件：" + path_.string());
            return Outcome::PermissionDenied;
        }
        struct stat opened = {};
        if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(descriptor);
            continue;
        }
        int locked = 0;
        while ((locked = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            error = errno;
            ::close(descriptor);
            return error == EWOULDBLOCK ? Outcome::HeldByAnother : Outcome::Failed;
        }
        if (!names_the_open_file(path_, descriptor)) {
            ::close(descriptor);
            continue;
        }
        descriptor_ = descriptor;
        write_holder(descriptor);
        // Nobody else takes the name aside while it is held: a good moment to clear what takers
        // killed in their turn left, unless another taker's turn goes on (the next take clears).
        if (FolderTurn turn(folder_of(path_)); turn.take(std::chrono::milliseconds(0)) == 0)
            clear_what_killed_takers_left();
        return Outcome::Taken;
    }
    return Outcome::HeldByAnother;
}

void InstallationLock::cannot_set_aside(int error) const {
    note(fmt::format("安装锁文件位置不是锁文件，且无法移开（{}），请手动删除：{}",
                     std::strerror(error), path_.string()));
}

InstallationLock::Outcome InstallationLock::take_the_name(bool& retry) {
    // Takers that set aside what holds the name take turns: an exchange made during another's
    // could take that one's fresh lock file for what held the name. A turn is a few file
    // operations long; the wait is bounded all the same.
    FolderTurn turn(folder_of(path_));
    if (const int error = turn.take(std::chrono::seconds(5)); error != 0) {
        cannot_set_aside(error);
        return is_permission_error(error) ? Outcome::PermissionDenied : Outcome::Failed;
    }
    const Outcome outcome = set_the_name_aside(retry);
    if (outcome == Outcome::Taken)
        clear_what_killed_takers_left();
    return outcome;
}

InstallationLock::Outcome InstallationLock::set_the_name_aside(bool& retry) {
    // Set aside by another taker while this one waited for its turn.
    if (name_holder(path_) != NameHolder::Other) {
        retry = true;
        return Outcome::Failed;
    }
    const auto cannot_move = [this](int error) {
        cannot_set_aside(error);
        return is_permission_error(error) ? Outcome::PermissionDenied : Outcome::Failed;
    };
    // A fresh lock file under a name of its own, held before it takes the lock's name: nobody can
    // take the lock between the two steps.
    std::filesystem::path fresh;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        fresh = path_;
        fresh += std::string(kTakingMark) + random_hex();
        descriptor = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return cannot_move(errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        ::close(descriptor);
        return cannot_move(error);
    }
    file_replacement::count_file_step();  // a kill point of the tests: the fresh file is made
    // One step: the lock's name goes to the fresh file, `fresh` to what held the name.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        ::close(descriptor);
        retry = error == ENOENT;  // the name went free meanwhile
        return retry ? Outcome::Failed : cannot_move(error);
    }
    file_replacement::count_file_step();  // a kill point of the tests: the names are exchanged
    struct stat moved = {};
    if (::lstat(fresh.c_str(), &moved) == 0 && S_ISREG(moved.st_mode)) {
        // A lock file took the name after the look (what held it was removed by hand): it goes
        // back, held or not.
        retry = ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0;
        if (retry)
            ::unlink(fresh.c_str());
        ::close(descriptor);
        return Outcome::Failed;
    }
    descriptor_ = descriptor;
    write_holder(descriptor);
    put_away(fresh, moved);
    return Outcome::Taken;
}

void InstallationLock::put_away(const std::filesystem::path& taken, const struct stat& found) {
    if (S_ISLNK(found.st_mode) && ::unlink(taken.c_str()) == 0) {
        file_replacement::count_file_step();
        note("安装锁文件位置是一个符号链接，已删除该链接（未改动其指向的文件）：" + path_.string());
        return;
    }
    if (S_ISDIR(found.st_mode) && ::rmdir(taken.c_str()) == 0) {
        file_replacement::count_file_step();
        note("安装锁文件位置是一个空文件夹，已删除：" + path_.string());
        return;
    }
    // Kept under a name of its own, beside the lock's; where that cannot be made, it stays where
    // it is, and a later take tries again.
    std::filesystem::path kept = taken;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path next = path_;
        next += "." + random_hex();
        if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, next.c_str(), RENAME_NOREPLACE) == 0) {
            file_replacement::count_file_step();
            kept = next;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    note(fmt::format("安装锁文件位置不是锁文件，已将其移至：{}（原位置：{}）", kept.string(),
                     path_.string()));
}

void InstallationLock::clear_what_killed_takers_left() {
    const std::filesystem::path folder = folder_of(path_);
    std::vector<std::string> names;
    if (DIR* entries = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(entries)) {
            if (is_taking_name(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        ::closedir(entries);
    }
    for (const std::string& name : names) {
        const std::filesystem::path taken = folder / name;
        struct stat found = {};
        if (::lstat(taken.c_str(), &found) != 0)
            continue;
        // A fresh lock file that never took the name, or a lock file put back in its place; what
        // else is there held the lock's name.
        if (S_ISREG(found.st_mode))
            remove_unless_held(taken);
        else
            put_away(taken, found);
    }
}

#endif

std::string InstallationLock::describe(Outcome outcome) const {
    switch (outcome) {
        case Outcome::Taken:
            return fmt::format("the installation lock {} is held by this process", path_.string());
        case Outcome::HeldByAnother:
            if (const auto pid = named_holder(path_)) {
                return fmt::format("the installation is locked by another process (pid {}): {}",
                                   *pid, path_.string());
            }
            return fmt::format("the installation is locked by another process: {}", path_.string());
        case Outcome::PermissionDenied: {
            std::error_code error;
            const bool a_file =
                std::filesystem::is_regular_file(std::filesystem::symlink_status(path_, error));
            return fmt::format("the installation lock {} cannot be {}: permission denied",
                               path_.string(), a_file ? "opened" : "made");
        }
        case Outcome::Failed:
            break;
    }
    return fmt::format("the installation lock {} cannot be made: the file system refused",
                       path_.string());
}

}  // namespace roomcore
