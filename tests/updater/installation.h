#pragma once
// A throw-away installation folder for the updater tests, with a snapshot of every file in it, and
// the fake update server publishing a newer release of it.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/fakes/fake_update_server.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

// Relative path (with "/") -> content, of every regular file below a folder.
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

class Installation {
public:
    Installation();
    const std::filesystem::path& folder() const { return dir_.path(); }
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const;
    bool has(const std::string& relative) const;
    // Every file except the updater's own log.
    std::map<std::string, std::string> files() const;

private:
    TempDir dir_;
};

}  // namespace roomcore::test
