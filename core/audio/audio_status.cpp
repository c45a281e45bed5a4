#include "core/audio/audio_status.h"

#include <QString>

#include "core/app/app_log.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/common/json_text.h"
#include "core/protect/log_transform.h"

namespace roomcore::audio {

std::string status_text(int code, const Json& msg, const Json& data) {
    Json reply = Json::object();
    reply["error"] = code;
    reply["msg"] = msg;
    reply["data"] = data;
    return json_text(reply, JsonSeparators::Spaced, true);
}

void push_sound_status(int code, const Json& msg, const Json& data) {
    // From the sound thread and the slots alike, so a slot's push does not overtake what the
    // sound thread handed over before it.
    hub_backlog().put(&CustomSignal::sound_play_status_sig,
                      QString::fromStdString(status_text(code, msg, data)),
                      HubBacklog::Waiting::Kept);
}

void log_audio_error(const std::string& text) {
    RC_LOG_ERROR(enc_log(text));
}

}  // namespace roomcore::audio
