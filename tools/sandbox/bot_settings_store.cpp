#include "tools/sandbox/bot_settings_store.h"

#include <QFile>
#include <QSaveFile>

#include <fstream>
#include <sstream>
#include <utility>

namespace sandbox {

using roomcore::Json;

namespace {

constexpr const char* kSwitchKey = "switch";

}  // namespace

BotSettingsStore::BotSettingsStore(Json defaults, std::string file)
    : file_(std::move(file)), switches_(std::move(defaults)) {
    if (file_.empty() || !QFile::exists(QString::fromStdString(file_)))
        return;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const Json stored = Json::parse(text.str(), nullptr, false);
    if (!in || stored.is_discarded()) {
        load_problem_ = "not readable as JSON";
        return;
    }
    if (!stored.is_object() || !stored.contains(kSwitchKey) || !stored[kSwitchKey].is_object()) {
        load_problem_ = "no map of settings under \"switch\"";
        return;
    }
    // Keys the defaults gained since the file was written are served with their defaults.
    for (const auto& [key, value] : stored[kSwitchKey].items())
        switches_[key] = value;
}

bool BotSettingsStore::change(const std::string& key, const Json& value) {
    Json changed = switches_;
    changed[key] = value;
    if (!write(changed))
        return false;
    switches_ = std::move(changed);
    return true;
}

bool BotSettingsStore::write(const Json& switches) const {
    if (file_.empty())
        return true;
    // QSaveFile writes beside the file and renames it over the old one once it is complete.
    QSaveFile out(QString::fromStdString(file_));
    const std::string text = Json{{kSwitchKey, switches}}.dump(2) + "\n";
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) < 0 || !out.commit()) {
        return false;
    }
    QFile::setPermissions(QString::fromStdString(file_), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

}  // namespace sandbox
