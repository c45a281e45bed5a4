// End to end: frames per second that the bot absorbs from a room over loopback, with the chat
// history on. The room is the fast pusher (room_pusher, its own process): it answers the room
// login, writes the pre-encoded corpus frames as fast as the socket takes them and a final marker
// gift; the clock runs from the first frame until the bot's acknowledgement of the marker. Then
// the bot is stopped, the history writer finishes, and the stored rows are counted against the
// chat frames pushed. Peak memory is this process's (the bot's) high-water mark.
//
//   bench_dispatch_e2e <room_pusher> <corpus.jsonl> [frames]
//
// The line starting with "= " is the summary that bench/run.sh collects. The exit status is 0 only
// when the marker was acknowledged and every chat record was stored (the test suite runs it so).

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/figures.h"
#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/messages/chat_history.h"
#include "core/room/backend_clock.h"
#include "core/room/bot_control.h"
#include "core/room/fx_ws_client.h"
#include "core/room/room_threads.h"
#include "tests/fakes/room_harness.h"
#include "tests/support/event_pump.h"
#include "tests/support/test_env.h"

using namespace roomcore;
using namespace bench;
using namespace std::chrono_literals;

namespace {

// Chat frames that the history stores: every chat except the system accounts' words to the bot.
std::size_t chat_records_in(const std::string& corpus, std::size_t limit) {
    std::ifstream in(corpus);
    std::string line;
    std::size_t frames = 0;
    std::size_t records = 0;
    while (frames < limit && std::getline(in, line)) {
        if (line.starts_with(R"({"cmd":801,)"))
            continue;
        ++frames;
        if (!line.starts_with(R"({"cmd":501,)"))
            continue;
        const bool to_bot = line.find(R"("receiverid":300300,)") != std::string::npos;
        const bool system = line.find(R"("senderid":243274997,)") != std::string::npos ||
                            line.find(R"("senderid":861917877,)") != std::string::npos;
        if (!(to_bot && system))
            ++records;
    }
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <room_pusher> <corpus.jsonl> [frames]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string pusher_path = argv[1];
    const std::string corpus = argv[2];
    const std::size_t limit = argc > 3 ? std::stoul(argv[3]) : 1000000;
    const std::size_t expected_records = chat_records_in(corpus, limit);

    test::TempDir data_root;
    const auto result_file = data_root.path() / "pusher-result";
    QProcess pusher;
    pusher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pusher.start(QString::fromStdString(pusher_path),
                 {QString::fromStdString(corpus), QString::number(limit),
                  QString::fromStdString(result_file.string())});
    std::string port;
    if (!test::pump_until(
            [&] {
                if (!pusher.canReadLine())
                    pusher.waitForReadyRead(10);
                if (!pusher.canReadLine())
                    return false;
                const std::string line = pusher.readLine().trimmed().toStdString();
                if (line.starts_with("port "))
                    port = line.substr(5);
                return !port.empty();
            },
            600s)) {
        std::fprintf(stderr, "the pusher did not start\n");
        return 1;
    }

    test::start_bot_process(data_root.path(), "Bench/1.0");
    test::start_bot_on_request(&app);
    test::install_test_settings();
    test::FakePlatformHttp http;
    test::FakeRoomSocket unused_room;
    test::FakePlatformRoom platform{http, unused_room};
    test::ScriptedReply scheduler;
    scheduler.body = Json{{"code", 0},
                          {"data",
                           {{"soctoken", "soctoken-bench"},
                            {"protocol", "ws://"},
                            {"addrs", Json::array({Json{{"host", "127.0.0.1:" + port}}})}}}}
                         .dump();
    platform.script_scheduler({scheduler});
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
    // The connection, held from its start: when the pusher ends the room, the bot's connection
    // ends too and the settings record lets go of it.
    std::shared_ptr<FxWsClient> client;
    const bool finished = test::pump_until(
        [&] {
            if (!client)
                client = live_client();
            return pusher.state() == QProcess::NotRunning || pusher.waitForFinished(1);
        },
        900s, 1ms);
    std::ifstream result(result_file);
    std::size_t frames = 0;
    double total_s = -1;
    double push_s = -1;
    int written = 0;
    result >> frames >> total_s >> push_s >> written;
    if (!finished || total_s <= 0) {
        std::printf("= end to end: marker not acknowledged (%zu frames, pushing %s)\n", frames,
                    written ? "done" : "cut off");
        std::_Exit(1);
    }

    // Stop the bot; the history writer stores what is queued and ends.
    active_close_ws();
    const char* drain = std::getenv("BENCH_DRAIN_S");  // a bound for the writer's last records
    test::pump_until([] { return room_threads_alive() == 0; },
                     std::chrono::seconds(drain ? std::atoi(drain) : 600));
    const Json num = parse_json(query_chat_num());
    const Json* stored_num = nullptr;
    if (num["data"].is_object() && num["data"]["num"].is_number())
        stored_num = &num["data"]["num"];
    const std::int64_t stored = stored_num ? stored_num->get<std::int64_t>() : 0;
    if (!stored_num)
        std::printf("  the count failed: %s\n", num.dump().c_str());
    // The bot's own messages (welcomes, thanks, notices) that the paced send queue refused when
    // full: the queue is bounded on purpose, and at this rate most of them find it full. (The
    // queue's counts hold one more item: the end marker that the connection's close puts.)
    std::size_t refused = 0;
    std::size_t offered = 0;
    if (client) {
        refused = client->queue.refused();
        offered = refused + client->queue.accepted();
    }
    const long peak_kb = peak_memory_kb();
    std::printf("  pushing alone %.3f s = %s frames/s\n", push_s,
                with_commas(frames / push_s).c_str());
    std::printf(
        "= end to end: %s frames/s (%zu frames in %.3f s); %lld lost of %zu chat records; %s of "
        "%s bot messages refused by the full send queue (%.0f %%); peak %ld MB\n",
        with_commas(frames / total_s).c_str(), frames, total_s,
        static_cast<long long>(expected_records) - static_cast<long long>(stored), expected_records,
        with_commas(static_cast<double>(refused)).c_str(),
        with_commas(static_cast<double>(offered)).c_str(),
        offered ? 100.0 * static_cast<double>(refused) / static_cast<double>(offered) : 0.0,
        peak_kb / 1024);
    // Threads of the fakes are not torn down in order; leave at once. A run that lost chat records
    // fails like one whose marker was never acknowledged.
    std::_Exit(stored_num && stored == static_cast<std::int64_t>(expected_records) ? 0 : 1);
}
