// Chat-history figures:
// - the journal modes and sync levels, each with one commit per record and with one commit per
//   5,000 records, measured on the work folder's disk (the evidence for the writer's choice);
// - the history writer (save_chat) storing a backlog, against raw inserts of the same rows in one
//   transaction on the same disk (its anchor);
// - the page queries on a history of 1,000,000 records of one room, and the count.
//
//   bench_history <work folder> [records for the writer run]
//
// Lines starting with "= " are the summary that bench/run.sh collects.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/sqlite_db.h"
#include "core/messages/chat_history.h"

using namespace roomcore;
using namespace bench;

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS CHAT(ID INTEGER PRIMARY KEY AUTOINCREMENT, TS INT NOT "
    "NULL, D CHAR(19) NOT NULL, RID INT NOT NULL, CHAT VARCHAR(50), SENDER_UID INT, "
    "SENDER_NAME VARCHAR(30), TO_UID INT, TO_NAME VARCHAR(30));";
constexpr const char* kInsert = "insert into chat values(?, ?, ?, ?, ?, ?, ?, ?, ?)";

class BenchRoom : public RoomContext {
public:
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json& data) override {
        std::fprintf(stderr, "notice: %s\n", data.dump().c_str());
    }
    void like_song(const Json&, const Json&) override {}
};

std::vector<Json> row(std::int64_t ts, int i) {
    return {nullptr,
            ts,
            chat_date_text(ts),
            100100,
            "第" + std::to_string(i) + "条弹幕",
            1000 + i % 50,
            "观众",
            300300,
            "场控"};
}

// Rows per second for `records` inserts committed `per_commit` at a time.
double insert_rate(const std::filesystem::path& file, const char* journal, const char* sync,
                   int records, int per_commit) {
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    auto db = SqliteDb::open(file);
    db->run(std::string("PRAGMA journal_mode=") + journal + ";");
    db->run(std::string("PRAGMA synchronous=") + sync + ";");
    db->run(kCreateTable);
    const auto now_s = static_cast<std::int64_t>(clock::now_s());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < records; i += per_commit) {
        if (per_commit > 1)
            db->run("BEGIN");
        for (int k = i; k < i + per_commit && k < records; ++k)
            db->run(kInsert, row(now_s, k));
        if (per_commit > 1)
            db->run("COMMIT");
    }
    return records / seconds_since(start);
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and processor time of one call over five rounds after a warming one: the median round of
// each and their spread (the machine is shared: the processor time shows the cost when other work
// takes turns with this one).
struct CallTimes {
    Rounds wall;
    Rounds cpu;
};

template <class F>
CallTimes five_rounds(F&& call) {
    call();  // warm the page cache
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < 5; ++i) {
        const double c0 = cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        call();
        wall.push_back(seconds_since(start) * 1000.0);
        cpu.push_back(cpu_ms() - c0);
    }
    return {rounds_of(wall), rounds_of(cpu)};
}

std::string ms_text(const Rounds& r) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f ms (%.2f to %.2f)", r.median, r.low, r.high);
    return text;
}

// The query whose median wall time is the highest, as measured.
struct Slowest {
    CallTimes times;
    bool set = false;
};

void time_query(const std::string& request, Slowest& slowest) {
    std::size_t bytes = 0;
    const CallTimes times = five_rounds([&] { bytes = query_chat_history(request).size(); });
    if (!slowest.set || times.wall.median > slowest.times.wall.median)
        slowest = {times, true};
    std::printf("  query %-52s %s, processor %s; reply %zu bytes\n", request.c_str(),
                ms_text(times.wall).c_str(), ms_text(times.cpu).c_str(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [records]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
    std::filesystem::create_directories(folder);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    config().reset(default_config("bench", "http://127.0.0.1:1"));
    config().set("/is_enc_log", 0);
    config().set("/status", 0);
    config().set("/ch_path", folder.string());
    config().set("/bind/data", Json{{"rid", 100100}, {"uid", 500500}});
    const auto now_s = static_cast<std::int64_t>(clock::now_s());

    if (!std::getenv("BENCH_QUERIES_ONLY")) {
        // 1. Journal modes and sync levels on this disk.
        std::printf(
            "journal modes (rows/s; one commit per record over 200 records, per 5,000 over "
            "50,000):\n");
        const auto modes_file = folder / "bench_modes";
        for (const char* journal : {"DELETE", "WAL"}) {
            for (const char* sync : {"FULL", "NORMAL"}) {
                const double each = insert_rate(modes_file, journal, sync, 200, 1);
                const double batched = insert_rate(modes_file, journal, sync, 50000, 5000);
                std::printf("  %-6s synchronous=%-6s  per record %10s   batched %10s\n", journal,
                            sync, with_commas(each).c_str(), with_commas(batched).c_str());
            }
        }

        // 2. The writer storing a backlog of records, against raw batched inserts (WAL, FULL).
        const double anchor = insert_rate(modes_file, "WAL", "FULL", records, 5000);
        config().set("/ch_name", "bench_inserts");
        std::filesystem::remove(folder / "bench_inserts");
        std::filesystem::remove(folder / "bench_inserts-wal");
        std::filesystem::remove(folder / "bench_inserts-shm");
        {
            // A producer keeps the queue filled (it waits when the queue is full), the writer
            // drains it.
            BenchRoom room;
            const auto start = std::chrono::steady_clock::now();
            std::thread producer([&] {
                for (int i = 0; i < records; ++i) {
                    ChatItem item = ChatRecord{now_s,
                                               100100,
                                               1000 + i % 50,
                                               "观众",
                                               300300,
                                               "场控",
                                               "第" + std::to_string(i) + "条弹幕"};
                    while (!room.chat_queue.put(item))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                while (!room.chat_queue.put(ChatQueueEnd{}))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            save_chat(room);
            producer.join();
            const double rate = records / seconds_since(start);
            std::printf("= history writer: %s records/s; raw batched inserts %s rows/s; %.1f %%\n",
                        with_commas(rate).c_str(), with_commas(anchor).c_str(),
                        100.0 * rate / anchor);
        }
        const std::string stored = query_chat_num();
        std::printf("  writer stored: %s\n", stored.c_str());
    }

    // 3. A history of 1,000,000 records of one room spread over 30 days.
    config().set("/ch_name", "bench_million");
    const auto file = folder / "bench_million";
    if (!std::filesystem::exists(file)) {
        auto db = SqliteDb::open(file);
        db->run(kCreateTable);
        db->run("BEGIN");
        const std::int64_t span = 29LL * 86400;
        for (std::int64_t i = 0; i < 1000000; ++i) {
            const std::int64_t ts = now_s - span + i * span / 1000000;
            db->run(kInsert, {nullptr, ts, chat_date_text(ts), 100100,
                              "弹幕内容" + std::to_string(i), i % 5000, "观众昵称", 0, ""});
        }
        db->run("COMMIT");
        db->run("CREATE INDEX IF NOT EXISTS CHAT_RID_TS ON CHAT(RID, TS);");
    }
    // The writer's indexes, also on a file made by an earlier build of this benchmark.
    SqliteDb::open(file)->run(
        "CREATE INDEX IF NOT EXISTS CHAT_RID_DAY ON CHAT(RID, TS / 86400, ID, TS);");
    // Windows relative to the newest stored row.
    std::int64_t newest = now_s;
    {
        auto db = SqliteDb::open(file);
        newest = db->query("SELECT max(TS) FROM CHAT;")[0][0].get<std::int64_t>();
    }
    const auto at = [&](std::int64_t days_back) {
        return std::to_string(newest - days_back * 86400);
    };
    clock::set_wall_clock_for_tests([newest] { return static_cast<double>(newest); });
    if (const char* steps = std::getenv("BENCH_WALK_STEPS"))
        set_ascending_walk_steps_for_tests(std::atoll(steps));
    const std::string requests[] = {
        "{}",
        R"({"gte": 1})",
        R"({"order": 1})",
        R"({"gte": 1, "order": 1})",
        R"({"gte": 1, "order": 1, "limit": 20, "offset": 5000})",
        R"({"gte": )" + at(7) + R"(, "order": 1})",
        R"({"gte": )" + at(15) + R"(, "lte": )" + at(7) + R"(, "order": 1})",
        R"({"limit": 20, "offset": 5000, "gte": 1})",
        R"({"ne": [["sender_uid", 7]], "gte": 1})",
    };
    std::printf(
        "queries on 1,000,000 rows over 29 days (medians of 5 rounds, lowest to highest):\n");
    Slowest slowest;
    for (const auto& request : requests)
        time_query(request, slowest);
    std::string num;
    const CallTimes count = five_rounds([&] { num = query_chat_num(); });
    std::printf("  count %s, processor %s  %s\n", ms_text(count.wall).c_str(),
                ms_text(count.cpu).c_str(), num.c_str());
    std::printf(
        "= history queries on 1,000,000 rows (medians of 5 rounds): slowest %s, processor %s; "
        "count %s, processor %s; goal 10 ms\n",
        ms_text(slowest.times.wall).c_str(), ms_text(slowest.times.cpu).c_str(),
        ms_text(count.wall).c_str(), ms_text(count.cpu).c_str());
    return 0;
}
