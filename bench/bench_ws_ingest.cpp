// What the websocket path costs per frame, without the dispatcher: the fast pusher (room_pusher)
// writes the corpus frames over loopback and the receiving side only counts them.
//   - "qt": a bare QWebSocket on this thread, one empty slot per text frame: the floor that the
//     websocket library itself sets;
//   - "adapter": the room connection's adapter (WsClientBase: its I/O thread, the frame hand-off to
//     the client thread) with an empty frame handler.
// Both answer the room login and acknowledge the final marker, which stops the pusher's clock; two
// passes each, taking turns. Peak memory is this process's high-water mark over all passes.
//
//   bench_ws_ingest <room_pusher> <corpus.jsonl> <frames>
//
// The line starting with "= " is the summary that bench/run.sh collects.

#include <QCoreApplication>
#include <QProcess>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench/figures.h"
#include "core/common/ws_client_base.h"

using namespace roomcore;
using namespace bench;

namespace {

constexpr const char* kLogin = R"({"cmd":201})";
constexpr const char* kAck = R"({"ack":"bench-end"})";

class CountingClient : public WsClientBase {
public:
    using WsClientBase::WsClientBase;
    std::atomic<std::size_t> frames{0};
    std::atomic<bool> ended{false};

protected:
    void opened() override { send(kLogin); }
    void received_message(std::string_view payload, bool) override {
        frames.fetch_add(1, std::memory_order_relaxed);
        if (payload.find("bench-end") != std::string_view::npos)
            send(kAck);
    }
    void closed(int, const std::string&) override { ended = true; }
    void start_client_thread(std::function<void()> body) override {
        std::thread(std::move(body)).detach();
    }
};

// One pass of the corpus through `mode`; frames per second, or a negative number on failure.
double one_pass(QCoreApplication& app, const char* pusher_path, const char* corpus,
                const char* frames_arg, const std::string& mode) {
    const std::string result_file =
        std::string("/tmp/bench_ws_ingest.") + std::to_string(QCoreApplication::applicationPid());
    QProcess pusher;
    pusher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pusher.start(pusher_path, {corpus, frames_arg, QString::fromStdString(result_file)});
    if (!pusher.waitForReadyRead(600000)) {
        std::fprintf(stderr, "the pusher did not start\n");
        return -1;
    }
    const std::string line = pusher.readLine().trimmed().toStdString();
    const std::string url = "ws://127.0.0.1:" + line.substr(5);

    std::size_t counted = 0;
    if (mode == "qt") {
        QWebSocket socket;
        QObject::connect(&socket, &QWebSocket::connected, [&] { socket.sendTextMessage(kLogin); });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
            ++counted;
            if (text.contains(QLatin1String("bench-end")))
                socket.sendTextMessage(kAck);
        });
        socket.open(QUrl(QString::fromStdString(url)));
        while (pusher.state() != QProcess::NotRunning)
            app.processEvents(QEventLoop::AllEvents, 10);
        socket.abort();
    } else {
        auto client = std::make_shared<CountingClient>(url, 10.0, HandshakeHeaders{});
        client->connect();
        pusher.waitForFinished(-1);
        counted = client->frames.load();
        client->close_now();
        client->wait_until_ended();
    }
    std::ifstream result(result_file);
    std::size_t frames = 0;
    double total_s = -1;
    double push_s = -1;
    result >> frames >> total_s >> push_s;
    std::remove(result_file.c_str());
    if (total_s <= 0) {
        std::printf("  %s: marker not acknowledged\n", mode.c_str());
        return -1;
    }
    std::printf("  %s: %.0f frames/s (%zu frames counted in %.3f s)\n", mode.c_str(),
                frames / total_s, counted, total_s);
    return frames / total_s;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <room_pusher> <corpus.jsonl> <frames>\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Two passes of each, taking turns; the better pass of each counts.
    double floor = 0;
    double adapter = 0;
    for (int round = 0; round < 2; ++round) {
        const double bare = one_pass(app, argv[1], argv[2], argv[3], "qt");
        const double ours = one_pass(app, argv[1], argv[2], argv[3], "adapter");
        if (bare <= 0 || ours <= 0)
            std::_Exit(1);
        floor = std::max(floor, bare);
        adapter = std::max(adapter, ours);
    }
    std::printf(
        "= websocket ingest: %s frames/s; bare QWebSocket %s frames/s; %.1f %%; peak %ld MB\n",
        with_commas(adapter).c_str(), with_commas(floor).c_str(), 100 * adapter / floor,
        peak_memory_kb() / 1024);
    std::_Exit(0);
}
