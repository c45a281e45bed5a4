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

    // Takes a start: marks the bot as starting and runs the start sequence on this thread (once
    // an earlier run of this object has finished). User-interface thread. A stop from now on
    // (active_close_ws) ends the start: one that comes before the sequence has passed its checks
    // ends it there, and the page hears what the close of a stopped connection tells it; a later
    // one is seen by the connection, as for a running bot.
    void begin();
    // The stop count at this object's last begin().
    std::uint64_t stops_at_start() const { return stops_at_start_; }

protected:
    void run() override;

private:
    // Written by begin() before the thread starts, read by the thread and the user-interface
    // thread.
    std::uint64_t stops_at_start_ = 0;
};

// The start sequence: checks, chat address, connection, then waits until the connection has
// ended. Runs on the bot thread; every failure ends in a stopped bot and a notice to the page.
// `stops_at_start` is the stop count when the start was taken: a stop since then ends it.
void start_robot(std::uint64_t stops_at_start);

// The voice backlog is emptied by every start that passes its checks; the audio subsystem hands
// in how (nothing is done until it does).
void set_voice_backlog_clear(std::function<void()> clear);

}  // namespace roomcore
