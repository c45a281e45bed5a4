/*
 * Scans an installation into manifest entries, compares a server manifest with a local one, and
 * checks the paths a manifest names before they reach the disk. get_file_list_cli writes entries
 * in the server's form, with backslash "FilePath", "Hash" and "FileSize", so compare_json can
 * match both sides by plain path strings. relative_manifest_path rejects paths that leave the
 * folder by their text alone. contained_path repeats the check on the resolved path, catching
 * links that a textual check cannot see.
 */
#include "updater/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/common/file_digest.h"
#include "core/common/file_replacement.h"

namespace qrxupdate {

namespace fs = std::filesystem;
namespace file_replacement = roomcore::file_replacement;

namespace {

// An empty `end` always matches.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Copies "files" into the caller's `storage` and returns a reference to it, so the reference is
// valid only while `storage` lives; throws when the manifest is not an object or "files" is not an
// array.
const std::vector<Json>& files_of(const Json& manifest, std::vector<Json>& storage) {
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array())
        throw std::runtime_error("the manifest has no list 'files'");
    storage = manifest["files"].get<std::vector<Json>>();
    return storage;
}

// Non-string values are dumped as JSON text, so a numeric Hash 123 compares as "123"; throws when
// the key is missing.
std::string text_of(const Json& entry, const char* key) {
    if (!entry.is_object() || !entry.contains(key))
        throw std::runtime_error(fmt::format("a manifest entry has no '{}'", key));
    const Json& value = entry[key];
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Example: "data/welcome.txt" becomes "data\welcome.txt".
std::string manifest_form(const fs::path& relative) {
    std::string text = relative.generic_string();
    for (char& c : text) {
        if (c == '/')
            c = '\\';
    }
    return text;
}

}  // namespace

std::vector<Json> get_file_list_cli(const fs::path& folder) {
    std::vector<Json> entries;
    // Excluded by exact path equality with paths built the same way as the iterator's, so
    // same-named folders deeper down are still scanned.
    const std::vector<fs::path> replacement_folders{
        folder / file_replacement::kBackupFolderName, folder / file_replacement::kAddedFolderName,
        folder / file_replacement::kCommittedFolderName};
    // Taken from the front while subfolders are put back at the front, giving a depth-first,
    // top-down order: all of a/ is listed before its sibling b/.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = pending.front();
        pending.erase(pending.begin());
        std::vector<fs::path> subfolders;
        // Matches on the whole path string, so a folder named "MyTempFolder" counts too; only its
        // direct files are skipped, its subfolders are still scanned.
        const bool in_staging = ends_with(current.string(), kStagingFolderName);
        for (const auto& item : fs::directory_iterator(current)) {
            const fs::path path = item.path();
            if (item.is_directory()) {
                // Linked folders are not entered, so the scan cannot loop or wander outside
                // `folder`.
                if (std::find(replacement_folders.begin(), replacement_folders.end(), path) ==
                        replacement_folders.end() &&
                    !item.is_symlink())
                    subfolders.push_back(path);
                continue;
            }
            const std::string name = path.filename().string();
            // rfind('.', 0) == 0 tests the first character; "log" also matches names like
            // "catalog".
            if (name.rfind('.', 0) == 0 || ends_with(name, "log") || in_staging)
                continue;
            Json entry = Json::object();
            entry["FilePath"] = manifest_form(fs::relative(path, folder));
            entry["Hash"] = roomcore::file_md5_upper(path);
            entry["FileSize"] = fs::file_size(path);
            entries.push_back(std::move(entry));
        }
        // Top-down: this folder's files first, then its sub-folders in listing order.
        pending.insert(pending.begin(), subfolders.begin(), subfolders.end());
    }
    return entries;
}

// Paths listed twice on one side keep only the last hash in the maps.
Comparison compare_json(const Json& server, const Json& local,
                        const std::string& update_client_name) {
    std::vector<Json> server_storage;
    std::vector<Json> local_storage;
    const auto& server_files = files_of(server, server_storage);
    const auto& local_files = files_of(local, local_storage);
    std::map<std::string, std::string> server_hashes;
    std::map<std::string, std::string> local_hashes;
    for (const Json& entry : server_files)
        server_hashes[text_of(entry, "FilePath")] = text_of(entry, "Hash");
    for (const Json& entry : local_files)
        local_hashes[text_of(entry, "FilePath")] = text_of(entry, "Hash");

    Comparison result;
    for (const Json& entry : server_files) {
        const std::string path = text_of(entry, "FilePath");
        const auto local_hash = local_hashes.find(path);
        // A file missing locally is always downloaded, including the one ending with
        // `update_client_name`.
        if (local_hash == local_hashes.end()) {
            result.add_list.push_back(entry);
        } else if (!ends_with(path, update_client_name) &&
                   local_hash->second != server_hashes[path]) {
            result.add_list.push_back(entry);
        }
    }
    // A changed file lands on both lists: for data\release-notes.txt with local hash A and server
    // hash B, the server entry is added and the local entry deleted. Files only present locally
    // stay.
    for (const Json& entry : local_files) {
        const std::string path = text_of(entry, "FilePath");
        // An empty `update_client_name` matches every path, so nothing is deleted and only missing
        // files are added.
        if (ends_with(path, update_client_name))
            continue;
        const auto server_hash = server_hashes.find(path);
        if (server_hash == server_hashes.end())
            continue;
        if (server_hash->second != local_hashes[path])
            result.delete_list.push_back(entry);
    }
    return result;
}

std::optional<fs::path> relative_manifest_path(const std::string& file_path) {
    std::string text = file_path;
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    // Checked after the slash conversion, so a leading backslash counts as absolute too.
    if (text.empty() || text.front() == '/' || text.find(':') != std::string::npos ||
        text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    fs::path relative;
    std::size_t start = 0;
    // Using `<=` lets a trailing slash produce one empty last part, which is skipped. Example:
    // "data\.\welcome.txt" gives data/welcome.txt, while "a\..\b" is rejected although it would
    // stay inside.
    while (start <= text.size()) {
        const auto end = text.find('/', start);
        const std::string part =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            relative /= fs::u8path(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Paths made only of "." steps, such as ".\", end up empty and are rejected.
    if (relative.empty())
        return std::nullopt;
    return relative;
}

// weakly_canonical resolves links in the existing part of the path, so a target that does not
// exist yet still works. An empty result means no common root, "." means the base itself, and a
// leading ".." means outside; all three are rejected. The returned path is the unresolved `base /
// relative`.
std::optional<fs::path> contained_path(const fs::path& base, const fs::path& relative) {
    std::error_code error;
    const fs::path real_base = fs::weakly_canonical(base, error);
    if (error)
        return std::nullopt;
    const fs::path target = base / relative;
    const fs::path real_target = fs::weakly_canonical(target, error);
    if (error)
        return std::nullopt;
    const fs::path inside = real_target.lexically_relative(real_base);
    if (inside.empty() || inside == "." || *inside.begin() == "..")
        return std::nullopt;
    return target;
}

}  // namespace qrxupdate
