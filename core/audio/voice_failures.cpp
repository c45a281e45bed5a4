#include "core/audio/voice_failures.h"

#include <QString>
#include <memory>
#include <mutex>

#include "core/app/hub_backlog.h"
#include "core/app/push_refusal.h"
#include "core/audio/audio_status.h"
#include "core/common/text_head.h"
#include "core/messages/failure_kinds.h"

namespace roomcore::audio {
namespace {

std::shared_ptr<FailureKinds> new_runs() {
    return std::make_shared<FailureKinds>([](std::string_view kind) {
        return std::string(kind) + "：又有{}条同样的语音播报失败未逐条记录";
    });
}

std::mutex g_runs_mutex;
// Never destroyed: a voice thread may still fail while the program ends.
auto* g_runs = new std::shared_ptr<FailureKinds>(new_runs());  // guarded by g_runs_mutex

std::shared_ptr<FailureKinds> voice_failures() {
    std::lock_guard lock(g_runs_mutex);
    return *g_runs;
}

}  // namespace

void voice_failed(std::string_view kind, const std::function<std::string()>& make_line) {
    voice_failures()->failed(kind, [&](std::string_view) { return make_line(); });
}

void end_voice_failure_runs() {
    std::shared_ptr<FailureKinds> ended = new_runs();
    {
        std::lock_guard lock(g_runs_mutex);
        g_runs->swap(ended);
    }
    // `ended` logs its counts as it goes (or as its last user lets go of it).
}

void push_voice_status(int code, const Json& msg, const Json& data) {
    const std::string text = status_text(code, msg, data);
    if (hub_backlog().put(&CustomSignal::tts_play_status_sig, QString::fromStdString(text),
                          HubBacklog::Waiting::Counted)) {
        return;
    }
    voice_failed(kPushRefused,
                 [&] { return push_refused_line(text_head(text, kQuotedFrameBytes)); });
}

}  // namespace roomcore::audio
