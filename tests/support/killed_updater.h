#pragma once
// The updater built to kill itself (SIGKILL, nothing cleaned up) after a given file operation of
// its run, run to that end in an installation folder: what it leaves is what a real updater
// killed there leaves.

#include <QString>

#include <filesystem>

namespace roomcore::test {

// Runs `program` (the updater built to stop) in `folder` until it kills itself after its file
// operation `step`; the process id it had, or 0 when it did not start or ended another way.
qint64 run_updater_killed_after_step(const QString& program, const std::filesystem::path& folder,
                                     int step);

}  // namespace roomcore::test
