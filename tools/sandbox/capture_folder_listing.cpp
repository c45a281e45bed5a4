/*
 * Describes a capture folder for the sandbox's page and serves that description from a loopback
 * HTTP server guarded by a random key. describe lists the folder's direct entries by name, counts
 * ".jpg" regular files inside eight-digit real folders as captures with their bytes, and passes
 * every other entry, from either level, to one collector that names only the first kNamesTold and
 * counts the rest. It adds a fingerprint of the whole tree so the page can check that the folder
 * is still as described. The constructor registers the route before the server listens, and the
 * destructor stops it.
 */
#include "tools/sandbox/capture_folder_listing.h"

#include <httplib.h>

#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

namespace sandbox {

namespace fs = std::filesystem;
using roomcore::Json;

namespace {

// The program names a day folder by its date, "%Y%m%d".
bool is_day_folder_name(const std::string& name) {
    // Only the shape is checked: "20240501" passes, "2024-05-01" (ten characters) and "2024050a"
    // do not, and "99999999" passes too.
    return name.size() == 8 && name.find_first_not_of("0123456789") == std::string::npos;
}

bool is_capture_name(const std::string& name) {
    constexpr std::string_view kSuffix = ".jpg";
    // Case-sensitive and requires a name before the suffix: "a.jpg" is a capture, ".jpg" and
    // "a.JPG" are not.
    return name.size() > kSuffix.size() &&
           std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

// The entries directly inside `folder`, sorted by name; false when it cannot be listed.
bool sorted_entries(const fs::path& folder, std::vector<fs::directory_entry>& entries,
                    std::error_code& error) {
    fs::directory_iterator it(folder, error);
    // Stops at the first error; what was gathered is still sorted, but false is returned.
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Sorting by file name keeps the order of the others, and so which ones fall past
        // kNamesTold, the same between calls.
        return a.path().filename() < b.path().filename();
    });
    return !error;
}

// How many files `folder` holds, in all its sub-folders (links are not followed).
std::int64_t files_in(const fs::path& folder) {
    std::int64_t files = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    // An iteration error ends the count early instead of failing it.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind_error;
        // Every entry that is not a directory counts, links and special files included, and so
        // does one whose kind cannot be read.
        if (!it->is_directory(kind_error))
            ++files;
    }
    return files;
}

bool is_real_folder(const fs::directory_entry& entry) {
    std::error_code error;
    // A link to a folder is not a real folder: it is listed as an other with 0 files and its
    // target is not counted.
    return entry.is_directory(error) && !entry.is_symlink(error);
}

// Every entry under `folder` at any depth (links are not followed), each with its kind, and a
// file with its size and time of its last change, taken together into 16 hex digits (FNV-1a): an
// entry made, removed, renamed or written after a listing gives another value.
std::string fingerprint_of(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code entry_error;
        // Relative to `folder`, so the value does not depend on the form in which the path was
        // given.
        std::string line = it->path().lexically_relative(folder).generic_string();
        const fs::file_status status = it->symlink_status(entry_error);
        // The NUL, which no file name holds, keeps the name apart from the kind that follows.
        line += '\0';
        line += std::to_string(static_cast<int>(status.type()));
        // Only regular files add size and time, so a folder whose own time changes gives the same
        // value unless its entries change.
        if (status.type() == fs::file_type::regular) {
            line += ' ' + std::to_string(it->file_size(entry_error)) + ' ' +
                    std::to_string(it->last_write_time(entry_error).time_since_epoch().count());
        }
        entries.push_back(std::move(line));
    }
    // Sorted so that the order in which the system lists entries does not change the hash.
    std::sort(entries.begin(), entries.end());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::string& entry : entries) {
        // The newline after each entry keeps "ab"+"c" apart from "a"+"bc".
        for (const char c : entry + '\n') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ull;
        }
    }
    char digits[17] = {};
    // Sixteen digits fill the buffer; the seventeenth byte holds the terminator.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

}  // namespace

Json CaptureFolderListing::describe(const fs::path& folder) {
    if (folder.empty())
        return {{"error", "没有截屏文件夹"}};
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    if (!sorted_entries(folder, entries, error))
        return {{"error", "无法读取文件夹：" + error.message()}};

    std::int64_t captures = 0;
    std::uintmax_t capture_bytes = 0;
    std::int64_t day_folders = 0;
    Json others = Json::array();
    std::int64_t more_others = 0;
    const auto other = [&](const std::string& name, const fs::directory_entry& entry) {
        // With kNamesTold at 20 and 25 other entries, the first 20 by name are named and
        // more_others ends at 5.
        if (static_cast<int>(others.size()) >= kNamesTold) {
            ++more_others;
            return;
        }
        const bool is_folder = is_real_folder(entry);
        others.push_back({{"name", name},
                          {"folder", is_folder},
                          {"files", is_folder ? files_in(entry.path()) : 0}});
    };
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // At the top level a file, a link, or a folder without an eight-digit name is an other,
        // named alone.
        if (!is_real_folder(entry) || !is_day_folder_name(name)) {
            other(name, entry);
            continue;
        }
        ++day_folders;
        std::vector<fs::directory_entry> day;
        std::error_code day_error;
        // The result is not checked: a day folder that cannot be listed still counts, with no
        // captures.
        sorted_entries(entry.path(), day, day_error);
        for (const fs::directory_entry& file : day) {
            const std::string file_name = file.path().filename().string();
            std::error_code file_error;
            if (file.is_regular_file(file_error) && is_capture_name(file_name)) {
                const std::uintmax_t size = file.file_size(file_error);
                // A capture whose size cannot be read falls through and is listed as an other.
                if (!file_error) {
                    ++captures;
                    capture_bytes += size;
                    continue;
                }
            }
            // Named with its day folder, for example "20240501/notes.txt".
            other(name + "/" + file_name, file);
        }
    }
    return {{"captures", captures},       {"capture_bytes", capture_bytes},
            {"day_folders", day_folders}, {"others", std::move(others)},
            {"more_others", more_others}, {"fingerprint", fingerprint_of(folder)}};
}

CaptureFolderListing::CaptureFolderListing()
    : key_(std::to_string(QRandomGenerator::global()->generate64())) {
    server_.routes().Get("/folder", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("Cache-Control", "no-store");
        // Any request without this run's key gets 403 and no listing.
        if (req.get_param_value("key") != key_) {
            res.status = 403;
            res.set_content(R"({"error": "key"})", "application/json");
            return;
        }
        // The path comes straight from the query; describe answers with an error object for one it
        // cannot list.
        const Json answer = describe(fs::path(req.get_param_value("path")));
        res.set_content(answer.dump(), "application/json; charset=utf-8");
    });
    // Listening starts only after the route is in place, so no request finds it missing.
    server_.listen("the capture folder listing cannot listen");
}

CaptureFolderListing::~CaptureFolderListing() {
    // Stopped first, since the route's handler uses `this` and key_.
    server_.stop();
}

std::string CaptureFolderListing::url() const {
    // The page appends "&path=" and the folder to this.
    return server_.base_url() + "/folder?key=" + key_;
}

}  // namespace sandbox
