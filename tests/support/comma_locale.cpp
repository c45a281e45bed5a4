#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <locale.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

extern char** environ;

namespace roomcore::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kLocaleName = "de_DE.UTF-8";

bool locale_usable() {
    locale_t made = ::newlocale(LC_ALL_MASK, kLocaleName, nullptr);
    if (made == nullptr)
        return false;
    ::freelocale(made);
    return true;
}

// Runs localedef into `target`; its exit status (-1 when it could not run).
int run_localedef(const fs::path& target) {
    std::string input = "de_DE";
    std::string charmap = "UTF-8";
    std::string output = target.string();
    std::string program = "localedef";
    std::string quiet = "--quiet";
    std::string input_flag = "-i";
    std::string charmap_flag = "-f";
    std::vector<char*> argv = {program.data(),      quiet.data(),   input_flag.data(), input.data(),
                               charmap_flag.data(), charmap.data(), output.data(),     nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Empty when the locale is there (made now if need be), else why not. The C library remembers a
// locale it once failed to find, so the made folder is looked for as files before it is loaded.
std::string make_locale() {
    if (locale_usable())
        return {};
    const fs::path folder =
        fs::temp_directory_path() / ("roomcore-test-locales-" + std::to_string(::getuid()));
    const fs::path made = folder / kLocaleName;
    std::error_code error;
    if (!fs::exists(made / "LC_NUMERIC", error)) {
        fs::create_directories(folder, error);
        // Made under a name of this process, then renamed into place: a test program running at
        // the same time never sees half a locale.
        const fs::path building = folder / (".building-" + std::to_string(::getpid()));
        fs::remove_all(building, error);
        const int status = run_localedef(building);  // 1: made, with warnings
        if (status < 0 || status > 1) {
            fs::remove_all(building, error);
            return "localedef failed (status " + std::to_string(status) +
                   "): is the Debian package \"locales\" installed?";
        }
        fs::rename(building, made, error);
        fs::remove_all(building, error);  // left only when another program was first
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    return {};
}

}  // namespace

CommaLocale::CommaLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {
    static const std::string failure = make_locale();
    if (!failure.empty()) {
        ADD_FAILURE() << "no " << kLocaleName << " locale: " << failure;
        return;
    }
    active_ = std::setlocale(LC_ALL, kLocaleName) != nullptr &&
              std::string(std::localeconv()->decimal_point) == ",";
    if (!active_)
        ADD_FAILURE() << "cannot switch to " << kLocaleName << " with its decimal comma";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
}

}  // namespace roomcore::test
