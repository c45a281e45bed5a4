#include "core/common/ws_client_base.h"

#include <fmt/format.h>
#include <QAbstractSocket>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "core/common/failure.h"
#include "core/common/failure_route.h"
#include "core/common/thread_handoff.h"
#include "core/common/trust_anchors.h"

namespace roomcore {
namespace {

std::atomic<int> handshake_timeout_ms{10000};

// The frames waiting for the client thread are bounded by their bytes and by their number.
constexpr std::size_t kBatchBytes = 1 << 20;
constexpr std::size_t kBatchFrames = 4096;
// A batch buffer that one long frame made larger than this is given back once handled.
constexpr std::size_t kKeptBatchBytes = 4 * kBatchBytes;
// The socket's receive window (the system doubles it for its bookkeeping).
constexpr std::size_t kReceiveWindowBytes = 1 << 20;
// The largest message and frame taken from the peer, far above any room frame (a few kilobytes):
// past them the socket closes the connection with 1009 instead of filling the memory. For a text
// message the socket counts UTF-16 code units.
constexpr qint64 kMostMessageSize = 16 << 20;
constexpr qint64 kMostFrameSize = 16 << 20;
// What waits to be written to the peer. The socket answers every ping by itself, so a peer that
// pings and takes less than the answers would have them pile up without end; so would our own
// frames to a peer that stops reading. Counted once the system has taken all it accepts (what we
// have just queued is not yet the peer's to take). Past kMostBytesToWrite the peer is behind: in
// each kJudgedOver from then on, what waits, less our own frames queued meanwhile, must go down,
// or the connection is lost. A slow but steady reader drains a burst of ours this way; a peer
// whose pings make the socket write more than it takes cannot. Past kMostBytesToWriteEver the
// connection is lost at once, whatever the peer reads: what waits passes it by one step of the
// socket at most (one of our frames, or the answers to one read).
constexpr qint64 kMostBytesToWrite = 4 << 20;
constexpr qint64 kMostBytesToWriteEver = 32 << 20;
constexpr std::chrono::milliseconds kJudgedOver{1000};

// The text of an error that left one of the I/O thread's handlers.
std::string describe_escaped(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

// Appends the UTF-8 form of `text` to `out` (the frame's bytes as they came: QWebSocket has
// checked them and decoded them to UTF-16). A lone surrogate, which valid UTF-8 cannot give, is
// left to Qt's own encoder.
void append_utf8(std::string& out, const QString& text) {
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    const std::size_t n = static_cast<std::size_t>(text.size());
    const std::size_t start = out.size();
    out.resize(start + 3 * n);
    auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, four code units a step.
        while (i + 4 <= n) {
            std::uint64_t units;
            std::memcpy(&units, p + i, sizeof units);
            if (units & 0xFF80FF80FF80FF80ull)
                break;
            o[0] = static_cast<unsigned char>(p[i]);
            o[1] = static_cast<unsigned char>(p[i + 1]);
            o[2] = static_cast<unsigned char>(p[i + 2]);
            o[3] = static_cast<unsigned char>(p[i + 3]);
            o += 4;
            i += 4;
        }
        if (i == n)
            break;
        const char32_t c = p[i++];
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c > 0xDFFF) {
            *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xDC00 && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
            const char32_t code = 0x10000 + ((c - 0xD800) << 10) + (p[i++] - 0xDC00);
            // Four bytes in the place of two code units' six.
            *o++ = static_cast<unsigned char>(0xF0 | (code >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
        } else {
            out.resize(start);
            out += text.toUtf8().toStdString();
            return;
        }
    }
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
}

// Runs f on the thread of `socket` and waits for it. Never called on that thread itself. The
// hand-over goes through a mutex of ours in both directions, so what f reads and writes of the
// caller's is ordered without relying on Qt's internal synchronisation; post_to_thread() orders
// the carrier of f itself.
template <class F>
void on_socket_thread(QWebSocket* socket, F&& f) {
    struct Handoff {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    auto handoff = std::make_shared<Handoff>();
    std::function<void()> task = std::forward<F>(f);
    std::unique_lock lock(handoff->mutex);
    post_to_thread(socket, [handoff, &task] {
        std::lock_guard guard(handoff->mutex);
        task();
        handoff->done = true;
        handoff->finished.notify_all();
    });
    handoff->finished.wait(lock, [&handoff] { return handoff->done; });
}

}  // namespace

// The I/O thread of one connection: owns the QWebSocket, runs its event loop, and turns the
// socket's signals into events for the client thread.
class WsClientBase::IoThread : public QThread {
public:
    IoThread(WsClientBase* owner, const QNetworkRequest& request)
        : owner_(owner), request_(request) {}

    std::future<QWebSocket*> socket_ready() { return ready_.get_future(); }

    // What waits to be written, also below a TLS socket (where the encrypted bytes wait).
    qint64 waiting(QWebSocket& socket) const {
        if (tcp_ == nullptr)
            return socket.bytesToWrite();
        return tcp_->bytesToWrite() + (tls_ != nullptr ? tls_->encryptedBytesToWrite() : 0);
    }

    // Our own frames that now wait: the judgement of the peer leaves them out.
    void queued_own(qint64 bytes) {
        own_ += static_cast<std::uint64_t>(std::max<qint64>(bytes, 0));
    }

    // Ends the connection once the peer is behind (see kMostBytesToWrite): as lost without a close
    // frame (which would only wait behind the rest), with the reason. The end is told here, first:
    // the socket's own report of an abort looks like the end of a closing handshake. On this
    // thread.
    void end_if_peer_falls_behind(QWebSocket& socket) {
        if (waiting(socket) > kMostBytesToWrite) {
            // What we queued since the event loop last ran goes to the system now, as far as it
            // takes it (a peer that reads has made room meanwhile).
            socket.flush();
        }
        const qint64 now_waiting = waiting(socket);
        if (now_waiting <= kMostBytesToWrite) {
            behind_ = false;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!behind_) {
            behind_ = true;
            judge_from(now, now_waiting);
        }
        // The peer's part of what waits has gone down once it took more than its pings made the
        // socket write.
        const bool drained = now_waiting - static_cast<qint64>(own_ - own_since_) < waiting_since_;
        const bool judged = now - since_ >= kJudgedOver;
        if (now_waiting <= kMostBytesToWriteEver && (!judged || drained)) {
            if (judged)
                judge_from(now, now_waiting);
            // Looked at again at the window's end, even if nothing else happens on the socket.
            if (!judgement_->isActive()) {
                judgement_->start(std::max(
                    std::chrono::milliseconds(1),
                    std::chrono::ceil<std::chrono::milliseconds>(since_ + kJudgedOver - now)));
            }
            return;
        }
        const std::uint64_t taken = taken_ - taken_since_;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
        owner_->push_event(
            {EventKind::Disconnected, false, kAbnormalClose, 0, 0,
             taken == 0
                 ? fmt::format("the peer reads nothing: {} bytes wait to be written", now_waiting)
                 : fmt::format("the peer reads less than it is sent: {} bytes wait to be "
                               "written, {} taken in {} ms",
                               now_waiting, taken, ms.count())});
        socket.abort();
    }

protected:
    void run() override {
        QWebSocket socket;
        bool clean_close = false;  // a closing handshake began (ours or the peer's)
        std::string last_error;
        QObject::connect(&socket, &QWebSocket::stateChanged, &socket,
                         [this](QAbstractSocket::SocketState state) {
                             owner_->open_.store(state == QAbstractSocket::ConnectedState);
                         });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this, &socket] {
            // Qt reads whatever the system holds for the socket into its own buffer at once; a
            // receive window of the system's automatic size lets that reach tens of megabytes
            // while the frames wait for the client thread. A fixed window keeps the rest with the
            // peer. (The TCP socket is the websocket's child; frames longer than the window still
            // arrive, Qt's own buffer grows for them.)
            if (auto* tcp = socket.findChild<QAbstractSocket*>()) {
                tcp_ = tcp;
                tcp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                     static_cast<int>(kReceiveWindowBytes));
                // What the system took: below TLS, the encrypted bytes.
                const auto took = [this](qint64 bytes) {
                    taken_ += static_cast<std::uint64_t>(bytes);
                };
                tls_ = qobject_cast<QSslSocket*>(tcp);
                if (tls_ != nullptr) {
                    QObject::connect(tls_, &QSslSocket::encryptedBytesWritten, &socket, took);
                } else {
                    QObject::connect(tcp, &QAbstractSocket::bytesWritten, &socket, took);
                }
                // Each read may answer pings. The socket handles what it read in a call queued
                // on this signal; this one is queued behind it, so it sees those answers.
                QObject::connect(
                    tcp, &QAbstractSocket::readyRead, &socket,
                    [this, &socket] { end_if_peer_falls_behind(socket); }, Qt::QueuedConnection);
            }
            owner_->push_event({EventKind::Connected, false, 0, 0, 0, {}});
        });
        QObject::connect(&socket, &QWebSocket::pong, &socket,
                         [this](quint64, const QByteArray&) { owner_->heard(); });
        QObject::connect(&socket, &QWebSocket::aboutToClose, &socket,
                         [&clean_close] { clean_close = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this, &socket](const QString& text) {
                             owner_->push_frame(&socket, false, [&text](std::string& out) {
                                 append_utf8(out, text);
                             });
                         });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [this, &socket](const QByteArray& bytes) {
                             owner_->push_frame(&socket, true, [&bytes](std::string& out) {
                                 out.append(bytes.constData(),
                                            static_cast<std::size_t>(bytes.size()));
                             });
                         });
        QObject::connect(
            &socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &socket,
            [this, &socket, &clean_close, &last_error](QAbstractSocket::SocketError error) {
                last_error = socket.errorString().toStdString();
                // The peer dropping the socket after a closing handshake is the normal end.
                if (clean_close && error == QAbstractSocket::RemoteHostClosedError)
                    return;
                owner_->push_event(
                    {EventKind::Error, false, static_cast<int>(error), 0, 0, last_error});
            });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket,
                         [this, &socket, &clean_close, &last_error] {
                             if (clean_close) {
                                 owner_->push_event({EventKind::Disconnected, false,
                                                     static_cast<int>(socket.closeCode()), 0, 0,
                                                     socket.closeReason().toStdString()});
                             } else {
                                 owner_->push_event({EventKind::Disconnected, false, kAbnormalClose,
                                                     0, 0, last_error});
                             }
                         });
        const std::string added = tls::trust_anchors_pem();
        if (!added.empty()) {
            // The system's authorities and the added ones; verification itself is unchanged.
            QSslConfiguration tls_config = socket.sslConfiguration();
            tls_config.setCaCertificates(
                QSslConfiguration::systemCaCertificates() +
                QSslCertificate::fromData(QByteArray::fromStdString(added)));
            socket.setSslConfiguration(tls_config);
        }
        QTimer judgement;  // after the socket: it goes first
        judgement.setSingleShot(true);
        QObject::connect(&judgement, &QTimer::timeout, &socket,
                         [this, &socket] { end_if_peer_falls_behind(socket); });
        judgement_ = &judgement;
        socket.setMaxAllowedIncomingMessageSize(kMostMessageSize);
        socket.setMaxAllowedIncomingFrameSize(kMostFrameSize);
        // An error that leaves a handler of this thread (the socket's own reading run out of
        // memory) loses the connection and nothing more: the client thread hears of it as a
        // failure of the socket, and the socket goes. The application object's catch-all hands
        // it here; without one it leaves the event loop, which then runs on, so that the release
        // of the connection can still reach this thread.
        auto lose_connection = [this, &socket](const std::exception_ptr& error) noexcept {
            try {
                owner_->push_event({EventKind::Error, false, 0, 0, 0, describe_escaped(error)});
                QMetaObject::invokeMethod(
                    &socket, [&socket] { socket.abort(); }, Qt::QueuedConnection);
            } catch (...) {
                // Not even room for that: the release of the connection still ends it.
            }
        };
        FailureRoute route(lose_connection);
        ready_.set_value(&socket);
        socket.open(request_);
        for (;;) {
            try {
                exec();
                break;
            } catch (...) {
                lose_connection(std::current_exception());
            }
        }
        socket.disconnect();
        socket.abort();
        // QThread::wait() orders this thread's end before the wait's return inside Qt.
        handoff_release(this);
    }

private:
    // A new window of judgement starts.
    void judge_from(std::chrono::steady_clock::time_point now, qint64 now_waiting) {
        since_ = now;
        waiting_since_ = now_waiting;
        own_since_ = own_;
        taken_since_ = taken_;
        judgement_->start(kJudgedOver);
    }

    WsClientBase* owner_;
    QNetworkRequest request_;
    std::promise<QWebSocket*> ready_;
    // The I/O thread's own. The sockets underneath, once connected; the bytes of our own frames
    // queued and the bytes the system took, all along; the window of judgement while the peer is
    // behind; the look at the peer that nothing else on the socket would bring.
    QAbstractSocket* tcp_ = nullptr;
    QSslSocket* tls_ = nullptr;
    std::uint64_t own_ = 0;
    std::uint64_t taken_ = 0;
    bool behind_ = false;
    std::chrono::steady_clock::time_point since_;
    qint64 waiting_since_ = 0;
    std::uint64_t own_since_ = 0;
    std::uint64_t taken_since_ = 0;
    QTimer* judgement_ = nullptr;
};

WsClientBase::WsClientBase(std::string url, double heartbeat_freq_s, HandshakeHeaders headers)
    : url_(std::move(url)), heartbeat_freq_s_(heartbeat_freq_s), headers_(std::move(headers)) {}

WsClientBase::~WsClientBase() {
    release_socket();
}

void WsClientBase::set_handshake_timeout_for_tests(std::chrono::milliseconds timeout) {
    handshake_timeout_ms.store(static_cast<int>(timeout.count()));
}

void WsClientBase::push_event(Event event) {
    std::lock_guard lock(events_mutex_);
    switch (event.kind) {
        case EventKind::Connected:
            connected_ = true;
            break;
        case EventKind::Error:
        case EventKind::Disconnected:
            if (event.kind == EventKind::Disconnected)
                terminated_.store(true);
            if (!connected_) {
                if (!failed_)
                    failure_ = event.data;
                failed_ = true;
            } else {
                incoming_.events.push_back(std::move(event));
            }
            break;
        case EventKind::Frame:
            break;
    }
    // Notified under the lock: the waiter may release the object as soon as it wakes.
    events_ready_.notify_all();
}

template <class Append>
void WsClientBase::push_frame(QObject* context, bool binary, Append&& append) {
    heard();
    bool post_wake = false;
    {
        std::unique_lock lock(events_mutex_);
        while (!reading_ended_ &&
               (incoming_.bytes.size() >= kBatchBytes || incoming_.events.size() >= kBatchFrames)) {
            if (reader_waiting_)
                events_ready_.notify_all();
            writer_waiting_ = true;
            room_.wait_for(lock, std::chrono::seconds(1));
            // Frames are there, only not read yet: the connection is not silent.
            heard();
        }
        if (reading_ended_)
            return;
        Event event;
        event.binary = binary;
        event.begin = incoming_.bytes.size();
        append(incoming_.bytes);
        event.size = incoming_.bytes.size() - event.begin;
        incoming_.events.push_back(std::move(event));
        // A waiting client thread is woken once the socket's frames at hand are all in the batch
        // (a call queued behind their decoding), not once per frame.
        if (reader_waiting_ && !wake_queued_) {
            wake_queued_ = true;
            post_wake = true;
        }
    }
    if (post_wake) {
        post_to_thread(context, [this] {
            std::lock_guard lock(events_mutex_);
            wake_queued_ = false;
            events_ready_.notify_all();
        });
    }
}

void WsClientBase::take_batch() {
    if (taken_.bytes.capacity() > kKeptBatchBytes)
        std::string().swap(taken_.bytes);
    taken_.bytes.clear();
    taken_.events.clear();
    next_event_ = 0;
    std::unique_lock lock(events_mutex_);
    reader_waiting_ = true;
    events_ready_.wait(lock, [this] { return !incoming_.events.empty(); });
    reader_waiting_ = false;
    std::swap(taken_, incoming_);
    if (writer_waiting_) {
        writer_waiting_ = false;
        room_.notify_all();
    }
}

void WsClientBase::connect() {
    const QUrl url(QString::fromStdString(url_));
    if (!url.isValid() || (url.scheme() != "ws" && url.scheme() != "wss")) {
        raise_failure(failure_kind::kValueError, "invalid websocket address: " + url_);
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers_) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    auto* io = new IoThread(this, request);
    io->setObjectName(QStringLiteral("ws io"));
    auto ready = io->socket_ready();
    {
        std::lock_guard lock(send_mutex_);
        io_ = io;
    }
    io->start();
    QWebSocket* socket = ready.get();
    {
        std::lock_guard lock(send_mutex_);
        socket_ = socket;
    }

    bool connected = false;
    bool failed = false;
    std::string failure;
    {
        std::unique_lock lock(events_mutex_);
        events_ready_.wait_for(lock, std::chrono::milliseconds(handshake_timeout_ms.load()),
                               [this] { return connected_ || failed_; });
        connected = connected_ && !failed_;
        failed = failed_;
        failure = failure_;
    }
    if (!connected) {
        terminated_.store(true);
        release_socket();
        if (failed) {
            raise_failure(failure_kind::kConnectionError,
                          failure.empty() ? std::string("connection failed") : failure);
        }
        raise_failure("WebSocketTimeoutException", "handshake timed out");
    }

    heard();
    {
        std::lock_guard lock(run_mutex_);
        client_running_ = true;
    }
    auto self = shared_from_this();
    start_client_thread([self] {
        struct Done {
            WsClientBase* client;
            ~Done() {
                {
                    std::lock_guard lock(client->run_mutex_);
                    client->client_running_ = false;
                }
                client->run_done_.notify_all();
            }
        } done{self.get()};
        self->run();
    });
}

void WsClientBase::wait_until_ended() {
    std::unique_lock lock(run_mutex_);
    run_done_.wait(lock, [this] { return !client_running_; });
}

bool WsClientBase::read_step() {
    if (next_event_ == taken_.events.size())
        take_batch();
    const Event& event = taken_.events[next_event_++];
    switch (event.kind) {
        case EventKind::Frame:
            received_message(std::string_view(taken_.bytes).substr(event.begin, event.size),
                             event.binary);
            return true;
        case EventKind::Error:
            saw_error_ = true;
            close_code_ = kAbnormalClose;
            close_reason_ = event.data;
            unhandled_error(describe_failure(Failure(failure_kind::kConnectionError, event.data)));
            return false;
        case EventKind::Disconnected:
            if (!saw_error_) {
                // A connection given up as lost ends as lost: the socket reports its own abort
                // like the end of a closing handshake, code 1000.
                close_code_ = peer_ended_.load() ? kAbnormalClose : event.code;
                close_reason_ = event.data;
            }
            return false;
        case EventKind::Connected:
            return true;
    }
    return false;
}

void WsClientBase::queue_request(Request request) {
    bool post = false;
    {
        std::lock_guard lock(requests_mutex_);
        requests_.push_back(std::move(request));
        post = !requests_posted_;
        requests_posted_ = true;
    }
    if (post) {
        post_to_thread(socket_, [this, io = io_, socket = socket_] { run_requests(*io, socket); });
    }
}

void WsClientBase::run_requests(IoThread& io, QWebSocket* socket) {
    // The two vectors trade places, so each keeps its capacity and a busy sender allocates no
    // queue room.
    std::vector<Request>& requests = running_;
    {
        std::lock_guard lock(requests_mutex_);
        requests.swap(requests_);
        requests_posted_ = false;
    }
    for (Request& request : requests) {
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        const qint64 waiting_before = io.waiting(*socket);
        switch (request.kind) {
            case Request::Kind::Text:
                if (connected)
                    socket->sendTextMessage(QString::fromUtf8(
                        request.bytes.data(), static_cast<int>(request.bytes.size())));
                break;
            case Request::Kind::Binary:
                if (connected)
                    socket->sendBinaryMessage(
                        QByteArray(request.bytes.data(), static_cast<int>(request.bytes.size())));
                break;
            case Request::Kind::Ping:
                if (connected)
                    socket->ping();
                break;
            case Request::Kind::Close:
                socket->close(static_cast<QWebSocketProtocol::CloseCode>(request.code),
                              QString::fromStdString(request.bytes));
                break;
            case Request::Kind::Abort:
                socket->abort();
                break;
        }
        io.queued_own(io.waiting(*socket) - waiting_before);
        // Our own frames count too (once the connection is lost, the rest are not written).
        io.end_if_peer_falls_behind(*socket);
    }
    requests.clear();
}

void WsClientBase::send(std::string_view payload, bool binary) {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr || terminated_.load()) {
        raise_failure(failure_kind::kConnectionError, "socket is already closed");
    }
    if (closing_ || !open_.load())
        raise_failure(failure_kind::kConnectionError, "socket is not connected");
    queue_request({binary ? Request::Kind::Binary : Request::Kind::Text, std::string(payload), 0});
}

void WsClientBase::ping() {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr || terminated_.load()) {
        raise_failure(failure_kind::kConnectionError, "socket is already closed");
    }
    if (closing_ || !open_.load())
        raise_failure(failure_kind::kConnectionError, "socket is not connected");
    queue_request({Request::Kind::Ping, {}, 0});
}

namespace {

// Silence is measured in real elapsed time, whatever clock the tests put in place.
std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void WsClientBase::heard() {
    last_heard_ms_.store(monotonic_ms());
}

std::int64_t WsClientBase::silent_ms() const {
    return monotonic_ms() - last_heard_ms_.load();
}

void WsClientBase::close(int code, const std::string& reason) {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr)
        raise_failure(failure_kind::kConnectionError, "socket is already closed");
    if (closing_)
        return;
    closing_ = true;
    queue_request({Request::Kind::Close, reason, code});
}

void WsClientBase::close_now() {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr)
        return;
    {
        // What the socket still holds goes with it: the I/O thread stops waiting for room.
        std::lock_guard events_lock(events_mutex_);
        reading_ended_ = true;
        room_.notify_all();
    }
    queue_request({Request::Kind::Abort, {}, 0});
}

void WsClientBase::terminate() {
    struct Release {
        WsClientBase* client;
        ~Release() {
            client->terminated_.store(true);
            client->release_socket();
        }
    } release{this};
    closed(close_code_, close_reason_);
}

void WsClientBase::release_socket() {
    {
        std::lock_guard lock(events_mutex_);
        reading_ended_ = true;
        room_.notify_all();
    }
    IoThread* io = nullptr;
    QWebSocket* socket = nullptr;
    {
        std::lock_guard lock(send_mutex_);
        io = io_;
        socket = socket_;
        io_ = nullptr;
        socket_ = nullptr;
    }
    if (io == nullptr)
        return;
    if (socket != nullptr)
        on_socket_thread(socket, [socket] { socket->abort(); });
    io->quit();
    io->wait();
    handoff_acquire(io);
    delete io;
}

void WsClientBase::run() {
    try {
        opened();
        while (read_step()) {
        }
    } catch (...) {
        terminate();
        throw;
    }
    terminate();
}

}  // namespace roomcore
