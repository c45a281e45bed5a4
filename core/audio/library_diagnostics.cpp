#include "core/audio/library_diagnostics.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace roomcore::audio {
namespace {

std::atomic<std::int64_t> g_alsa_count{0};
std::atomic<std::int64_t> g_jack_count{0};

// Counted, not kept: on a machine without a sound card it is the same hundred lines of probing
// at every probe, and the program logs its own failures to open or play on a device. The
// libraries call from the thread that probes.
void on_alsa_diagnostic(const char*, int, const char*, int, const char*, ...) {
    ++g_alsa_count;
}

void on_jack_diagnostic(const char*) {
    ++g_jack_count;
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
