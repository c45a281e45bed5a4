#pragma once
// File manifests: the server's {"files": [{"FilePath", "Hash", "FileSize", "FileRelativePath"}]}
// and the same form made by scanning the installation folder, their comparison, and the check of
// the paths a manifest names.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace qrxupdate {

using roomcore::Json;

inline constexpr const char* kStagingFolderName = "TempFolder";

// Every file below `folder` in the order the system lists them, top-down, except names that begin
// with "." or end with "log", files directly in a folder whose path ends with "TempFolder", and the
// folders of an unfinished copy-over (its backup and marks). "FilePath" uses backslashes between
// folders, like the server's manifest.
std::vector<Json> get_file_list_cli(const std::filesystem::path& folder);

struct Comparison {
    std::vector<Json> add_list;     // server entries to download, in server order
    std::vector<Json> delete_list;  // local entries whose file is outdated, in scan order
};

// Compares the manifests. Throws (the run's last resort takes it) when either lacks "files" or an
// entry lacks "FilePath" or "Hash". Files the server does not list and paths that end with
// `update_client_name` are never put on the delete list; the latter are downloaded only when
// missing locally.
Comparison compare_json(const Json& server, const Json& local,
                        const std::string& update_client_name);

// A manifest "FilePath" as a relative path, or nullopt when it is empty, absolute, has a drive or
// a ".." step.
std::optional<std::filesystem::path> relative_manifest_path(const std::string& file_path);

// `base` / `relative` when that stays inside `base` once links are followed; nullopt otherwise.
std::optional<std::filesystem::path> contained_path(const std::filesystem::path& base,
                                                    const std::filesystem::path& relative);

}  // namespace qrxupdate
