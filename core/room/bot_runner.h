#pragma once
// Holds the bot thread of the main window: starts it, replaces it on a reconnection and makes sure
// that no two runs serve the room at once. Lives on the user-interface thread.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <vector>

namespace roomcore {

class RobotThread;

class BotRunner : public QObject {
    Q_OBJECT
public:
    // Creates the first bot thread object without starting it.
    explicit BotRunner(QObject* parent = nullptr);
    ~BotRunner() override;

    // Starts the current bot thread object (the receiver of `start_robot_sig`): the bot counts as
    // starting from here on (RobotThread::begin). A run that is under way and was not asked to stop
    // makes this do nothing. When the previous run is still closing after a stop (or a replaced
    // run has not ended yet), the start waits and happens as soon as it has ended; the bot counts
    // as stopped meanwhile, so the ending run reads its state unchanged, and a stop cancels the
    // waiting start (cancel_start). A pending reconnection (waiting for its second, or on its way)
    // is taken over by this start, so only one run follows.
    void start();
    // Cancels a start that waits for the previous run to end; true when one waited.
    bool cancel_start();

    // The reconnection numbered `number` (reconnection_handed_over()) has arrived from a lost
    // connection: after `delay` a new bot thread object replaces the current one and
    // `start_robot_sig` is emitted. The wait is a timer; the user-interface thread is never
    // blocked. A reconnection that a stop or a start took over while it was on its way does
    // nothing, and so does one that arrived already.
    void reconnection_arrived(std::uint64_t number,
                              std::chrono::milliseconds delay = std::chrono::milliseconds(1000));
    // A reconnection asked for without a hand-over (the page's call): as an arrival, after `delay`.
    // While reconnections that a stop or a start took over are still on their way, it is one of
    // them asked for again and does nothing: the host's stop holds, the host's start made it.
    void schedule_reconnect(std::chrono::milliseconds delay = std::chrono::milliseconds(1000));
    // Cancels a pending reconnection, the one waiting for its second and those on their way;
    // true when one was pending.
    bool cancel_reconnect();
    // A reconnection waits for its second, or was handed over by a lost connection and has not
    // arrived yet, and was not taken over.
    bool reconnect_pending() const;

    // Replaces the current bot thread object by a new, unstarted one. The old object is deleted
    // once its run has finished, never while it runs.
    void replace_thread();

    // True while any run (current or replaced) has not finished, or a start is waiting for one.
    bool busy() const;
    // The current bot thread object (never null).
    RobotThread* current() const { return current_; }

signals:
    // Emitted on the user-interface thread after a run has finished and no run is left.
    void idle();

private:
    // Calls on_thread_finished() on this object's thread when `thread` has finished.
    void watch(RobotThread* thread);
    // Deletes a thread object whose run has finished (later, from the event loop).
    void delete_finished(RobotThread* thread);
    void on_thread_finished();
    bool any_running() const;
    void start_now();
    // A reconnection was handed over (reconnections_handed_over()) and has neither arrived nor
    // been taken over.
    bool reconnect_on_its_way() const;
    // Every reconnection handed over so far does nothing when it arrives.
    void take_over_reconnections_on_their_way();

    RobotThread* current_ = nullptr;
    std::vector<QPointer<RobotThread>> retired_;
    QTimer reconnect_timer_;
    bool start_waiting_ = false;
    // Of the reconnections handed over (numbered from 1, in the order they arrive): the last
    // number that arrived, and the last number a stop or a start took over.
    std::uint64_t reconnections_arrived_ = 0;
    std::uint64_t reconnections_taken_over_ = 0;
};

// The process-wide runner used by the main window and the bridge. Created on first use, which
// must be on the user-interface thread; never destroyed.
BotRunner& bot_runner();

}  // namespace roomcore
