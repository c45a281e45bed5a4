// The fast room pusher: a minimal websocket server on 127.0.0.1 that plays the platform's chat
// room for one bot connection. It answers the room login, then writes the corpus frames, encoded
// as websocket frames before the clock starts, as fast as the socket takes them, and a final
// marker gift. The clock stops when the bot's acknowledgement of the marker arrives.
//
//   room_pusher <corpus.jsonl> <frames> <result file>
//
// It prints "port N" on its standard output once it listens, and writes one result line to the
// result file at the end. Kicks of the bot (cmd 801) are left out: they would stop it mid-run.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kMarker =
    R"({"cmd":601,"offset":1,"msgId":"bench-end","rpt":0,"content":{"pvalue":1,"senderid":1,)"
    R"("time":1,"content":{"giftid":1,"num":1,"giftname":"g","sendername":"s","receiverid":1,)"
    R"("senderrichlevel":0,"roomid":100100,"receiverkgid":1,"receivername":"r"}}})";

void append_frame(std::string& out, std::string_view text) {
    out += static_cast<char>(0x81);  // final text frame, not masked
    const std::size_t n = text.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((n >> shift) & 0xFF);
    }
    out += text;
}

std::string accept_key(const std::string& key) {
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    unsigned char encoded[64] = {};
    EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return reinterpret_cast<const char*>(encoded);
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the client's frames (masked) and hands each text payload to `on_text`. Bytes already
// read stay in the buffer behind an offset until the next read, so that many small frames in one
// read cost no copying of the rest.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    template <class F>
    bool next(F&& on_text) {
        for (;;) {
            const std::string_view rest = std::string_view(buffer_).substr(start_);
            if (rest.size() >= 2) {
                const auto b = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
                const int opcode = b(0) & 0x0F;
                const bool masked = b(1) & 0x80;
                std::size_t length = b(1) & 0x7F;
                std::size_t at = 2;
                if (length == 126) {
                    if (rest.size() < 4)
                        goto more;
                    length = (b(2) << 8) | b(3);
                    at = 4;
                } else if (length == 127) {
                    if (rest.size() < 10)
                        goto more;
                    length = 0;
                    for (int i = 0; i < 8; ++i)
                        length = (length << 8) | b(2 + static_cast<std::size_t>(i));
                    at = 10;
                }
                {
                    const std::size_t mask_at = at;
                    if (masked)
                        at += 4;
                    if (rest.size() >= at + length) {
                        std::string payload(rest.substr(at, length));
                        if (masked) {
                            for (std::size_t i = 0; i < payload.size(); ++i)
                                payload[i] = static_cast<char>(payload[i] ^ rest[mask_at + i % 4]);
                        }
                        start_ += at + length;
                        if (opcode == 8)
                            return false;
                        if (opcode == 1 || opcode == 2 || opcode == 0)
                            on_text(payload);
                        return true;
                    }
                }
            }
        more:
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void put_back(std::string bytes) {
        buffer_ = std::move(bytes);
        start_ = 0;
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <corpus.jsonl> <frames> <result file>\n", argv[0]);
        return 2;
    }
    const std::size_t limit = std::stoul(argv[2]);
    std::string encoded;
    std::size_t frames = 0;
    {
        std::ifstream in(argv[1]);
        // Room for the whole corpus at once: each line gains at most a 10-byte frame head.
        std::error_code size_error;
        const auto corpus_bytes = std::filesystem::file_size(argv[1], size_error);
        if (!size_error)
            encoded.reserve(corpus_bytes + std::min<std::size_t>(limit, corpus_bytes) * 10);
        std::string line;
        while (frames < limit && std::getline(in, line)) {
            if (line.starts_with(R"({"cmd":801,)"))
                continue;
            append_frame(encoded, line);
            ++frames;
        }
        append_frame(encoded, kMarker);
    }

    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t address_size = sizeof address;
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 4) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) {
        std::perror("accept");
        return 1;
    }
    // The upgrade request.
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 1;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    std::string key;
    for (const char* name : {"Sec-WebSocket-Key: ", "sec-websocket-key: "}) {
        if (const auto at = request.find(name); at != std::string::npos) {
            const auto start = at + std::strlen(name);
            key = request.substr(start, request.find("\r\n", start) - start);
        }
    }
    const std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept_key(key) + "\r\n\r\n";
    write_all(fd, reply.data(), reply.size());

    FrameReader reader(fd);
    reader.put_back(request.substr(head_end));
    // The room login (cmd 201) is accepted.
    bool logged_in = false;
    while (!logged_in) {
        if (!reader.next([&](const std::string& text) {
                logged_in = text.find("\"cmd\":201") != std::string::npos ||
                            text.find("\"cmd\": 201") != std::string::npos;
            })) {
            std::fprintf(stderr, "the bot left before its login\n");
            return 1;
        }
    }
    std::string answer;
    append_frame(answer, R"({"cmd":901,"content":{"status":1,"type":1}})");
    write_all(fd, answer.data(), answer.size());
    // Give the bot the moment its login handling takes (history writer and send loop start).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> acknowledged{false};
    std::chrono::steady_clock::time_point acknowledged_at;
    std::size_t bot_frames = 0;
    std::thread listener([&] {
        while (reader.next([&](const std::string& text) {
            ++bot_frames;
            if (!acknowledged && text.find("bench-end") != std::string::npos) {
                acknowledged_at = std::chrono::steady_clock::now();
                acknowledged = true;
            }
        })) {
            if (acknowledged)
                break;
        }
    });
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool written = write_all(fd, encoded.data(), encoded.size());
    const double push_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    listener.join();
    const double total_s =
        acknowledged ? std::chrono::duration<double>(acknowledged_at - start).count() : -1.0;
    std::ofstream(argv[3]) << frames << " " << total_s << " " << push_s << " " << (written ? 1 : 0)
                           << "\n";
    ::close(fd);
    ::close(server);
    return acknowledged ? 0 : 1;
}
