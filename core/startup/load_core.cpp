#include "core/startup/load_core.h"

#include <QCoreApplication>

#include <exception>

#include "core/app/custom_signal.h"
#include "core/app/uncaught.h"
#include "core/audio/mixer.h"
#include "core/audio/voice.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/web_channel.h"
#include "core/room/robot_thread.h"
#include "core/startup/error_handler.h"
#include "core/startup/signal_wiring.h"
#include "core/startup/stack_capture.h"

namespace roomcore {
namespace {
bool g_loaded = false;
}  // namespace

void load_core() {
    if (g_loaded)
        return;
    // The web engine shares OpenGL contexts with the widgets; this must be set before the
    // application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    page_channel = make_page_channel();
    // The audio libraries read their environment at every open; set it while no thread runs.
    audio::prepare_audio_environment();
    // Each bot start that passes its checks empties the voice backlog.
    set_voice_backlog_clear([] { audio::voice_backlog().clear(); });

    prepare_stack_capture();
    set_uncaught_handler(&handle_escaped_error);
    std::set_terminate(&terminate_with_handler);

    slot = new CustomSlot();
    signal = new CustomSignal();
    connect_hub_at_load(signal, slot);
    g_loaded = true;
}

bool core_loaded() {
    return g_loaded;
}

}  // namespace roomcore
