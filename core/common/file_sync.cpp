/*
 * Writes a file's content or a folder's entries through to the disk, reporting failures through
 * errno. On POSIX both calls open the path read-only (a folder with O_DIRECTORY), retry an open
 * interrupted by a signal, fsync the descriptor and close it. On Windows a file is opened for
 * reading and writing and flushed with _commit, while a folder is left as it is.
 */
#include "core/common/file_sync.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace roomcore {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

#ifndef _WIN32
void sync_opened(const std::filesystem::path& path, int flags, std::error_code& error) {
    error.clear();
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor from leaking into a child process started by another
        // thread while it is open.
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = last_error();
        return;
    }
    if (::fsync(fd) != 0)
        error = last_error();
    ::close(fd);
}
#endif

}  // namespace

void sync_file(const std::filesystem::path& path, std::error_code& error) {
#ifdef _WIN32
    error.clear();
    const int fd = ::_wopen(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        error = last_error();
        return;
    }
    if (::_commit(fd) != 0)
        error = last_error();
    ::_close(fd);
#else
    sync_opened(path, O_RDONLY, error);
#endif
}

void sync_folder(const std::filesystem::path& path, std::error_code& error) {
#ifdef _WIN32
    (void)path;
    error.clear();
#else
    sync_opened(path, O_RDONLY | O_DIRECTORY, error);
#endif
}

}  // namespace roomcore
