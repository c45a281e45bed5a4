/*
 * Runs a scriptable WebSocket room on its own Qt thread. The inner Server object owns the
 * QWebSocketServer and every accepted socket, and all socket work runs on that thread. Test
 * threads reach it through post_to_thread, mostly with Qt::BlockingQueuedConnection, so the caller
 * waits for the lambda to run. Each handshake and each received frame is appended to the owner's
 * records under mutex_, followed by changed_.notify_all(), which is what wakes the wait_for_*
 * calls. freeze() parks the server thread on changed_ until thaw() clears frozen_.
 */
#include "tests/fakes/fake_room_socket.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include "core/common/json.h"
#include "core/common/thread_handoff.h"

namespace roomcore::test {

// Moved onto thread_ by the constructor, so every member runs there. It touches the owner's
// records only under owner_->mutex_.
class FakeRoomSocket::Server : public QObject {
public:
    explicit Server(FakeRoomSocket* owner) : owner_(owner) {}

    // Returns the bound port, or 0 when the key file cannot be opened or binding fails; the owner
    // stores that 0 as it is. Port 0 asks the system for a free port. The certificate comes from
    // the PEM text, while the key is read from the file as an EC key in PEM. newConnection is
    // wired only after a successful listen.
    int listen(const std::optional<ServerIdentity>& tls) {
        server_ = new QWebSocketServer(
            QStringLiteral("fake room"),
            tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
        if (tls) {
            QFile key_file(QString::fromStdString(tls->key_file.string()));
            if (!key_file.open(QIODevice::ReadOnly))
                return 0;
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(
                QSslCertificate(QByteArray::fromStdString(tls->cert_pem), QSsl::Pem));
            config.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec, QSsl::Pem));
            server_->setSslConfiguration(config);
        }
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return 0;
        QObject::connect(server_, &QWebSocketServer::newConnection, this,
                         [this] { on_new_connection(); });
        return server_->serverPort();
    }

    void shut_down() {
        // Disconnecting this socket's signals from the Server first keeps abort() from running the
        // disconnected lambda, which writes to the owner's records, while the sockets are
        // destroyed.
        for (QWebSocket* socket : sockets_) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
        sockets_.clear();
        delete server_;
        server_ = nullptr;
    }

    // Any negative connection means the newest socket. An index past the end, or no sockets at
    // all, gives nullptr, so push, close and abort then do nothing. Example with two sockets: -1
    // gives sockets_[1], and 5 gives nullptr.
    QWebSocket* socket_at(int connection) {
        if (sockets_.empty())
            return nullptr;
        if (connection < 0)
            return sockets_.back();
        if (connection >= static_cast<int>(sockets_.size()))
            return nullptr;
        return sockets_[static_cast<std::size_t>(connection)];
    }

private:
    void on_new_connection() {
        // One newConnection signal can cover several pending sockets, so the loop drains them all.
        while (QWebSocket* socket = server_->nextPendingConnection()) {
            // sockets_ and connections_ grow together, one entry per connection, and neither
            // shrinks before shut_down. That keeps `index` valid for connections_ in the
            // disconnected lambda, and keeps it equal to RoomFrameRecord::connection.
            const int index = static_cast<int>(sockets_.size());
            sockets_.push_back(socket);
            RoomConnectionRecord record;
            const QNetworkRequest request = socket->request();
            for (const QByteArray& name : request.rawHeaderList()) {
                record.headers[name.toStdString()] = request.rawHeader(name).toStdString();
            }
            // The query is appended only when present, for example "/room" or "/room?rid=1".
            record.path = request.url().path(QUrl::FullyEncoded).toStdString();
            if (request.url().hasQuery())
                record.path.append(1, '?').append(request.url().query().toStdString());
            record.opened_at = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(owner_->mutex_);
                owner_->connections_.push_back(record);
            }
            // Notifies after the lock is released, so the woken waiters can take the mutex at
            // once.
            owner_->changed_.notify_all();
            QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                             [this, index, socket](const QString& text) {
                                 on_frame(index, socket, text.toStdString(), false);
                             });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                             [this, index, socket](const QByteArray& bytes) {
                                 on_frame(index, socket, bytes.toStdString(), true);
                             });
            QObject::connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
                {
                    std::lock_guard lock(owner_->mutex_);
                    auto& record = owner_->connections_[static_cast<std::size_t>(index)];
                    record.ended = true;
                    record.close_code = static_cast<int>(socket->closeCode());
                }
                owner_->changed_.notify_all();
            });
        }
    }

    // Only text frames can be logins. Binary frames are recorded but neither answered nor passed
    // to the observer.
    void on_frame(int index, QWebSocket* socket, std::string text, bool binary) {
        LoginScenario scenario;
        bool is_login = false;
        if (!binary) {
            // Parsed without throwing, so malformed text is simply not a login. A missing "cmd"
            // defaults to 0, never 201.
            const Json frame = Json::parse(text, nullptr, false);
            is_login = frame.is_object() && frame.value("cmd", Json(0)) == Json(201);
        }
        std::shared_ptr<const TrafficObserver> observer;
        {
            std::lock_guard lock(owner_->mutex_);
            // Keeps the newest kFrameWindow frames. dropped_frames_ counts the evicted ones, so
            // frames_[i] has the absolute index dropped_frames_ + i. After 4097 frames,
            // dropped_frames_ is 1 and frames_.front() is frame 1.
            owner_->frames_.push_back({index, text, binary, std::chrono::steady_clock::now()});
            if (owner_->frames_.size() > kFrameWindow) {
                owner_->frames_.pop_front();
                ++owner_->dropped_frames_;
            }
            // A shared_ptr copy lets the observer run outside the lock and stay alive even if
            // observe() replaces it meanwhile.
            observer = owner_->observer_;
            if (is_login && !owner_->scenarios_.empty()) {
                // Scenarios are picked by connection index, clamped to the last one. With
                // {refuse(7), accept()}, connection 0 is refused and connections 1, 2 and later
                // are accepted. With no scenarios, the default LoginScenario (Accept) is used.
                const std::size_t at =
                    std::min(static_cast<std::size_t>(index), owner_->scenarios_.size() - 1);
                scenario = owner_->scenarios_[at];
            }
        }
        owner_->changed_.notify_all();
        if (observer && !binary)
            (*observer)(text, false);
        if (!is_login)
            return;
        Json content;
        switch (scenario.kind) {
            case LoginScenario::Kind::Accept:
                content = {{"status", 1}, {"type", 1}};
                break;
            case LoginScenario::Kind::NotYet:
                content = {{"status", 1}, {"type", 2}};
                break;
            case LoginScenario::Kind::Refuse:
                content = {{"status", 0}, {"errorno", scenario.errorno}};
                break;
            case LoginScenario::Kind::Silence:
                return;
        }
        // Every answer except Silence is a single cmd 901 text frame sent back on the same socket.
        const Json answer = {{"cmd", 901}, {"content", content}};
        socket->sendTextMessage(QString::fromStdString(answer.dump()));
    }

    FakeRoomSocket* owner_;
    QWebSocketServer* server_ = nullptr;
    std::vector<QWebSocket*> sockets_;
};

// Blocks until listen has run on the server thread. The lambda captures tls by reference, which
// holds only because the call waits.
FakeRoomSocket::FakeRoomSocket(const std::optional<ServerIdentity>& tls)
    : thread_(std::make_unique<QThread>()), secure_(tls.has_value()) {
    server_ = new Server(this);
    server_->moveToThread(thread_.get());
    thread_->start();
    post_to_thread(
        server_, [this, &tls] { port_.store(server_->listen(tls)); }, Qt::BlockingQueuedConnection);
}

FakeRoomSocket::~FakeRoomSocket() {
    // Thawing comes first: a frozen server thread would never run the blocking shut_down, and the
    // destructor would hang.
    thaw();
    post_to_thread(
        server_, [this] { server_->shut_down(); }, Qt::BlockingQueuedConnection);
    server_->deleteLater();  // deleted on its thread as the thread ends
    thread_->quit();
    thread_->wait();
}

// A second freeze() returns early, so only one blocking lambda is ever queued. The call does not
// wait for the thread to stop, so events queued before it still run first.
void FakeRoomSocket::freeze() {
    {
        std::lock_guard lock(mutex_);
        if (frozen_)
            return;
        frozen_ = true;
    }
    post_to_thread(
        server_,
        [this] {
            std::unique_lock lock(mutex_);
            // The wait releases mutex_ while blocked, so test threads can still read the records
            // and call thaw().
            changed_.wait(lock, [this] { return !frozen_; });
        },
        Qt::QueuedConnection);
}

void FakeRoomSocket::thaw() {
    std::lock_guard lock(mutex_);
    frozen_ = false;
    // Besides the frozen server thread, this also wakes every wait_for_* caller, which just
    // rechecks its predicate.
    changed_.notify_all();
}

std::string FakeRoomSocket::host() const {
    return "127.0.0.1:" + std::to_string(port_.load());
}

void FakeRoomSocket::script_login(std::vector<LoginScenario> scenarios) {
    std::lock_guard lock(mutex_);
    scenarios_ = std::move(scenarios);
}

void FakeRoomSocket::observe(TrafficObserver observer) {
    std::lock_guard lock(mutex_);
    // An empty function is stored as nullptr, so on_frame and push skip the call.
    observer_ = observer ? std::make_shared<const TrafficObserver>(std::move(observer)) : nullptr;
}

void FakeRoomSocket::push(const std::string& text, int connection) {
    std::shared_ptr<const TrafficObserver> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    // Runs on the caller's thread before the frame is queued. It runs even when no socket matches
    // `connection`.
    if (observer)
        (*observer)(text, true);
    post_to_thread(
        server_,
        [this, text, connection] {
            if (QWebSocket* socket = server_->socket_at(connection)) {
                socket->sendTextMessage(QString::fromStdString(text));
            }
        },
        Qt::BlockingQueuedConnection);
}

void FakeRoomSocket::close(int code, const QString& reason, int connection) {
    post_to_thread(
        server_,
        [this, code, reason, connection] {
            if (QWebSocket* socket = server_->socket_at(connection)) {
                socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
            }
        },
        Qt::BlockingQueuedConnection);
}

void FakeRoomSocket::abort(int connection) {
    post_to_thread(
        server_,
        [this, connection] {
            if (QWebSocket* socket = server_->socket_at(connection))
                socket->abort();
        },
        Qt::BlockingQueuedConnection);
}

std::vector<RoomFrameRecord> FakeRoomSocket::frames() const {
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

// This is an absolute count, not the window size, so it can be passed as `from` to wait_for_frame.
std::size_t FakeRoomSocket::frame_count() const {
    std::lock_guard lock(mutex_);
    return dropped_frames_ + frames_.size();
}

// Sees only the kept window, not dropped frames.
std::vector<RoomFrameRecord> FakeRoomSocket::frames_of(int connection) const {
    std::lock_guard lock(mutex_);
    std::vector<RoomFrameRecord> result;
    for (const auto& frame : frames_) {
        if (frame.connection == connection)
            result.push_back(frame);
    }
    return result;
}

std::vector<RoomConnectionRecord> FakeRoomSocket::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t FakeRoomSocket::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

std::optional<RoomFrameRecord> FakeRoomSocket::wait_for_frame(
    const std::function<bool(const RoomFrameRecord&)>& match, std::chrono::milliseconds timeout,
    std::size_t from) const {
    std::unique_lock lock(mutex_);
    std::optional<RoomFrameRecord> found;
    changed_.wait_for(lock, timeout, [&] {
        // Converts the absolute index `from` into a deque position. With 10 dropped frames and
        // from = 15, the scan starts at 5. When `from` is older than the window, it starts at the
        // front.
        const std::size_t first = from > dropped_frames_ ? from - dropped_frames_ : 0;
        // Every wake rescans from `first` while holding the lock, so `match` may run many times on
        // the same frames and must not call back into the fake.
        for (std::size_t i = first; i < frames_.size(); ++i) {
            if (match(frames_[i])) {
                found = frames_[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

bool FakeRoomSocket::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Ended connections still count, so this is a count of connections ever opened.
    return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= n; });
}

bool FakeRoomSocket::wait_for_end(int connection, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // A negative or not-yet-opened connection keeps the wait going until the timeout.
        return connection >= 0 && static_cast<std::size_t>(connection) < connections_.size() &&
               connections_[static_cast<std::size_t>(connection)].ended;
    });
}

}  // namespace roomcore::test
