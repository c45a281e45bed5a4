#pragma once
// The five-entry envelope shared by the backend and the page-side requests.

#include <string>

#include "core/common/json.h"

namespace roomcore {

// The value of "w" as it appears in the signed text: a text as it is, anything else in its
// plain value form.
std::string signed_text_part(const Json& value);

// {"d", "s", "w", "t", "n"}: t is the wall clock in ms, n a random integer in
// [1000000000, 9000000000], s the lower-case MD5 hex of "d_w_t_n_salt".
Json make_envelope(std::string d, Json w, const std::string& salt);

}  // namespace roomcore
