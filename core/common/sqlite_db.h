#pragma once
// A small RAII wrapper over one SQLite connection. Every value goes into a statement as a bound
// parameter; statements are prepared once per connection and reused. Failures throw Failure with
// the kind "OperationalError" (or "InterfaceError" for a value that cannot be bound).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/py_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace roomcore {

class SqliteDb {
public:
    // Opens (creating when missing) the database file; statements wait up to busy_timeout_ms for
    // a lock held by another connection.
    static std::unique_ptr<SqliteDb> open(const std::filesystem::path& file,
                                          int busy_timeout_ms = 5000);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs one statement with its parameters (each statement commits on its own). Bytes (a Json
    // binary value) are bound as a BLOB; a whole number past 64 bits (see is_big_integer) fails
    // as too large for an SQLite integer, as a 64-bit unsigned one past the signed range does.
    void run(std::string_view sql, const std::vector<Json>& params = {});
    // The same with viewed values: null, truth values (as 0 or 1), integers, fractions and texts
    // are bound as from the equal Json values; lists and maps cannot be bound.
    void run(std::string_view sql, std::span<const PyValue> params);
    // Runs a query and returns all its rows; integers as numbers, texts as texts, NULL as null,
    // fractions as numbers, BLOBs as texts of their bytes.
    std::vector<std::vector<Json>> query(std::string_view sql,
                                         const std::vector<Json>& params = {});
    // Runs a query like query(), but gives it up after about `budget_steps` steps of SQLite's
    // virtual machine: empty then. Lets a caller try a plan that is fast on most data and fall back
    // to another when this one turns out to be slow.
    std::optional<std::vector<std::vector<Json>>> query_within(std::string_view sql,
                                                               const std::vector<Json>& params,
                                                               std::int64_t budget_steps);
    // The number of rows changed by the last statement.
    std::int64_t changes() const;
    // Whether the last run or query failed for the storage (full, unreadable or unwritable, locked,
    // damaged), not for its statement or its values: a failure that the next statement meets too.
    bool storage_failed() const { return storage_failed_; }

    // Closes the connection now; throws when closing fails. The destructor closes quietly.
    void close();
    bool is_open() const { return db_ != nullptr; }

private:
    explicit SqliteDb(sqlite3* db) : db_(db) {}
    sqlite3_stmt* prepared(std::string_view sql);
    void bind_all(sqlite3_stmt* stmt, const std::vector<Json>& params);
    void bind_all(sqlite3_stmt* stmt, std::span<const PyValue> params);
    [[noreturn]] void fail(const std::string& what) const;
    void finalize_all() noexcept;

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    mutable bool storage_failed_ = false;
};

}  // namespace roomcore
