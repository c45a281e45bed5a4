#pragma once
// The updater program from start to end: log, wait for the client to end, the installation lock,
// busy check, the "fail_" flag, the progress window, "update.ini", the update run, the flags, and
// the restart of the client (left to the holder when another process holds the lock).

#include <QStringList>

#include <chrono>
#include <filesystem>

namespace qrxupdate {

// The client that started the updater may still be ending; the updater waits this long at most
// before it touches a file.
inline constexpr std::chrono::seconds kClientEndWait{60};

// Runs the whole program in `folder` (the installation folder) with the program's arguments
// (an optional "--after <process id>"); answers the exit status (always 0).
int run_updater(const std::filesystem::path& folder, const QStringList& arguments);

// True while the process `pid` exists and has not ended.
bool process_alive(qint64 pid);

}  // namespace qrxupdate
