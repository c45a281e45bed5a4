#pragma once
// What the room message dispatcher, the paced send loop and the history writer need of a room
// connection. The connection object (FxWsClient) derives from RoomContext: it fills the identity
// fields at construction and implements the actions; tests derive small recorders instead.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/hub_backlog.h"
#include "core/common/json.h"
#include "core/common/sqlite_db.h"
#include "core/messages/bot_message.h"
#include "core/messages/chat_record.h"
#include "core/messages/frame_lines.h"

namespace roomcore {

// The platform's rich-level names (38 entries; after 34 come 100, 200 and 10000).
const std::map<std::int64_t, std::string>& rich_level_table();

class RoomContext {
    // The lines frame_lines refers to (declared first, so they are there before it).
    const std::shared_ptr<FrameLines> lines_;

public:
    // With lines of its own (a stand-in for tests, or fuzzing).
    RoomContext();
    // With the lines given: a connection of the bot takes the bot's (bot_frame_lines()).
    explicit RoomContext(std::shared_ptr<FrameLines> lines);
    virtual ~RoomContext();
    RoomContext(const RoomContext&) = delete;
    RoomContext& operator=(const RoomContext&) = delete;

    // ---- identities, copied from the settings record by the connection's constructor, kept in
    // the type they have there (number or text); read-only afterwards.
    Json rid;           // bound room id: bind/data/rid
    Json aid;           // host's platform user id: bind/data/uid
    Json uid;           // bot's platform user id: robot/data/uid
    Json kid;           // bot's platform account id: robot/data/kid
    std::string token;  // bot's platform token (cut from its cookie)

    // ---- state of the connection
    // Set by login_auth on the client thread once the platform accepted the room login.
    std::atomic<bool> auth_success{false};
    // Current song as shown in welcomes; used only on the client thread.
    std::string cur_play_song = "酷狗歌词页";
    // Backlog threshold and pacing of the send loop.
    std::int64_t max_qsize = 1;
    std::int64_t send_msg_min_interval = 2700;  // milliseconds
    // Rich-level names used for mystery-guest descriptions (never changed).
    const std::map<std::int64_t, std::string>& rich_level_info = rich_level_table();

    SendQueue queue;       // BotMessage items, then SendQueueEnd when the connection ends
    ChatQueue chat_queue;  // ChatRecord items, then ChatQueueEnd when the connection ends

    // History store of this connection: the writer thread opens `conn` and then publishes
    // history_open; the client thread reads history_open before queueing a record.
    std::unique_ptr<SqliteDb> conn;
    std::atomic<bool> history_open{false};

    // Every line a frame of this connection can make the program write, also on the send and
    // history threads: frames that fail, full queues, the history store's failures and every
    // other sort, under one budget (see FrameLines), shared with the bot's other connections.
    FrameLines& frame_lines;
    // When a frame last started a capture burst (client thread only): at most one a second.
    std::optional<std::chrono::steady_clock::time_point> last_capture;

    // ---- actions the connection implements
    // The send path for one text frame, sent unchanged, whole, under the connection's send lock.
    // When the bot run state is stopped it closes the connection and sends nothing. A failed send
    // throws.
    virtual void send_text_frame(std::string_view text) = 0;
    // The platform's room login answer (cmd 901 before sign-in); `frame` is the whole frame.
    virtual void login_auth(const Json& frame) = 0;
    // Status pushes to the page: kind 1, 4, 5 or 6 with a map (turned into JSON text by the
    // connection) — the connection's send_signal, through the hub's backlog: a notice (kind 1)
    // refused at its bounds is counted in frame_lines, a viewer count (kind 6) replaces the one
    // waiting.
    virtual void notify_page(int kind, const Json& data) = 0;
    // A notice that says why the bot stopped: as notify_page, but never refused at the backlog's
    // ceiling. Default: notify_page (a stand-in without the backlog).
    virtual void notify_page_kept(int kind, const Json& data);
    // Song like for the host's scored song, with the connection's kid and token. May throw.
    virtual void like_song(const Json& star_kid, const Json& song_name) = 0;

    // ---- actions with a default that tests may replace
    // The AI-chat answer for a text; empty when the service failed. Default: the backend's call.
    virtual std::optional<std::string> ai_chat(const std::string& text);
    // Voice announcement request (TtsRequest JSON text). Default: the hub's play_tts_sound_sig,
    // through its backlog, where at most three wait (a newer one takes the last one's place).
    virtual void play_tts_sound(const std::string& request_json);
    // Capture burst with its tag. Default: the hub's automatic_screen_capture_sig, through its
    // backlog.
    virtual void automatic_screen_capture(const std::string& tag);
    // The send loop's pacing wait. Default: the calling thread sleeps.
    virtual void sleep_ms(std::int64_t ms);

    // Hands a page push to the hub's backlog; what its bounds refuse is counted in frame_lines
    // (FrameLine::PushRefused).
    void hand_to_hub(HubBacklog::Signal signal, const std::string& payload,
                     HubBacklog::Waiting waiting, std::size_t keep = 1);
    // Hands a request for the user-interface thread (`what` it asks for: "自动截屏", "语音播报")
    // to the hub's backlog, where at most `keep` of its signal wait; one refused because the
    // user-interface thread is behind is counted in frame_lines (FrameLine::RequestRefused).
    void hand_request_to_hub(HubBacklog::Signal signal, const std::string& payload,
                             std::string_view what, std::size_t keep);

    // A line of `sort` (a sort without kinds) that says why the bot stopped or lost its chat
    // history: a kick (FrameLine::Kicked), the room login's refusal (LoginRefused), the history
    // store's failure (HistoryStorage); `cause` names what it tells. The first of its sort in
    // this connection is written whole whatever the budget when it says something new
    // (FrameLines::write_cause); later ones go the sort's way.
    template <class MakeLine>
    void write_cause(FrameLine sort, std::string_view cause, MakeLine&& make_line) {
        if (!causes_written_[static_cast<std::size_t>(sort)].exchange(true))
            frame_lines.write_cause(sort, cause, make_line);
        else
            frame_lines.write(sort, make_line);
    }

private:
    std::array<std::atomic<bool>, kFrameLineSorts> causes_written_{};
};

}  // namespace roomcore
