#pragma once
// Named ALSA test devices for PortAudio and SDL's ALSA driver: each is a PCM of `type file` that
// writes what is played to a file of its own. The configuration is written to a folder of the test
// process and named by ALSA_CONFIG_PATH (after the system's own configuration) before any audio
// library reads it.
//
// "qrx_test_a" writes into a FIFO (read by FifoReader; an idle open device writes silence as fast
// as it can, so a regular file would grow without bound), "qrx_test_b" into a regular file, and
// "default" into another regular file.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace roomcore::test {

inline constexpr const char* kAlsaDeviceA = "qrx_test_a";
inline constexpr const char* kAlsaDeviceB = "qrx_test_b";

void install_alsa_test_devices();
std::filesystem::path alsa_fifo_a();

// Reads the FIFO of device A on a thread of its own until the writer closes it (or stop()).
class FifoReader {
public:
    FifoReader();
    ~FifoReader();
    // Waits (bounded) until the writer has closed the FIFO.
    bool wait_closed(int timeout_ms);
    std::size_t bytes() const { return bytes_.load(); }
    std::size_t non_zero_bytes() const { return non_zero_.load(); }

private:
    void run();
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> non_zero_{0};
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace roomcore::test
