#pragma once
// Small pieces shared by the capture operations: reply maps, their JSON text, console traces and
// the question whether captures run on worker threads.

#include <string>

#include "core/common/json.h"

namespace roomcore::capture {

// {"error": error, "msg": msg, "data": data}
Json capture_reply(int error, const std::string& msg, Json data = "");

// JSON text with ", " and ": " and every non-ASCII character as a \u escape.
std::string reply_json(const Json& reply);

// Writes `text` and a line end to standard output (the console only, never the log). Never fails,
// also when the process has no console.
void console_trace(const std::string& text);

// "True" or "False", as the console traces write a save result.
const char* truth_text(bool value);

// True when captures and bursts run on worker threads: the platform reports the capture facility
// and the toolkit draws on that platform's own display (not an off-screen one).
bool captures_on_threads();

// config "/general/is_update_jp" taken as a truth value (a missing key counts as false).
bool folder_info_push_enabled();

}  // namespace roomcore::capture
