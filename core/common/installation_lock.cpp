#include "core/common/installation_lock.h"

#include <fmt/format.h>

#include <QCoreApplication>

#include <cctype>
#include <fstream>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace roomcore {

namespace {

// The record the holder leaves in the file: its process id on a line.
std::string holder_record() {
    return std::to_string(QCoreApplication::applicationPid()) + "\n";
}

// The process id the file names, when its first line is one and nothing else.
std::optional<long long> named_holder(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line.empty() || line.size() > 18)
        return std::nullopt;
    for (const char c : line) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return std::stoll(line);
}

#ifndef _WIN32

// A lock file that this user may not write (made by another user, on a read-only mount) still
// carries the lock; only the holder's id cannot be written into it.
int open_lock_file(const std::filesystem::path& path, int& error) {
    // O_CLOEXEC: a program started while the lock is held must not hold it on.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor >= 0)
        return descriptor;
    error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor >= 0)
            return descriptor;
        // No file to open: the first refusal (to make it) is the one to report.
    }
    return -1;
}

bool names_the_open_file(const std::filesystem::path& path, int descriptor) {
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(descriptor, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void write_holder(int descriptor) {
    const std::string record = holder_record();
    // Best effort: the id is for log lines only.
    if (::ftruncate(descriptor, 0) == 0)
        static_cast<void>(::pwrite(descriptor, record.data(), record.size(), 0));
}

#endif

}  // namespace

InstallationLock::InstallationLock(const std::filesystem::path& folder)
    : path_(folder / kInstallationLockName) {}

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

InstallationLock::Outcome InstallationLock::try_lock() {
    if (descriptor_ >= 0)
        return Outcome::Taken;
    // Each new attempt follows a holder that removed the file as it let go; a file that keeps
    // changing under us is at work in another process.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int error = 0;
        const int descriptor = open_lock_file(path_, error);
        if (descriptor < 0) {
            return error == EACCES || error == EPERM || error == EROFS ? Outcome::PermissionDenied
                                                                       : Outcome::Failed;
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
        return Outcome::Taken;
    }
    return Outcome::HeldByAnother;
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
        case Outcome::PermissionDenied:
            return fmt::format("the installation lock {} cannot be made: permission denied",
                               path_.string());
        case Outcome::Failed:
            break;
    }
    return fmt::format("the installation lock {} cannot be made: the file system refused",
                       path_.string());
}

}  // namespace roomcore
