#pragma once
// How the sandbox shows a console line of the program: a log line ("<LEVEL>:root:<message>") with a
// transformed message made plain, and the \u escapes of JSON texts in it (the program writes some
// JSON texts with every character beyond ASCII escaped) shown as the characters they stand for.
// Any other line is shown as it is.

#include <string>
#include <string_view>

namespace sandbox {

std::string shown_console_line(std::string_view line);

}  // namespace sandbox
