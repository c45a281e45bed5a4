/*
 * Carries out the updater tests' folder helpers: write makes any missing parent folders and then
 * writes the bytes as given, read and has resolve a path below folder(), and files() is a snapshot
 * of that folder less the updater's log.
 */
#include "tests/updater/installation.h"

#include <fstream>
#include <sstream>

namespace roomcore::test {

namespace fs = std::filesystem;

// Only regular files are kept, so folders and other entries add no key; an empty folder gives an
// empty map. Keys use "/" on every platform, e.g. "lib/libroomcore.so".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file())
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files[fs::relative(item.path(), folder).generic_string()] = text.str();
    }
    return files;
}

Installation::Installation() = default;

void Installation::write(const std::string& relative, const std::string& content) const {
    fs::create_directories((folder() / relative).parent_path());
    std::ofstream(folder() / relative, std::ios::binary) << content;
}

std::string Installation::read(const std::string& relative) const {
    std::ifstream in(folder() / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Installation::has(const std::string& relative) const {
    return fs::exists(folder() / relative);
}

std::map<std::string, std::string> Installation::files() const {
    auto all = snapshot(folder());
    // Only the top-level "update.log" key is dropped; a file of that name in a subfolder stays.
    all.erase("update.log");
    return all;
}

}  // namespace roomcore::test
