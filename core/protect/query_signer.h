#pragma once
// Signature of the pages' request parameters.

#include <string>
#include <string_view>

#include "core/common/failure.h"

namespace roomcore {

// Signs a JSON object text or an "&"-joined query text: 16 lower-case hex digits (characters 8..23
// of the MD5 hex of the sorted parameter text followed by the decoded query_sign_salt), or "" for
// empty input. Writes "<sorted text>&sign=<signature>" as one line to standard output.
// Throws Failure (kind "TypeError") when the text parses as JSON but is not an object; text that
// cannot be read as JSON (nested deeper than any text is read, say) is signed as a query text.
std::string log_gas(std::string_view data);

}  // namespace roomcore
