#pragma once
// The room websocket client: Qt's QWebSocket on its own I/O thread, wrapped into the blocking shape
// the connection code is written against. connect() makes the handshake and starts the client
// thread, which runs run(); run() reads frames with read_step() and hands each one to
// received_message(); terminate() reports the end to closed() and releases the socket. Every send
// and close on one connection is serialised by one lock.

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QWebSocket;
class QThread;
QT_END_NAMESPACE

namespace roomcore {

using HandshakeHeaders = std::vector<std::pair<std::string, std::string>>;

class WsClientBase : public std::enable_shared_from_this<WsClientBase> {
public:
    // Close code reported to closed() when the connection ended without a close frame.
    static constexpr int kAbnormalClose = 1006;

    WsClientBase(std::string url, double heartbeat_freq_s, HandshakeHeaders headers);
    virtual ~WsClientBase();
    WsClientBase(const WsClientBase&) = delete;
    WsClientBase& operator=(const WsClientBase&) = delete;

    // The handshake, bounded by the handshake time-out. Throws Failure when no connection is made
    // (refused, failed upgrade, time-out). On success the client thread starts and runs run().
    void connect();
    // Blocks until the client thread has ended (at once when it never started).
    void wait_until_ended();

    // The connection has ended in both directions (the socket is closed).
    bool terminated() const { return terminated_.load(); }
    // One read: waits for the next event of the socket. A frame goes to received_message() and the
    // result is true; the end of the connection or a socket failure (reported to
    // unhandled_error() first) gives false.
    bool read_step();
    // Sends one frame, under the connection's lock. Throws Failure (ConnectionError) when the
    // socket is closed or refuses the frame.
    void send(std::string_view payload, bool binary = false);
    // Starts the closing handshake, under the connection's lock. A close on a connection that is
    // already closing does nothing more; on a released socket it throws Failure.
    void close(int code = 1000, const std::string& reason = std::string());
    // Reports the end to closed(code, reason) and then, also when closed() failed, closes the
    // socket for good.
    void terminate();
    // Marks the connection as ended by the peer and closes the socket at once, without a closing
    // handshake (the heartbeat's reaction to a failed write).
    void set_peer_ended() { peer_ended_.store(true); }
    void close_now();

    // Sends a websocket ping, under the connection's lock; the peer's pong counts as something
    // heard. Throws Failure (ConnectionError) like send().
    void ping();
    // Milliseconds since the last frame or pong arrived (since the handshake before the first).
    std::int64_t silent_ms() const;

    const std::string& url() const { return url_; }
    double heartbeat_freq_s() const { return heartbeat_freq_s_; }
    const HandshakeHeaders& handshake_headers() const { return headers_; }

    // Tests: the bound of the handshake (10 s unless changed).
    static void set_handshake_timeout_for_tests(std::chrono::milliseconds timeout);

protected:
    // Body of the client thread. The default sends nothing: opened(), reads until the end,
    // terminate().
    virtual void run();
    virtual void opened() {}
    virtual void received_message(const std::string& payload, bool binary) {}
    virtual void closed(int code, const std::string& reason) {}
    virtual void unhandled_error(const std::string& description) {}
    // Starts the client thread with `body`. The derived connection decides how its worker threads
    // are started and counted; a failure that leaves `body` must end only that thread.
    virtual void start_client_thread(std::function<void()> body) = 0;

private:
    enum class EventKind { Connected, Frame, Error, Disconnected };
    struct Event {
        EventKind kind = EventKind::Frame;
        std::string data;  // frame payload or error description
        bool binary = false;
        int code = 0;
    };
    class IoThread;
    friend class IoThread;

    void push_event(Event event);
    void release_socket();  // aborts the socket and ends the I/O thread; idempotent

    const std::string url_;
    const double heartbeat_freq_s_;
    const HandshakeHeaders headers_;

    std::mutex send_mutex_;         // the connection's lock around every send and close
    IoThread* io_ = nullptr;        // guarded by send_mutex_
    QWebSocket* socket_ = nullptr;  // lives on io_; guarded by send_mutex_
    bool closing_ = false;          // guarded by send_mutex_

    std::mutex events_mutex_;
    std::condition_variable events_ready_;
    std::deque<Event> events_;
    bool connected_ = false;  // handshake done; guarded by events_mutex_
    bool failed_ = false;     // handshake failed; guarded by events_mutex_
    std::string failure_;     // guarded by events_mutex_

    void heard();

    std::atomic<std::int64_t> last_heard_ms_{0};  // steady clock
    std::atomic<bool> terminated_{false};
    std::atomic<bool> peer_ended_{false};
    int close_code_ = kAbnormalClose;  // used on the client thread only
    std::string close_reason_;         // used on the client thread only
    bool saw_error_ = false;           // used on the client thread only

    std::mutex run_mutex_;
    std::condition_variable run_done_;
    bool client_running_ = false;  // guarded by run_mutex_
};

}  // namespace roomcore
