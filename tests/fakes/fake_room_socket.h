#pragma once
// A scriptable platform chat room: a QWebSocketServer on 127.0.0.1 (port chosen by the system) on
// its own thread. It records the handshake headers of every connection and every frame that
// arrives, answers the room login frame (cmd 201) by scenario, and lets a test push frames, close
// a connection with a code, drop it without a close frame, and wait (bounded) for a frame. It keeps
// the newest kFrameWindow frames it received, so a long run (the sandbox) stays small.

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"

QT_BEGIN_NAMESPACE
class QThread;
class QObject;
QT_END_NAMESPACE

namespace roomcore::test {

// How the room answers a login frame.
struct LoginScenario {
    enum class Kind { Accept, NotYet, Refuse, Silence };
    Kind kind = Kind::Accept;
    int errorno = 0;  // for Refuse

    static LoginScenario accept() { return {Kind::Accept, 0}; }
    static LoginScenario not_yet() { return {Kind::NotYet, 0}; }
    static LoginScenario refuse(int errorno) { return {Kind::Refuse, errorno}; }
    static LoginScenario silence() { return {Kind::Silence, 0}; }
};

struct RoomFrameRecord {
    int connection = 0;  // 0 for the first connection, 1 for the second, ...
    std::string text;
    bool binary = false;
    std::chrono::steady_clock::time_point at;
};

struct RoomConnectionRecord {
    std::map<std::string, std::string> headers;  // handshake headers, names as sent
    std::string path;                            // request path with query
    bool ended = false;                          // the connection has gone
    int close_code = -1;                         // the client's close code, -1 before the end
    std::chrono::steady_clock::time_point opened_at;
};

class FakeRoomSocket {
public:
    // How many received frames are kept; older ones are dropped (their indices stay counted).
    static constexpr std::size_t kFrameWindow = 4096;

    // Sees every text frame the room sends with push() (`from_room` true) and every frame it
    // receives from a client (false), on the fake's threads, in order per direction.
    using TrafficObserver = std::function<void(const std::string& text, bool from_room)>;

    // Over TLS (wss) under `tls` when given.
    explicit FakeRoomSocket(const std::optional<ServerIdentity>& tls = std::nullopt);
    ~FakeRoomSocket();
    FakeRoomSocket(const FakeRoomSocket&) = delete;
    FakeRoomSocket& operator=(const FakeRoomSocket&) = delete;

    int port() const { return port_.load(); }
    // "127.0.0.1:PORT", the host part a scheduler answer offers.
    std::string host() const;
    bool secure() const { return secure_; }

    // Answers to login frames, one per connection in turn, the last one again once used up.
    // Default: accept.
    void script_login(std::vector<LoginScenario> scenarios);

    // Sends a text frame on connection `connection` (-1: the newest).
    void push(const std::string& text, int connection = -1);
    // Starts the closing handshake with `code` on a connection (-1: the newest).
    void close(int code, const QString& reason = QString(), int connection = -1);
    // Drops a connection without a close frame (-1: the newest).
    void abort(int connection = -1);

    // Freezes the room: its thread stops until thaw(), so nothing is read, answered or sent on
    // any connection (no frame, no pong) while every socket stays open. Calls that act on a
    // connection wait while the room is frozen; thaw() first. The destructor thaws.
    void freeze();
    void thaw();

    // One observer at a time; an empty function removes it. Set it before traffic starts.
    void observe(TrafficObserver observer);

    // The kept frames (the newest kFrameWindow), oldest first.
    std::vector<RoomFrameRecord> frames() const;
    // Every frame received so far, including the dropped ones: the index the next frame gets.
    std::size_t frame_count() const;
    std::vector<RoomFrameRecord> frames_of(int connection) const;
    std::vector<RoomConnectionRecord> connections() const;
    std::size_t connection_count() const;

    // Waits until a frame satisfying `match` has arrived (counting from frame index `from`, an
    // index as frame_count() gives it);
    // returns it, or nothing when `timeout` passed first.
    std::optional<RoomFrameRecord> wait_for_frame(
        const std::function<bool(const RoomFrameRecord&)>& match, std::chrono::milliseconds timeout,
        std::size_t from = 0) const;
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until connection `connection` has gone.
    bool wait_for_end(int connection, std::chrono::milliseconds timeout) const;

private:
    class Server;
    friend class Server;

    std::unique_ptr<QThread> thread_;
    Server* server_ = nullptr;  // lives on thread_
    std::atomic<int> port_{0};
    bool secure_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<RoomFrameRecord> frames_;
    std::size_t dropped_frames_ = 0;  // index of frames_.front()
    std::shared_ptr<const TrafficObserver> observer_;
    std::vector<RoomConnectionRecord> connections_;
    std::vector<LoginScenario> scenarios_;
    bool frozen_ = false;  // guarded by mutex_
};

}  // namespace roomcore::test
