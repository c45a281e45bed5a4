#include "core/common/installation_lock.h"

#include <fmt/format.h>

#include <QString>

namespace roomcore {

InstallationLock::InstallationLock(const std::filesystem::path& folder)
    : path_(folder / kInstallationLockName),
      file_(std::make_unique<QLockFile>(QString::fromStdString(path_.string()))) {
    // Only a holder that has ended makes the lock stale, however long a run takes.
    file_->setStaleLockTime(0);
}

InstallationLock::~InstallationLock() = default;

InstallationLock::Outcome InstallationLock::try_lock() {
    if (file_->tryLock(0))
        return Outcome::Taken;
    switch (file_->error()) {
        case QLockFile::LockFailedError:
            return Outcome::HeldByAnother;
        case QLockFile::PermissionError:
            return Outcome::PermissionDenied;
        default:
            return Outcome::Failed;
    }
}

std::string InstallationLock::describe(Outcome outcome) const {
    switch (outcome) {
        case Outcome::Taken:
            return fmt::format("the installation lock {} is held by this process", path_.string());
        case Outcome::HeldByAnother: {
            qint64 pid = 0;
            QString host;
            QString application;
            if (file_->getLockInfo(&pid, &host, &application)) {
                return fmt::format("the installation is locked by another process (pid {}): {}",
                                   pid, path_.string());
            }
            return fmt::format("the installation is locked by another process: {}", path_.string());
        }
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
