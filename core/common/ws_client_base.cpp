#include "core/common/ws_client_base.h"

#include <QAbstractSocket>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <functional>
#include <future>

#include "core/common/failure.h"
#include "core/common/thread_handoff.h"

namespace roomcore {
namespace {

std::atomic<int> handshake_timeout_ms{10000};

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
    IoThread(WsClientBase* owner, QNetworkRequest request)
        : owner_(owner), request_(std::move(request)) {}

    std::future<QWebSocket*> socket_ready() { return ready_.get_future(); }

protected:
    void run() override {
        QWebSocket socket;
        bool clean_close = false;  // a closing handshake began (ours or the peer's)
        std::string last_error;
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this] {
            owner_->push_event({EventKind::Connected, {}, false, 0});
        });
        QObject::connect(&socket, &QWebSocket::pong, &socket,
                         [this](quint64, const QByteArray&) { owner_->heard(); });
        QObject::connect(&socket, &QWebSocket::aboutToClose, &socket,
                         [&clean_close] { clean_close = true; });
        QObject::connect(
            &socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
                const QByteArray bytes = text.toUtf8();
                owner_->push_event(
                    {EventKind::Frame, std::string(bytes.constData(), bytes.size()), false, 0});
            });
        QObject::connect(
            &socket, &QWebSocket::binaryMessageReceived, &socket, [this](const QByteArray& bytes) {
                owner_->push_event(
                    {EventKind::Frame, std::string(bytes.constData(), bytes.size()), true, 0});
            });
        QObject::connect(
            &socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &socket,
            [this, &socket, &clean_close, &last_error](QAbstractSocket::SocketError error) {
                last_error = socket.errorString().toStdString();
                // The peer dropping the socket after a closing handshake is the normal end.
                if (clean_close && error == QAbstractSocket::RemoteHostClosedError)
                    return;
                owner_->push_event({EventKind::Error, last_error, false, static_cast<int>(error)});
            });
        QObject::connect(
            &socket, &QWebSocket::disconnected, &socket,
            [this, &socket, &clean_close, &last_error] {
                if (clean_close) {
                    owner_->push_event({EventKind::Disconnected, socket.closeReason().toStdString(),
                                        false, static_cast<int>(socket.closeCode())});
                } else {
                    owner_->push_event(
                        {EventKind::Disconnected, last_error, false, kAbnormalClose});
                }
            });
        ready_.set_value(&socket);
        socket.open(request_);
        exec();
        socket.disconnect();
        socket.abort();
        // QThread::wait() orders this thread's end before the wait's return inside Qt.
        handoff_release(this);
    }

private:
    WsClientBase* owner_;
    QNetworkRequest request_;
    std::promise<QWebSocket*> ready_;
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
    {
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
                    events_.push_back(std::move(event));
                }
                break;
            case EventKind::Frame:
                heard();
                events_.push_back(std::move(event));
                break;
        }
        // Notified under the lock: the waiter may release the object as soon as it wakes.
        events_ready_.notify_all();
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
    Event event;
    {
        std::unique_lock lock(events_mutex_);
        events_ready_.wait(lock, [this] { return !events_.empty(); });
        event = std::move(events_.front());
        events_.pop_front();
    }
    switch (event.kind) {
        case EventKind::Frame:
            received_message(event.data, event.binary);
            return true;
        case EventKind::Error:
            saw_error_ = true;
            close_code_ = kAbnormalClose;
            close_reason_ = event.data;
            unhandled_error(describe_failure(Failure(failure_kind::kConnectionError, event.data)));
            return false;
        case EventKind::Disconnected:
            if (!saw_error_) {
                close_code_ = event.code;
                close_reason_ = event.data;
            }
            return false;
        case EventKind::Connected:
            return true;
    }
    return false;
}

void WsClientBase::send(std::string_view payload, bool binary) {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr || terminated_.load()) {
        raise_failure(failure_kind::kConnectionError, "socket is already closed");
    }
    qint64 written = -1;
    const QByteArray bytes(payload.data(), static_cast<int>(payload.size()));
    on_socket_thread(socket_, [socket = socket_, &bytes, binary, &written] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        written = binary ? socket->sendBinaryMessage(bytes)
                         : socket->sendTextMessage(QString::fromUtf8(bytes));
    });
    if (written < 0)
        raise_failure(failure_kind::kConnectionError, "socket is not connected");
}

void WsClientBase::ping() {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr || terminated_.load()) {
        raise_failure(failure_kind::kConnectionError, "socket is already closed");
    }
    bool sent = false;
    on_socket_thread(socket_, [socket = socket_, &sent] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->ping();
        sent = true;
    });
    if (!sent)
        raise_failure(failure_kind::kConnectionError, "socket is not connected");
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
    const QString why = QString::fromStdString(reason);
    on_socket_thread(socket_, [socket = socket_, code, &why] {
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), why);
    });
}

void WsClientBase::close_now() {
    std::lock_guard lock(send_mutex_);
    if (socket_ == nullptr)
        return;
    on_socket_thread(socket_, [socket = socket_] { socket->abort(); });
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
