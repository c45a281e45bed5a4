/*
 * A minimal websocket server on raw POSIX sockets: the constructor binds a loopback port with a
 * small fixed receive buffer and starts accept_loop, which serves one connection at a time.
 * serve() reads the HTTP upgrade request and answers it, then starts a reader thread that parses
 * the client's masked frames at the scripted pace, while the calling thread writes the scripted
 * first answer and the flood. Both threads write through one mutex-guarded lambda, so the bytes of
 * one write never mix with another's. They share counters under mutex_ and notify changed_ on each
 * update, which wakes the wait_for_* methods. The counters are reset on each accept, and stopping_
 * ends every loop.
 */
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
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace roomcore::test {
namespace {

using namespace std::chrono_literals;

// Websocket opcodes the peer sends or recognises; any other opcode from the client is counted as
// data.
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kText = 0x1;
constexpr unsigned char kClose = 0x8;
constexpr unsigned char kPing = 0x9;
constexpr unsigned char kPong = 0xA;
// Largest payload a control frame may carry, used for the biggest pings.
constexpr std::size_t kMostControlPayload = 125;

// The peer's receive window, fixed (the system doubles it for its bookkeeping): what the system
// holds for the peer stays small, so the peer's reads decide what the client can write.
constexpr int kReceiveWindowBytes = 128 << 10;

// Writes all of `bytes`; false once the connection is broken.
bool send_all(int fd, const std::string& bytes) {
    // send may write fewer bytes than asked, so the loop resumes at `at`. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return instead of SIGPIPE, and a zero return also
    // counts as broken.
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
    // First byte: the FIN bit when `last`, then the opcode; frames from the server carry no mask
    // bit.
    header += static_cast<char>((last ? 0x80 : 0x00) | opcode);
    // The length in its shortest form: 7 bits up to 125, then 126 plus 16 bits up to 65535, else
    // 127 plus 64 bits big-endian. E.g. 300 bytes gives 0x7E 0x01 0x2C.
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

// One unfragmented frame: FIN set, then the header and the payload.
std::string whole_frame(unsigned char opcode, const std::string& payload) {
    return frame_header(true, opcode, payload.size()) + payload;
}

// The value of the handshake's Sec-WebSocket-Key header.
std::string websocket_key(const std::string& request) {
    // The header name is found case-insensitively in a lowered copy. tolower keeps the length, so
    // the index found is used on the original request and the key keeps its case. Returns empty
    // when the header is missing.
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
    // The value ends at its line's CRLF.
    const auto end = request.find("\r\n", begin);
    return request.substr(begin, end - begin);
}

std::string accept_value(const std::string& key) {
    // The handshake's accept value: base64 of the SHA-1 of the key with the websocket standard's
    // fixed GUID appended.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
        QCryptographicHash::Sha1);
    return digest.toBase64().toStdString();
}

// Waits up to 100 ms for bytes to read; false when none came.
bool readable(int fd) {
    // The short timeout lets the callers' loops recheck stopping_ about every 100 ms instead of
    // blocking in accept or recv.
    pollfd item{fd, POLLIN, 0};
    return ::poll(&item, 1, 100) > 0;
}

}  // namespace

// The public constructors delegate to the private one, filling in a zero Pace (read at full speed)
// and an empty FrameFlood.
RawRoomPeer::RawRoomPeer(Script script) : RawRoomPeer(std::move(script), Pace{}, FrameFlood()) {}

RawRoomPeer::RawRoomPeer(Script script, Pace read)
    : RawRoomPeer(std::move(script), read, FrameFlood()) {}

RawRoomPeer::RawRoomPeer(Script script, FrameFlood frames)
    : RawRoomPeer(std::move(script), Pace{}, std::move(frames)) {}

RawRoomPeer::RawRoomPeer(Script script, Pace read, FrameFlood frames)
    : script_(std::move(script)), frames_(std::move(frames)) {
    // The pace is kept in atomics so that set_read_pace can change it while a reader thread runs.
    set_read_pace(read);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listening: the connections take it over, and their window scale fits it.
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveWindowBytes,
                 sizeof kReceiveWindowBytes);
    // A zero port lets the system choose a free one; getsockname reads the chosen port back into
    // `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failure of socket, bind, listen or getsockname throws. Connections are served one at a
    // time, so the backlog only holds the ones waiting.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the raw room peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // accept_loop runs until the destructor sets stopping_.
    thread_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set under mutex_ so that a waiter testing it in a changed_ predicate cannot miss
// the notify. The loops in accept_loop, serve and the reader test it after each poll timeout or
// short sleep.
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

// ended_ counts connections over the peer's whole life; the reset on accept leaves it alone.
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

std::size_t RawRoomPeer::messages_received() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::uint64_t RawRoomPeer::message_bytes_received() const {
    std::lock_guard lock(mutex_);
    return message_bytes_;
}

std::uint64_t RawRoomPeer::most_unread_seen() const {
    std::lock_guard lock(mutex_);
    return most_unread_;
}

// Takes effect on the reader's next turn, which reloads both values.
void RawRoomPeer::set_read_pace(Pace pace) {
    pace_bytes_.store(pace.bytes);
    pace_every_ms_.store(pace.every.count());
}

// Returns flood_frames_ as it stands after the wait: empty on a timeout, or when no Frames flood
// has ended on the newest connection.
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
    // The deadline is fixed once. The loop goes on while that time has not passed or fewer than
    // least_frames are written, so either bound alone keeps it going; a broken write, stopping_,
    // the client's close or the cap ends it early.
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
        // A batch ends with the frame that takes it to kWriteBytes or beyond. E.g. 1000-byte
        // payloads make 1004-byte frames, and 66 of them, 66264 bytes, form one write. Frame
        // numbers run on from `written`, so they continue across batches.
        while (bytes.size() < kWriteBytes)
            bytes += whole_frame(kText, frames_.frame(written + frames++));
        broken = !write(bytes);
        if (!broken) {
            written += frames;
            std::lock_guard lock(mutex_);
            sent_ += bytes.size();
        }
    }
    // after_flood follows only an unbroken flood and counts in neither sent_ nor `written`.
    if (!broken && !frames_.after_flood.empty())
        broken = !write(whole_frame(kText, frames_.after_flood));
    // flood_frames_ is set even after a broken write, so wait_for_flood_end wakes in every case.
    std::lock_guard lock(mutex_);
    flood_frames_ = written;
    changed_.notify_all();
    return !broken;
}

// Keeps the bytes of pong answers the client owes, but the reader has not read yet, at or under a
// target that rises linearly with time and stops at most_unread.
template <class Write>
bool RawRoomPeer::grow_the_unread(Write& write, const std::atomic<std::uint64_t>& answers_read) {
    const std::string ping = whole_frame(kPing, std::string(kMostControlPayload, 'p'));
    // The client's answer: the same payload, masked.
    constexpr std::uint64_t kAnswerBytes = 2 + 4 + kMostControlPayload;
    // Each write of 64 pings makes the client owe 64 × 131 = 8384 answer bytes.
    constexpr std::size_t kPingsAWrite = 64;
    std::string pings_run;
    for (std::size_t i = 0; i < kPingsAWrite; ++i)
        pings_run += ping;
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t answers_owed = 0;
    while (!stopping_.load()) {
        {
            std::lock_guard lock(mutex_);
            if (client_closed_ || sent_ >= script_.cap_bytes)
                return true;
        }
        const double elapsed_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // E.g. with unread_growth_per_s at 100000, after 0.5 s the target is 50000, unless
        // most_unread is lower.
        const auto target = std::min<std::uint64_t>(
            script_.most_unread, static_cast<std::uint64_t>(
                                     elapsed_s * static_cast<double>(script_.unread_growth_per_s)));
        const std::uint64_t read = answers_read.load();
        // Clamped at zero when the reader has counted more than was owed.
        const std::uint64_t unread = answers_owed > read ? answers_owed - read : 0;
        {
            std::lock_guard lock(mutex_);
            most_unread_ = std::max(most_unread_, unread);
        }
        // A batch goes out only if it keeps the unread at or under the target, otherwise the loop
        // tries again after 1 ms. E.g. target 50000 and unread 42000: 42000 + 8384 = 50384 is
        // over, so it waits.
        if (unread + kPingsAWrite * kAnswerBytes > target) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        if (!write(pings_run))
            return false;
        answers_owed += kPingsAWrite * kAnswerBytes;
        std::lock_guard lock(mutex_);
        sent_ += pings_run.size();
    }
    // Stopping, the client's close and the cap all return true; only a failed write returns false.
    return true;
}

void RawRoomPeer::accept_loop() {
    while (!stopping_.load()) {
        if (!readable(listen_fd_))
            continue;
        // Only after serve returns is the next connection accepted.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            // Per-connection state is reset before serving, so the getters describe the newest
            // connection.
            std::lock_guard lock(mutex_);
            sent_ = 0;
            most_unread_ = 0;
            close_code_ = -1;
            messages_ = 0;
            message_bytes_ = 0;
            first_frame_ = false;
            client_closed_ = false;
            flood_frames_.reset();
        }
        serve(fd);
        ::close(fd);
        // ended_ rises only after the socket is closed, so wait_for_ended returns once the
        // connection is gone.
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
}

void RawRoomPeer::serve(int fd) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the request's headers, rechecking stopping_ between
    // polls; a closed or failed connection ends serve with no reply.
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
    // The handshake reply; if it cannot be written, serve ends before any reader thread exists.
    if (!write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
               "Upgrade\r\nSec-WebSocket-Accept: " +
               accept_value(websocket_key(request)) + "\r\n\r\n")) {
        return;
    }

    // The client's frames (masked, as RFC 6455 wants them), read at the pace.
    std::atomic<bool> reading_done{false};
    // Bytes of pong frames read, header and mask included, compared in grow_the_unread with the
    // answers it made the client owe.
    std::atomic<std::uint64_t> answer_bytes_read{0};
    // Set for PingsNeverReading so the reader stops taking bytes from the socket.
    std::atomic<bool> reading_paused{false};
    std::thread reader([&] {
        std::vector<char> chunk(64 << 10);
        std::string in;  // what is not yet a whole frame
        auto next_read = std::chrono::steady_clock::now();
        bool broken = false;
        while (!broken && !reading_done.load() && !stopping_.load()) {
            const std::chrono::milliseconds every(pace_every_ms_.load());
            if (reading_paused.load()) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            // Unpaced, the budget is the chunk size and one blocking recv is made once poll
            // reports data.
            std::size_t budget = chunk.size();
            if (every.count() > 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now < next_read) {
                    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
                        next_read - now, std::chrono::nanoseconds(20ms)));
                    continue;
                }
                // Moves the schedule one step on, but never more than one step behind now, so
                // after a stall of any length only a couple of reads follow back to back, not one
                // for each missed step.
                next_read = std::max(next_read + every, now - every);
                // At a pace the step's budget is pace_bytes_; a zero budget reads nothing that
                // step.
                budget = pace_bytes_.load();
            } else if (!readable(fd)) {
                continue;
            }
            // One read at full speed; at a pace, the step's bytes or what is there.
            for (std::size_t taken = 0; taken < budget;) {
                // Paced reads do not block: a step takes what has arrived, up to the budget, and
                // EAGAIN ends it. A zero return or any other error marks the connection broken.
                const ssize_t n = ::recv(fd, chunk.data(), std::min(chunk.size(), budget - taken),
                                         every.count() > 0 ? MSG_DONTWAIT : 0);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    break;
                if (n <= 0) {
                    broken = true;
                    break;
                }
                in.append(chunk.data(), static_cast<std::size_t>(n));
                taken += static_cast<std::size_t>(n);
                if (every.count() == 0)
                    break;
            }
            // Parses as many whole frames as `in` holds; a partial frame waits for the next turn.
            // The counts gather locally and are published once under mutex_.
            std::size_t messages = 0;
            std::uint64_t message_bytes = 0;
            bool data = false;
            int close_code = -1;
            bool closed = false;
            std::size_t at = 0;
            for (;;) {
                const auto* frame = reinterpret_cast<const unsigned char*>(in.data() + at);
                const std::size_t left = in.size() - at;
                // Each part must be present before it is read: the 2 header bytes, then the
                // extended length, then the mask, then the payload.
                if (left < 2)
                    break;
                const unsigned char opcode = frame[0] & 0x0F;
                std::uint64_t size = frame[1] & 0x7F;
                std::size_t head = 2;
                if (size == 126) {
                    if (left < 4)
                        break;
                    size = (std::uint64_t{frame[2]} << 8) | frame[3];
                    head = 4;
                } else if (size == 127) {
                    if (left < 10)
                        break;
                    size = 0;
                    for (int i = 0; i < 8; ++i)
                        size = (size << 8) | frame[2 + i];
                    head = 10;
                }
                const bool masked = (frame[1] & 0x80) != 0;
                // The 4-byte mask key follows the length and counts in the header only when the
                // mask bit is set.
                const unsigned char* mask = frame + head;
                if (masked)
                    head += 4;
                if (left < head + size)
                    break;
                at += head + size;
                // Ping and close payloads are unmasked because they are used: a pong echoes the
                // ping's payload, and a close code is the first two bytes, big-endian.
                if (opcode == kPing || opcode == kClose) {
                    std::string payload(size, '\0');
                    for (std::uint64_t i = 0; i < size; ++i)
                        payload[i] =
                            static_cast<char>(frame[head + i] ^ (masked ? mask[i % 4] : 0));
                    if (opcode == kPing) {
                        // The pong goes out through the shared writer, between the flood's writes;
                        // a failure here is not checked.
                        write(whole_frame(kPong, payload));
                    } else {
                        if (payload.size() >= 2) {
                            close_code = (static_cast<unsigned char>(payload[0]) << 8) |
                                         static_cast<unsigned char>(payload[1]);
                        }
                        closed = true;
                    }
                } else if (opcode == kPong) {
                    // Pongs count header, mask and payload, matching kAnswerBytes in
                    // grow_the_unread.
                    answer_bytes_read += head + size;
                } else {
                    // Any other opcode is data: payload bytes count for each frame, and a message
                    // counts only on a frame with FIN set, so a fragmented message counts once.
                    data = true;
                    message_bytes += size;
                    if ((frame[0] & 0x80) != 0)
                        ++messages;
                }
            }
            in.erase(0, at);
            std::lock_guard lock(mutex_);
            messages_ += messages;
            message_bytes_ += message_bytes;
            // Only a data frame sets first_frame_; pings and pongs do not release the first
            // answer.
            first_frame_ = first_frame_ || data;
            if (close_code >= 0)
                close_code_ = close_code;
            client_closed_ = client_closed_ || closed;
            changed_.notify_all();
        }
        // However the reader ends (a broken socket, reading_done or stopping_), client_closed_ is
        // set, which ends the writing side's loops and its wait below.
        std::lock_guard lock(mutex_);
        client_closed_ = true;
        changed_.notify_all();
    });

    bool broken = false;
    if (!script_.first_answer.empty()) {
        std::unique_lock lock(mutex_);
        // Waits up to 10 s for the client's first data frame or its leaving; after a timeout the
        // answer is written anyway.
        changed_.wait_for(lock, 10s, [this] { return first_frame_ || client_closed_; });
        lock.unlock();
        broken = !write(whole_frame(kText, script_.first_answer));
    }
    if (script_.flood == Flood::Frames && !broken)
        broken = !flood_frames(write);
    if (script_.flood == Flood::PingsGrowingTheUnread && !broken)
        broken = !grow_the_unread(write, answer_bytes_read);
    // The two ping floods share the loop below: PingsNeverReading uses empty 2-byte pings, Pings
    // uses 127-byte frames with 125 bytes of payload.
    const bool pings = script_.flood == Flood::PingsNeverReading || script_.flood == Flood::Pings;
    reading_paused.store(script_.flood == Flood::PingsNeverReading);
    // Each write is one fragment, or a run of pings of about the same size.
    const std::string ping = whole_frame(
        kPing, std::string(script_.flood == Flood::Pings ? kMostControlPayload : 0, 'p'));
    std::string pings_run;
    // One write holds as many pings as fit in fragment_bytes. E.g. with the default 1 MiB and
    // 127-byte pings that is 8256 pings, 1048512 bytes.
    for (std::size_t i = 0; pings && i < script_.fragment_bytes / ping.size(); ++i)
        pings_run += ping;
    // Only EndlessMessage uses the fragment.
    const std::string fragment(pings ? 0 : script_.fragment_bytes, 'x');
    bool first = true;
    // Runs only for EndlessMessage, PingsNeverReading and Pings. The cap is checked before each
    // write, so sent_ may pass cap_bytes by up to one write.
    while (!broken && !stopping_.load() && script_.flood != Flood::Nothing &&
           script_.flood != Flood::Frames && script_.flood != Flood::PingsGrowingTheUnread) {
        {
            std::lock_guard lock(mutex_);
            if (client_closed_ || sent_ >= script_.cap_bytes)
                break;
        }
        if (pings) {
            broken = !write(pings_run);
        } else {
            // A text frame without FIN first, then continuations, none of them final, so the
            // message never completes.
            broken = !write(frame_header(false, first ? kText : kContinuation, fragment.size()) +
                            fragment);
            first = false;
        }
        if (!broken) {
            std::lock_guard lock(mutex_);
            // For fragments only the payload counts toward the cap; for pings, the whole frames.
            sent_ += pings ? pings_run.size() : fragment.size();
        }
    }
    // Reading resumes so that the client's close frame can be seen.
    reading_paused.store(false);
    // Wait for the client to leave (or the test to end), then answer its close and go.
    if (!broken) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return client_closed_ || stopping_.load(); });
    }
    if (!broken) {
        // The close reply echoes the client's code, or has an empty payload when the client sent
        // no code.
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
