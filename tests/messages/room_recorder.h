#pragma once
// A room connection stand-in that records what the dispatcher, send loop and history writer do.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/common/json_text.h"
#include "core/messages/room_context.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

// Ids of the room under test: room, host, bot user and bot account.
inline constexpr std::int64_t kRoom = 100100;
inline constexpr std::int64_t kHost = 500500;
inline constexpr std::int64_t kBot = 300300;
inline constexpr std::int64_t kBotKid = 200200;

class RoomRecorder : public RoomContext {
public:
    // A connection with lines of its own, or with the lines given (shared as the bot's connections
    // share theirs).
    explicit RoomRecorder(std::shared_ptr<FrameLines> lines = std::make_shared<FrameLines>())
        : RoomContext(std::move(lines)) {
        rid = kRoom;
        aid = kHost;
        uid = kBot;
        kid = kBotKid;
        token = "tok";
        auth_success = true;
    }

    void send_text_frame(std::string_view text) override { sent.emplace_back(text); }
    void login_auth(const Json& frame) override { logins.push_back(frame); }
    void notify_page(int kind, const Json& data) override { notices.emplace_back(kind, data); }
    // Recorded with the other notices, and among those never refused.
    void notify_page_kept(int kind, const Json& data) override {
        notices.emplace_back(kind, data);
        kept_notices.emplace_back(kind, data);
    }
    void like_song(const Json& star_kid, const Json& song_name) override {
        likes.emplace_back(star_kid, song_name);
    }
    std::optional<std::string> ai_chat(const std::string& text) override {
        asked.push_back(text);
        return ai_answer;
    }
    void play_tts_sound(const std::string& request_json) override { tts.push_back(request_json); }
    void automatic_screen_capture(const std::string& tag) override { captures.push_back(tag); }

    // Every BotMessage waiting in the send queue, taken out.
    std::vector<BotMessage> messages() {
        std::vector<BotMessage> out;
        while (auto item = queue.try_take())
            out.push_back(std::get<BotMessage>(*item));
        return out;
    }
    std::vector<ChatRecord> records() {
        std::vector<ChatRecord> out;
        while (auto item = chat_queue.try_take())
            out.push_back(std::get<ChatRecord>(*item));
        return out;
    }
    // The "text" of each announcement.
    std::vector<std::string> tts_texts() const {
        std::vector<std::string> out;
        for (const auto& t : tts)
            out.push_back(parse_json(t).at("text").get<std::string>());
        return out;
    }

    std::vector<std::string> sent;
    std::vector<Json> logins;
    std::vector<std::pair<int, Json>> notices;
    std::vector<std::pair<int, Json>> kept_notices;
    std::vector<std::pair<Json, Json>> likes;
    std::vector<std::string> asked;
    std::optional<std::string> ai_answer;
    std::vector<std::string> tts;
    std::vector<std::string> captures;
};

// A clock for the lines' budget that stands still until a test moves it; safe to read from any
// thread.
class FakeClock {
public:
    LogBudget::Clock::time_point now() const {
        return LogBudget::Clock::time_point(LogBudget::Clock::duration(ticks_.load()));
    }
    void advance(std::chrono::nanoseconds by) {
        ticks_ += std::chrono::duration_cast<LogBudget::Clock::duration>(by).count();
    }
    LogBudget::Now source() const {
        return [this] { return now(); };
    }

private:
    std::atomic<LogBudget::Clock::rep> ticks_{LogBudget::Clock::now().time_since_epoch().count()};
};

// Lines whose budget stands still at what a test leaves of it (it never fills again).
inline std::shared_ptr<FrameLines> lines_on_a_standing_clock() {
    return std::make_shared<FrameLines>([at = LogBudget::Clock::now()] { return at; });
}

// Letters that do not compress, different for each seed.
inline std::string letters(std::size_t bytes, std::uint32_t seed) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text(bytes, ' ');
    for (char& c : text) {
        seed = seed * 1664525u + 1013904223u;
        c = kChars[(seed >> 16) % (sizeof kChars - 1)];
    }
    return text;
}

// Spends `lines`' budget as a peer's burst would: whole lines of 4,700 letters of every sort, the
// sorts by kind with several kinds, until the budget holds nothing. Each line begins with "爆发"
// and its sort's number.
inline void spend_with_a_burst(FrameLines& lines) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::uint32_t n = 0; lines.budget().level() > 0; ++n) {
        const auto sort = static_cast<FrameLine>(n % kFrameLineSorts);
        lines.write(sort, "种类" + std::to_string(n / kFrameLineSorts), [&](std::string_view) {
            std::string text = "爆发" + std::to_string(static_cast<int>(sort)) + "：";
            std::uint32_t seed = n;
            for (int i = 0; i < 4700; ++i) {
                seed = seed * 1664525u + 1013904223u;
                text += kChars[(seed >> 16) % (sizeof kChars - 1)];
            }
            return text;
        });
    }
}

// Sets config["switch"][key] (or another top-level map) for a test.
inline void set_switch(const std::string& key, Json value) {
    config().set("/switch/" + key, std::move(value));
}

// The log lines written after its construction: raw lines and decoded messages.
class LogTail {
public:
    LogTail() : skip_(read_log_lines().size()) {}
    std::vector<std::string> raw() const {
        auto lines = read_log_lines();
        return std::vector<std::string>(
            lines.begin() + static_cast<long>(std::min(skip_, lines.size())), lines.end());
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : raw()) {
            if (auto m = decode_log_line_message(line))
                out.push_back(*m);
        }
        return out;
    }
    // The level name of each new line (third field of the line layout).
    std::vector<std::string> levels() const {
        std::vector<std::string> out;
        for (const auto& line : raw()) {
            std::size_t a = line.find(' ');
            a = line.find(' ', a + 1);
            const std::size_t b = line.find(' ', a + 1);
            out.push_back(line.substr(a + 1, b - a - 1));
        }
        return out;
    }

private:
    std::size_t skip_;
};

}  // namespace roomcore::test
