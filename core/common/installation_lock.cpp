#include "core/common/installation_lock.h"

#include <QString>

namespace roomcore {

InstallationLock::InstallationLock(const std::filesystem::path& folder)
    : file_(std::make_unique<QLockFile>(
          QString::fromStdString((folder / kInstallationLockName).string()))) {
    // Only a holder that has ended makes the lock stale, however long a run takes.
    file_->setStaleLockTime(0);
}

InstallationLock::~InstallationLock() = default;

bool InstallationLock::try_lock() {
    return file_->tryLock(0);
}

}  // namespace roomcore
