#pragma once
// How the sandbox shows a console line of the program: a log line ("<LEVEL>:root:<message>") with a
// transformed message made plain, and the \u escapes of JSON texts in it (the program writes some
// JSON texts with every character beyond ASCII escaped) shown as the characters they stand for.
// Any other line is shown as it is.

#include <cstddef>
#include <string>
#include <string_view>

namespace sandbox {

std::string shown_console_line(std::string_view line);

// The most characters of a name (an account) that the sandbox's own lines show.
constexpr std::size_t kShownNameCharacters = 32;
// `name` as the sandbox's own lines show it: whole up to kShownNameCharacters characters, a
// longer one cut to that many with "…" (as the console page cuts it), so it stays one short line.
std::string shown_name(std::string_view name);

}  // namespace sandbox
