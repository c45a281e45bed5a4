// Chat-history figures: inserts per second through the history writer (one transaction per
// record), and page-query times on a history of 1,000,000 records of one room, with and without
// the room/time index.
//
//   bench_history <work folder> [records for the insert run]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/sqlite_db.h"
#include "core/messages/chat_history.h"

using namespace roomcore;

namespace {

class BenchRoom : public RoomContext {
public:
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json& data) override {
        std::fprintf(stderr, "notice: %s\n", data.dump().c_str());
    }
    void like_song(const Json&, const Json&) override {}
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void time_queries(const char* label) {
    const char* requests[] = {"{}", R"({"gte": 1})", R"({"gte": 1, "order": 1})",
                              R"({"limit": 20, "offset": 5000, "gte": 1})",
                              R"({"ne": [["sender_uid", 7]], "gte": 1})"};
    for (const char* request : requests) {
        const int repeat = 5;
        const auto start = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        for (int i = 0; i < repeat; ++i)
            bytes += query_chat_history(request).size();
        std::printf("  %-8s query %-45s %8.2f ms (reply %zu bytes)\n", label, request,
                    seconds_since(start) * 1000.0 / repeat, bytes / repeat);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string num = query_chat_num();
    std::printf("  %-8s count  %8.2f ms  %s\n", label, seconds_since(start) * 1000.0, num.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [records]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int inserts = argc > 2 ? std::atoi(argv[2]) : 5000;
    std::filesystem::create_directories(folder);
    config().reset(default_config("bench", "http://127.0.0.1:1"));
    config().set("/is_enc_log", 0);
    config().set("/status", 0);
    config().set("/ch_path", folder.string());
    config().set("/bind/data", Json{{"rid", 100100}, {"uid", 500500}});
    const auto now_s = static_cast<std::int64_t>(clock::now_s());

    // 1. Inserts through the writer, each committed on its own.
    config().set("/ch_name", "bench_inserts");
    std::filesystem::remove(folder / "bench_inserts");
    {
        BenchRoom room;
        for (int i = 0; i < inserts; ++i) {
            room.chat_queue.put(ChatRecord{now_s, 100100, 1000 + i % 50, "观众", 300300, "场控",
                                           "第" + std::to_string(i) + "条弹幕"});
        }
        room.chat_queue.put(ChatQueueEnd{});
        const auto start = std::chrono::steady_clock::now();
        save_chat(room);
        const double s = seconds_since(start);
        std::printf("writer: %d records in %.3f s = %.0f inserts/s (commit per record)\n", inserts,
                    s, inserts / s);
    }

    // 2. A history of 1,000,000 records of one room spread over 30 days.
    config().set("/ch_name", "bench_million");
    const auto file = folder / "bench_million";
    if (!std::filesystem::exists(file)) {
        auto db = SqliteDb::open(file);
        db->run(
            "CREATE TABLE IF NOT EXISTS CHAT(ID INTEGER PRIMARY KEY AUTOINCREMENT, TS INT NOT "
            "NULL, D CHAR(19) NOT NULL, RID INT NOT NULL, CHAT VARCHAR(50), SENDER_UID INT, "
            "SENDER_NAME VARCHAR(30), TO_UID INT, TO_NAME VARCHAR(30));");
        db->run("BEGIN");
        const std::int64_t span = 29LL * 86400;
        for (std::int64_t i = 0; i < 1000000; ++i) {
            const std::int64_t ts = now_s - span + i * span / 1000000;
            db->run("insert into chat values(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {nullptr, ts, chat_date_text(ts), 100100, "弹幕内容" + std::to_string(i),
                     i % 5000, "观众昵称", 0, ""});
        }
        db->run("COMMIT");
    }
    {
        auto db = SqliteDb::open(file);
        db->run("DROP INDEX IF EXISTS CHAT_RID_TS;");
    }
    time_queries("no index");
    {
        auto db = SqliteDb::open(file);
        const auto start = std::chrono::steady_clock::now();
        db->run("CREATE INDEX IF NOT EXISTS CHAT_RID_TS ON CHAT(RID, TS);");
        std::printf("index build on 1,000,000 rows: %.0f ms\n", seconds_since(start) * 1000.0);
    }
    time_queries("index");
    return 0;
}
