#pragma once
// Shared set-up of the fuzz programs: installation settings with fixed test keys and the default
// settings record, made once per process, and a check that stops the run with a message.

#include <cstdio>
#include <cstdlib>
#include <string_view>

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

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace roomcore::fuzz
