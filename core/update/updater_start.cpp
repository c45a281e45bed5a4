/*
 * Looks for the update flags left in the folder and consumes one if present; otherwise it starts
 * the updater detached. Every outcome maps to one status code, and any exception becomes
 * kUpdaterStartError.
 */
#include "core/update/updater_start.h"

#include <fmt/format.h>

#include "core/backend/backend_call.h"
#include "core/common/detached_start.h"
#include "core/common/failure.h"
#include "core/common/program_names.h"

namespace roomcore::update {

namespace {

// Removes a flag file; a flag that is not a plain file (or cannot go) is a failure.
void remove_flag(const std::filesystem::path& flag) {
    std::error_code error;
    // A directory or other non-regular entry with the flag's name raises here instead of being
    // removed, which makes start_auto_update_exe answer 5.
    if (!std::filesystem::is_regular_file(flag, error)) {
        raise_failure(failure_kind::kOSError,
                      fmt::format("'{}' is not a plain file", flag.filename().string()));
    }
    // remove answers false when nothing was removed, so a flag that vanishes between the check and
    // the removal is also a failure.
    if (!std::filesystem::remove(flag, error) || error) {
        raise_failure(failure_kind::kOSError,
                      fmt::format("{}: '{}'", error.message(), flag.filename().string()));
    }
}

}  // namespace

int start_auto_update_exe(const std::filesystem::path& folder, const QStringList& arguments) {
    try {
        const std::filesystem::path fail_flag = folder / program_names::kFailFlag;
        const std::filesystem::path success_flag = folder / program_names::kSuccessFlag;
        // The fail flag is checked first, so when both flags exist only it is consumed in this
        // run, and the success flag waits for a later call.
        if (std::filesystem::exists(fail_flag)) {
            remove_flag(fail_flag);
            return kFailFlagConsumed;
        }
        if (std::filesystem::exists(success_flag)) {
            remove_flag(success_flag);
            return kSuccessFlagConsumed;
        }
        const std::filesystem::path updater =
            std::filesystem::absolute(folder / program_names::updater());
        if (!std::filesystem::exists(updater))
            return kUpdaterMissing;
        const DetachedStart start =
            start_detached(QString::fromStdString(updater.string()), arguments,
                           QString::fromStdString(folder.string()));
        return start.started() ? kUpdaterStarted : kUpdaterStartRefused;
    } catch (const std::exception& failure) {
        backend::log_error(fmt::format("更新程序启动异常：{}", describe_failure(failure)));
        return kUpdaterStartError;
    }
}

}  // namespace roomcore::update
