/*
 * Freezes a folder by one of two means, chosen by the effective user, and remembers which one
 * took. thaw() undoes exactly that one and sets how_ back to kNot, so a second thaw, as from the
 * destructor after an explicit one, does nothing.
 */
#include "tests/support/frozen_folder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace roomcore::test {

namespace fs = std::filesystem;

namespace {

// Sets or clears the immutable flag of `path`; false when the file system or the process cannot.
bool set_immutable(const fs::path& path, bool immutable) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first, so that setting or clearing the immutable flag keeps the folder's
    // other attribute flags.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

}  // namespace

FrozenFolder::FrozenFolder(fs::path folder) : folder_(std::move(folder)) {
    // Root passes permission checks, so only the immutable flag stops it; when setting that flag
    // fails, how_ stays kNot and frozen() is false.
    if (::geteuid() == 0) {
        if (set_immutable(folder_, true))
            how_ = How::kImmutableFlag;
        return;
    }
    std::error_code error;
    // The old permissions are kept so that thaw() can restore them exactly, not just add write
    // back.
    permissions_before_ = fs::status(folder_, error).permissions();
    if (error)
        return;
    // Removes write for owner, group and others alike; on any error how_ stays kNot.
    fs::permissions(folder_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, error);
    if (!error)
        how_ = How::kNoWritePermission;
}

FrozenFolder::~FrozenFolder() {
    thaw();
}

void FrozenFolder::thaw() {
    if (how_ == How::kImmutableFlag) {
        set_immutable(folder_, false);
    } else if (how_ == How::kNoWritePermission) {
        std::error_code error;
        fs::permissions(folder_, permissions_before_, error);
    }
    how_ = How::kNot;
}

}  // namespace roomcore::test
