#include "tests/fakes/loopback_server.h"

#include <httplib.h>

#include <stdexcept>

#include "tests/fakes/form_parsing.h"

namespace roomcore::test {

namespace {

std::unique_ptr<httplib::Server> make_server(const std::optional<ServerIdentity>& tls) {
    if (!tls)
        return std::make_unique<httplib::Server>();
    auto server =
        std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!server->is_valid())
        throw std::runtime_error("the fake server cannot load its certificate");
    return server;
}

}  // namespace

LoopbackServer::LoopbackServer(const std::optional<ServerIdentity>& tls)
    : server_(make_server(tls)), tls_(tls.has_value()) {
    // Each connection serves a single request before the server closes it.
    server_->set_keep_alive_max_count(1);
}

LoopbackServer::~LoopbackServer() {
    stop();
}

void LoopbackServer::listen(const std::string& cannot_listen) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    // A failed bind gives a port of zero or less, which throws with the caller's message.
    if (port_ <= 0)
        throw std::runtime_error(cannot_listen);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_until_listening(*server_);
}

void LoopbackServer::stop() {
    server_->stop();
    // A second stop() finds the thread already joined.
    if (thread_.joinable())
        thread_.join();
}

std::string LoopbackServer::base_url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace roomcore::test
