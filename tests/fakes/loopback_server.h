#pragma once
// What the fake HTTP servers share: a cpp-httplib server on 127.0.0.1 (port chosen by the system)
// serving on its own thread, and the log of the requests it received, with bounded waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certificates.h"

namespace httplib {
class Server;
}

namespace roomcore::test {

// Answers at most one request per connection, so that a stop never waits out a keep-alive. With
// an identity it serves HTTPS under that certificate.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::optional<ServerIdentity>& tls = std::nullopt);
    ~LoopbackServer();  // stop()
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Where routes are added, before listen().
    httplib::Server& routes() { return *server_; }
    // Binds a free port and serves on a thread of its own; returns once the server listens.
    // Throws std::runtime_error with `cannot_listen` when it cannot bind.
    void listen(const std::string& cannot_listen);
    // Stops serving and waits for the serving thread; later calls do nothing.
    void stop();

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:<port>" ("https://..." with TLS)

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
};

// The requests a fake received, in arrival order: the fakes derive from it. `Record` is found by
// path through an overload of request_path(const Record&).
template <class Record>
class RequestLog {
public:
    std::vector<Record> requests() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<Record> requests_to(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<Record> found;
        for (const auto& record : records_) {
            if (request_path(record) == path)
                found.push_back(record);
        }
        return found;
    }
    std::size_t count(const std::string& path) const { return requests_to(path).size(); }
    // Waits (bounded) until `n` requests have arrived in all.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
    }
    void clear_requests() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

protected:
    void record(Record r) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(r));
        changed_.notify_all();
    }
    // Holds a reply back for `delay`, or until stop_pauses().
    void pause(std::chrono::milliseconds delay) {
        if (delay.count() <= 0)
            return;
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, delay, [this] { return stopping_; });
    }
    // Ends every pause at once, now and later (the fake is going away).
    void stop_pauses() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Record> records_;
};

}  // namespace roomcore::test
