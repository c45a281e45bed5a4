/*
 * Copies log folders and appends noted secrets into the folder named by the environment.
 * Everything goes under a name made of the program name and process id, so programs running at
 * once never write to the same place. keep_logs_under and note_secret do nothing when the variable
 * is unset or empty and swallow every exception. noted_secrets reads back the files of every
 * program.
 */
#include "tests/support/kept_logs.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

std::string program_name() {
    std::error_code error;
    // The executable's name comes from /proc; it is "program" when the link cannot be read.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string("program") : exe.filename().string();
}

// "<program>-<pid>": one folder per process, so programs running at once never meet.
std::string process_part() {
    return program_name() + "-" + std::to_string(::getpid());
}

std::mutex notes_mutex;

}  // namespace

fs::path kept_logs_folder() {
    const char* folder = std::getenv(kKeptLogsEnv);
    // An empty value counts as unset and gives an empty path, which the callers take as "nothing
    // to keep".
    return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path();
}

void keep_logs_under(const fs::path& root) {
    const fs::path kept = kept_logs_folder();
    if (kept.empty())
        return;
    // Numbers each copied log folder across all calls in this process, so no two copies share a
    // target folder.
    static std::atomic<int> copies{0};
    try {
        std::error_code error;
        std::vector<fs::path> log_folders;
        // The error-code overloads end the walk at the first error instead of throwing; folders it
        // may not read are skipped.
        for (fs::recursive_directory_iterator
                 it(root, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            if (it->path().filename() == "l0" && it->is_directory(error))
                log_folders.push_back(it->path());
        }
        for (const fs::path& folder : log_folders) {
            // For example, root/a/l0, as the first copy of process 42, goes to
            // kept/prog-42-1/a/l0.
            const fs::path target = kept / (process_part() + "-" + std::to_string(++copies)) /
                                    fs::relative(folder, root, error);
            fs::create_directories(target, error);
            // overwrite_existing lets a copy replace files already there instead of failing.
            fs::copy(folder, target,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
        }
    } catch (...) {
        // Keeping logs is a courtesy to the scan; the test's own clean-up goes on.
    }
}

void note_secret(std::string_view secret) {
    const fs::path kept = kept_logs_folder();
    if (kept.empty() || secret.empty())
        return;
    try {
        // The lock keeps lines from this process's threads from interleaving in their shared file;
        // other processes write files of their own.
        std::lock_guard lock(notes_mutex);
        std::error_code error;
        fs::create_directories(kept / kNotedSecretsFolder, error);
        // The file is opened for appending, so every secret this process noted stays in it.
        std::ofstream out(kept / kNotedSecretsFolder / (process_part() + ".txt"), std::ios::app);
        out << secret << '\n';
    } catch (...) {
    }
}

std::vector<std::string> noted_secrets(const fs::path& folder) {
    std::vector<std::string> secrets;
    std::error_code error;
    // A missing notes folder gives an error and so an empty list.
    for (fs::directory_iterator it(folder / kNotedSecretsFolder, error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line)) {
            // Empty lines are skipped, so an empty secret is never returned.
            if (!line.empty())
                secrets.push_back(line);
        }
    }
    return secrets;
}

}  // namespace roomcore::test
