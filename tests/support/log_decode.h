#pragma once
// Reads back what the log-line transform wrote, for tests that check logged lines.

#include <optional>
#include <string>
#include <string_view>

namespace roomcore::test {

// The original log text of a transformed message (Base64, zlib, fixed text transform, reversed hex
// undone layer by layer). Throws std::runtime_error when `text` is not such a message.
std::string decode_log_text(std::string_view text);

// The message part of a log file line ("<date> <time,ms> <LEVEL> <line> <message>"), decoded when
// it is a transformed message and returned as it is otherwise; nullopt for a line without that
// layout.
std::optional<std::string> decode_log_line_message(std::string_view line);

}  // namespace roomcore::test
