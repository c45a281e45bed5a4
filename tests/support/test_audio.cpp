/*
 * Builds test audio in memory. make_wav writes a RIFF header followed by 16-bit little-endian sine
 * samples. make_mp3 writes such a WAV into a temporary folder, runs lame on it, and caches the
 * encoded bytes per length under a mutex.
 */
#include "tests/support/test_audio.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/child_program.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string make_wav(double seconds, int rate_hz, double frequency_hz) {
    // The sample count is truncated: 0.5 s at 22050 Hz gives 11025 samples and 22050 data bytes.
    // The RIFF size field is 36 bytes more, covering the header bytes that follow it up to the
    // data.
    const auto samples = static_cast<std::uint32_t>(seconds * rate_hz);
    const std::uint32_t data_bytes = samples * 2;
    std::string wav = "RIFF";
    put_le(wav, 36 + data_bytes, 4);
    wav += "WAVEfmt ";
    put_le(wav, 16, 4);
    put_le(wav, 1, 2);  // PCM
    put_le(wav, 1, 2);  // mono
    put_le(wav, static_cast<std::uint32_t>(rate_hz), 4);
    put_le(wav, static_cast<std::uint32_t>(rate_hz) * 2, 4);
    put_le(wav, 2, 2);
    put_le(wav, 16, 2);
    wav += "data";
    put_le(wav, data_bytes, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // An amplitude of 12000 stays inside the int16 range, so the cast cannot overflow; masking
        // keeps the two's-complement sample in the low 16 bits.
        const double value = 12000.0 * std::sin(2.0 * M_PI * frequency_hz * i / rate_hz);
        put_le(wav, static_cast<std::uint32_t>(static_cast<std::int16_t>(value)) & 0xFFFF, 2);
    }
    return wav;
}

std::string make_mp3(double seconds) {
    static std::mutex mutex;
    static std::map<double, std::string> made;
    std::lock_guard lock(mutex);
    if (const auto found = made.find(seconds); found != made.end())
        return found->second;
    TempDir work;
    {
        std::ofstream wav(work / "tone.wav", std::ios::binary);
        wav << make_wav(seconds, 44100);
    }
    if (run_program(
            {"lame", "--quiet", (work / "tone.wav").string(), (work / "tone.mp3").string()}) != 0)
        throw std::runtime_error("lame failed (is Debian's lame installed?)");
    std::ifstream in(work / "tone.mp3", std::ios::binary);
    std::string mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    made[seconds] = mp3;
    return mp3;
}

}  // namespace roomcore::test
