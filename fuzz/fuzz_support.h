#pragma once
// Shared set-up of the fuzz programs: installation settings with fixed test keys and the default
// settings record, made once per process, and a check that stops the run with a message.

#include <cstdio>
#include <cstdlib>

namespace roomcore::fuzz {

// Installs fixed installation settings (keys of the right lengths, every host on a closed
// loopback port) and the default settings record. Idempotent.
void set_up_once();

// Stops the run (libFuzzer keeps the input) when `ok` is false.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace roomcore::fuzz
