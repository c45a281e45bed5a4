#pragma once
// The chat-history store: one SQLite file per host account (ch_path/ch_name in the settings
// record), table CHAT, rows older than 30 days before the current local day pruned at each open.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/json.h"
#include "core/messages/room_context.h"

namespace roomcore {

// The database file: ch_path joined with ch_name.
std::filesystem::path chat_history_path();

// Opens ctx.conn, prepares the table, prunes old rows; failures are logged and pushed as the
// 900001 notice. Called at the start of save_chat. Returns the database file's name (empty when
// the settings name none).
std::string init_sqlite(RoomContext& ctx);

// The body of the history thread: opens the store, then writes the records, everything queued
// (up to a bound) in one transaction, until the end marker, or once the run state is stopped
// until the queue stays empty; then closes the database. A record is on disk once its
// transaction has committed. Never throws.
void save_chat(RoomContext& ctx);

// The pruning cut-off for an opening at now_s with the given standard UTC offset (seconds, east
// positive): local midnight of today minus 30 days.
std::int64_t prune_cutoff(std::int64_t now_s, std::int64_t std_offset_s);
// The local time zone's standard offset from UTC without daylight-saving time, east positive.
std::int64_t local_standard_offset_s();

// Local time text "%Y-%m-%d %H:%M:%S" of a Unix time; the current time for 0.
std::string chat_date_text(std::int64_t timestamp_s);

// The page queries; each returns the BridgeReply JSON text.
std::string query_chat_history(const std::string& request);
std::string query_chat_num();

// Tests: the effort allowed to the oldest-first walk before the query uses the index instead;
// 0 restores the default.
void set_ascending_walk_steps_for_tests(std::int64_t steps);

}  // namespace roomcore
