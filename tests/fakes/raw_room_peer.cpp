#include "tests/fakes/raw_room_peer.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;

// Writes all of `bytes`; false once the connection is broken.
bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The header of an unmasked frame from the server.
std::string frame_header(bool last, unsigned char opcode, std::uint64_t size) {
    std::string header;
    header += static_cast<char>((last ? 0x80 : 0x00) | opcode);
    if (size < 126) {
        header += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        header += static_cast<char>(126);
        header += static_cast<char>(size >> 8);
        header += static_cast<char>(size & 0xFF);
    } else {
        header += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header += static_cast<char>((size >> shift) & 0xFF);
    }
    return header;
}

std::string whole_frame(unsigned char opcode, const std::string& payload) {
    return frame_header(true, opcode, payload.size()) + payload;
}

// The value of the handshake's Sec-WebSocket-Key header.
std::string websocket_key(const std::string& request) {
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string name = "sec-websocket-key:";
    const auto at = lower.find(name);
    if (at == std::string::npos)
        return {};
    std::size_t begin = at + name.size();
    while (begin < request.size() && request[begin] == ' ')
        ++begin;
    const auto end = request.find("\r\n", begin);
    return request.substr(begin, end - begin);
}

std::string accept_value(const std::string& key) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
        QCryptographicHash::Sha1);
    return digest.toBase64().toStdString();
}

// Waits up to 100 ms for bytes to read; false when none came.
bool readable(int fd) {
    pollfd item{fd, POLLIN, 0};
    return ::poll(&item, 1, 100) > 0;
}

}  // namespace

RawRoomPeer::RawRoomPeer(Script script) : RawRoomPeer(std::move(script), FrameFlood()) {}

RawRoomPeer::RawRoomPeer(Script script, FrameFlood frames)
    : script_(std::move(script)), frames_(std::move(frames)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the raw room peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
}

RawRoomPeer::~RawRoomPeer() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    changed_.notify_all();
    thread_.join();
    ::close(listen_fd_);
}

std::string RawRoomPeer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

bool RawRoomPeer::wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_ >= n; });
}

std::uint64_t RawRoomPeer::flood_sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

int RawRoomPeer::client_close_code() const {
    std::lock_guard lock(mutex_);
    return close_code_;
}

std::optional<std::uint64_t> RawRoomPeer::wait_for_flood_end(
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return flood_frames_.has_value(); });
    return flood_frames_;
}

template <class Write>
bool RawRoomPeer::flood_frames(Write& write) {
    // Frames go out in writes of about 64 KiB, each counted once it is written whole.
    constexpr std::size_t kWriteBytes = 64 * 1024;
    const auto end = std::chrono::steady_clock::now() + frames_.flood_for;
    std::uint64_t written = 0;
    std::string bytes;
    bool broken = false;
    while (!broken && !stopping_.load() &&
           (std::chrono::steady_clock::now() < end || written < frames_.least_frames)) {
        {
            std::lock_guard lock(mutex_);
            if (client_closed_ || sent_ >= script_.cap_bytes)
                break;
        }
        bytes.clear();
        std::uint64_t frames = 0;
        while (bytes.size() < kWriteBytes)
            bytes += whole_frame(kText, frames_.frame(written + frames++));
        broken = !write(bytes);
        if (!broken) {
            written += frames;
            std::lock_guard lock(mutex_);
            sent_ += bytes.size();
        }
    }
    if (!broken && !frames_.after_flood.empty())
        broken = !write(whole_frame(kText, frames_.after_flood));
    std::lock_guard lock(mutex_);
    flood_frames_ = written;
    changed_.notify_all();
    return !broken;
}

void RawRoomPeer::accept_loop() {
    while (!stopping_.load()) {
        if (!readable(listen_fd_))
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            sent_ = 0;
            close_code_ = -1;
            first_frame_ = false;
            client_closed_ = false;
            flood_frames_.reset();
        }
        serve(fd);
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
}

void RawRoomPeer::serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (stopping_.load())
            return;
        if (!readable(fd))
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::mutex write_mutex;  // whole frames only: pongs go between fragments
    auto write = [&](const std::string& bytes) {
        std::lock_guard lock(write_mutex);
        return send_all(fd, bytes);
    };
    if (!write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
               "Upgrade\r\nSec-WebSocket-Accept: " +
               accept_value(websocket_key(request)) + "\r\n\r\n")) {
        return;
    }

    // The client's frames (masked, as RFC 6455 wants them).
    std::atomic<bool> reading_done{false};
    std::atomic<bool> reading_paused{false};
    std::thread reader([&] {
        std::vector<unsigned char> in;
        while (!reading_done.load() && !stopping_.load()) {
            if (reading_paused.load()) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            if (!readable(fd))
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.insert(in.end(), buffer, buffer + n);
            for (;;) {
                if (in.size() < 2)
                    break;
                const unsigned char opcode = in[0] & 0x0F;
                std::uint64_t size = in[1] & 0x7F;
                std::size_t at = 2;
                if (size == 126) {
                    if (in.size() < 4)
                        break;
                    size = (std::uint64_t{in[2]} << 8) | in[3];
                    at = 4;
                } else if (size == 127) {
                    if (in.size() < 10)
                        break;
                    size = 0;
                    for (int i = 0; i < 8; ++i)
                        size = (size << 8) | in[2 + i];
                    at = 10;
                }
                const bool masked = (in[1] & 0x80) != 0;
                const std::size_t mask_at = at;
                if (masked)
                    at += 4;
                if (in.size() < at + size)
                    break;
                std::string payload(size, '\0');
                for (std::uint64_t i = 0; i < size; ++i) {
                    const unsigned char key = masked ? in[mask_at + i % 4] : 0;
                    payload[i] = static_cast<char>(in[at + i] ^ key);
                }
                in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at + size));
                std::lock_guard lock(mutex_);
                if (opcode == kPing) {
                    write(whole_frame(kPong, payload));
                } else if (opcode == kClose) {
                    if (payload.size() >= 2) {
                        close_code_ = (static_cast<unsigned char>(payload[0]) << 8) |
                                      static_cast<unsigned char>(payload[1]);
                    }
                    client_closed_ = true;
                } else if (opcode != kPong) {
                    first_frame_ = true;
                }
                changed_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        client_closed_ = true;
        changed_.notify_all();
    });

    bool broken = false;
    if (!script_.first_answer.empty()) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return first_frame_ || client_closed_; });
        lock.unlock();
        broken = !write(whole_frame(kText, script_.first_answer));
    }
    if (script_.flood == Flood::Frames && !broken)
        broken = !flood_frames(write);
    const bool pings = script_.flood == Flood::PingsNeverReading;
    reading_paused.store(pings);
    // Each write is one fragment, or a run of empty pings of the same size.
    std::string pings_run;
    for (std::size_t i = 0; pings && i < script_.fragment_bytes / 2; ++i)
        pings_run += whole_frame(kPing, {});
    const std::string fragment(pings ? 0 : script_.fragment_bytes, 'x');
    bool first = true;
    while (script_.flood != Flood::Frames && !broken && !stopping_.load()) {
        {
            std::lock_guard lock(mutex_);
            if (client_closed_ || sent_ >= script_.cap_bytes)
                break;
        }
        if (pings) {
            broken = !write(pings_run);
        } else {
            broken = !write(frame_header(false, first ? kText : kContinuation, fragment.size()) +
                            fragment);
            first = false;
        }
        if (!broken) {
            std::lock_guard lock(mutex_);
            sent_ += pings ? pings_run.size() : fragment.size();
        }
    }
    reading_paused.store(false);
    // Wait for the client to leave (or the test to end), then answer its close and go.
    if (!broken) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [this] { return client_closed_ || stopping_.load(); });
    }
    if (!broken) {
        const int code = client_close_code();
        const std::string payload =
            code > 0 ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}
                     : std::string();
        write(whole_frame(kClose, payload));
    }
    ::shutdown(fd, SHUT_WR);
    reading_done.store(true);
    reader.join();
}

}  // namespace roomcore::test
