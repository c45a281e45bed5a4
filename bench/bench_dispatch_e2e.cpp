// End to end: frames per second that the bot absorbs from the fake platform's room over loopback,
// with the chat history on. The corpus frames are pushed by the fake room; the time runs from the
// first push until the acknowledgement of a final marker gift has come back.
//
//   bench_dispatch_e2e <corpus.jsonl> [frames]
//
// Kicks of the bot (cmd 801) are left out of the corpus: they would stop the bot mid-run.

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/messages/chat_history.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/bot_runner.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/test_env.h"

using namespace roomcore;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus.jsonl> [frames]\n", argv[0]);
        return 2;
    }
    const std::size_t limit = argc > 2 ? std::stoul(argv[2]) : 100000;
    std::vector<std::string> frames;
    {
        std::ifstream in(argv[1]);
        std::string line;
        while (frames.size() < limit && std::getline(in, line)) {
            // A kick of the bot (801) would stop it; the run measures a bot that stays in.
            if (line.starts_with(R"({"cmd":801,)"))
                continue;
            frames.push_back(line);
        }
    }

    test::TempDir data_root;
    test::start_bot_process(data_root.path(), "Bench/1.0");
    test::start_bot_on_request(&app);

    test::install_test_settings();
    test::FakePlatformHttp http;
    test::FakeRoomSocket room;
    test::FakePlatformRoom platform{http, room};
    http.use_as_platform_service_host();
    test::reset_test_config();
    config().set("/is_enc_log", 0);
    config().replace(
        "bind", Json{{"bind", 1}, {"data", {{"rid", 100100}, {"uid", 500500}, {"kid", 200200}}}});
    const auto now = static_cast<std::int64_t>(clock::now_s());
    config().replace("robot", Json{{"login", 1},
                                   {"data",
                                    {{"ck", "KuGoo=KugooID=200200&t=tok_1&a=1"},
                                     {"dn", "dev"},
                                     {"et", now + 3600},
                                     {"uid", 300300},
                                     {"kid", 200200}}}});
    set_server_time(now);
    config().set("/ch_path", data_root.path().string());

    request_robot_start();
    if (!test::pump_until([] { return config().value<int>("/status", -1) == 0; }, 10s)) {
        std::fprintf(stderr, "the bot did not start\n");
        return 1;
    }
    test::pump_until(
        [] {
            auto ws = config().ws();
            return ws && ws->history_open.load();
        },
        5s);

    const std::string marker =
        R"({"cmd":601,"offset":1,"msgId":"bench-end","rpt":0,"content":{"pvalue":1,"senderid":1,"time":1,"content":{"giftid":1,"num":1,"giftname":"g","sendername":"s","receiverid":1,"senderrichlevel":0,"roomid":100100,"receiverkgid":1,"receivername":"r"}}})";
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : frames)
        room.push(f);
    const double push_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    room.push(marker);
    const bool done = test::pump_until(
        [&] {
            return room
                .wait_for_frame(
                    [](const test::RoomFrameRecord& r) {
                        return r.text.find("\"bench-end\"") != std::string::npos;
                    },
                    0ms)
                .has_value();
        },
        600s, 1ms);  // short naps: the wait ends the measured time
    const double total_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto ws = config().ws();
    const std::size_t history_backlog = ws ? ws->chat_queue.size() : 0;
    const std::size_t send_backlog = ws ? ws->queue.size() : 0;
    std::printf(
        "%zu frames absorbed in %.3f s = %.0f frames/s (pushing alone %.3f s = %.0f frames/s)%s; "
        "history backlog %zu records, send backlog %zu messages\n",
        frames.size(), total_s, frames.size() / total_s, push_s, frames.size() / push_s,
        done ? "" : " [marker not seen]", history_backlog, send_backlog);
    std::fflush(stdout);

    active_close_ws();
    test::pump_until([] { return room_threads_alive() == 0; }, 120s);
    std::printf("stored chat records so far: %s\n", query_chat_num().c_str());
    std::fflush(stdout);
    // The history writer may still be draining its backlog; leave without tearing it down.
    std::_Exit(0);
}
