#pragma once
// The room websocket client: Qt's QWebSocket on its own I/O thread, wrapped into the blocking shape
// the connection code is written against. connect() makes the handshake and starts the client
// thread, which runs run(); run() reads frames with read_step() and hands each one to
// received_message(); terminate() reports the end to closed() and releases the socket. Every send
// and close on one connection is serialised by one lock.
//
// Between the two threads: the I/O thread appends the frames it decodes to one batch (their bytes
// back to back), which the client thread takes whole once it has handled the previous one. The
// batch is bounded: when it is full the I/O thread waits for the client thread to take it and reads
// nothing more from the socket meanwhile, so a peer that writes faster than the frames are handled
// is slowed down by the socket instead of filling the memory. Sends, pings and closes never wait
// for the I/O thread (they are queued to it in order), so the client thread can always go on
// taking frames and the wait for room always ends. What waits to be written is bounded too (the
// socket answers each ping by itself): once a few MiB wait, the peer must make them go down within
// each second, and past some tens of MiB it is cut at once; else the connection ends as lost
// (code 1006, the reason in closed()).

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

QT_BEGIN_NAMESPACE
class QObject;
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
    // Sends one frame, under the connection's lock: queued to the I/O thread, which writes the
    // frames in the order they were sent. Throws Failure (ConnectionError) when the socket is
    // closed, closing or not connected.
    void send(std::string_view payload, bool binary = false);
    // Starts the closing handshake (queued after the frames sent before it), under the
    // connection's lock. A close on a connection that is already closing does nothing more; on a
    // released socket it throws Failure.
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
    // `payload` is valid until the call returns.
    virtual void received_message(std::string_view payload, bool binary) {}
    virtual void closed(int code, const std::string& reason) {}
    virtual void unhandled_error(const std::string& description) {}
    // Starts the client thread with `body`. The derived connection decides how its worker threads
    // are started and counted; a failure that leaves `body` must end only that thread.
    virtual void start_client_thread(std::function<void()> body) = 0;

private:
    enum class EventKind { Connected, Frame, Error, Disconnected };
    struct Event {
        EventKind kind = EventKind::Frame;
        bool binary = false;
        int code = 0;
        std::size_t begin = 0;  // a frame's payload in the batch's bytes
        std::size_t size = 0;
        std::string data;  // error description or close reason
    };
    // Events in arrival order; the frames' payloads back to back in `bytes`.
    struct Batch {
        std::string bytes;
        std::vector<Event> events;
    };
    // What the client thread asks of the socket, done by the I/O thread in this order.
    struct Request {
        enum class Kind { Text, Binary, Ping, Close, Abort } kind = Kind::Text;
        std::string bytes;  // a frame's payload or the close reason
        int code = 0;
    };
    class IoThread;
    friend class IoThread;

    void push_event(Event event);
    // I/O thread: appends one frame to the batch; waits while the batch is full.
    template <class Append>
    void push_frame(QObject* context, bool binary, Append&& append);
    void take_batch();
    void queue_request(Request request);  // under send_mutex_
    void run_requests(IoThread& io, QWebSocket* socket);
    void release_socket();  // aborts the socket and ends the I/O thread; idempotent

    const std::string url_;
    const double heartbeat_freq_s_;
    const HandshakeHeaders headers_;

    std::mutex send_mutex_;          // the connection's lock around every send and close
    IoThread* io_ = nullptr;         // guarded by send_mutex_
    QWebSocket* socket_ = nullptr;   // lives on io_; guarded by send_mutex_
    bool closing_ = false;           // guarded by send_mutex_
    std::atomic<bool> open_{false};  // the socket is in the connected state (set by the I/O thread)

    std::mutex requests_mutex_;
    std::vector<Request> requests_;  // guarded by requests_mutex_
    std::vector<Request> running_;   // the requests being run; I/O thread only
    bool requests_posted_ = false;   // a run of the requests is due; guarded by requests_mutex_

    std::mutex events_mutex_;
    std::condition_variable events_ready_;
    std::condition_variable room_;  // the I/O thread waits here while the batch is full
    Batch incoming_;                // filled by the I/O thread; guarded by events_mutex_
    bool reader_waiting_ = false;   // guarded by events_mutex_
    bool writer_waiting_ = false;   // guarded by events_mutex_
    bool wake_queued_ = false;      // guarded by events_mutex_
    bool reading_ended_ = false;    // frames from now on are dropped; guarded by events_mutex_
    bool connected_ = false;        // handshake done; guarded by events_mutex_
    bool failed_ = false;           // handshake failed; guarded by events_mutex_
    std::string failure_;           // guarded by events_mutex_
    Batch taken_;                   // client thread only
    std::size_t next_event_ = 0;    // client thread only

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
