#pragma once
// The plain text form of a JSON value as the signing code writes it: texts as they are, whole
// numbers exactly, fractions in the shortest round-trip form (100.0, 1e-05), True, False, None,
// and containers in bracketed form with texts in single quotes ([1, 'a'], {'k': 'v'}).

#include <string>

#include "core/common/json.h"

namespace roomcore {

std::string value_text(const Json& value);
// The form of a value inside a container (a text in quotes).
std::string value_repr(const Json& value);

}  // namespace roomcore
