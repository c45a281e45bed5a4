/*
 * Loads the backend's stored state once at construction and writes it whole on every change. The
 * constructor puts the file's "switch" map over the defaults, takes "room" only when it is a
 * positive integer and "account" only when it is an object or null; a file it cannot use leaves
 * the defaults and records why in load_problem_. change, bind and set_account each build the next
 * full state and hand it to keep, which writes first and assigns the members only after the write
 * succeeds.
 */
#include "tools/sandbox/bot_settings_store.h"

#include <QFile>
#include <QSaveFile>

#include <fstream>
#include <sstream>
#include <utility>

#include "core/common/json_text.h"

namespace sandbox {

using roomcore::Json;

namespace {

constexpr const char* kSwitchKey = "switch";
constexpr const char* kRoomKey = "room";
constexpr const char* kAccountKey = "account";

}  // namespace

BotSettingsStore::BotSettingsStore(Json defaults, std::string file, Json default_account)
    : file_(std::move(file)), switches_(std::move(defaults)), account_(std::move(default_account)) {
    if (file_.empty() || !QFile::exists(QString::fromStdString(file_)))
        return;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that exists but cannot be opened leaves `in` failed, and is reported like a file that
    // cannot be parsed.
    if (!in) {
        load_problem_ = "not readable as JSON";
        return;
    }
    Json stored;
    try {
        stored = roomcore::parse_json(text.str());
    } catch (const std::exception& error) {
        load_problem_ = std::string("not readable as JSON: ") + error.what();
        return;
    }
    // Returning here keeps every default and room 0, so the next keep writes them over this file.
    if (!stored.is_object() || !stored.contains(kSwitchKey) || !stored[kSwitchKey].is_object()) {
        load_problem_ = "no map of settings under \"switch\"";
        return;
    }
    // Keys the defaults gained since the file was written are served with their defaults.
    for (const auto& [key, value] : stored[kSwitchKey].items())
        switches_[key] = value;
    // A file of an earlier version holds the settings alone.
    if (stored.contains(kRoomKey) && stored[kRoomKey].is_number_integer() &&
        stored[kRoomKey].get<std::int64_t>() > 0) {
        // A room of 0 or below, or one that is not an integer, leaves the store unbound (0).
        room_ = stored[kRoomKey].get<std::int64_t>();
    }
    if (stored.contains(kAccountKey) &&
        (stored[kAccountKey].is_object() || stored[kAccountKey].is_null())) {
        // Null is taken as well, so a stored "no account" overrides a non-null default_account.
        account_ = stored[kAccountKey];
    }
}

bool BotSettingsStore::change(const std::string& key, const Json& value) {
    // The change is made on a copy, so switches_ stays as it was when keep cannot write.
    Json changed = switches_;
    changed[key] = value;
    return keep(std::move(changed), room_, account_);
}

bool BotSettingsStore::bind(std::int64_t room) {
    return keep(switches_, room, account_);
}

bool BotSettingsStore::set_account(Json account) {
    return keep(switches_, room_, std::move(account));
}

bool BotSettingsStore::keep(Json switches, std::int64_t room, Json account) {
    // With no file the state lives in memory only, and keep always succeeds.
    if (!file_.empty()) {
        // QSaveFile writes beside the file and renames it over the old one once it is complete.
        QSaveFile out(QString::fromStdString(file_));
        const std::string text =
            Json{{kSwitchKey, switches}, {kRoomKey, room}, {kAccountKey, account}}.dump(2) + "\n";
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(text.data(), static_cast<qint64>(text.size())) < 0 || !out.commit()) {
            return false;
        }
        // Set after the commit because the commit replaces the file; it limits the file to its
        // owner.
        QFile::setPermissions(QString::fromStdString(file_), QFile::ReadOwner | QFile::WriteOwner);
    }
    switches_ = std::move(switches);
    room_ = room;
    account_ = std::move(account);
    return true;
}

}  // namespace sandbox
