/*
 * Decodes transformed log text for tests through log_text_plain, strictly for a whole text or
 * leniently for the message cut from a log file line.
 */
#include "tests/support/log_decode.h"

#include <stdexcept>
#include <string>

#include "core/protect/log_transform.h"

namespace roomcore::test {

std::string decode_log_text(std::string_view text) {
    std::optional<std::string> plain = log_text_plain(text);
    if (!plain)
        throw std::runtime_error("not a transformed log text");
    return std::move(*plain);
}

std::optional<std::string> decode_log_line_message(std::string_view line) {
    // "<date> <time,ms> <LEVEL> <line> <message>": the message follows the fourth blank.
    std::size_t pos = 0;
    // A line with only three blanks, such as "a b c d", gives nullopt.
    for (int blanks = 0; blanks < 4; ++blanks) {
        pos = line.find(' ', pos);
        if (pos == std::string_view::npos)
            return std::nullopt;
        ++pos;
    }
    const std::string_view message = line.substr(pos);
    return log_text_plain(message).value_or(std::string(message));
}

}  // namespace roomcore::test
