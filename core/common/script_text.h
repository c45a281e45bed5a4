#pragma once
// Texts written into page scripts that the program runs in a web view.

#include <string>
#include <string_view>

namespace roomcore {

// The content of a double-quoted script string literal that holds `text`: the double quote, the
// backslash, control characters and the two line separators U+2028 and U+2029 are escaped, every
// other character goes in unchanged. No quotes around it. `text` is UTF-8.
std::string script_string_content(std::string_view text);

// `text` between double quotes, escaped as above.
std::string script_string_literal(std::string_view text);

// True for a plain script identifier: a letter, "_" or "$", then letters, digits, "_" or "$"
// (ASCII only).
bool is_script_identifier(std::string_view text);

}  // namespace roomcore
