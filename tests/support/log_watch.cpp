/*
 * Sets up one shared test log for the process and reads lines back from it. open_test_log_once
 * installs the name and message transforms and loads the logger once. The line parsers split a log
 * line into level and message. LogWatch stores a line count at mark(), so its readers return only
 * lines appended after it. Every reader goes through read_log_lines, so it sees whichever log is
 * current when it is called.
 */
#include "tests/support/log_watch.h"

#include <cstdlib>
#include <optional>

#include "core/app/app_log.h"
#include "core/app/process.h"
#include "core/protect/log_transform.h"
#include "tests/support/kept_logs.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

namespace {

TempDir* shared_log_root = nullptr;

}  // namespace

void open_test_log_once(const std::string& mac) {
    // The static initialiser runs only on the first call, so the transforms, mac and logger load
    // happen once; later calls only set app_data_path back to this folder.
    static TempDir* data_root = [&mac] {
        auto* dir = new TempDir();  // kept for the whole run: the log stays open
        process().app_data_path = dir->path();
        process().mac = mac;
        set_log_name_transform(&text_transform);
        set_log_message_transform([](std::string_view text) { return enc_log(text); });
        load_logger();
        // The folder outlives every test; its log is left for the suite's scan at the exit.
        shared_log_root = dir;
        // keep_logs_under is reached through the file-scope pointer because an atexit handler must
        // be a lambda without captures.
        std::atexit([] { keep_logs_under(shared_log_root->path()); });
        return dir;
    }();
    process().app_data_path = data_root->path();
}

std::string log_line_level(const std::string& line) {
    // "<date> <time,ms> <LEVEL> ...": the third field.
    const std::size_t a = line.find(' ');
    // When there is no blank at all, a + 1 wraps to zero and the searches find nothing, so the
    // npos check below still returns an empty level.
    const std::size_t b = line.find(' ', a + 1);
    const std::size_t c = line.find(' ', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
        return {};
    return line.substr(b + 1, c - b - 1);
}

LoggedLine logged_line(const std::string& line) {
    LoggedLine result;
    result.level = log_line_level(line);
    // The message follows the fourth blank.
    std::size_t pos = 0;
    // Unlike decode_log_line_message, a line with fewer than four blanks is not rejected: pos
    // becomes npos and the whole line is taken as the message.
    for (int blanks = 0; blanks < 4 && pos != std::string::npos; ++blanks) {
        pos = line.find(' ', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    const std::string message = pos == std::string::npos ? line : line.substr(pos);
    std::optional<std::string> plain = log_text_plain(message);
    result.transformed = plain.has_value();
    result.text = plain ? std::move(*plain) : message;
    return result;
}

std::ostream& operator<<(std::ostream& out, const LoggedLine& line) {
    return out << line.level << (line.transformed ? " transformed \"" : " plain \"") << line.text
               << '"';
}

void LogWatch::mark() {
    // Lines are counted rather than bytes, so the new_ readers return lines from index
    // lines_at_mark_ onward; if the file is read back shorter than at the mark, they return
    // nothing until it grows past it.
    lines_at_mark_ = read_log_lines().size();
}

std::vector<std::string> LogWatch::new_messages() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = lines_at_mark_; i < lines.size(); ++i)
        out.push_back(decode_log_line_message(lines[i]).value_or(lines[i]));
    return out;
}

std::vector<std::string> LogWatch::new_levels() const {
    const auto lines = read_log_lines();
    std::vector<std::string> out;
    for (std::size_t i = lines_at_mark_; i < lines.size(); ++i)
        out.push_back(log_line_level(lines[i]));
    return out;
}

std::vector<LoggedLine> LogWatch::new_lines() const {
    const auto lines = read_log_lines();
    std::vector<LoggedLine> out;
    for (std::size_t i = lines_at_mark_; i < lines.size(); ++i)
        out.push_back(logged_line(lines[i]));
    return out;
}

}  // namespace roomcore::test
