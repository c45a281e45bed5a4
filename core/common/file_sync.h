#pragma once
// Writing a file's content, or a folder's entries, through to the disk. A step that must survive
// a loss of power in order (a copy before the rename that relies on it, a rename before the
// removal that relies on it) syncs what it wrote before it goes on.

#include <filesystem>
#include <system_error>

namespace roomcore {

// The content of the file at `path` is on the disk when this returns without `error`.
void sync_file(const std::filesystem::path& path, std::error_code& error);

// The entries of the folder at `path` (files and folders created, renamed or removed in it) are
// on the disk when this returns without `error`. Where the file system keeps folder entries
// without being asked (Windows), this does nothing.
void sync_folder(const std::filesystem::path& path, std::error_code& error);

}  // namespace roomcore
