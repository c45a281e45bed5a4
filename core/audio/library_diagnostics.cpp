#include "core/audio/library_diagnostics.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/app/app_log.h"
#include "core/protect/log_transform.h"

namespace roomcore::audio {
namespace {

std::atomic<std::int64_t> g_alsa_count{0};
std::atomic<std::int64_t> g_jack_count{0};
std::once_flag g_noted;

// The first diagnostic of the process, noted once at debug level: below the log's level, so a
// user's log does not get it on every machine where the libraries speak. The libraries call from
// the thread that probes.
void note_first(const char* library, const std::string& text) {
    std::call_once(g_noted, [&] {
        RC_LOG_DEBUG(enc_log(std::string("声卡探测时音频库的提示只计数，不再输出（") + library +
                             "）：" + text));
    });
}

void on_alsa_diagnostic(const char* file, int line, const char* function, int error,
                        const char* format, ...) {
    ++g_alsa_count;
    char text[512] = {};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string where = std::string(file ? file : "") + ":" + std::to_string(line) + ":(" +
                        (function ? function : "") + ") ";
    if (error != 0)
        where += std::string(snd_strerror(error)) + ": ";
    note_first("ALSA", where + text);
}

void on_jack_diagnostic(const char* text) {
    ++g_jack_count;
    note_first("JACK", text ? text : "");
}

using JackMessageFunction = void (*)(const char*);
using JackSetFunction = void (*)(JackMessageFunction);

}  // namespace

void route_library_diagnostics() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        snd_lib_error_set_handler(&on_alsa_diagnostic);
        // The JACK client library comes with PortAudio's JACK host API where that is built in;
        // it is looked up rather than linked, so a build without it still works.
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
            if (void* symbol = ::dlsym(RTLD_DEFAULT, name))
                reinterpret_cast<JackSetFunction>(symbol)(&on_jack_diagnostic);
        }
    });
}

LibraryDiagnosticCounts library_diagnostic_counts() {
    return {g_alsa_count.load(), g_jack_count.load()};
}

}  // namespace roomcore::audio
