/*
 * Wraps one SQLite connection: open() makes the handle, and run, query and query_within all go
 * through prepared(), which compiles a SQL text once and caches the statement under that text.
 * bind_all() then binds the parameters and the statement is stepped. A ResetOnExit guard resets
 * and unbinds the cached statement whenever a call leaves, so the next call with the same text
 * finds it idle. Each call clears storage_failed_, and fail() sets it for storage errors before
 * throwing. The cached statements are finalized before the handle closes.
 */
#include "core/common/sqlite_db.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/common/failure.h"
#include "core/common/json_text.h"

namespace roomcore {

namespace {
constexpr const char* kOperationalError = "OperationalError";
constexpr const char* kInterfaceError = "InterfaceError";

// Resets a statement when a run leaves, so it can be reused and holds no read lock.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};
}  // namespace

std::unique_ptr<SqliteDb> SqliteDb::open(const std::filesystem::path& file, int busy_timeout_ms) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // A failed open may still return a handle that carries the error message and must be closed;
    // sqlite3_close on a null handle does nothing, and with no handle the message comes from the
    // result code alone.
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        raise_failure(kOperationalError, message);
    }
    // Statements wait up to busy_timeout_ms for a lock held by another connection before giving
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, busy_timeout_ms);
    // The database is the user's alone; SQLite gives its journal the same permissions.
    std::error_code ignored;
    // The error_code overload does not throw, so a file whose mode cannot be set still opens;
    // replace sets the mode to exactly owner read and write.
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ignored);
    return std::unique_ptr<SqliteDb>(new SqliteDb(db));
}

SqliteDb::~SqliteDb() {
    // Statements go first because a handle with unfinalized statements cannot fully close;
    // close_v2 would only free it once they were gone.
    finalize_all();
    if (db_)
        sqlite3_close_v2(db_);
}

void SqliteDb::finalize_all() noexcept {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
}

void SqliteDb::close() {
    if (!db_)
        return;
    finalize_all();
    // sqlite3_close gives SQLITE_BUSY while anything of the connection is still unfinalized;
    // close_v2 then frees the handle once that goes, and db_ is cleared before the throw so the
    // destructor does not close it again.
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        raise_failure(kOperationalError, message);
    }
    db_ = nullptr;
}

void SqliteDb::fail(const std::string& what) const {
    if (db_) {
        // The low byte of an extended code is its primary code (SQLITE_IOERR_WRITE masks to
        // SQLITE_IOERR), so every extended variant of these codes counts as a storage failure.
        switch (sqlite3_errcode(db_) & 0xFF) {
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_READONLY:
            case SQLITE_CANTOPEN:
            case SQLITE_NOMEM:
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
            case SQLITE_PERM:
            case SQLITE_PROTOCOL:
                storage_failed_ = true;
                break;
            default:
                break;
        }
    }
    raise_failure(kOperationalError, db_ ? std::string(sqlite3_errmsg(db_)) : what);
}

// Raises ProgrammingError after close(). The transparent comparator finds a cached statement by
// the string_view itself; on a miss only the first statement in sql is compiled, since the tail is
// not asked for.
sqlite3_stmt* SqliteDb::prepared(std::string_view sql) {
    if (!db_)
        raise_failure("ProgrammingError", "Cannot operate on a closed database.");
    if (auto it = statements_.find(sql); it != statements_.end())
        return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail("prepare failed");
    }
    // A text holding only whitespace or comments prepares with SQLITE_OK but gives no statement.
    if (!stmt)
        raise_failure(kOperationalError, "empty statement");
    statements_.emplace(std::string(sql), stmt);
    return stmt;
}

namespace {

// The statement's number of parameters; InterfaceError when `supplied` differs.
int binding_count(sqlite3_stmt* stmt, std::size_t supplied) {
    // For example, "INSERT INTO t VALUES (?, ?)" with three values fails with "uses 2, and there
    // are 3 supplied." before anything is bound.
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(supplied)) {
        raise_failure(kInterfaceError,
                      "Incorrect number of bindings supplied. The current statement uses " +
                          std::to_string(expected) + ", and there are " + std::to_string(supplied) +
                          " supplied.");
    }
    return expected;
}

}  // namespace

void SqliteDb::bind_all(sqlite3_stmt* stmt, const std::vector<Json>& params) {
    const int expected = binding_count(stmt, params.size());
    // SQLite numbers parameters from 1, hence i + 1; the count already equals params.size(), so
    // params[i] stays in range.
    for (int i = 0; i < expected; ++i) {
        const Json& v = params[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        switch (v.type()) {
            case Json::value_t::null:
            case Json::value_t::discarded:
                rc = sqlite3_bind_null(stmt, i + 1);
                break;
            case Json::value_t::boolean:
                rc = sqlite3_bind_int64(stmt, i + 1, v.get<bool>() ? 1 : 0);
                break;
            case Json::value_t::number_integer:
                rc = sqlite3_bind_int64(stmt, i + 1, v.get<std::int64_t>());
                break;
            case Json::value_t::number_unsigned: {
                const auto u = v.get<std::uint64_t>();
                // For example, 2^63 = 9223372036854775808 is one past INT64_MAX and is refused
                // instead of wrapping to a negative number.
                if (u > static_cast<std::uint64_t>(INT64_MAX)) {
                    raise_failure("OverflowError",
                                  "Python int too large to convert to SQLite INTEGER");
                }
                rc = sqlite3_bind_int64(stmt, i + 1, static_cast<std::int64_t>(u));
                break;
            }
            case Json::value_t::number_float:
                rc = sqlite3_bind_double(stmt, i + 1, v.get<double>());
                break;
            case Json::value_t::string: {
                const auto& s = v.get_ref<const std::string&>();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not rely on
                // the Json value staying alive.
                rc = sqlite3_bind_text(stmt, i + 1, s.data(), static_cast<int>(s.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            case Json::value_t::binary: {
                // A binary value that is_big_integer() recognises is a whole number too wide for
                // 64 bits; any other binary value binds as a BLOB.
                if (is_big_integer(v)) {
                    raise_failure("OverflowError",
                                  "Python int too large to convert to SQLite INTEGER");
                }
                const auto& bytes = v.get_binary();
                rc = sqlite3_bind_blob64(stmt, i + 1, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
                break;
            }
            default:
                raise_failure(kInterfaceError, "Error binding parameter " + std::to_string(i + 1) +
                                                   " - probably unsupported type.");
        }
        if (rc != SQLITE_OK)
            fail("bind failed");
    }
}

void SqliteDb::bind_all(sqlite3_stmt* stmt, std::span<const PyValue> params) {
    const int expected = binding_count(stmt, params.size());
    for (int i = 0; i < expected; ++i) {
        const PyValue& v = params[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        switch (v.type) {
            case PyValue::Type::Null:
                rc = sqlite3_bind_null(stmt, i + 1);
                break;
            case PyValue::Type::Bool:
                rc = sqlite3_bind_int64(stmt, i + 1, v.b ? 1 : 0);
                break;
            case PyValue::Type::Int:
                rc = sqlite3_bind_int64(stmt, i + 1, v.i);
                break;
            case PyValue::Type::BigInt:
                raise_failure("OverflowError", "Python int too large to convert to SQLite INTEGER");
            case PyValue::Type::UInt:
                if (v.u > static_cast<std::uint64_t>(INT64_MAX)) {
                    raise_failure("OverflowError",
                                  "Python int too large to convert to SQLite INTEGER");
                }
                rc = sqlite3_bind_int64(stmt, i + 1, static_cast<std::int64_t>(v.u));
                break;
            case PyValue::Type::Float:
                rc = sqlite3_bind_double(stmt, i + 1, v.f);
                break;
            case PyValue::Type::Text:
                // The text outlives the statement's run: the bindings are cleared when it ends.
                // (An empty view may have no address; SQLite binds a null text as NULL.)
                rc = sqlite3_bind_text(stmt, i + 1, v.s.data() ? v.s.data() : "",
                                       static_cast<int>(v.s.size()), SQLITE_STATIC);
                break;
            default:
                raise_failure(kInterfaceError, "Error binding parameter " + std::to_string(i + 1) +
                                                   " - probably unsupported type.");
        }
        if (rc != SQLITE_OK)
            fail("bind failed");
    }
}

void SqliteDb::run(std::string_view sql, std::span<const PyValue> params) {
    // Cleared first so that storage_failed() describes this call alone.
    storage_failed_ = false;
    sqlite3_stmt* stmt = prepared(sql);
    // Declared before bind_all so that a bind that throws still leaves the cached statement reset
    // and unbound.
    ResetOnExit reset{stmt};
    bind_all(stmt, params);
    int rc = SQLITE_ROW;
    // Any rows the statement yields are stepped past and dropped; only SQLITE_DONE ends the run
    // without a failure.
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        fail("step failed");
}

void SqliteDb::run(std::string_view sql, const std::vector<Json>& params) {
    storage_failed_ = false;
    sqlite3_stmt* stmt = prepared(sql);
    ResetOnExit reset{stmt};
    bind_all(stmt, params);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        fail("step failed");
}

std::vector<std::vector<Json>> SqliteDb::query(std::string_view sql,
                                               const std::vector<Json>& params) {
    storage_failed_ = false;
    sqlite3_stmt* stmt = prepared(sql);
    ResetOnExit reset{stmt};
    bind_all(stmt, params);
    std::vector<std::vector<Json>> rows;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail("step failed");
        std::vector<Json> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(stmt, c));
                    break;
                case SQLITE_NULL:
                    row.emplace_back(nullptr);
                    break;
                // TEXT and BLOB both arrive here and come back as strings of their bytes. The
                // length is read after sqlite3_column_text, so it counts that text form. An empty
                // BLOB may give a null pointer, which is read as the empty string.
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    const int n = sqlite3_column_bytes(stmt, c);
                    row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(n)));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::vector<std::vector<Json>>> SqliteDb::query_within(
    std::string_view sql, const std::vector<Json>& params, std::int64_t budget_steps) {
    if (!db_)
        raise_failure("ProgrammingError", "Cannot operate on a closed database.");
    // Progress is checked every steps_per_call VM instructions, clamped to 1..1000, and
    // budget_steps / steps_per_call checks are allowed. For example, 2500 gives a check every 1000
    // instructions with 2 allowed: the third check sets spent and returns nonzero, interrupting
    // after about 3000 instructions. A budget of 0 or less interrupts at the first check.
    const int steps_per_call = static_cast<int>(std::clamp<std::int64_t>(budget_steps, 1, 1000));
    struct Budget {
        std::int64_t calls_left;
        bool spent = false;
    } budget{budget_steps / steps_per_call};
    sqlite3_progress_handler(
        db_, steps_per_call,
        [](void* p) -> int {
            auto* b = static_cast<Budget*>(p);
            if (--b->calls_left >= 0)
                return 0;
            b->spent = true;
            return 1;
        },
        &budget);
    // Declared after budget, so it is destroyed first and removes the handler, on return and on
    // throw, before the Budget it points at goes away.
    struct Unhook {
        sqlite3* db;
        ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
    } unhook{db_};
    try {
        return query(sql, params);
    } catch (const Failure&) {
        if (budget.spent)
            return std::nullopt;
        throw;
    }
}

std::int64_t SqliteDb::changes() const {
    // Gives 0 once the connection is closed.
    return db_ ? sqlite3_changes64(db_) : 0;
}

}  // namespace roomcore
