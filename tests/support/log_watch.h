#pragma once
// Test helpers around the log file: one log per test process, and reading back what was logged
// since a mark, with the transformed messages decoded.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace roomcore::test {

// Opens the log once per process in a temporary data root kept for the whole run (later calls
// only point the data root back at it). `mac` is used for the file name on the first call.
void open_test_log_once(const std::string& mac = "001122334455");

// The level name of a log file line ("INFO", "ERROR", ...).
std::string log_line_level(const std::string& line);

// One log line as it was written: its level, whether its message went through the log-line
// transform, and its text (decoded when it did).
struct LoggedLine {
    std::string level;
    bool transformed = false;
    std::string text;
    bool operator==(const LoggedLine&) const = default;
};
inline LoggedLine plain_line(std::string level, std::string text) {
    return {std::move(level), false, std::move(text)};
}
inline LoggedLine transformed_line(std::string level, std::string text) {
    return {std::move(level), true, std::move(text)};
}
// Same level and form, and the text begins with `beginning`'s text.
inline bool starts_as(const LoggedLine& line, const LoggedLine& beginning) {
    return line.level == beginning.level && line.transformed == beginning.transformed &&
           line.text.rfind(beginning.text, 0) == 0;
}
// A log file line ("<date> <time,ms> <LEVEL> <line> <message>") taken apart.
LoggedLine logged_line(const std::string& line);
std::ostream& operator<<(std::ostream& out, const LoggedLine& line);

class LogWatch {
public:
    LogWatch() { mark(); }
    // Forgets every line written so far.
    void mark();
    // Lines written since the last mark: messages decoded (as written when not transformed).
    std::vector<std::string> new_messages() const;
    std::vector<std::string> new_levels() const;
    // Lines written since the last mark, with their level and form.
    std::vector<LoggedLine> new_lines() const;

private:
    std::size_t lines_at_mark_ = 0;
};

}  // namespace roomcore::test
