#pragma once
// The voice thread's failures and status pushes. Announcements are asked for by room events (an
// entrant, a gift) as fast as a room sends them, so while the speech service refuses at once or
// the sound card is gone, the voice thread would write a log line and push a status to the page
// for every event. Its lines go the failure-run way instead (the first of a kind whole, then a
// count line a second, see FailureKinds), and its pushes wait in the hub's backlog, which refuses
// them at its ceiling; a refused push is counted the same way.

#include <functional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace roomcore::audio {

// One voice failure of `kind`: the first of a run logs `line` at level ERROR through the log-line
// transform, the later ones of that kind are counted
// ("<kind>：又有N条同样的语音播报失败未逐条记录"). `line` is made only when it is written.
void voice_failed(std::string_view kind, const std::function<std::string()>& make_line);

// Ends every run, logging what it counted; the next failure of any kind is logged whole. For
// tests, which each expect their own first lines.
void end_voice_failure_runs();

// The status push on tts_play_status_sig (page callback "ttsPlayErrorStatusCallback"), through
// the hub's backlog.
void push_voice_status(int code, const Json& msg, const Json& data);

}  // namespace roomcore::audio
