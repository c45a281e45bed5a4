/*
 * Counts the capture folder's day folders, ".jpg" files and their total size, walking the tree
 * afresh on each call. The walk lists each folder first, then measures its files, then descends
 * into its sub-folders. folder_info_of packages the tally as MiB with the config thresholds;
 * folder_info_reply wraps the result for the page.
 */
#include "core/capture/folder_info.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app/config.h"
#include "core/capture/capture_common.h"

namespace roomcore::capture {
namespace fs = std::filesystem;

namespace {

bool is_capture_image(const fs::path& file) {
    const std::string name = file.filename().string();
    constexpr std::string_view kSuffix = ".jpg";
    // A plain byte comparison, so "A.JPG" is not counted.
    return name.size() >= kSuffix.size() &&
           std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

struct Tally {
    std::int64_t folders = 0;
    std::int64_t files = 0;
    std::uintmax_t bytes = 0;
};

// Visits `folder` and then its sub-folders top-down; `top` is the capture folder itself.
void walk(const fs::path& folder, bool top, Tally& tally) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;  // cannot be listed: contributes nothing
    std::vector<fs::path> sub_folders;
    std::vector<fs::path> files;
    // An error while listing drops this folder's files and sub-folders; any top-level folders
    // already counted stay counted.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const fs::directory_entry& entry = *it;
        std::error_code kind_ec;
        // is_directory follows links, so a link to a folder takes this branch and is counted at
        // the top.
        if (entry.is_directory(kind_ec)) {
            // Only entries directly inside the capture folder count as day folders; deeper ones
            // are only walked.
            if (top)
                ++tally.folders;
            // Links to folders are counted above but not entered.
            if (!entry.is_symlink(kind_ec))
                sub_folders.push_back(entry.path());
        } else {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files) {
        if (!is_capture_image(file))
            continue;
        std::error_code size_ec;
        const std::uintmax_t size = fs::file_size(file, size_ec);
        if (size_ec)
            continue;  // vanished or not measurable meanwhile
        ++tally.files;
        tally.bytes += size;
    }
    for (const fs::path& sub : sub_folders)
        walk(sub, false, tally);
}

}  // namespace

Json folder_info_of(const fs::path& folder) {
    Tally tally;
    std::error_code ec;
    if (!folder.empty() && fs::exists(folder, ec))
        walk(folder, true, tally);
    std::int64_t size_mib = 0;
    // Rounded up so any image shows: 1 byte gives 1, 1048576 gives 1, 1048577 gives 2.
    if (tally.bytes != 0)
        size_mib = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(tally.bytes) / 1024.0 / 1024.0));
    Json info = Json::object();
    info["folder"] = tally.folders;
    info["file"] = tally.files;
    info["size"] = size_mib;
    // The thresholds are copied as stored, null when missing.
    info["remind_size"] = config().get("/general/remind_size");
    info["warn_size"] = config().get("/general/warn_size");
    return info;
}

Json get_jp_folder_info() {
    return folder_info_of(fs::path(config().value<std::string>("/jp/path", "")));
}

Json folder_info_reply(int type) {
    Json info = get_jp_folder_info();
    // "type" echoes the caller's value so the page can tell which request the figures answer.
    info["type"] = type;
    return capture_reply(0, "", std::move(info));
}

}  // namespace roomcore::capture
