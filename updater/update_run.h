#pragma once
// The update run: fetch the server's manifest, scan the installation, download every new or changed
// file into the staging folder checking its digest, then put the staged files in place.
//
// Putting in place never leaves a file missing nor a half-updated installation: each original is
// kept in the backup folder before its new version is renamed over it; when one file fails, the
// originals return and the added files go, and a run that was killed half-way is finished the
// same way by the next run's recovery (core/common/file_replacement.h). The manifest record
// "VersionInfo.json" is replaced only after the whole copy has succeeded.

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/file_replacement.h"
#include "core/common/json.h"
#include "updater/update_log.h"
#include "updater/update_settings.h"

namespace qrxupdate {

class ProgressWindow;

inline constexpr const char* kLocalManifestName = "VersionInfo.json";
inline constexpr const char* kServerManifestName = "VersionInfoTemp.json";
inline constexpr std::size_t kProgressStepBytes = 1048576;

struct DownloadLimits {
    // Bounds the connection set-up and, separately, each wait for more data: a server that goes
    // silent fails the download instead of holding the updater.
    int timeout_s = 30;
};

class UpdateRun {
public:
    // `window` may be null (no progress shown).
    UpdateRun(std::filesystem::path folder, std::string scheme, UpdaterSettings settings,
              UpdateLog& log, ProgressWindow* window, DownloadLimits limits = {});

    // The run: true when the installation is up to date (nothing to do, or every changed file was
    // downloaded, verified and put in place). Throws on a manifest that cannot be read and on an
    // installation file that cannot be read (the program's last resort takes it).
    bool auto_update();

    // Parts of the run, for tests.
    bool download_progress(const std::vector<roomcore::Json>& add_list);
    bool put_in_place(const std::vector<roomcore::Json>& add_list);
    std::string url_for(const std::string& path_below_root) const;

private:
    roomcore::file_replacement::Log replacement_log();
    bool downloader(const std::string& url, const std::filesystem::path& target);
    void download_one(const roomcore::Json& entry, std::size_t index, std::size_t count);
    bool delete_dir(const std::filesystem::path& path);
    void set_text(int label, const std::string& text);
    void catch_up();

    std::filesystem::path folder_;
    std::filesystem::path staging_;
    std::string scheme_;
    UpdaterSettings settings_;
    UpdateLog& log_;
    ProgressWindow* window_;
    DownloadLimits limits_;
};

// Before anything else of a run: rolls back (or clears) a replacement that an interrupted run
// left, then removes the staging folder and stray ".new" files. False (logged) while anything of
// that replacement is left (an original that could not be put back, a mark or a backup that could
// not be removed); the run must then leave the folder alone.
bool recover_installation(const std::filesystem::path& folder, UpdateLog& log);

// "..." followed by the last 26 characters of a longer name; shorter names whole.
std::string shown_name(const std::string& file_path);

}  // namespace qrxupdate
