#pragma once
// The log folder as the log slots see it.

#include <cstddef>
#include <filesystem>

#include "core/common/json.h"

namespace roomcore {

// At most this many names of the folder are looked at.
inline constexpr std::size_t kLogListLimit = 30;

// "l0" in the data root.
std::filesystem::path log_folder();
// Entries [last 8 characters, size in KiB rounded up, name] of the first 30 names in descending
// text order that are regular files beginning with "FRL".
Json list_log_files(const std::filesystem::path& folder);
// Six Unicode digit characters.
bool valid_upload_key(const Json& key);
// A non-empty name without a folder or drive part and not "." or "..".
bool bare_file_name(const std::string& name);

}  // namespace roomcore
