#pragma once
// What the sound libraries say while they probe for devices. On a machine without a sound card
// ALSA and the JACK client library (both reached through PortAudio and SDL) print a hundred lines
// or more on the error output at every probe; here they are taken off it and only counted, so the
// console and the log stay readable.

#include <cstdint>

namespace roomcore::audio {

// Installs the handlers once per process: ALSA's error handler, and JACK's error and information
// functions when the JACK client library is loaded. Call it before the first probe, while no
// other thread uses the libraries.
void route_library_diagnostics();

// How many diagnostics each library gave since the handlers were installed.
struct LibraryDiagnosticCounts {
    std::int64_t alsa = 0;
    std::int64_t jack = 0;
};
LibraryDiagnosticCounts library_diagnostic_counts();

}  // namespace roomcore::audio
