#pragma once
// The log-line transform applied to every log text, and the fixed reversible text transform that
// it shares with the log file name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace roomcore {

// When config "/is_enc_log" is non-zero (default 1, read at every call), or when `marker` is
// exactly "enc": Base64 of the zlib stream (level 6) of the UTF-8 bytes of text_transform of the
// reversed lower-case hex of the text's UTF-8 bytes. Otherwise the text unchanged. A text longer
// than kMostLogTextBytes is first cut to its head with a note of what was left out (text_head), so
// that a log line never grows with what a peer sent. Never throws.
inline constexpr std::size_t kMostLogTextBytes = std::size_t{256} * 1024;
std::string enc_log(std::string_view text);
std::string enc_log(std::string_view text, std::string_view marker);

// The transform without the on/off decision.
std::string enc_log_transform(std::string_view text);

// A fixed, reversible text mapping whose output holds only ASCII letters, digits and "_" (safe in
// a file name, no full stop). Letters and digits map to letters and digits one for one; any other
// byte becomes "_" and two upper-case hex digits.
std::string text_transform(std::string_view text);
// Its inverse; throws Failure ("ValueError") for text that text_transform cannot produce.
std::string text_transform_inverse(std::string_view text);

// The original text of a transformed log message (Base64, zlib, text_transform and the reversed
// hex undone layer by layer); nothing when `text` is not such a message. Never throws.
std::optional<std::string> log_text_plain(std::string_view text);

// A log file line ("<date> <time,ms> <LEVEL> <line> <message>") with its message made plain when
// it is a transformed one; any other line as it is. Never throws.
std::string log_line_plain(std::string_view line);

// True for a console line of the log: "<LEVEL>:root:<message>", the level in capitals.
bool is_console_log_line(std::string_view line);

// A console line of the log with its message made plain when it is a transformed one; any other
// line as it is. Never throws.
std::string console_line_plain(std::string_view line);

}  // namespace roomcore
