#include "tests/support/comma_locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <locale.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tests/support/child_program.h"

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
        // 1: made, with warnings
        const int status =
            run_program({"localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8", building.string()});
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
