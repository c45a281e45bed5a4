/*
 * Reads the updater's two settings sources. read_update_host takes the first update_host line of
 * the installation settings file and splits it with parse_update_host into scheme, host and port.
 * default_settings turns that host into UpdaterSettings, and read_update_ini then overrides all
 * four values from the [server_info] and [client_info] sections through a small INI parser. A read
 * failure brings back the defaults as a whole, while a name that is not a plain file name falls
 * back on its own.
 */
#include "updater/update_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/common/program_names.h"

namespace qrxupdate {

namespace fs = std::filesystem;

namespace {

// Text that is all blank gives an empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// An INI text: "[section]" lines, "key = value" or "key: value" lines, "#" and ";" comments.
Sections parse_ini(std::istream& in) {
    Sections sections;
    std::string line;
    std::string current;
    bool in_section = false;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The prefix is only looked for on the first line; the same bytes further down stay.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        // sections[current] creates the section even when it has no keys, so option() then reports
        // a missing key rather than a missing section.
        if (text.front() == '[' && text.back() == ']') {
            current = text.substr(1, text.size() - 2);
            sections[current];
            in_section = true;
            continue;
        }
        const auto separator = text.find_first_of("=:");
        if (!in_section || separator == std::string::npos) {
            throw std::runtime_error(
                fmt::format("File contains parsing errors: line {}: '{}'", number, text));
        }
        sections[current][lower(trim(text.substr(0, separator)))] =
            trim(text.substr(separator + 1));
    }
    return sections;
}

// Section names must match exactly; keys are looked up lowercased.
std::string option(const Sections& sections, const std::string& section, const std::string& key) {
    const auto found = sections.find(section);
    if (found == sections.end())
        throw std::runtime_error(fmt::format("No section: '{}'", section));
    const auto value = found->second.find(lower(key));
    if (value == found->second.end())
        throw std::runtime_error(
            fmt::format("No option '{}' in section: '{}'", lower(key), section));
    return value->second;
}

}  // namespace

std::optional<UpdateHost> parse_update_host(const std::string& base_url) {
    const auto scheme_end = base_url.find("://");
    if (scheme_end == std::string::npos)
        return std::nullopt;
    UpdateHost host;
    host.scheme = lower(base_url.substr(0, scheme_end));
    if (host.scheme != "http" && host.scheme != "https")
        return std::nullopt;
    std::string rest = base_url.substr(scheme_end + 3);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos)
        return std::nullopt;
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        host.host = rest.substr(0, colon);
        host.port = rest.substr(colon + 1);
        if (host.host.empty() || host.port.empty() ||
            !std::all_of(host.port.begin(), host.port.end(),
                         [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
    } else {
        host.host = rest;
        host.port = host.scheme == "https" ? "443" : "80";
    }
    host.base_url = host.scheme + "://" + rest;
    return host;
}

std::optional<UpdateHost> read_update_host(const fs::path& folder, std::string& why) {
    // A non-empty environment variable replaces the default path.
    const char* from_env = std::getenv(kInstallSettingsEnv);
    const fs::path file =
        from_env && *from_env ? fs::path(from_env) : folder / kInstallSettingsName;
    std::ifstream in(file);
    if (!in) {
        why = fmt::format("{}: the file cannot be read", file.string());
        return std::nullopt;
    }
    std::string line;
    // Only the first update_host line counts: a malformed value there is returned as the failure,
    // not passed over for a later line. Only '#' starts a comment in this file.
    while (std::getline(in, line)) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos || trim(text.substr(0, equals)) != "update_host")
            continue;
        auto host = parse_update_host(trim(text.substr(equals + 1)));
        if (!host)
            why = fmt::format("{}: update_host is not a base URL", file.string());
        return host;
    }
    why = fmt::format("{}: update_host is missing", file.string());
    return std::nullopt;
}

UpdaterSettings default_settings(const UpdateHost& host) {
    return UpdaterSettings{host.host, host.port, roomcore::program_names::launcher(),
                           roomcore::program_names::updater()};
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// A file that cannot be opened leaves the sections empty, so the first option() throws "No
// section" and all defaults come back. The address is marked as read from the file only after all
// four values were found.
UpdaterSettings read_update_ini(const fs::path& file, const UpdaterSettings& defaults,
                                const std::function<void(const std::string&)>& log_error) {
    UpdaterSettings settings = defaults;
    try {
        std::ifstream in(file);
        Sections sections;
        if (in)
            sections = parse_ini(in);
        settings.server_ip = option(sections, "server_info", "HOST");
        settings.server_port = option(sections, "server_info", "PORT");
        settings.client_name = option(sections, "client_info", "client_name");
        settings.update_client_name = option(sections, "client_info", "update_client_name");
        settings.address_from_update_ini = true;
    } catch (const std::exception& error) {
        log_error(fmt::format("读取配置文件出错：{}", error.what()));
        return defaults;
    }
    // Each name is checked on its own: a bad client_name returns to its default while the other
    // values read from the file stay.
    for (auto [value, fallback, key] :
         {std::tuple{&settings.client_name, &defaults.client_name, "client_name"},
          std::tuple{&settings.update_client_name, &defaults.update_client_name,
                     "update_client_name"}}) {
        if (!is_plain_file_name(*value)) {
            log_error(
                fmt::format("读取配置文件出错：{} '{}' is not a plain file name", key, *value));
            *value = *fallback;
        }
    }
    return settings;
}

}  // namespace qrxupdate
