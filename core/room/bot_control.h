#pragma once
// Stopping the bot, and the page's start, stop and reconnect commands.

#include <QString>
#include <chrono>
#include <cstdint>

namespace roomcore {

// Stops the bot on request: the run state becomes stopped first, then the live connection (if
// any) starts closing. A failed close is logged; nothing is reported to the caller.
void active_close_ws();

// Counts the stops requested so far (each active_close_ws call, counted under the settings' lock
// with the stopped state), so that a start can tell whether it was asked to stop since it was
// taken.
std::uint64_t stop_request_count();

// The close of a lost connection (its client thread) counts each reconnection it hands to the
// user-interface thread, under the settings' lock with the stopped state and before the
// hand-over, so a stop or a start that comes before the reconnection arrives can take it over
// (BotRunner). Returns the reconnection's number (from 1, in the order handed over); the hand-over
// carries it as its ticket (reconnection_ticket()), which tells its arrival from the page's call.
std::uint64_t reconnection_handed_over();
std::uint64_t reconnections_handed_over();
QString reconnection_ticket(std::uint64_t number);

// The page's commands (user-interface thread). Replies are plain texts, printed on the console.
// Start: emits `start_robot_sig` when the bot is stopped; the bot counts as starting as soon as the
// runner has taken the start (BotRunner), unless the start waits for the last run to end.
QString request_robot_start();
// Stop: while starting or running, stops the bot. A reconnection that is pending (waiting for its
// second, or handed over by the lost connection and not arrived yet) and a start that waits for
// the last run to end are cancelled too, and the page then gets the stop callback.
QString request_robot_stop();
// Reconnection (the hub's `reconnect_robot_sig` and the page's call): after `delay` a new bot
// thread replaces the current one and `start_robot_sig` is emitted. `data` holding the ticket of
// a reconnection handed over is that reconnection's arrival (BotRunner::reconnection_arrived);
// anything else is the page's request (BotRunner::schedule_reconnect). Returns "ok" at once.
QString request_robot_reconnect(const QString& data,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(1000));

}  // namespace roomcore
