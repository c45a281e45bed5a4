#include "core/messages/chat_history.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/py_value.h"
#include "core/common/sqlite_db.h"
#include "core/common/text_head.h"
#include "core/messages/frame_lines.h"
#include "core/protect/log_transform.h"

namespace roomcore {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// The writer stores everything queued in one transaction, up to this many records.
constexpr std::size_t kMostRecordsPerCommit = 5000;
constexpr std::int64_t kRetentionS = 2592000;     // 30 days
constexpr std::int64_t kDefaultWindowS = 172800;  // 48 hours
// How much of a lost chat's values a line of the store's own failure quotes (that of a chat that
// fails for its own values quotes kQuotedFrameBytes): the store fails every chat alike, and a
// peer may make it fail in each of its connections.
constexpr std::size_t kQuotedStoreFailureBytes = 512;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS CHAT(ID INTEGER PRIMARY KEY AUTOINCREMENT, TS INT NOT NULL, "
    "D CHAR(19) NOT NULL, RID INT NOT NULL, CHAT VARCHAR(50), SENDER_UID INT, "
    "SENDER_NAME VARCHAR(30), TO_UID INT, TO_NAME VARCHAR(30));";
// The page queries filter by room and time window.
constexpr const char* kCreateIndex = "CREATE INDEX IF NOT EXISTS CHAT_RID_TS ON CHAT(RID, TS);";
// Oldest first: within a room and a day the rows are in ID order, with their time at hand.
constexpr const char* kCreateDayIndex =
    "CREATE INDEX IF NOT EXISTS CHAT_RID_DAY ON CHAT(RID, TS / 86400, ID, TS);";
constexpr const char* kPrune = "DELETE FROM CHAT WHERE TS < ?;";
constexpr const char* kInsert = "insert into chat values(?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kSelectRow = "SELECT D, SENDER_UID, SENDER_NAME, TO_UID, TO_NAME, CHAT";
// The page cache of a count's connection, in pages (SQLite keeps at least ten).
constexpr const char* kCountCacheSize = "PRAGMA cache_size = 10;";

// The effort allowed to the oldest-first walk in ID order (steps of SQLite's virtual machine,
// a few per row), before the index is used instead.
constexpr std::int64_t kAscendingWalkSteps = 300'000;
std::atomic<std::int64_t> g_ascending_walk_steps{kAscendingWalkSteps};

constexpr const char* kColumns[] = {"ID",         "TS",          "D",      "RID",    "CHAT",
                                    "SENDER_UID", "SENDER_NAME", "TO_UID", "TO_NAME"};

bool stopped() {
    return config().read_locked([](const Json& r) {
        auto it = r.find("status");
        return it != r.end() && py_equal(py_of(*it), PyValue::integer(2));
    });
}

std::int64_t now_whole_s() {
    return static_cast<std::int64_t>(std::floor(clock::now_s()));
}

std::string tuple_text(const std::vector<Json>& values) {
    std::string out = "(";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += ", ";
        out += py_repr(values[i]);
    }
    return out + ")";
}

std::string reply_text(int error, const std::string& msg, const Json& data) {
    Json reply = Json::object();
    reply["error"] = error;
    reply["msg"] = msg;
    reply["data"] = data;
    return json_text(reply, JsonSeparators::Spaced, true);
}

// The bound room id; null when no room is bound (absent, empty or zero).
Json bound_room() {
    Json rid = config().get("/bind/data/rid");
    if (!py_truthy(rid))
        return nullptr;
    return rid;
}

// The value of a query key, or the fallback when it is absent or does not count as true.
Json or_default(const Json& query, const char* key, Json fallback) {
    auto it = query.find(key);
    if (it == query.end() || !py_truthy(*it))
        return fallback;
    return *it;
}

// A whole number that an SQLite integer cannot hold: past 64 bits, or unsigned past the signed
// range.
bool is_wide_integer(const PyValue& v) {
    return v.type == PyValue::Type::BigInt ||
           (v.type == PyValue::Type::UInt && v.u > static_cast<std::uint64_t>(INT64_MAX));
}

Json digits_blob(const std::string& digits) {
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()));
}

// A value as the writer stores it: a whole number that an SQLite integer cannot hold as its
// decimal digits in a BLOB, any other value as it is.
Json as_stored(const Json& value) {
    const PyValue v = py_of(value);
    return is_wide_integer(v) ? digits_blob(py_str(v)) : value;
}

// A whole-number bound of a query (a time, the limit, the offset) past the 64-bit range, at the
// end of the range on its side: every stored time is a 64-bit integer, so the same rows are found,
// where binding the number itself would fail the query.
Json within_64_bits(const Json& value) {
    const PyValue v = py_of(value);
    if (!is_wide_integer(v))
        return value;
    const bool negative = v.type == PyValue::Type::BigInt && v.s.starts_with('-');
    return negative ? Json(std::numeric_limits<std::int64_t>::min())
                    : Json(std::numeric_limits<std::int64_t>::max());
}

// The digits of a not-equal value that is a whole number an SQLite integer cannot hold, given as
// a number or as the text of its digits (no sign but "-", no leading zero).
std::optional<std::string> wide_integer_digits(const Json& value) {
    if (!value.is_string()) {
        const PyValue v = py_of(value);
        return is_wide_integer(v) ? std::optional(py_str(v)) : std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    const bool negative = text.starts_with('-');
    const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
    if (digits.empty() || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::string_view most = negative ? "9223372036854775808" : "9223372036854775807";
    if (digits.size() < most.size() || (digits.size() == most.size() && digits <= most))
        return std::nullopt;
    return text;
}

// A not-equal value as bound: whole numbers as integers, texts as texts, fractions as their text.
Json ne_value(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
            return static_cast<std::int64_t>(d);
        }
        return float_text(d);
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    return v;  // integers, texts, null; containers make the statement fail
}

const char* column_named(const std::string& name) {
    for (const char* column : kColumns) {
        if (name.size() != std::char_traits<char>::length(column))
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::toupper(static_cast<unsigned char>(name[i])) == column[i];
        }
        if (same)
            return column;
    }
    return nullptr;
}

// The writer's journal: a write-ahead log with a full sync at each commit. A commit is on disk
// when it returns, as with the default rollback journal, and the page queries' reads no longer
// hold up the writer's commits. Where the file system cannot keep a write-ahead log, the file
// stays in its default journal mode.
void use_write_ahead_log(SqliteDb& db) {
    try {
        db.run("PRAGMA journal_mode=WAL;");
        db.run("PRAGMA synchronous=FULL;");
    } catch (const std::exception&) {
    }
}

}  // namespace

std::filesystem::path chat_history_path() {
    const Json ch_path = config().get("/ch_path");
    const Json ch_name = config().get("/ch_name");
    if (!ch_name.is_string())
        raise_failure(failure_kind::kKeyError, "'ch_name'");
    const std::string folder = ch_path.is_string() ? ch_path.get<std::string>() : std::string();
    return std::filesystem::path(folder) / ch_name.get<std::string>();
}

std::int64_t prune_cutoff(std::int64_t now_s, std::int64_t std_offset_s) {
    const std::int64_t since_midnight = ((now_s + std_offset_s) % 86400 + 86400) % 86400;
    return now_s - since_midnight - kRetentionS;
}

std::int64_t local_standard_offset_s() {
    tzset();
    return -static_cast<std::int64_t>(::timezone);
}

std::string chat_date_text(std::int64_t timestamp_s) {
    const time_t t =
        timestamp_s != 0 ? static_cast<time_t>(timestamp_s) : static_cast<time_t>(now_whole_s());
    struct tm local {};
    if (!localtime_r(&t, &local))
        raise_failure("OverflowError", "timestamp out of range");
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string init_sqlite(RoomContext& ctx) {
    std::string path_text;
    try {
        const auto path = chat_history_path();
        path_text = path.string();
        ctx.conn = SqliteDb::open(path, kBusyTimeoutMs);
        ctx.history_open.store(true, std::memory_order_release);
        use_write_ahead_log(*ctx.conn);
        ctx.conn->run(kCreateTable);
        ctx.conn->run(kCreateIndex);
        ctx.conn->run(kCreateDayIndex);
        ctx.conn->run(kPrune, {prune_cutoff(now_whole_s(), local_standard_offset_s())});
        RC_LOG_INFO(enc_log("弹幕历史记录功能加载完成"));
    } catch (const std::exception& error) {
        Json notice = Json::object();
        notice["code"] = 900001;
        notice["msg"] = "弹幕历史记录功能加载失败";
        ctx.notify_page(1, notice);
        RC_LOG_ERROR(
            enc_log("弹幕历史记录功能加载失败(" + path_text + ")：" + describe_failure(error)));
    }
    return path_text;
}

namespace {

// A record's time in whole seconds, for its date text (0 for a null time: the current time).
// Throws when the time is not a number.
std::int64_t record_seconds(const ChatRecord& record) {
    const PyValue ts = record.py(ChatRecord::Ts);
    if (!(ts.is_number() || ts.type == PyValue::Type::Null)) {
        raise_failure(failure_kind::kTypeError, std::string("'") + py_type_name(ts) +
                                                    "' object cannot be interpreted as a time");
    }
    // No date can be made of a time past 64 bits, as of one past the calendar's years.
    if (is_wide_integer(ts))
        raise_failure("OverflowError", "timestamp out of range");
    return ts.type == PyValue::Type::Null ? 0 : py_int(ts);
}

// The date texts of the records' times: the records of a batch mostly share a few seconds, and
// each new second is made once. The current time (0) is made each time.
class DateTexts {
public:
    // Throws when the time cannot be made into a date text.
    const std::string& of(std::int64_t timestamp_s) {
        if (timestamp_s == 0 || timestamp_s != last_s_) {
            text_ = chat_date_text(timestamp_s);
            last_s_ = timestamp_s;
        }
        return text_;
    }

private:
    std::int64_t last_s_ = 0;
    std::string text_;
};

// The row of a record as Json values, in the table's column order.
std::vector<Json> row_values(const ChatRecord& record, Json date) {
    using F = ChatRecord::Field;
    return {nullptr,
            record.json(F::Ts),
            std::move(date),
            record.json(F::Rid),
            record.json(F::Chat),
            record.json(F::SenderUid),
            record.json(F::SenderName),
            record.json(F::ToUid),
            record.json(F::ToName)};
}

// The row of a record as it is stored: a whole number an SQLite integer cannot hold (a sender's
// id of 20 digits, say) goes in as its decimal digits in a BLOB, which an INT column keeps as it
// is (a text of digits it would take for a number and round to a fraction); the chat is stored
// instead of failing.
std::vector<Json> stored_row(const ChatRecord& record, const std::string& date) {
    std::vector<Json> row = row_values(record, date);
    for (Json& value : row) {
        const PyValue v = py_of(value);
        if (is_wide_integer(v))
            value = digits_blob(py_str(v));
    }
    return row;
}

// Stores the row of a record with its date text: the nine values in the table's column order.
void insert_row(SqliteDb& db, const ChatRecord& record, const std::string& date) {
    using F = ChatRecord::Field;
    if (record.has_json_values()) {
        db.run(kInsert, stored_row(record, date));
        return;
    }
    const PyValue row[] = {PyValue::null(),          record.py(F::Ts),    PyValue::text(date),
                           record.py(F::Rid),        record.py(F::Chat),  record.py(F::SenderUid),
                           record.py(F::SenderName), record.py(F::ToUid), record.py(F::ToName)};
    if (std::any_of(std::begin(row), std::end(row), is_wide_integer)) {
        db.run(kInsert, stored_row(record, date));
        return;
    }
    db.run(kInsert, std::span<const PyValue>(row));
}

// Writes one record in a transaction of its own; a failure is logged with the record's values,
// as a line its frame made: a failure of the storage itself (a full disk fails every record alike)
// as one sort, whose first line in a connection tells why the history stopped when the store
// (`store`, its file) and its error say something new (RoomContext::write_cause), a record that
// fails for its own values by its failure. A line of the storage's failure quotes only the head
// of the values (kQuotedStoreFailureBytes): what it tells is the store's error.
void insert_alone(SqliteDb& db, const std::string& store, const ChatRecord& record,
                  DateTexts& dates, RoomContext& ctx) {
    const std::string* date = nullptr;
    try {
        date = &dates.of(record_seconds(record));
        insert_row(db, record, *date);
    } catch (const std::exception& error) {
        const std::string failure = describe_failure(error);
        const auto line = [&](std::size_t quoted_bytes) {
            const std::vector<Json> values = row_values(record, date ? Json(*date) : Json(nullptr));
            return "弹幕保存失败(" + text_head(tuple_text(values), quoted_bytes) + ")：" + failure;
        };
        if (db.storage_failed()) {
            ctx.write_cause(FrameLine::HistoryStorage, store + "\n" + failure,
                            [&] { return line(kQuotedStoreFailureBytes); });
        } else {
            ctx.frame_lines.write(FrameLine::ChatNotStored, failure,
                                  [&](std::string_view) { return line(kQuotedFrameBytes); });
        }
    }
}

// Writes the records in one transaction. When any of them cannot be written, or the commit
// fails, the transaction is undone and every record is written alone, so that each failure is
// reported for its own record and the others are still stored.
void insert_batch(SqliteDb& db, const std::string& store,
                  const std::vector<const ChatRecord*>& records, RoomContext& ctx) {
    DateTexts dates;
    if (records.size() == 1) {
        insert_alone(db, store, *records.front(), dates, ctx);
        return;
    }
    bool written = false;
    try {
        db.run("BEGIN");
        for (const ChatRecord* record : records)
            insert_row(db, *record, dates.of(record_seconds(*record)));
        db.run("COMMIT");
        written = true;
    } catch (const std::exception&) {
        try {
            db.run("ROLLBACK");
        } catch (const std::exception&) {
            // SQLite may have undone the transaction itself already.
        }
    }
    if (written)
        return;
    for (const ChatRecord* record : records)
        insert_alone(db, store, *record, dates, ctx);
}

}  // namespace

void save_chat(RoomContext& ctx) {
    std::string store;
    try {
        store = init_sqlite(ctx);
    } catch (...) {
        // init_sqlite handles its own failures; a failing notice must not end the writer.
    }
    std::vector<ChatItem> taken;
    std::vector<const ChatRecord*> records;
    taken.reserve(kMostRecordsPerCommit);
    records.reserve(kMostRecordsPerCommit);
    for (;;) {
        taken.clear();
        records.clear();
        if (stopped()) {
            // Nothing new arrives for a stopped connection: write what is left, then leave.
            if (ctx.chat_queue.take_many_for(taken, kMostRecordsPerCommit,
                                             std::chrono::milliseconds(200)) == 0) {
                break;
            }
        } else {
            ctx.chat_queue.take_many(taken, kMostRecordsPerCommit);
        }
        bool end = false;
        for (const ChatItem& item : taken) {
            if (std::holds_alternative<ChatQueueEnd>(item)) {
                end = true;
                break;
            }
            records.push_back(&std::get<ChatRecord>(item));
        }
        if (!records.empty() && ctx.history_open.load(std::memory_order_acquire) && ctx.conn)
            insert_batch(*ctx.conn, store, records, ctx);
        if (end)
            break;
    }
    if (ctx.conn) {
        try {
            ctx.conn->close();
        } catch (const std::exception& error) {
            RC_LOG_ERROR(enc_log("db连接关闭异常：" + describe_failure(error)));
        }
    }
}

namespace {

// A page of the oldest rows of a window, found day by day through the room/day index: each day's
// rows come in ID order, so the smallest ids of the window are those of a merge of the days, and
// a day whose first matching id is past the largest id kept gives nothing more. With rows stored
// in time order each day after the first costs one look-up. The ids of the page in ID order;
// nothing when this way does not apply (no such index; bounds, offset or limit that are not plain
// numbers; a page too deep).
std::optional<std::vector<std::int64_t>> oldest_first_ids(SqliteDb& db, const Json& rid,
                                                          const Json& gte, const Json& lte,
                                                          const Json& limit, const Json& offset,
                                                          const std::string& ne_sql,
                                                          const std::vector<Json>& ne_params) {
    constexpr std::int64_t kDeepestPage = 100'000;
    constexpr int kMostDays = 5'000;
    if (!gte.is_number() || !lte.is_number() || !limit.is_number_integer() ||
        !offset.is_number_integer()) {
        return std::nullopt;
    }
    const auto first = offset.get<std::int64_t>();
    const auto count = limit.get<std::int64_t>();
    if (first < 0 || count < 0 || first > kDeepestPage || count > kDeepestPage)
        return std::nullopt;
    if (db.query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'CHAT_RID_DAY';")
            .empty()) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(first + count);
    std::vector<std::int64_t> kept;  // a max-heap of the smallest ids found so far
    if (wanted == 0)
        return kept;
    const auto span = db.query(
        "SELECT (SELECT min(TS) FROM CHAT WHERE RID = ?1 AND TS >= ?2 AND TS <= ?3) / 86400, "
        "(SELECT max(TS) FROM CHAT WHERE RID = ?1 AND TS >= ?2 AND TS <= ?3) / 86400;",
        {rid, gte, lte});
    if (span.empty() || span[0][0].is_null())
        return kept;
    Json day = span[0][0];
    const Json last_day = span[0][1];
    const std::string day_rows =
        "SELECT ID FROM CHAT INDEXED BY CHAT_RID_DAY WHERE RID = ? AND TS / 86400 = ? AND TS >= ? "
        "AND TS <= ? AND ID < ?" +
        ne_sql + " ORDER BY ID LIMIT ?;";
    for (int days = 0;; ++days) {
        if (days == kMostDays)
            return std::nullopt;
        std::vector<Json> params = {rid, day, gte, lte};
        params.push_back(kept.size() == wanted ? Json(kept.front())
                                               : Json(std::numeric_limits<std::int64_t>::max()));
        params.insert(params.end(), ne_params.begin(), ne_params.end());
        params.push_back(static_cast<std::int64_t>(wanted));
        for (const auto& row : db.query(day_rows, params)) {
            const auto id = row[0].get<std::int64_t>();
            if (kept.size() == wanted) {
                if (id >= kept.front())
                    break;
                std::pop_heap(kept.begin(), kept.end());
                kept.pop_back();
            }
            kept.push_back(id);
            std::push_heap(kept.begin(), kept.end());
        }
        const auto next = db.query(
            "SELECT TS / 86400 FROM CHAT INDEXED BY CHAT_RID_DAY WHERE RID = ? AND TS / 86400 > ? "
            "AND TS / 86400 <= ? ORDER BY TS / 86400 LIMIT 1;",
            {rid, day, last_day});
        if (next.empty())
            break;
        day = next[0][0];
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(kept.begin(), kept.begin() + std::min<std::ptrdiff_t>(
                                                first, static_cast<std::ptrdiff_t>(kept.size())));
    return kept;
}

}  // namespace

std::string query_chat_history(const std::string& request) {
    const Json rid = bound_room();
    if (rid.is_null())
        return reply_text(1, "未绑定直播间", "");

    Json query;
    try {
        query = parse_json(request);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("查询条件解析失败(" + text_head(request, kQuotedRequestBytes) + ")：" +
                             describe_failure(error)));
        return reply_text(2, "查询参数错误", request);
    }
    if (!query.is_object())
        return reply_text(2, "查询参数错误", request);

    // The not-equal pairs: a list of [column, value] pairs.
    std::vector<std::pair<std::string, Json>> ne_pairs;
    if (auto it = query.find("ne"); it != query.end() && py_truthy(*it)) {
        if (!it->is_array())
            return reply_text(2, "查询参数错误", request);
        for (const auto& pair : *it) {
            if (!pair.is_array() || pair.size() != 2)
                return reply_text(2, "查询参数错误", request);
            ne_pairs.emplace_back(
                pair[0].is_string() ? pair[0].get<std::string>() : py_str(pair[0]), pair[1]);
        }
    }

    std::unique_ptr<SqliteDb> db;
    try {
        db = SqliteDb::open(chat_history_path(), kBusyTimeoutMs);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("查询弹幕历史记录失败：" + describe_failure(error)));
        return reply_text(3, "查询失败", "");
    }

    const std::int64_t now = now_whole_s();
    const Json gte = within_64_bits(or_default(query, "gte", now - kDefaultWindowS));
    const Json lte = within_64_bits(or_default(query, "lte", now));
    const Json limit = within_64_bits(or_default(query, "limit", 20));
    const Json offset = within_64_bits(or_default(query, "offset", 0));
    const Json room = as_stored(rid);
    const bool ascending = query.contains("order") && py_truthy(query["order"]);

    std::string ne_sql;
    std::vector<Json> ne_params;
    bool bad_column = false;
    std::string bad_name;
    for (const auto& [name, value] : ne_pairs) {
        const char* column = column_named(name);
        const auto digits = wide_integer_digits(value);
        if (!column) {
            bad_column = true;
            bad_name = name;
            ne_sql += " AND ? != ?";
            ne_params.push_back(name);
            ne_params.push_back(ne_value(value));
        } else if (digits) {
            // A whole number that an SQLite integer cannot hold is stored as the BLOB of its
            // digits, and a column of texts may keep the text of the same digits: both are it.
            ne_sql += std::string(" AND ") + column + " NOT IN (?, ?)";
            ne_params.push_back(digits_blob(*digits));
            ne_params.push_back(*digits);
        } else {
            ne_sql += std::string(" AND ") + column + " != ?";
            ne_params.push_back(ne_value(value));
        }
    }
    const std::string conditions = " WHERE RID = ? AND TS >= ? AND TS <= ?" + ne_sql;
    std::vector<Json> params = {room, gte, lte};
    params.insert(params.end(), ne_params.begin(), ne_params.end());
    const std::string tail =
        conditions + (ascending ? " ORDER BY ID" : " ORDER BY TS DESC") + " LIMIT ? OFFSET ?;";
    const std::string sql = std::string(kSelectRow) + " FROM CHAT" + tail;
    const std::string tail_inner = conditions + " ORDER BY ID LIMIT ? OFFSET ?";
    params.push_back(limit);
    params.push_back(offset);

    std::vector<std::vector<Json>> rows;
    try {
        if (bad_column)
            raise_failure("OperationalError", "no such column: " + bad_name);
        std::optional<std::vector<std::vector<Json>>> found;
        std::optional<std::vector<std::int64_t>> ids;
        if (ascending)
            ids = oldest_first_ids(*db, room, gte, lte, limit, offset, ne_sql, ne_params);
        if (ids && ids->empty()) {
            found.emplace();
        } else if (ids) {
            std::string list;
            for (const std::int64_t id : *ids) {
                if (!list.empty())
                    list += ',';
                list += std::to_string(id);
            }
            found = db->query(
                std::string(kSelectRow) + " FROM CHAT WHERE ID IN (" + list + ") ORDER BY ID;", {});
        } else if (ascending) {
            // Oldest first in a file without the room/day index, or a page that index does not
            // serve. Walking the table in ID order stops after offset + limit matching rows:
            // quick when the window's rows come soon after the oldest stored ones (a page that
            // asks for everything). It gets a small, bounded effort. Otherwise the room/time
            // index finds the window's row ids, which are sorted before any row is read.
            found = db->query_within(std::string(kSelectRow) + " FROM CHAT NOT INDEXED" + tail,
                                     params, g_ascending_walk_steps.load());
            if (!found) {
                found = db->query(std::string(kSelectRow) +
                                      " FROM CHAT WHERE ID IN (SELECT ID FROM CHAT" + tail_inner +
                                      ") ORDER BY ID;",
                                  params);
            }
        }
        rows = found ? std::move(*found) : db->query(sql, params);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("查询弹幕历史记录失败(" + sql + ")：" + describe_failure(error)));
        return reply_text(4, "查询失败", "");
    }
    try {
        db->close();
    } catch (...) {
    }
    Json list = Json::array();
    for (auto& row : rows)
        list.push_back(Json(std::move(row)));
    Json data = Json::object();
    data["num"] = list.size();
    data["data"] = std::move(list);
    return reply_text(0, "", data);
}

void set_ascending_walk_steps_for_tests(std::int64_t steps) {
    g_ascending_walk_steps.store(steps > 0 ? steps : kAscendingWalkSteps);
}

std::string query_chat_num() {
    const Json rid = bound_room();
    if (rid.is_null())
        return reply_text(1, "未绑定直播间", "");
    std::unique_ptr<SqliteDb> db;
    try {
        db = SqliteDb::open(chat_history_path(), kBusyTimeoutMs);
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("查询弹幕数量失败：" + describe_failure(error)));
        return reply_text(2, "查询失败", "");
    }
    const Json room = as_stored(rid);
    Json room_count = 0;
    Json all_count = 0;
    try {
        // A count reads every page of the smallest index once. A page cache of the default two
        // megabytes would have each of those pages take a fresh buffer (allocated and faulted in)
        // for a single read, which costs more than the read itself; a few buffers used again and
        // again stay in the processor's cache.
        db->run(kCountCacheSize);
        // Counting a room's rows visits each of them in the index, while the count of all rows
        // takes whole pages. When every row is of the bound room (the oldest and the newest room
        // id in the index are the bound one), the two counts are the same.
        auto rows = db->query(
            "SELECT (SELECT min(RID) FROM CHAT) = ?1 AND (SELECT max(RID) FROM CHAT) = ?1;",
            {room});
        const bool one_room = !rows.empty() && !rows.front().empty() && rows.front().front() == 1;
        if (!one_room) {
            rows = db->query("select count(*) from chat where RID = ?;", {room});
            if (!rows.empty() && !rows.front().empty())
                room_count = rows.front().front();
        }
        rows = db->query("select count(*) from chat;");
        if (!rows.empty() && !rows.front().empty())
            all_count = rows.front().front();
        if (one_room)
            room_count = all_count;
    } catch (const std::exception& error) {
        RC_LOG_ERROR(enc_log("查询弹幕数量失败：" + describe_failure(error)));
        return reply_text(3, "查询失败", "");
    }
    try {
        db->close();
    } catch (...) {
    }
    Json data = Json::object();
    data["num"] = room_count;
    data["data"] = all_count;
    return reply_text(0, "", data);
}

}  // namespace roomcore
