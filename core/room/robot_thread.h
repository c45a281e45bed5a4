#pragma once
// The bot thread: one run of the start sequence per start, on its own thread.

#include <QThread>
#include <cstdint>
#include <functional>

namespace roomcore {

class RobotThread : public QThread {
    Q_OBJECT
public:
    RobotThread() = default;

    // The stop count and the count of entered start sequences at this object's last start.
    std::uint64_t stops_at_start() const { return stops_at_start_; }
    std::uint64_t entered_at_start() const { return entered_at_start_; }
    void note_start(std::uint64_t stops, std::uint64_t entered) {
        stops_at_start_ = stops;
        entered_at_start_ = entered;
    }

protected:
    void run() override;

private:
    std::uint64_t stops_at_start_ = 0;    // user-interface thread only
    std::uint64_t entered_at_start_ = 0;  // user-interface thread only
};

// The start sequence: checks, chat address, connection, then waits until the connection has
// ended. Runs on the bot thread; every failure ends in a stopped bot and a notice to the page.
void start_robot();

// How many start sequences have marked the bot as starting so far.
std::uint64_t start_sequences_entered();

// The voice backlog is emptied by every start that passes its checks; the audio subsystem hands
// in how (nothing is done until it does).
void set_voice_backlog_clear(std::function<void()> clear);

}  // namespace roomcore
