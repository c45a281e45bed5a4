/*
 * Writes an ALSA configuration of three file-backed PCMs into one temporary folder per process and
 * points ALSA_CONFIG_PATH at it. It also drains the FIFO behind device A on a background thread,
 * counting all bytes and the non-zero ones. install_alsa_test_devices has to run before any audio
 * library reads the configuration. FifoReader opens the FIFO without blocking, so it can be
 * created before any writer exists, and it stops once the writer closes.
 */
#include "tests/audio/alsa_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/test_env.h"

namespace roomcore::test {
namespace fs = std::filesystem;

namespace {

// Created on first call and never deleted, so every path handed out here stays valid until the
// process exits.
TempDir& alsa_folder() {
    static auto* folder = new TempDir();  // lives as long as the process
    return *folder;
}

// Builds one pcm block: playback goes to the null slave while the raw samples are copied to
// `file`. The hint line is added only for a non-null description, so device B gets none.
std::string file_device(const char* name, const fs::path& file, const char* description) {
    std::string text = std::string("pcm.") + name + " {\n    type file\n    slave.pcm \"null\"\n";
    text += "    file \"" + file.string() + "\"\n    format \"raw\"\n";
    if (description)
        text += std::string("    hint { show on description \"") + description + "\" }\n";
    return text + "}\n";
}

}  // namespace

fs::path alsa_fifo_a() {
    return alsa_folder() / "device_a.fifo";
}

void install_alsa_test_devices() {
    const fs::path conf = alsa_folder() / "asound.conf";
    ::mkfifo(alsa_fifo_a().c_str(), 0600);
    std::ofstream out(conf);
    out << file_device(kAlsaDeviceA, alsa_fifo_a(), "QRX test device A");
    out << file_device(kAlsaDeviceB, alsa_folder() / "device_b.raw", nullptr);
    // The `!` makes this definition replace the system's default PCM, so anything played to
    // "default" lands in default.raw.
    out << "pcm.!default {\n    type file\n    slave.pcm \"null\"\n    file \""
        << (alsa_folder() / "default.raw").string() << "\"\n    format \"raw\"\n}\n";
    out.close();
    // The system configuration comes first and ours is read on top of it; the final 1 overwrites
    // any earlier value of the variable.
    const std::string path = "/usr/share/alsa/alsa.conf:" + conf.string();
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

FifoReader::FifoReader() {
    // With O_NONBLOCK the open succeeds even when no writer exists yet; on failure fd_ stays -1
    // and run returns at once.
    fd_ = ::open(alsa_fifo_a().c_str(), O_RDONLY | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

FifoReader::~FifoReader() {
    // run checks stop_ at least once per 50 ms poll, so join waits about that long at most.
    stop_.store(true);
    thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void FifoReader::run() {
    if (fd_ < 0)
        return;
    bool writer_seen = false;
    char buffer[65536];
    while (!stop_.load()) {
        pollfd pfd{fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop request goes unseen; timeouts and poll errors
        // just loop again.
        if (::poll(&pfd, 1, 50) <= 0)
            continue;
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            writer_seen = true;
            bytes_ += static_cast<std::size_t>(got);
            std::size_t non_zero = 0;
            for (ssize_t i = 0; i < got; ++i)
                non_zero += buffer[i] != 0;
            non_zero_ += non_zero;
        } else if (got == 0 && writer_seen) {
            closed_.store(true);
            return;
        } else if (got == 0) {
            ::usleep(10000);  // no writer yet
        }
    }
}

// Checks closed_ every 10 ms and returns its value one last time, so a close just before the
// deadline still counts.
bool FifoReader::wait_closed(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!closed_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return closed_.load();
}

}  // namespace roomcore::test
