#pragma once
// Status pushes of the audio subsystem (the voice thread's: voice_failures.h): BridgeReply texts
// {"error", "msg", "data"} (", " and ": ", non-ASCII characters as \u escapes) emitted on the hub,
// which hands them to the page.

#include <string>

#include "core/common/json.h"

namespace roomcore::audio {

std::string status_text(int code, const Json& msg, const Json& data);

// On sound_play_status_sig (page callback "soundPlayStatusCallback").
void push_sound_status(int code, const Json& msg, const Json& data);

// Writes one error line through the log-line transform.
void log_audio_error(const std::string& text);

}  // namespace roomcore::audio
