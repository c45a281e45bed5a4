#pragma once
// Audio generated for tests: WAV in code, MP3 through Debian's `lame`.

#include <string>

namespace roomcore::test {

// A mono 16-bit PCM WAV file of a sine tone.
std::string make_wav(double seconds, int rate_hz = 22050, double frequency_hz = 440.0);
// A tone of that length encoded as MP3 by `lame` (made once per length and kept for the process).
std::string make_mp3(double seconds);

}  // namespace roomcore::test
