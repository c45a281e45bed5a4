#pragma once
// What the sandbox's backend keeps for the host, as a real backend keeps it between sessions: the
// bot settings (start-up values with every accepted change on top), the bound room and the stored
// bot account. Kept in a file of the work folder so that a later run with the same folder serves
// them again. Not thread-safe: its owner serialises the calls.

#include <cstdint>
#include <string>

#include "core/common/json.h"

namespace sandbox {

class BotSettingsStore {
public:
    // Serves `defaults` (the switch map) and `default_account` with what `file` holds on top; an
    // empty `file` keeps changes in memory only. A file that cannot be used is told in
    // load_problem() and replaced by the next change.
    BotSettingsStore(roomcore::Json defaults, std::string file,
                     roomcore::Json default_account = nullptr);

    const roomcore::Json& switches() const { return switches_; }
    // The bound room (0: none).
    std::int64_t room() const { return room_; }
    // The stored bot account's record; null when none is stored.
    const roomcore::Json& account() const { return account_; }

    // Each change writes the whole file again (whole or not at all); false, with nothing changed,
    // when the file cannot be written.
    bool change(const std::string& key, const roomcore::Json& value);
    bool bind(std::int64_t room);
    bool set_account(roomcore::Json account);

    // Why the file was not used at start; empty when it was, or when there was none.
    const std::string& load_problem() const { return load_problem_; }

private:
    // Writes the state made of these, then serves it; false, with nothing changed, when it
    // cannot be written.
    bool keep(roomcore::Json switches, std::int64_t room, roomcore::Json account);

    std::string file_;
    roomcore::Json switches_;
    std::int64_t room_ = 0;
    roomcore::Json account_;
    std::string load_problem_;
};

}  // namespace sandbox
