#pragma once
// Where the self-update works: the installation folder and the facts that decide whether the
// running process may update it.

#include <filesystem>
#include <optional>

namespace roomcore::update {

struct UpdateSite {
    // The installation folder: the folder of the running launcher (not the working folder, which
    // is wherever a menu or a terminal started it).
    std::filesystem::path folder;
    // The data root, where the marker that turns automatic updating off lives.
    std::filesystem::path data_root;
    // True when the core was not started by the launcher of `folder` (for example a build run from
    // elsewhere): such a process never updates the folder.
    bool runs_as_own_program = false;
    // The machine can start the updater with its window (platform facility).
    bool self_update_available = false;
};

// The site of this process: the running program's folder, the data root, whether the running
// executable is the launcher inside that folder, and the platform's answer.
UpdateSite current_update_site();

// Tests: replaces what current_update_site() answers (nullopt restores the real one).
void set_update_site_for_tests(std::optional<UpdateSite> site);

}  // namespace roomcore::update
