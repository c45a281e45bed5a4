#pragma once
// The JSON value type used everywhere outside the inbound frame hot path: member order is kept.

#include <nlohmann/json.hpp>

namespace roomcore {

using Json = nlohmann::ordered_json;

}  // namespace roomcore
