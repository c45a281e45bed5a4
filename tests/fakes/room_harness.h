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

// The bot's own pushes as the page gets them (JSON with the non-ASCII characters escaped).
inline const std::string kRunningStatus = R"({"code": 0, "msg": "\u8fd0\u884c\u4e2d"})";
inline const std::string kStoppedStatus = R"({"code": 0, "msg": "\u5df2\u505c\u6b62"})";
inline const std::string kStartedReply =
    R"({"error": 0, "msg": "\u8fd0\u884c\u4e2d", "data": 10001})";
inline const std::string kStopReply = R"({"error": 0, "msg": "", "data": ""})";
inline const std::string kStatus4004 =
    R"({"code": 4004, "msg": "\u7f51\u7edc\u5f02\u5e38\u6216\u573a\u63a7\u53f7\u5931\u6548\uff0c\u8bf7\u91cd\u8bd5\u6216\u6ce8\u9500\u573a\u63a7\u53f7\u91cd\u65b0\u626b\u7801\u767b\u5f55"})";
inline const std::string kStatus4007 =
    R"({"code": 4007, "msg": "\u7f51\u7edc\u5f02\u5e38\u573a\u63a7\u542f\u52a8\u5931\u6548\uff0c\u8bf7\u91cd\u8bd5"})";

// The bot's run state in the settings (0 running, 1 starting, 2 stopped; -1 when none).
int run_status();
// Whether a frame the room received is the bot's room login.
bool is_room_login(const RoomFrameRecord& frame);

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
