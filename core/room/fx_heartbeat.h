#pragma once
// The heartbeat of one room connection: on its own thread, every `frequency` seconds, it sends the
// heartbeat frame and runs the connection's periodic tasks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace roomcore {

class FxWsClient;

// A thread bound to one connection. The scope (HeartbeatScope) starts it on entry and tells it to
// stop on exit without waiting for it.
class HeartbeatBase : public std::enable_shared_from_this<HeartbeatBase> {
public:
    HeartbeatBase(std::shared_ptr<FxWsClient> websocket, double frequency_s);
    virtual ~HeartbeatBase() = default;

    void start();
    // Sets `running` to false and returns at once. A wait under way ends early; the thread then
    // finds the connection ended (the scope is left only after the close callback has run).
    void stop();
    bool running() const { return running_.load(); }

protected:
    virtual void run() = 0;
    // Waits `frequency` seconds; only stop() ends the wait early.
    void wait_interval();

    const std::shared_ptr<FxWsClient> websocket;
    const double frequency;

private:
    std::atomic<bool> running_{true};
    std::mutex wait_mutex_;
    std::condition_variable wake_;
};

class HeartbeatScope {
public:
    explicit HeartbeatScope(std::shared_ptr<HeartbeatBase> heartbeat);
    ~HeartbeatScope();
    HeartbeatScope(const HeartbeatScope&) = delete;
    HeartbeatScope& operator=(const HeartbeatScope&) = delete;

private:
    std::shared_ptr<HeartbeatBase> heartbeat_;
};

class FxHeartbeat : public HeartbeatBase {
public:
    FxHeartbeat(std::shared_ptr<FxWsClient> websocket, double frequency_s,
                std::string heartbeat_packet);

protected:
    void run() override;

private:
    // Runs one step of a beat. A socket failure drops the connection and answers false (the
    // thread ends); any other failure is logged and the beat goes on.
    bool beat_step(const std::function<void()>& step);

    const std::string heartbeat_packet_;
};

// A beat is late when the whole seconds between the start of its wait and its end exceed the
// interval by more than 2.
bool beat_is_late(std::int64_t start_s, std::int64_t end_s, double frequency_s);

}  // namespace roomcore
