#include "core/messages/chat_history.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "core/app/app_log.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/sqlite_db.h"
#include "core/messages/dispatcher.h"
#include "core/messages/failure_run.h"
#include "core/messages/frame_lines.h"
#include "core/messages/log_budget.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_watch.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

class ChatHistory : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_test_config();
        config().set("/ch_path", (dir.path() / "ch").string());
        std::filesystem::create_directories(dir.path() / "ch");
        config().set("/bind/data", Json{{"rid", 100100}, {"uid", 500500}});
        config().set("/status", 0);
        clock::set_wall_clock_for_tests([] { return static_cast<double>(kNow); });
    }
    void TearDown() override { clock::set_wall_clock_for_tests(nullptr); }

    ChatRecord record(std::int64_t ts, Json rid, Json sender, std::string chat) {
        return ChatRecord{ts,     std::move(rid), std::move(sender), "发送者",
                          300300, "场控",         std::move(chat)};
    }
    // Writes the records through the real writer, ending with the end marker.
    void write(std::vector<ChatRecord> records) {
        test::RoomRecorder room;
        for (auto& r : records)
            ASSERT_TRUE(room.chat_queue.put(std::move(r)));
        room.chat_queue.put(ChatQueueEnd{});
        save_chat(room);
        EXPECT_TRUE(room.notices.empty());
    }
    Json ask(const std::string& request) { return parse_json(query_chat_history(request)); }

    test::TempDir dir;
};

TEST_F(ChatHistory, PruneCutoffAtLocalMidnight) {
    // 2023-09-13 20:26 at UTC+8 keeps rows from 2023-08-14 00:00 local time.
    const std::int64_t now = 1694607960;                           // 2023-09-13 12:26 UTC
    EXPECT_EQ(prune_cutoff(now, 8 * 3600), 1691942400);            // 2023-08-13 16:00 UTC
    EXPECT_EQ(prune_cutoff(1694563200, 0), 1694563200 - 2592000);  // exactly midnight
    EXPECT_EQ(prune_cutoff(1694563199, -5 * 3600), 1694494800 - 2592000);
}

TEST_F(ChatHistory, WriterStoresPrunesAndKeepsIds) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::int64_t cutoff = prune_cutoff(kNow, 0);
    write({record(cutoff - 1, 100100, 1, "too old"), record(cutoff, 100100, 1, "kept"),
           record(0, 100100, 2, std::string(200, 'x'))});
    {
        auto db = SqliteDb::open(chat_history_path());
        auto rows = db->query("SELECT ID, TS, D, CHAT FROM CHAT ORDER BY ID");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[2][1], 0);
        EXPECT_EQ(rows[2][2], chat_date_text(kNow));
        EXPECT_EQ(rows[2][3].get<std::string>().size(), 200u);
        EXPECT_EQ(rows[1][2], "2023-10-15 00:00:00");
    }
    // The next opening deletes the old row and the zero-time row; ids are never reused.
    write({record(kNow, 100100, 3, "new")});
    auto db = SqliteDb::open(chat_history_path());
    auto rows = db->query("SELECT ID, CHAT FROM CHAT ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "kept");
    EXPECT_EQ(rows[1][0], 4);
}

TEST_F(ChatHistory, RecordsQueuedBeforeAStopAreAllStored) {
    test::RoomRecorder room;
    for (int i = 0; i < 1000; ++i)
        room.chat_queue.put(record(kNow - i, 100100, i, "m"));
    config().set("/status", 2);  // stopped before the writer took anything, no end marker
    save_chat(room);
    auto db = SqliteDb::open(chat_history_path());
    EXPECT_EQ(db->query("SELECT count(*) FROM CHAT")[0][0], 1000);
}

TEST_F(ChatHistory, ABatchWithAFailingRecordStoresTheOthersAndLogsTheFailureOnce) {
    test::open_test_log_once();
    test::LogWatch log;
    test::RoomRecorder room;
    // Queued together, so the writer takes them as one batch. A null time cannot be stored (TS
    // is NOT NULL) and a list has no date text: each fails alone, the others are stored in order.
    room.chat_queue.put(record(kNow, 100100, 1, "first"));
    room.chat_queue.put(ChatRecord{nullptr, 100100, 2, "发送者", 300300, "场控", "no time"});
    room.chat_queue.put(record(kNow, 100100, 3, "middle"));
    room.chat_queue.put(ChatRecord{Json::array({1}), 100100, 4, "发送者", 300300, "场控", "bad"});
    room.chat_queue.put(record(kNow, 100100, 5, "last"));
    room.chat_queue.put(ChatQueueEnd{});
    save_chat(room);
    auto db = SqliteDb::open(chat_history_path());
    auto rows = db->query("SELECT CHAT FROM CHAT ORDER BY ID");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "first");
    EXPECT_EQ(rows[1][0], "middle");
    EXPECT_EQ(rows[2][0], "last");
    std::vector<std::string> failures;
    for (const auto& m : log.new_messages()) {
        if (m.starts_with("弹幕保存失败("))
            failures.push_back(m);
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("'no time'"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("'bad'"), std::string::npos) << failures[1];
}

// The largest of the history's files (the database and its write-ahead log, which is gone once
// the last connection has closed).
std::uintmax_t largest_history_file(const std::filesystem::path& db) {
    std::uintmax_t largest = 0;
    for (const auto& file : {db, std::filesystem::path(db.string() + "-wal")}) {
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(file, missing);
        if (!missing)
            largest = std::max(largest, size);
    }
    return largest;
}

// Starts a fresh log file: the current one becomes a backup.
void start_fresh_log() {
    set_log_rotation_limit_for_tests(1);
    RC_LOG_INFO("rotated");
    set_log_rotation_limit_for_tests(10485760);
}

// The lost records the log reports: those logged whole, and those counted.
struct ReportedLosses {
    std::int64_t whole = 0;
    std::int64_t counted = 0;
};
ReportedLosses reported_losses(const test::LogWatch& log) {
    ReportedLosses losses;
    const std::string count_head = "弹幕保存失败：又有";
    for (const auto& m : log.new_messages()) {
        if (m.starts_with("弹幕保存失败((None, ")) {
            ++losses.whole;
        } else if (m.starts_with(count_head)) {
            losses.counted += std::stoll(m.substr(count_head.size()));
        }
    }
    return losses;
}

// A full disk fails every record: the first loss of a run is logged whole, the others are counted
// (so every lost record is reported once, in a few lines); once the disk takes data again, storing
// goes on.
TEST_F(ChatHistory, AFullDiskLogsTheFirstLostRecordThenTheCountAndStoringResumes) {
    test::open_test_log_once();
    write({record(kNow, 100100, 1, "before")});
    const std::filesystem::path db = chat_history_path();
    // A small log file, whatever the tests before wrote: the limit below then leaves room for
    // the log's few lines but not for the records.
    start_fresh_log();
    const std::uintmax_t largest =
        std::max(largest_history_file(db), std::filesystem::file_size(log_file_path()));

    constexpr int kRecords = 3000;
    test::LogWatch log;
    {
        test::RoomRecorder room;
        for (int i = 0; i < kRecords; ++i)
            room.chat_queue.put(record(kNow, 100100, i, "lost-" + std::string(200, 'x')));
        room.chat_queue.put(ChatQueueEnd{});
        // Room for the log's few lines, not for the records.
        test::FileSizeLimit full(largest + 64 * 1024);
        save_chat(room);
    }
    write({record(kNow, 100100, 2, "after")});

    auto rows = SqliteDb::open(db)->query(
        "SELECT (SELECT count(*) FROM CHAT WHERE CHAT LIKE 'lost-%'), "
        "(SELECT count(*) FROM CHAT WHERE CHAT = 'after')");
    const auto stored = rows[0][0].get<std::int64_t>();
    EXPECT_EQ(rows[0][1], 1) << "storing did not resume";
    const ReportedLosses reported = reported_losses(log);
    EXPECT_LT(stored, kRecords) << "the disk was not full";
    EXPECT_GE(reported.whole, 1);
    EXPECT_LE(reported.whole, 3) << "lines for single lost records";
    EXPECT_EQ(reported.whole + reported.counted, kRecords - stored);
}

// A history store on a full disk: every insert fails with 'disk I/O error', while a file written
// from its start (a fresh log file) still takes up to kRoom bytes. A reader holds its snapshot of
// the store, so the store's write-ahead log, grown here past kRoom, is neither checkpointed nor
// begun again from its start, and the process's file size limit is kRoom: every commit, appended
// to that log, fails. The store's table is made before.
class FullDiskStore {
public:
    static constexpr std::uintmax_t kRoom = std::uintmax_t{1} << 20;

    explicit FullDiskStore(const std::filesystem::path& db) : reader_(SqliteDb::open(db)) {
        reader_->run("BEGIN");
        reader_->query("SELECT count(*) FROM CHAT");
        auto writer = SqliteDb::open(db);
        const std::string chat(4000, 'f');
        while (largest_history_file(db) <= kRoom) {
            writer->run("BEGIN");
            for (int i = 0; i < 50; ++i)
                writer->run("INSERT INTO CHAT(TS, D, RID, CHAT) VALUES(?, '', 0, ?)", {kNow, chat});
            writer->run("COMMIT");
        }
        full_.emplace(kRoom);
    }

private:
    std::unique_ptr<SqliteDb> reader_;
    std::optional<test::FileSizeLimit> full_;  // lifted before the reader lets the log go
};

// A public chat of `text` in the room, from a viewer to another.
std::string public_chat(const std::string& text) {
    const Json envelope{{"time", kNow},
                        {"roomid", 100100},
                        {"content",
                         {{"senderid", 7},
                          {"sendername", "路人"},
                          {"receiverid", 8},
                          {"receivername", "主播"},
                          {"chatmsg", text},
                          {"issecrect", 0}}}};
    return json_text(Json{{"cmd", 501}, {"content", envelope}}, JsonSeparators::Compact, false);
}

// A peer lets the bot log in, sends one public chat of 4,000 new letters and drops the connection,
// again and again, while the store fails every chat with the same error. The first failure says
// why the chats are not stored: whole whatever the budget, its error last, quoting only the head
// of the chat. The same failure of the same store in the connections after it says nothing new:
// within the minute they go the sort's way, counted while the budget is spent. So in a minute with
// the most connections the README allows (60), after a burst that spent the budget, the bot's
// lines stay within the README's figure. A minute after the first, the failure is whole again,
// and the counts, written when the lines go away, tell every chat lost.
TEST_F(ChatHistory, AStoreFailingInEveryConnectionKeepsTheBotsLogOfAMinuteWithinItsFigure) {
    // The README's figure for a minute: the full budget, a minute of what it gains, the line it
    // may owe (under 7 KB) and a line of the store (under 1 KB) for each of its errors.
    constexpr std::size_t kMostBytesOfAMinute =
        LogBudget::kFullBytes + 60 * LogBudget::kBytesPerSecond + 7000 + 1000;
    constexpr int kConnectionsInAMinute = 60;
    const std::string whole_head = "弹幕保存失败((None, ";
    test::open_test_log_once();
    write({});  // the table exists
    start_fresh_log();
    test::FakeClock clock;
    auto lines = std::make_shared<FrameLines>(clock.source());
    test::LogTail tail;
    FullDiskStore full(chat_history_path());
    test::spend_with_a_burst(*lines);

    std::uint32_t chats = 0;
    const auto connection = [&] {
        test::RoomRecorder room(lines);
        room.history_open = true;  // the writer opens the store as the login is accepted
        handler_data(room, public_chat(test::letters(4000, ++chats)));
        room.chat_queue.put(ChatQueueEnd{});
        save_chat(room);
    };
    // The bot's lines since the test began, with the bytes they take in the log (the program's
    // own line of each connection, the history's loading, left out).
    const auto logged = [&](std::size_t& bytes) {
        std::vector<test::LoggedLine> out;
        bytes = 0;
        for (const std::string& raw : tail.raw()) {
            test::LoggedLine line = test::logged_line(raw);
            if (line.text == "弹幕历史记录功能加载完成")
                continue;
            bytes += raw.size() + 1;
            out.push_back(std::move(line));
        }
        return out;
    };
    const auto whole_lines = [&](const std::vector<test::LoggedLine>& in) {
        std::vector<test::LoggedLine> out;
        std::copy_if(in.begin(), in.end(), std::back_inserter(out),
                     [&](const auto& line) { return line.text.starts_with(whole_head); });
        return out;
    };

    // A second on the budget's clock: what the budget gains goes to the peer's other lines (taken
    // here without a line). Each connection meets a spent budget, so its failure, when it says
    // nothing new, is counted, also where the machine is slow and the sort's run (which goes by
    // the steady clock) is over: with bytes left, its first line would be written from them.
    const auto a_second_later = [&] {
        clock.advance(std::chrono::seconds(1));
        const std::int64_t gained = lines->budget().level();
        if (gained > 0)
            lines->budget().spend(static_cast<std::size_t>(gained));
        ASSERT_LE(lines->budget().level(), 0);
    };

    for (int i = 0; i < kConnectionsInAMinute; ++i) {
        if (i > 0)
            a_second_later();
        connection();
    }
    std::size_t bytes = 0;
    const auto whole = whole_lines(logged(bytes));
    EXPECT_LE(bytes, kMostBytesOfAMinute);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(
        test::starts_as(whole[0], test::transformed_line("ERROR", whole_head + "1700000000, '")))
        << whole[0];
    EXPECT_NE(whole[0].text.find(", 100100, '" + test::letters(400, 1)), std::string::npos)
        << whole[0];
    EXPECT_TRUE(whole[0].text.ends_with("字节))：OperationalError('disk I/O error')")) << whole[0];
    EXPECT_LT(whole[0].text.size(), 1000u);

    // A minute after the first was written whole.
    a_second_later();
    connection();
    EXPECT_EQ(whole_lines(logged(bytes)).size(), 2u);

    lines.reset();
    std::int64_t told = 0;
    const std::string count_head = "弹幕保存失败：又有";
    for (const auto& line : logged(bytes)) {
        if (line.text.starts_with(whole_head))
            ++told;
        else if (line.text.starts_with(count_head))
            told += std::stoll(line.text.substr(count_head.size()));
    }
    EXPECT_EQ(told, kConnectionsInAMinute + 1);
}

// Waits for `done`, polling, for at most half a minute; false when it did not come.
template <class Done>
bool wait_for(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts a fresh log file (the current one becomes a backup) and fills it until it holds at least
// `size` bytes; returns its size.
std::uintmax_t fresh_log_of_at_least(std::uintmax_t size) {
    start_fresh_log();
    const std::string filler(1000, 'f');
    ::testing::internal::CaptureStderr();
    while (std::filesystem::file_size(log_file_path()) < size)
        RC_LOG_INFO(filler);
    ::testing::internal::GetCapturedStderr();
    return std::filesystem::file_size(log_file_path());
}

// A full disk fails the log too: neither the line of the first lost record nor a count line
// reaches it. What they would have said stays in the count until a count line is written once the
// disk takes data again, so the counts still add up to every record lost.
TEST_F(ChatHistory, CountsOfLostRecordsWaitUntilTheLogTakesThem) {
    test::open_test_log_once();
    write({});  // the table exists
    const std::filesystem::path db = chat_history_path();
    const auto stored = [&db](const std::string& pattern) {
        return SqliteDb::open(db)
            ->query("SELECT count(*) FROM CHAT WHERE CHAT LIKE ?", {pattern})[0][0]
            .get<std::int64_t>();
    };
    test::RoomRecorder room;
    // The writer ends with the end marker, also when the test stops early.
    struct Writer {
        test::RoomRecorder& room;
        std::thread thread{[this] { save_chat(room); }};
        void end() {
            if (!thread.joinable())
                return;
            room.chat_queue.put_end(ChatQueueEnd{});
            thread.join();
        }
        ~Writer() { end(); }
    } writer{room};
    room.chat_queue.put(record(kNow, 100100, 1, "before"));
    ASSERT_TRUE(wait_for([&] { return stored("before") == 1; }));

    constexpr int kLost = 2000;
    // A disk that takes no byte more of the log, and hardly any of the history.
    const std::uintmax_t full_size = fresh_log_of_at_least(largest_history_file(db));
    test::LogWatch log;
    {
        test::FileSizeLimit full(full_size);
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < kLost; ++i)
            room.chat_queue.put(record(kNow, 100100, i, "lost-" + std::string(200, 'x')));
        // The marks come once a count line is due, so a count line is tried while the disk is
        // still full: that line is not written, and its count must wait for the next.
        ASSERT_TRUE(wait_for([&] { return room.chat_queue.empty(); }));
        std::this_thread::sleep_for(FailureRun::kCountEvery + std::chrono::milliseconds(200));
        // Once the writer has taken the second mark, it is done with everything before the first.
        for (int mark = 0; mark < 2; ++mark) {
            room.chat_queue.put(record(kNow, 100100, 0, "lost-mark"));
            ASSERT_TRUE(wait_for([&] { return room.chat_queue.empty(); }));
        }
        ::testing::internal::GetCapturedStderr();
    }
    room.chat_queue.put(record(kNow, 100100, 2, "after"));
    writer.end();

    EXPECT_EQ(stored("after"), 1) << "storing did not resume";
    const std::int64_t lost = kLost + 2 - stored("lost-%");
    EXPECT_GT(lost, 0) << "the disk was not full";
    // The last count comes when it is due, the disk taking lines again.
    EXPECT_TRUE(wait_for([&] {
        const ReportedLosses reported = reported_losses(log);
        return reported.whole + reported.counted == lost;
    }));
    const ReportedLosses reported = reported_losses(log);
    EXPECT_EQ(reported.whole + reported.counted, lost);
    const auto lines = log.new_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const test::LoggedLine& line) {
        return test::starts_as(line, test::transformed_line("ERROR", "日志写入失败：此前有"));
    })) << "the log does not say that it lost lines";
}

TEST_F(ChatHistory, EveryKindOfValueInEveryFieldIsStoredAsTheChatFrameCarriedIt) {
    setenv("TZ", "UTC", 1);
    tzset();
    test::open_test_log_once();
    test::LogWatch log;
    // Each value in turn in each field of an otherwise plain record. A stored value reads
    // "type:quoted value" as SQLite gives it back; a failure is "!" and its text, with {n} the
    // value's place among the statement's parameters. A time's expectation also gives the date text
    // stored ("|date") or, for a failure, the date's place in the failure line ("date|failure").
    constexpr const char* kUnbound =
        "!InterfaceError('Error binding parameter {n} - probably unsupported type.')";
    // A whole number an SQLite integer cannot hold is stored as its digits in a BLOB; as a time it
    // is refused as out of range, like a time past the calendar's years.
    const auto digits = [](const std::string& number) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string text = "blob:X'";
        for (const unsigned char c : number) {
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
        return text + "'";
    };
    const std::string long_number = "1" + std::string(299, '2');
    struct Value {
        std::string json;
        std::string repr;         // in a failure line
        std::string int_column;   // SENDER_UID, TO_UID
        std::string text_column;  // SENDER_NAME, TO_NAME, CHAT
        std::string rid;
        std::string ts;
    };
    const Value values[] = {
        {"null", "None", "null:NULL", "null:NULL",
         "!OperationalError('NOT NULL constraint failed: CHAT.RID')",
         "!'2023-11-14 22:13:20'|OperationalError('NOT NULL constraint failed: CHAT.TS')"},
        {"42", "42", "integer:42", "text:'42'", "integer:42", "integer:42|1970-01-01 00:00:42"},
        {"-7", "-7", "integer:-7", "text:'-7'", "integer:-7", "integer:-7|1969-12-31 23:59:53"},
        {"9223372036854775807", "9223372036854775807", "integer:9223372036854775807",
         "text:'9223372036854775807'", "integer:9223372036854775807",
         "!None|OverflowError('timestamp out of range')"},
        {"18446744073709551615", "18446744073709551615", digits("18446744073709551615"),
         digits("18446744073709551615"), digits("18446744073709551615"),
         "!None|OverflowError('timestamp out of range')"},
        {"-99999999999999999999", "-99999999999999999999", digits("-99999999999999999999"),
         digits("-99999999999999999999"), digits("-99999999999999999999"),
         "!None|OverflowError('timestamp out of range')"},
        {long_number, long_number, digits(long_number), digits(long_number), digits(long_number),
         "!None|OverflowError('timestamp out of range')"},
        {"1.5", "1.5", "real:1.5", "text:'1.5'", "real:1.5", "real:1.5|1970-01-01 00:00:01"},
        {"2.0", "2.0", "integer:2", "text:'2.0'", "integer:2", "integer:2|1970-01-01 00:00:02"},
        {"true", "True", "integer:1", "text:'1'", "integer:1", "integer:1|1970-01-01 00:00:01"},
        {"false", "False", "integer:0", "text:'0'", "integer:0", "integer:0|2023-11-14 22:13:20"},
        {R"("abc")", "'abc'", "text:'abc'", "text:'abc'", "text:'abc'",
         R"(!None|TypeError('\'str\' object cannot be interpreted as a time'))"},
        {R"("123")", "'123'", "integer:123", "text:'123'", "integer:123",
         R"(!None|TypeError('\'str\' object cannot be interpreted as a time'))"},
        {R"("")", "''", "text:''", "text:''", "text:''",
         R"(!None|TypeError('\'str\' object cannot be interpreted as a time'))"},
        {R"("it's\n\u00e9")", R"("it's\né")", "text:'it''s\né'", "text:'it''s\né'",
         "text:'it''s\né'", R"(!None|TypeError('\'str\' object cannot be interpreted as a time'))"},
        {R"([1, "a", null])", "[1, 'a', None]", kUnbound, kUnbound, kUnbound,
         R"(!None|TypeError('\'list\' object cannot be interpreted as a time'))"},
        {R"({"k": "v", "n": 1.0})", "{'k': 'v', 'n': 1.0}", kUnbound, kUnbound, kUnbound,
         R"(!None|TypeError('\'dict\' object cannot be interpreted as a time'))"},
    };
    // The fields in the frame and in the failure line; the plain record's values.
    struct Field {
        const char* name;
        bool in_envelope;
        int place;  // in the failure line; the parameter is the next one
        Json plain;
        const char* stored;
    };
    const Field fields[] = {
        {"time", true, 1, 1700000000, "integer:1700000000"},
        {"roomid", true, 3, 100100, "integer:100100"},
        {"senderid", false, 5, 56, "integer:56"},
        {"sendername", false, 6, "路人", "text:'路人'"},
        {"receiverid", false, 7, 9, "integer:9"},
        {"receivername", false, 8, "场控", "text:'场控'"},
        {"chatmsg", false, 4, "hi", "text:'hi'"},
    };
    const std::string plain_date = "2023-11-14 22:13:20";
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        if (const auto at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    };

    // Records made by the dispatcher from chat frames, and records made of the same Json values,
    // queued together; what each should give, in queue order.
    test::RoomRecorder room;
    room.history_open = true;
    std::vector<std::vector<std::string>> expected_rows;
    std::vector<std::string> expected_failures;
    for (const bool from_frame : {true, false}) {
        for (std::size_t f = 0; f < std::size(fields); ++f) {
            for (const auto& value : values) {
                std::vector<Json> carried;
                for (const auto& field : fields)
                    carried.push_back(field.plain);
                carried[f] = parse_json(value.json);
                if (from_frame) {
                    Json envelope = Json::object();
                    Json body = Json::object();
                    for (std::size_t i = 0; i < std::size(fields); ++i)
                        (fields[i].in_envelope ? envelope : body)[fields[i].name] = carried[i];
                    body["issecrect"] = 0;
                    envelope["content"] = body;
                    const std::size_t queued = room.chat_queue.size();
                    handler_data(room, json_text(Json{{"cmd", 501}, {"content", envelope}},
                                                 JsonSeparators::Compact, false));
                    ASSERT_EQ(room.chat_queue.size(), queued + 1) << value.json;
                } else {
                    // A copy is queued: the record's texts go with it.
                    const ChatRecord record{carried[0], carried[1], carried[2], carried[3],
                                            carried[4], carried[5], carried[6]};
                    ASSERT_TRUE(room.chat_queue.put(record));
                }

                const std::string name = fields[f].name;
                std::string outcome = name == "time"               ? value.ts
                                      : name == "roomid"           ? value.rid
                                      : fields[f].stored[0] == 'i' ? value.int_column
                                                                   : value.text_column;
                std::string date = plain_date;                   // stored
                std::string date_item = "'" + plain_date + "'";  // in the failure line
                if (name == "time") {
                    const auto bar = outcome.find('|');
                    if (outcome[0] == '!') {
                        date_item = outcome.substr(1, bar - 1);
                        outcome = "!" + outcome.substr(bar + 1);
                    } else {
                        date = outcome.substr(bar + 1);
                        outcome = outcome.substr(0, bar);
                    }
                }
                if (outcome[0] != '!') {
                    std::vector<std::string> row;
                    for (std::size_t i = 0; i < std::size(fields); ++i)
                        row.push_back(i == f ? outcome : fields[i].stored);
                    row.insert(row.begin() + 1, date);
                    expected_rows.push_back(row);
                    continue;
                }
                // The failure line: the row's values with this one in its place.
                std::vector<std::string> items = {"None", "1700000000", date_item, "100100", "'hi'",
                                                  "56",   "'路人'",     "9",       "'场控'"};
                items[fields[f].place] = value.repr;
                const std::string failure = outcome.substr(1);
                std::string line = "弹幕保存失败((";
                for (std::size_t i = 0; i < items.size(); ++i)
                    line += (i ? ", " : "") + items[i];
                line += "))：" + replace(failure, "{n}", std::to_string(fields[f].place + 1));
                expected_failures.push_back(line);
            }
        }
    }
    room.chat_queue.put(ChatQueueEnd{});
    save_chat(room);
    EXPECT_TRUE(room.notices.empty());

    // A peer may send such chats with every frame: a failure of a kind already shown is counted
    // (within the second its count line is due), not shown whole again.
    std::vector<std::string> expected_whole;
    std::set<std::string> kinds_shown;
    for (const auto& line : expected_failures) {
        const std::string kind = line.substr(line.rfind("))：") + std::string("))：").size());
        if (kinds_shown.insert(kind).second)
            expected_whole.push_back(line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    std::vector<std::string> failures;
    std::size_t counted = 0;
    for (const auto& m : log.new_messages()) {
        if (!m.starts_with("弹幕保存失败("))
            continue;
        const auto word = m.rfind("：又有");
        if (word != std::string::npos && m.ends_with("条弹幕未能保存")) {
            counted += std::stoull(m.substr(word + std::string("：又有").size()));
            continue;
        }
        failures.push_back(m);
    }
    ASSERT_EQ(failures.size(), expected_whole.size());
    for (std::size_t i = 0; i < failures.size(); ++i)
        EXPECT_EQ(failures[i], expected_whole[i]);
    EXPECT_EQ(failures.size() + counted, expected_failures.size());
    auto db = SqliteDb::open(chat_history_path());
    std::vector<std::vector<std::string>> rows;
    const auto typed = [](const char* column) {
        return std::string("typeof(") + column + ") || ':' || quote(" + column + ")";
    };
    for (const auto& row :
         db->query("SELECT " + typed("TS") + ", D, " + typed("RID") + ", " + typed("SENDER_UID") +
                   ", " + typed("SENDER_NAME") + ", " + typed("TO_UID") + ", " + typed("TO_NAME") +
                   ", " + typed("CHAT") + " FROM CHAT ORDER BY ID")) {
        std::vector<std::string> texts;
        for (const auto& v : row)
            texts.push_back(v.get<std::string>());
        rows.push_back(texts);
    }
    ASSERT_EQ(rows.size(), expected_rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected_rows[i]) << "row " << i;
}

// Chats to the host of which each carries a whole number past 64 bits (the sender's id, of 20
// digits either side of zero and of 300, or a field nothing reads), beside a plain one, are all
// stored, and the page's query gives each sender's id with its digits.
TEST_F(ChatHistory, ChatsWithWholeNumbersPast64BitsAreStored) {
    const std::string long_id = "1" + std::string(299, '2');
    const auto chat = [](const std::string& sender, const std::string& extra) {
        return R"({"cmd":501,"content":{"time":1700000000,"roomid":100100,"content":{"senderid":)" +
               sender + extra +
               R"(,"sendername":"路人","receiverid":500500,"receivername":"主播","chatmsg":")" +
               sender.substr(0, 3) + R"(","issecrect":0}}})";
    };
    test::RoomRecorder room;
    room.history_open = true;
    for (const std::string& frame :
         {chat("99999999999999999999", ""), chat("56", R"(,"unused":99999999999999999999)"),
          chat("-99999999999999999999", ""), chat(long_id, ""), chat("57", "")}) {
        handler_data(room, frame);
    }
    room.chat_queue.put(ChatQueueEnd{});
    save_chat(room);

    const Json reply = ask(R"({"order": 1})");
    ASSERT_EQ(reply["data"]["num"], 5) << reply.dump();
    const std::vector<std::pair<Json, Json>> expected = {{"99999999999999999999", "999"},
                                                         {56, "56"},
                                                         {"-99999999999999999999", "-99"},
                                                         {long_id, "122"},
                                                         {57, "57"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Json& row = reply["data"]["data"][i];
        EXPECT_EQ(row[1], expected[i].first) << row.dump();
        EXPECT_EQ(row[5], expected[i].second) << row.dump();
    }
}

TEST_F(ChatHistory, WriterKeepsAWriteAheadLogWithFullSync) {
    write({record(kNow, 100100, 1, "x")});
    auto db = SqliteDb::open(chat_history_path());
    EXPECT_EQ(db->query("PRAGMA journal_mode;")[0][0], "wal");
}

TEST_F(ChatHistory, OldestFirstGivesTheSameRowsWhicheverWayItIsFound) {
    // Rows stored out of time order over five days, two rooms, windows in the middle of the file:
    // the merge of the days through the room/day index, the walk in ID order and the room/time
    // index (a file without the room/day index) give the same page, in ID order.
    std::vector<ChatRecord> rows;
    for (int i = 0; i < 300; ++i) {
        const std::int64_t ts = kNow - 5 * 86400 + (i * 37) % 300 * 1440;
        rows.push_back(
            record(ts, i % 4 == 0 ? Json(999) : Json(100100), i % 5, "m" + std::to_string(i)));
    }
    write(rows);
    const std::string window = std::to_string(kNow - 3 * 86400 - 5000);
    const std::string upper = std::to_string(kNow - 86400 + 7000);
    const std::string requests[] = {
        R"({"order": 1, "limit": 100})",
        R"({"order": 1, "limit": 100, "gte": 1})",
        R"({"order": 1, "limit": 7, "offset": 9, "gte": )" + window + "}",
        R"({"order": 1, "limit": 50, "gte": )" + window + R"(, "lte": )" + upper + "}",
        R"({"order": 1, "limit": 30, "offset": 40, "gte": )" + window + R"(, "lte": )" + upper +
            "}",
        R"({"order": 1, "limit": 50, "ne": [["sender_uid", 2]], "gte": )" + window + "}",
        R"({"order": 1, "limit": 1, "gte": 1})",
        R"({"order": 1, "offset": 500, "gte": 1})",
        R"({"order": 1, "limit": -1, "gte": )" + window + "}",
        R"({"order": 1, "gte": 1.5, "lte": )" + upper + ".5}",
        R"({"order": 1, "ne": [["nope", 2]]})",
    };
    const auto drop_day_index = [] {
        SqliteDb::open(chat_history_path())->run("DROP INDEX IF EXISTS CHAT_RID_DAY;");
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request);
        write({});  // the writer's opening puts the room/day index back
        const std::string by_day = query_chat_history(request);
        drop_day_index();
        set_ascending_walk_steps_for_tests(0);
        const std::string walked = query_chat_history(request);
        set_ascending_walk_steps_for_tests(1);  // gives the walk up at once: the index is used
        const std::string indexed = query_chat_history(request);
        set_ascending_walk_steps_for_tests(0);
        EXPECT_EQ(by_day, walked);
        EXPECT_EQ(walked, indexed);
        // Against a plain statement in ID order.
        const Json reply = parse_json(walked);
        if (reply["error"] != 0)
            continue;
        std::vector<std::string> ids;
        for (const auto& row : reply["data"]["data"])
            ids.push_back(row[5].get<std::string>());
        auto db = SqliteDb::open(chat_history_path());
        const Json q = parse_json(request);
        std::string sql = "SELECT CHAT FROM CHAT WHERE RID = 100100 AND TS >= ? AND TS <= ?";
        if (q.contains("ne"))
            sql += " AND SENDER_UID != 2";
        sql += " ORDER BY ID LIMIT ? OFFSET ?";
        const auto expected = db->query(sql, {q.value("gte", kNow - 172800), q.value("lte", kNow),
                                              q.value("limit", 20), q.value("offset", 0)});
        std::vector<std::string> expected_ids;
        for (const auto& row : expected)
            expected_ids.push_back(row[0].get<std::string>());
        EXPECT_EQ(ids, expected_ids);
    }
}

TEST_F(ChatHistory, CountsOfOneRoomAndOfSeveral) {
    write({record(kNow, 100100, 1, "a"), record(kNow, 100100, 2, "b")});
    EXPECT_EQ(parse_json(query_chat_num())["data"], (Json{{"num", 2}, {"data", 2}}));
    write({record(kNow, 999, 1, "c"), record(kNow, 1, 1, "d")});
    EXPECT_EQ(parse_json(query_chat_num())["data"], (Json{{"num", 2}, {"data", 4}}));
    // A bound room given as text counts the same rows.
    config().set("/bind/data/rid", "100100");
    EXPECT_EQ(parse_json(query_chat_num())["data"], (Json{{"num", 2}, {"data", 4}}));
    config().set("/bind/data/rid", 7);
    EXPECT_EQ(parse_json(query_chat_num())["data"], (Json{{"num", 0}, {"data", 4}}));
}

TEST_F(ChatHistory, OpeningFailureNotifiesAndDropsRecords) {
    config().set("/ch_path", (dir.path() / "missing").string());
    test::RoomRecorder room;
    room.chat_queue.put(record(kNow, 100100, 1, "x"));
    room.chat_queue.put(ChatQueueEnd{});
    save_chat(room);
    ASSERT_EQ(room.notices.size(), 1u);
    EXPECT_EQ(room.notices[0].second,
              (Json{{"code", 900001}, {"msg", "弹幕历史记录功能加载失败"}}));
    EXPECT_FALSE(room.history_open);
}

TEST_F(ChatHistory, Queries) {
    std::vector<ChatRecord> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back(record(kNow - 100 * i, 100100, 40 + i % 3, "m" + std::to_string(i)));
    rows.push_back(record(kNow - 200000, 100100, 1, "older than 48 hours"));
    rows.push_back(record(kNow, 999, 1, "other room"));
    write(rows);

    Json r = ask("{}");
    EXPECT_EQ(r["error"], 0);
    EXPECT_EQ(r["data"]["num"], 12);
    EXPECT_EQ(r["data"]["data"][0][5], "m0");
    EXPECT_EQ(r["data"]["data"][0][1], 40);
    EXPECT_EQ(r["data"]["data"][0][2], "发送者");

    struct Case {
        const char* request;
        int error;
        std::vector<std::string> chats;  // checked when not empty
        int num;
    };
    const Case cases[] = {
        {R"({"gte": 0, "limit": 0})", 0, {}, 12},
        {R"({"limit": 5, "offset": 5})", 0, {"m5", "m6", "m7", "m8", "m9"}, 5},
        {R"({"order": 1, "limit": 2})", 0, {"m0", "m1"}, 2},
        {R"({"gte": 1, "limit": 100})", 0, {}, 13},
        {R"({"lte": 1})", 0, {}, 0},
        {R"({"ne": [["sender_uid", 40], ["CHAT", "m1"]], "limit": 100})",
         0,
         {"m2", "m4", "m5", "m7", "m8", "m10", "m11"},
         7},
        {R"({"ne": [["sender_uid", "41"]], "limit": 100})", 0, {}, 8},
        {R"({"ne": [["nope", 1]]})", 4, {}, 0},
        {R"({"ne": [["chat) OR 1=1 --", 1]]})", 4, {}, 0},
        {R"({"ne": 5})", 2, {}, 0},
        {R"({"limit": [1]})", 4, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Json reply = ask(c.request);
        EXPECT_EQ(reply["error"], c.error);
        if (c.error != 0)
            continue;
        EXPECT_EQ(reply["data"]["num"], c.num);
        if (!c.chats.empty()) {
            std::vector<std::string> chats;
            for (const auto& row : reply["data"]["data"])
                chats.push_back(row[5].get<std::string>());
            EXPECT_EQ(chats, c.chats);
        }
    }
    for (const char* bad : {"[]", "5", "abc"}) {
        const Json reply = ask(bad);
        EXPECT_EQ(reply["error"], 2);
        EXPECT_EQ(reply["msg"], "查询参数错误");
        EXPECT_EQ(reply["data"], bad);
    }
    const Json num = parse_json(query_chat_num());
    EXPECT_EQ(num, (Json{{"error", 0}, {"msg", ""}, {"data", {{"num", 13}, {"data", 14}}}}));
}

// Whole numbers past 64 bits in a query. Time bounds, limit and offset past the range act as the
// range's end on their side (every stored time is a 64-bit integer). A not-equal value past the
// range, given as a number or as the text of its digits, excludes the rows that keep it as the
// BLOB of its digits (or, in a column of texts, as that text), as a value within the range does.
TEST_F(ChatHistory, QueriesWithWholeNumbersPast64Bits) {
    const std::string wide = "99999999999999999999";
    const std::string past_unsigned = "18446744073709551615";  // unsigned 64 bits, not signed
    const std::string negative = "-99999999999999999999";
    const auto sender = [](const std::string& chat, const Json& uid, const Json& name) {
        return ChatRecord{kNow, 100100, uid, name, 300300, "场控", chat};
    };
    write({sender("wide", parse_json(wide), "甲"),
           sender("unsigned", parse_json(past_unsigned), "乙"),
           sender("negative", parse_json(negative), "丙"), sender("plain", 56, "丁"),
           sender("named wide", 57, parse_json(wide)), sender("named as text", 58, wide)});
    const std::vector<std::string> all = {"wide",  "unsigned",   "negative",
                                          "plain", "named wide", "named as text"};
    const std::string huge = "1" + std::string(30, '0');
    struct Case {
        std::string query;  // besides the oldest-first order
        std::vector<std::string> chats;
    };
    const Case cases[] = {
        {R"("gte": 1, "lte": )" + huge, all},
        {R"("gte": -)" + huge + R"(, "lte": )" + huge, all},
        {R"("gte": )" + huge + R"(, "lte": )" + huge, {}},
        {R"("lte": )" + past_unsigned, all},
        {R"("limit": )" + huge, all},
        {R"("limit": 2, "offset": )" + huge, {}},
        {R"("ne": [["sender_uid", )" + wide + "]]",
         {"unsigned", "negative", "plain", "named wide", "named as text"}},
        {R"("ne": [["SENDER_UID", ")" + wide + R"("]])",
         {"unsigned", "negative", "plain", "named wide", "named as text"}},
        {R"("ne": [["sender_uid", )" + past_unsigned + R"(], ["sender_uid", ")" + negative +
             R"("]])",
         {"wide", "plain", "named wide", "named as text"}},
        {R"("ne": [["sender_uid", 56], ["sender_uid", "57"]])",
         {"wide", "unsigned", "negative", "named as text"}},
        {R"("ne": [["sender_name", )" + wide + "]]", {"wide", "unsigned", "negative", "plain"}},
        {R"("ne": [["sender_name", ")" + wide + R"("]])",
         {"wide", "unsigned", "negative", "plain"}},
        // Digits that are no whole number's text of the kind compare as before.
        {R"("ne": [["sender_uid", "0)" + wide + R"("], ["sender_uid", "+)" + wide + R"("]])", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json reply = ask(R"({"order": 1, )" + c.query + "}");
        EXPECT_EQ(reply["error"], 0) << reply.dump();
        std::vector<std::string> chats;
        for (const auto& row : reply["error"] == 0 ? reply["data"]["data"] : Json::array())
            chats.push_back(row[5].get<std::string>());
        EXPECT_EQ(chats, c.chats);
    }

    // A bound room past 64 bits finds its chats, kept with the room's digits.
    config().set("/bind/data/rid", parse_json(wide));
    write({ChatRecord{kNow, parse_json(wide), 1, "甲", 300300, "场控", "in the wide room"}});
    const Json reply = ask(R"({"order": 1, "gte": 1})");
    ASSERT_EQ(reply["error"], 0) << reply.dump();
    ASSERT_EQ(reply["data"]["num"], 1) << reply.dump();
    EXPECT_EQ(reply["data"]["data"][0][5], "in the wide room");
    EXPECT_EQ(parse_json(query_chat_num())["data"], (Json{{"num", 1}, {"data", 7}}));
}

TEST_F(ChatHistory, QueriesWithoutRoomOrTable) {
    config().set("/bind/data/rid", 0);
    EXPECT_EQ(parse_json(query_chat_num())["error"], 1);
    EXPECT_EQ(parse_json(query_chat_history("{}"))["msg"], "未绑定直播间");
    EXPECT_FALSE(std::filesystem::exists(chat_history_path()));
    config().set("/bind/data/rid", 100100);
    EXPECT_EQ(parse_json(query_chat_num())["error"], 3);
    EXPECT_EQ(parse_json(query_chat_history("{}"))["error"], 4);
    config().set("/ch_path", (dir.path() / "missing").string());
    EXPECT_EQ(parse_json(query_chat_num())["error"], 2);
    EXPECT_EQ(parse_json(query_chat_history("{}"))["error"], 3);
}

}  // namespace
}  // namespace roomcore
