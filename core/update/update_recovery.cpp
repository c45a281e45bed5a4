/*
 * Rolls back a file replacement that an updater left unfinished in the installation folder. It
 * does so only after taking the installation lock, so it never works alongside an updater that
 * holds that lock.
 */
#include "core/update/update_recovery.h"

#include "core/app/app_log.h"
#include "core/backend/backend_call.h"
#include "core/common/file_replacement.h"
#include "core/common/installation_lock.h"
#include "core/protect/log_transform.h"

namespace roomcore::update {

bool recover_interrupted_update(const std::filesystem::path& folder) {
    // When no replacement remains on disk there is nothing to recover, and the lock is never made.
    if (!file_replacement::replacement_on_disk(folder))
        return true;
    InstallationLock lock(folder, [](const std::string& line) { RC_LOG_WARNING(enc_log(line)); });
    const InstallationLock::Outcome locked = lock.try_lock();
    if (locked == InstallationLock::Outcome::HeldByAnother)
        return true;  // an updater is at work and finishes its own copy-over
    // Any outcome other than Taken or HeldByAnother means the lock could not be made.
    if (locked != InstallationLock::Outcome::Taken) {
        backend::log_error("未能还原未完成的文件替换：" + lock.describe(locked));
        return false;
    }
    const file_replacement::Log log{[](const std::string& text) { RC_LOG_INFO(enc_log(text)); },
                                    [](const std::string& text) { backend::log_error(text); }};
    return file_replacement::recover(folder, log);
}

}  // namespace roomcore::update
