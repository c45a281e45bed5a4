#pragma once
// The capture folder's statistics for the page: day folders, capture images and their size,
// beside the two size thresholds of the bot settings. Computed afresh from the disk every time.

#include <filesystem>

#include "core/common/json.h"

namespace roomcore::capture {

// {"folder", "file", "size", "remind_size", "warn_size"} for the folder config "/jp/path":
// "folder" counts the sub-folders directly inside it (links to folders too); "file" and "size"
// cover every file whose name ends in ".jpg" (exact case) anywhere in its tree, without entering
// links to folders; "size" in MiB rounded up. A folder that cannot be listed, and a file that
// cannot be measured, count nothing. The thresholds are copied from config "/general" unchanged.
Json get_jp_folder_info();

// The same figures for any folder (the thresholds still from the settings).
Json folder_info_of(const std::filesystem::path& folder);

// {"error": 0, "msg": "", "data": <figures with "type" added last>}
Json folder_info_reply(int type);

}  // namespace roomcore::capture
