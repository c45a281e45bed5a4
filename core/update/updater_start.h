#pragma once
// The start of the updater and the update flags it left behind.

#include <QStringList>

#include <filesystem>

namespace roomcore::update {

// Start statuses.
inline constexpr int kUpdaterStarted = 0;
inline constexpr int kFailFlagConsumed = 1;
inline constexpr int kSuccessFlagConsumed = 2;
inline constexpr int kUpdaterStartRefused = 3;
inline constexpr int kUpdaterMissing = 4;
inline constexpr int kUpdaterStartError = 5;

// Consumes at most one flag ("fail_" before "success_") and then starts nothing; otherwise starts
// the updater of `folder` directly as an independent process (absolute path, no shell) with
// `folder` as its working folder, `arguments` and only the standard streams of this process. 0
// started, 1/2 a flag consumed, 3 the system refused the start, 4 no updater, 5 a failure (logged
// "更新程序启动异常：{}").
int start_auto_update_exe(const std::filesystem::path& folder, const QStringList& arguments = {});

}  // namespace roomcore::update
