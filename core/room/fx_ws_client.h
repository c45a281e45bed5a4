#pragma once
// The bot's connection to the room chat websocket: one object per connection attempt. It carries
// the identities of the room and of the bot account, the connection's error state and its two
// queues, runs the login, the reception of frames, the close handling with the automatic
// reconnection, and the heartbeat's periodic tasks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app/live_connection.h"
#include "core/common/json.h"
#include "core/common/ws_client_base.h"
#include "core/messages/room_context.h"

namespace roomcore {

class FxWsClient : public WsClientBase, public RoomContext, public LiveConnection {
public:
    // Copies the room, the bot account and the User-Agent from the settings. Opens nothing.
    // Throws Failure (KeyError) when a settings value it needs is missing, (ValueError) when the
    // bot's cookie text holds no platform token.
    FxWsClient(std::string ws_url, std::string socket_token, std::int64_t referer = 0);
    ~FxWsClient() override;

    const std::string heartbeat_packet = "HEARTBEAT_REQUEST";
    const std::string socket_token;
    const Json device;
    const std::int64_t referer;

    // Whole Unix seconds of the last timed message; the construction time at first. Heartbeat
    // thread only.
    std::int64_t last_auto_msg_time = 0;
    // The refusal of the room login (client thread only).
    std::int64_t ws_error_code = 0;
    std::string ws_error_msg;

    // The send path of the program's own frames: nothing is sent and the connection is closed
    // when the bot is stopped; a map goes out as compact JSON text. A failed send throws.
    void send_data(const Json& payload);
    void send_data(std::string_view text, bool binary = false);

    // Heartbeat tasks.
    void check_cookie_expired();
    void auto_send_msg();

    // The login frame of this connection (a new "sid" each call).
    Json login_frame() const;

    // RoomContext
    void send_text_frame(std::string_view text) override;
    void login_auth(const Json& frame) override;
    void notify_page(int kind, const Json& data) override;
    // Through send_signal: the program's own push, never refused.
    void notify_page_kept(int kind, const Json& data) override;
    void like_song(const Json& star_kid, const Json& song_name) override;

    // Status pushes to the page: 1 robot status, 4 start callback, 5 stop callback, 6 audience.
    // A map is sent as JSON text with blanks after the separators, a text unchanged. They go
    // through the hub's backlog (core/app/hub_backlog.h) as the program's own pushes, never
    // refused; the pushes a frame makes go through notify_page.
    static void send_signal(int kind, const Json& data);
    static void send_signal(int kind, const std::string& text);

    // Tests: the heartbeat interval in seconds (unset: 20 on Windows, 10 elsewhere).
    static void set_heartbeat_interval_for_tests(std::optional<double> seconds);

protected:
    void run() override;
    void opened() override;
    void received_message(std::string_view payload, bool binary) override;
    void closed(int code, const std::string& reason) override;
    void unhandled_error(const std::string& description) override;
    void start_client_thread(std::function<void()> body) override;
};

// The live connection the settings record holds (Config::ws()); null when there is none.
std::shared_ptr<FxWsClient> live_client();

// The platform token in a cookie text: the word characters after the first "&t=" on its first
// line that is followed by one; empty when there is none.
std::string cookie_token(std::string_view cookie);

// Removes from the welcome cache every viewer welcomed at least `welcome_interval` minutes ago.
void clean_enter_info();

}  // namespace roomcore
