#pragma once
// The bot against a fake platform on loopback: the scheduler and song-like endpoints, a scripted
// chat room, the settings of a bound room and a signed-in bot account, and a recorder of every
// page push of the hub, in order.

#include <QObject>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_platform_http.h"
#include "tests/fakes/fake_platform_room.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/room_frames.h"
#include "tests/support/event_pump.h"

namespace roomcore::test {

using namespace std::chrono_literals;

// One page push as the page ran it (or the reconnection as it reached the user-interface thread).
struct Push {
    std::string signal;  // e.g. "update_robot_status_sig"
    std::string text;
};

// Prepares a process that runs the bot: `user_agent` as the base header of web calls, the log in
// `data_root`, and the hub.
void start_bot_process(const std::filesystem::path& data_root, const std::string& user_agent);
// Makes the hub's `start_robot_sig` start the process-wide runner (as the main window does), for
// as long as `context` lives.
void start_bot_on_request(const QObject* context);

// Connects the hub once: every page-bound signal hands its push to the page's line of the hub's
// backlog, as the bridge's push slots do, and is recorded when the page runs it (at once, unless
// a test holds every place at the page with HubBacklog::script_at_page); `start_robot_sig` starts
// the process-wide runner (as the main window does) and `reconnect_robot_sig` is recorded and
// reaches the reconnect command (as the bridge does) as soon as it reaches this thread.
void install_hub_recorder();
// The wait before a reconnection that the recorder's `reconnect_robot_sig` schedules: nothing (the
// default) goes through the bridge's command with its own wait; a test of many losses shortens it.
void set_reconnect_wait(std::optional<std::chrono::milliseconds> wait);
std::vector<Push> pushes();
std::vector<Push> pushes_of(const std::string& signal);
void clear_pushes();

// A bound room (rid 10001, host uid 20002) and a signed-in bot account (uid 555, kid 123, a
// cookie with the platform token "tok_42", device "dev-1", login valid for an hour by the backend
// clock) in the settings.
void set_bound_room_and_bot_account();
// The test settings with the bound room and the bot account above, and fresh log lines of the bot
// (a full budget, no run going on).
void set_ready_settings();
inline constexpr const char* kCookie = "KuGoo=KugooID=123&t=tok_42&a=1";

// Stops whatever runs (a pending reconnection, an open connection) and waits (bounded) until no
// run is busy and every thread of every run has ended; false when they did not end in time.
bool end_bot_runs(std::chrono::milliseconds timeout);

// The number of stored chats of the bound room; null when the query fails.
Json stored_chat_count();

// A fake platform with a room, the heartbeat interval made short, and the runner idle at the end.
class RoomFixtureBase {
public:
    // The platform's web services and the room serve over TLS under the identities given.
    explicit RoomFixtureBase(double heartbeat_s = 0.4,
                             const std::optional<ServerIdentity>& http_tls = std::nullopt,
                             const std::optional<ServerIdentity>& room_tls = std::nullopt);
    ~RoomFixtureBase();

    // Stops whatever runs and waits (bounded) until every thread of every run has ended.
    void stop_everything();
    // Waits (bounded) until the bot runs on the room's connection number `connections` with its
    // chat history open.
    bool running_with_history(std::size_t connections, std::chrono::milliseconds timeout);

    FakePlatformHttp http;
    FakeRoomSocket room;
    FakePlatformRoom platform{http, room};
};

}  // namespace roomcore::test
