#pragma once
// A locale that writes "," for decimals, switched on for the C library of the whole process, as Qt
// does at start from the environment (LANG, LC_ALL): strtod, printf("%f") and their kind then read
// and write "0,5". The locale is de_DE.UTF-8. A machine that has not generated it gets it made
// once by the C library's localedef (Debian package "locales") into a folder under the temporary
// folder, which later runs reuse and which LOCPATH points at.

#include <string>

namespace roomcore::test {

class CommaLocale {
public:
    // Switches every category of the C locale to de_DE.UTF-8; a test failure (and active() false)
    // when that locale cannot be made.
    CommaLocale();
    // Switches back to the locale in force before.
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace roomcore::test
