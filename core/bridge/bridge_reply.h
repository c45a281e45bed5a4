#pragma once
// Reply texts of the bridge slots.

#include <QString>
#include <string>

#include "core/common/json.h"

namespace roomcore {

// The reply as JSON text with ", " and ": " and non-ASCII characters as \u escapes.
QString reply_text(const Json& reply);
// The same with non-ASCII characters as they are.
QString reply_text_unescaped(const Json& reply);
// {"error": error, "msg": msg, "data": data}
Json bridge_reply(int error, const std::string& msg, Json data = "");

std::string utf8(const QString& text);

}  // namespace roomcore
