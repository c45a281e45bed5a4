#pragma once
// Test helpers around the log file: one log per test process, and reading back what was logged
// since a mark, with the transformed messages decoded.

#include <cstddef>
#include <string>
#include <vector>

namespace roomcore::test {

// Opens the log once per process in a temporary data root kept for the whole run (later calls
// only point the data root back at it). `mac` is used for the file name on the first call.
void open_test_log_once(const std::string& mac = "001122334455");

// The level name of a log file line ("INFO", "ERROR", ...).
std::string log_line_level(const std::string& line);

class LogWatch {
public:
    LogWatch() { mark(); }
    // Forgets every line written so far.
    void mark();
    // Lines written since the last mark: messages decoded (as written when not transformed).
    std::vector<std::string> new_messages() const;
    std::vector<std::string> new_levels() const;

private:
    std::size_t lines_at_mark_ = 0;
};

}  // namespace roomcore::test
