// Dispatch throughput: frames per second through handler_data for the realistic room-frame corpus
// (one compact JSON frame per line), without AI calls, against the parse-only floor measured in the
// same run over the same frames (interleaved chunk by chunk, in processor time).
//
//   bench_dispatch <corpus.jsonl> [rounds]

#include <simdjson.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "core/app/config.h"
#include "core/messages/dispatcher.h"

using namespace roomcore;
using namespace bench;

namespace {

class BenchRoom : public RoomContext {
public:
    BenchRoom() {
        rid = 100100;
        aid = 500500;
        uid = 300300;
        kid = 200200;
        token.assign(1, 't');
        auth_success = true;
        history_open = true;
    }
    void send_text_frame(std::string_view text) override { bytes_sent += text.size(); }
    void login_auth(const Json&) override {}
    void notify_page(int, const Json&) override { ++notices; }
    void like_song(const Json&, const Json&) override {}
    std::optional<std::string> ai_chat(const std::string&) override { return std::nullopt; }
    void play_tts_sound(const std::string&) override {}
    void automatic_screen_capture(const std::string&) override {}

    std::size_t bytes_sent = 0;
    std::size_t notices = 0;
};

// Processor time of the calling thread.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus.jsonl> [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);
    std::vector<std::string> frames;
    {
        std::ifstream in(argv[1]);
        std::string line;
        while (std::getline(in, line))
            frames.push_back(line);
    }
    config().reset(default_config("bench", "http://127.0.0.1:1"));
    config().set("/is_enc_log", 0);
    config().set("/status", 0);

    // Each round goes through the frames in chunks; for every chunk the parse-only floor and the
    // dispatch run back to back, first one then the other in turn (so neither always finds the
    // chunk's frames in the cache), each timed by the processor time of this thread. On a shared
    // machine the load then weighs on both figures alike, and time spent waiting for a processor
    // counts in neither.
    constexpr std::size_t kChunk = 20000;
    simdjson::dom::parser parser;
    std::vector<double> dispatch_rates;
    std::vector<double> floor_rates;
    std::vector<double> shares;  // dispatch's rate as a share of the floor's, per round
    for (int round = 0; round < rounds; ++round) {
        BenchRoom room;
        std::size_t parsed = 0;
        std::size_t failed = 0;
        std::size_t messages = 0;
        std::size_t records = 0;
        double floor_s = 0;
        double dispatch_s = 0;
        const auto parse_chunk = [&](std::size_t from, std::size_t to) {
            const double start = thread_seconds();
            for (std::size_t i = from; i < to; ++i) {
                simdjson::dom::element e;
                if (parser.parse(frames[i]).get(e) == simdjson::SUCCESS)
                    ++parsed;
            }
            floor_s += thread_seconds() - start;
        };
        const auto dispatch_chunk = [&](std::size_t from, std::size_t to) {
            const double start = thread_seconds();
            for (std::size_t i = from; i < to; ++i) {
                try {
                    handler_data(room, frames[i]);
                } catch (const std::exception&) {
                    ++failed;
                }
                // The send and history threads keep the queues short.
                if (room.queue.size() > 1000) {
                    while (room.queue.try_take())
                        ++messages;
                }
                if (room.chat_queue.size() > 1000) {
                    while (room.chat_queue.try_take())
                        ++records;
                }
            }
            dispatch_s += thread_seconds() - start;
        };
        for (std::size_t from = 0; from < frames.size(); from += kChunk) {
            const std::size_t to = std::min(frames.size(), from + kChunk);
            if ((from / kChunk) % 2 == 0) {
                parse_chunk(from, to);
                dispatch_chunk(from, to);
            } else {
                dispatch_chunk(from, to);
                parse_chunk(from, to);
            }
        }
        while (room.queue.try_take())
            ++messages;
        while (room.chat_queue.try_take())
            ++records;

        std::printf(
            "round %d: %zu frames  dispatch %.3f s = %.0f frames/s  parse-only %.3f s = %.0f "
            "frames/s  ratio %.2f  (bot messages %zu, chat records %zu, notices %zu, failed %zu, "
            "parsed %zu)\n",
            round + 1, frames.size(), dispatch_s, frames.size() / dispatch_s, floor_s,
            frames.size() / floor_s, dispatch_s / floor_s, messages, records, room.notices, failed,
            parsed);
        dispatch_rates.push_back(frames.size() / dispatch_s);
        floor_rates.push_back(frames.size() / floor_s);
        shares.push_back(100.0 * floor_s / dispatch_s);
    }
    // The median round of each figure, with the lowest and highest round beside it.
    const Rounds dispatch = rounds_of(dispatch_rates);
    const Rounds floor = rounds_of(floor_rates);
    const Rounds share = rounds_of(shares);
    std::printf(
        "= dispatch: %s frames/s (%s to %s); parse floor %s frames/s (%s to %s); %.1f %% (%.1f to "
        "%.1f %%); medians of %d rounds\n",
        with_commas(dispatch.median).c_str(), with_commas(dispatch.low).c_str(),
        with_commas(dispatch.high).c_str(), with_commas(floor.median).c_str(),
        with_commas(floor.low).c_str(), with_commas(floor.high).c_str(), share.median, share.low,
        share.high, rounds);
    return 0;
}
