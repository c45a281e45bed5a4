/*
 * Reads process state from Linux /proc for tests. process_ended checks the state field of
 * /proc/<pid>/stat. descendants_running walks the children files of every thread depth-first,
 * matching each child's executable file name.
 */
#include "tests/support/process_tree.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace roomcore::test {

namespace fs = std::filesystem;

bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string text;
    std::getline(stat, text);
    // The state follows the last ')', because the command name in parentheses may itself hold
    // blanks or parentheses; in "12 (a) b) Z ..." the Z stands two characters after it.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::set<pid_t> descendants_running(pid_t pid, const std::string& program) {
    std::set<pid_t> found;
    std::vector<pid_t> below{pid};
    while (!below.empty()) {
        const pid_t parent = below.back();
        below.pop_back();
        std::error_code error;
        for (const auto& task :
             fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) {
                below.push_back(child);
                const fs::path file =
                    fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
                if (!error && file.filename() == program)
                    found.insert(child);
            }
        }
    }
    return found;
}

}  // namespace roomcore::test
