#pragma once
// The bot settings that the sandbox's backend serves: start-up values with every accepted change
// on top, kept in a file of the work folder so that a later run with the same folder serves them
// again. Not thread-safe: its owner serialises the calls.

#include <string>

#include "core/common/json.h"

namespace sandbox {

class BotSettingsStore {
public:
    // Serves `defaults` (the switch map) with what `file` holds on top; an empty `file` keeps
    // changes in memory only. A file that cannot be used is told in load_problem() and replaced
    // by the next change.
    BotSettingsStore(roomcore::Json defaults, std::string file);

    const roomcore::Json& switches() const { return switches_; }
    // Sets `key` to `value` and writes the whole file again (whole or not at all); false, with
    // nothing changed, when the file cannot be written.
    bool change(const std::string& key, const roomcore::Json& value);
    // Why the file was not used at start; empty when it was, or when there was none.
    const std::string& load_problem() const { return load_problem_; }

private:
    bool write(const roomcore::Json& switches) const;

    std::string file_;
    roomcore::Json switches_;
    std::string load_problem_;
};

}  // namespace sandbox
